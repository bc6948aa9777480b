// ffmpeg's arguments, every one in this file: the containers and codecs picked by the
// output's extension, the encoder fed by a pipe (in one piece or in stretches), the probe
// that finds a broken ffmpeg before the run, the sound's encoder, the final mux and the
// list of stretches it joins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/outputs/frame_scaling.h"
#include "platform/clock.h"

namespace host {

// The recording's frame rate is the display's refresh rate exactly:
// 25,175,000 / (800 x 449) Hz = 125,875 / 1,796 Hz.
constexpr uint64_t kRecordRateNum = platform::kRefreshRateNum;
constexpr uint64_t kRecordRateDen = platform::kRefreshRateDen;

// Sound frames (44,100 a second) that lie before picture frame n of a recording. Frame n's
// span holds SamplesBefore(n + 1) - SamplesBefore(n) of them (629 or 630), so that picture
// and sound stay together however long the recording runs.
uint64_t SamplesBefore(uint64_t n);

// What the recording is encoded with: picked by the file's extension, lossy or lossless.
struct RecordFormat {
  std::string Muxer;                    // ffmpeg's name of the container
  std::vector<std::string> VideoCodec;  // ffmpeg's arguments for the picture
  std::vector<std::string> AudioCodec;  // and for the sound
  std::string Description;              // e.g. "H.264 and AAC"
  // Options of ffmpeg's scaler past the size and nearest-neighbour: the YUV matrix and
  // range of a YUV picture, which the stream is tagged with.
  std::string ScaleOptions;
  // The picture can be encoded in stretches joined without re-encoding (H.264).
  bool Segmentable = false;
  // The picture's frames a second, RateNum / RateDen: the refresh rate unless a rate for
  // video sites was asked (--record-rate).
  uint64_t RateNum = kRecordRateNum;
  uint64_t RateDen = kRecordRateDen;
};

// .mp4: H.264 and AAC (lossless: H.264 RGB and ALAC); .mkv: H.264 and FLAC (FFV1 and
// FLAC); .webm: VP9 and Vorbis (lossless VP9 RGB and Vorbis). Any other extension is an
// error naming the three.
bool ChooseRecordFormat(const std::filesystem::path& file, bool lossless, RecordFormat& format,
                        std::string& error);

// An encoder that reads 320 x 200 RGB frames at the refresh rate on its standard input,
// scales them to size and writes the picture alone into part: as NUT when the recording is
// in one piece, as an MP4 counting time in whole refreshes when it is a stretch of one.
// threads 0 is ffmpeg's choice.
std::vector<std::string> PipeEncoderArgs(const FrameSize& size, int threads,
                                         const RecordFormat& format,
                                         const std::filesystem::path& part);
std::vector<std::string> StretchEncoderArgs(const FrameSize& size, int threads,
                                            const RecordFormat& format,
                                            const std::filesystem::path& part);

// A tenth of a second of a plain picture through the format's video encoder into nothing:
// a broken ffmpeg (or one without the encoder) fails it.
std::vector<std::string> ProbeArgs(const RecordFormat& format);

// The raw sound (s16le stereo at 44,100 Hz) encoded alone into out, for a recording in
// stretches.
std::vector<std::string> SoundEncoderArgs(const RecordFormat& format,
                                          const std::filesystem::path& raw_sound,
                                          const std::filesystem::path& out);

// The final mux into output: the stretches' list and the encoded sound when Stretched,
// otherwise the one picture file and the raw sound, encoded as it is muxed.
struct MuxInputs {
  bool Stretched = false;
  std::filesystem::path List, Audio;      // in stretches
  std::filesystem::path Video, RawSound;  // in one piece
  std::filesystem::path Output;
};
std::vector<std::string> MuxArgs(const RecordFormat& format, const MuxInputs& inputs);

// A file as ffmpeg is handed it: "file:" and the absolute path, which ffmpeg can read
// neither as another protocol (12:30.mp4, a time 2024-05-01T12:30.mp4), nor as an option
// (-d.mp4), nor as a picture sequence's pattern.
std::string FfmpegPath(const std::filesystem::path& path);

// The concat reader's list of the stretches in order, each as FfmpegPath gives it, quoted
// by the reader's rules (inside single quotes, a quote is '\''). A line break cannot be
// quoted there: VideoRecorder::Check refuses a name with one.
std::string ConcatList(const std::vector<std::filesystem::path>& parts);

}  // namespace host
