// WAV output for the host's recorders: 16-bit PCM, gathered into large blocks before it is
// written, with the RIFF and data sizes filled in when the file is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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
  // Fills in the sizes and closes the file.
  bool Close(std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  uint64_t Frames() const { return frames_; }

 private:
  bool Fail(const char* what, std::string& error);
  bool Flush(std::string& error);  // writes out the gathered bytes
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  uint16_t channels_ = 2;
  uint64_t frames_ = 0;
  std::vector<uint8_t> block_;  // little-endian sample bytes not yet written
};

}  // namespace host
