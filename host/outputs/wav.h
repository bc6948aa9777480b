// WAV output for the host's recorders: 16-bit PCM, gathered into large blocks before it is
// written, with the RIFF and data sizes filled in when the file is closed. The file is an
// OutputFile: it takes the name it was given only when it is complete; a device, FIFO,
// pipe or file opened to append is written in place, its sizes left at the streaming value
// (all ones), which players read as "to the end of the stream".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/outputs/output_file.h"

namespace host {

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  // Creates the file and writes a header with empty sizes. On failure returns false and
  // sets error, naming the file and the cause.
  bool Open(const std::filesystem::path& path, uint32_t rate_hz, uint16_t channels,
            std::string& error);
  // Appends frames of interleaved samples (channels values each). They reach the file in
  // blocks: a write error may show only at a later call or at Close.
  bool Write(const int16_t* samples, size_t frames, std::string& error);
  // Fills in the sizes, closes the file and puts it in place.
  bool Close(std::string& error);
  // Closes and removes what was written (only the program's own temporary file).
  void Discard() { out_.Discard(); }
  uint64_t Frames() const { return frames_; }

 private:
  bool Fail(std::string& error);  // a write failed: says so from errno, discards the file
  bool Flush(std::string& error);  // writes out the gathered bytes
  OutputFile out_;
  uint16_t channels_ = 2;
  uint64_t frames_ = 0;
  std::vector<uint8_t> block_;  // little-endian sample bytes not yet written
};

}  // namespace host
