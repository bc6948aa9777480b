// WAV output: a 44-byte RIFF header (format chunk of 16-bit PCM, then the data chunk),
// little-endian samples, the two size fields written at close.
#include "host/outputs/wav.h"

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

WavWriter::~WavWriter() = default;  // a WAV never closed is discarded

bool WavWriter::Fail(std::string& error) {
  error = out_.WriteError(errno);
  out_.Discard();
  block_.clear();
  return false;
}

bool WavWriter::Flush(std::string& error) {
  if (block_.empty()) return true;
  errno = 0;
  if (std::fwrite(block_.data(), 1, block_.size(), out_.Stream()) != block_.size())
    return Fail(error);
  block_.clear();
  return true;
}

bool WavWriter::Open(const std::filesystem::path& path, uint32_t rate_hz, uint16_t channels,
                     std::string& error) {
  channels_ = channels;
  frames_ = 0;
  block_.clear();
  block_.reserve(kBlockBytes);
  if (!out_.Open(path, error)) return false;
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  // The streaming sizes; a file that can seek gets the real ones at the close.
  Put32(header + 4, 0xFFFFFFFFu);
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
  Put32(header + 40, 0xFFFFFFFFu);
  errno = 0;
  if (std::fwrite(header, 1, kHeaderBytes, out_.Stream()) != kHeaderBytes) return Fail(error);
  return true;
}

bool WavWriter::Write(const int16_t* samples, size_t frames, std::string& error) {
  if (!out_.IsOpen()) {
    error = "cannot write " + out_.Path().string() + ": the file is not open";
    return false;
  }
  const size_t values = frames * channels_;
  if ((frames_ + frames) * channels_ * 2u > kMaxDataBytes) {
    errno = EFBIG;
    return Fail(error);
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
  if (!out_.IsOpen()) {
    error = "cannot write " + out_.Path().string() + ": the file is not open";
    return false;
  }
  if (!Flush(error)) return false;
  // The sizes where the file can seek back to its header: its own file, or a regular
  // file on a descriptor (`> out.wav`); a pipe, a device or a file opened to append keeps
  // the streaming sizes.
  const long start = out_.InPlace() ? out_.SeekableStart() : 0;
  if (start >= 0) {
    const uint32_t data_bytes = static_cast<uint32_t>(frames_ * channels_ * 2u);
    uint8_t size[4];
    std::FILE* file = out_.Stream();
    errno = 0;
    const long end = std::ftell(file);
    Put32(size, static_cast<uint32_t>(kHeaderBytes - 8) + data_bytes);
    if (std::fseek(file, start + 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, file) != 4)
      return Fail(error);
    Put32(size, data_bytes);
    if (std::fseek(file, start + 40, SEEK_SET) != 0 || std::fwrite(size, 1, 4, file) != 4)
      return Fail(error);
    // Back to the end: whatever comes after on the descriptor follows the WAV.
    if (end < 0 || std::fseek(file, end, SEEK_SET) != 0) return Fail(error);
  }
  return out_.Commit(error);
}

}  // namespace host
