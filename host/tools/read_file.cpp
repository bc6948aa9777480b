// Reading a whole input file with plain descriptor reads: a read error is an errno, never an
// exception from a stream buffer.
#include "host/tools/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string Megabytes(uintmax_t bytes) {
  return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MB"
                                 : std::to_string(bytes) + " bytes";
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, uintmax_t limit, std::vector<uint8_t>& bytes,
                   std::string& why) {
  bytes.clear();
  // Not blocking on the open: a FIFO without a writer would wait for ever before the check
  // below refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    why = errno == ENOENT ? "no such file" : std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why = S_ISDIR(status.st_mode) ? "a directory, not a file" : "not a regular file";
    return false;
  }
  if (static_cast<uintmax_t>(status.st_size) > limit) {
    why = "larger than " + Megabytes(limit) + " (" + std::to_string(status.st_size) + " bytes)";
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // One byte past the limit shows a file that says less than it holds.
  bytes.resize(static_cast<size_t>(status.st_size > 0 ? status.st_size : 0) + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > limit) {
        bytes.clear();
        why = "larger than " + Megabytes(limit);
        return false;
      }
      bytes.resize(static_cast<size_t>(std::min<uintmax_t>(limit + 1, have * 2 + 4096)));
    }
    const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      why = std::strerror(errno);
      bytes.clear();
      return false;
    }
  }
  bytes.resize(have);
  bytes.shrink_to_fit();
  return true;
}

std::optional<std::vector<uint8_t>> ReadDataFile(const std::filesystem::path& file,
                                                 std::string& why) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(file, kMaxDataFileBytes, bytes, why)) return std::nullopt;
  return bytes;
}

}  // namespace host
