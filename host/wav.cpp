// WAV output: a 44-byte RIFF header (format chunk of 16-bit PCM, then the data chunk),
// little-endian samples, the two size fields written at close.
#include "host/wav.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>((v >> (8 * k)) & 0xFF);
}

constexpr size_t kHeaderBytes = 44;
// The RIFF sizes are 32-bit: the data chunk can hold at most this many bytes.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu - (kHeaderBytes - 8);
// Sample bytes are gathered up to this many before each write: the machine hands over a
// few frames at a time, between the port writes of the player.
constexpr size_t kBlockBytes = 256u << 10;

}  // namespace

WavWriter::~WavWriter() {
  if (file_) {
    if (!block_.empty()) std::fwrite(block_.data(), 1, block_.size(), file_);
    std::fclose(file_);
  }
}

bool WavWriter::Fail(const char* what, std::string& error) {
  const int code = errno;
  error = "cannot " + std::string(what) + " " + path_.string() + ": " +
          (code ? std::strerror(code) : "write error");
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  block_.clear();
  return false;
}

bool WavWriter::Flush(std::string& error) {
  if (block_.empty()) return true;
  errno = 0;
  if (std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size())
    return Fail("write", error);
  block_.clear();
  return true;
}

bool WavWriter::Open(const std::filesystem::path& path, uint32_t rate_hz, uint16_t channels,
                     std::string& error) {
  path_ = path;
  channels_ = channels;
  frames_ = 0;
  block_.clear();
  block_.reserve(kBlockBytes);
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return Fail("create", error);
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  Put32(header + 16, 16);
  Put16(header + 20, 1);  // PCM
  Put16(header + 22, channels);
  Put32(header + 24, rate_hz);
  Put32(header + 28, rate_hz * channels * 2u);
  Put16(header + 32, static_cast<uint16_t>(channels * 2u));
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  errno = 0;
  if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes) return Fail("write", error);
  return true;
}

bool WavWriter::Write(const int16_t* samples, size_t frames, std::string& error) {
  if (!file_) {
    error = "cannot write " + path_.string() + ": the file is not open";
    return false;
  }
  const size_t values = frames * channels_;
  if ((frames_ + frames) * channels_ * 2u > kMaxDataBytes) {
    errno = EFBIG;
    return Fail("write", error);
  }
  if (block_.size() + values * 2 > kBlockBytes && !Flush(error)) return false;
  if constexpr (std::endian::native == std::endian::little) {
    // The samples' own bytes are already in file order.
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    block_.insert(block_.end(), bytes, bytes + values * 2);
  } else {
    const size_t at = block_.size();
    block_.resize(at + values * 2);
    for (size_t k = 0; k < values; ++k)
      Put16(&block_[at + 2 * k], static_cast<uint16_t>(samples[k]));
  }
  frames_ += frames;
  return true;
}

bool WavWriter::Close(std::string& error) {
  if (!file_) {
    error = "cannot write " + path_.string() + ": the file is not open";
    return false;
  }
  if (!Flush(error)) return false;
  const uint32_t data_bytes = static_cast<uint32_t>(frames_ * channels_ * 2u);
  uint8_t size[4];
  errno = 0;
  Put32(size, static_cast<uint32_t>(kHeaderBytes - 8) + data_bytes);
  if (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
    return Fail("write", error);
  Put32(size, data_bytes);
  if (std::fseek(file_, 40, SEEK_SET) != 0 || std::fwrite(size, 1, 4, file_) != 4)
    return Fail("write", error);
  // Buffered data reaches the disk only now: a full disk shows here.
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return Fail("write", error);
  return true;
}

}  // namespace host
