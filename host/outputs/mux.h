// Muxing: the sound kept raw beside the picture as the run makes it, cut to the frames'
// spans at the end, and the one ffmpeg that puts picture and sound into the output's
// container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/outputs/ffmpeg_args.h"

namespace host {

// The recording's sound as raw 16-bit stereo (s16le) in a file, from one sound frame of
// the machine on.
class RawSound {
 public:
  RawSound() = default;
  RawSound(const RawSound&) = delete;
  RawSound& operator=(const RawSound&) = delete;
  ~RawSound() { Close(); }

  // Opens path (created already) for writing; false with errno set.
  bool Open(const std::filesystem::path& path);
  bool IsOpen() const { return file_ != nullptr; }
  // The machine's sound frame that is the recording's first.
  void StartAt(uint64_t first_sound_frame) { first_ = first_sound_frame; }
  // A block of the machine's sound: frames before the start are left out, a gap since the
  // last block is silence. False with errno set when the file cannot take it.
  bool Append(uint64_t first_frame, const int16_t* lr, size_t frames);
  // Cuts or pads the file to wanted frames and closes it; false with errno set.
  bool End(uint64_t wanted);
  void Close();

 private:
  std::FILE* file_ = nullptr;
  uint64_t first_ = 0;
  uint64_t written_ = 0;
};

// Muxes inputs into inputs.Output with ffmpeg; false with the cause (a stop since `since`
// too: see StopAsked).
bool Mux(const std::string& ffmpeg, const RecordFormat& format, const MuxInputs& inputs,
         int since, std::string& error);

}  // namespace host
