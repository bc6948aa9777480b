// Muxing: the raw sound and the final ffmpeg.
#include "host/outputs/mux.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/outputs/ffmpeg_process.h"

namespace host {

namespace {

// Collects sound in a raw file and runs ffmpeg to join it with the picture. RawSound places each
// block by its machine frame number, counting from first_, so StartAt belongs before the first
// Append; End then fixes the length and closes the file. Samples are stored low byte first
// whatever the host's byte order: -2 becomes FE FF.
void Put16(uint8_t* at, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  at[0] = static_cast<uint8_t>(u & 0xFF);
  at[1] = static_cast<uint8_t>(u >> 8);
}

}  // namespace

bool RawSound::Open(const std::filesystem::path& path) {
  Close();
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  written_ = 0;
  return file_ != nullptr;
}

bool RawSound::Append(uint64_t first_frame, const int16_t* lr, size_t frames) {
  if (!file_) return true;
  const uint64_t next = first_ + written_;
  // Blocks wholly before the next expected frame add nothing; leaving here also keeps frames -
  // skip below from wrapping.
  if (first_frame + frames <= next) return true;
  const size_t skip = first_frame < next ? static_cast<size_t>(next - first_frame) : 0;
  const size_t gap = first_frame > next ? static_cast<size_t>(first_frame - next) : 0;
  // At most one of skip and gap is nonzero. With 1050 expected, 20 frames from 1040 lose their
  // first 10, while 20 frames from 1060 are preceded by 10 silent ones, making 30 frames or 120
  // bytes.
  const size_t count = frames - skip;
  std::vector<uint8_t> bytes((gap + count) * 4, 0);
  for (size_t k = 0; k < 2 * count; ++k) Put16(&bytes[gap * 4 + 2 * k], lr[2 * skip + k]);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return false;
  written_ += bytes.size() / 4;
  return true;
}

bool RawSound::End(uint64_t wanted) {
  errno = 0;
  // Flushed before the cut, since samples still buffered would otherwise be written after
  // ftruncate and lengthen the file again. The file must be open here.
  bool ok = std::fflush(file_) == 0;
  if (ok && written_ > wanted) {
    ok = ftruncate(fileno(file_), static_cast<off_t>(wanted * 4)) == 0;
  } else if (ok && written_ < wanted) {
    const std::vector<uint8_t> silence((wanted - written_) * 4, 0);
    ok = std::fwrite(silence.data(), 1, silence.size(), file_) == silence.size();
  }
  // Saved because fclose may change errno; the first failure is the one reported.
  const int code = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (ok && closed) {
    written_ = wanted;
    return true;
  }
  if (!ok) errno = code;
  return false;
}

void RawSound::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool Mux(const std::string& ffmpeg, const RecordFormat& format, const MuxInputs& inputs,
         int since, std::string& error) {
  std::FILE* log = std::tmpfile();
  if (!log) {
    error = "cannot start ffmpeg: " + ErrnoText(errno);
    return false;
  }
  const pid_t pid = Spawn(ffmpeg, MuxArgs(format, inputs), -1, log, error);
  std::string cause = pid < 0 ? error : WaitFor(pid, log, since);
  // The log is closed only after WaitFor, which is handed it along with the process; tmpfile's
  // file vanishes at the close.
  std::fclose(log);
  if (!cause.empty()) {
    error = cause;
    return false;
  }
  return true;
}

}  // namespace host
