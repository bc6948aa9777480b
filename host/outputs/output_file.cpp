// Outputs under a temporary name, renamed when complete; devices and FIFOs in place.
#include "host/outputs/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string Cause(int code) {
  return code ? std::strerror(code) : "write error";
}

// The directory the path's file lives in.
std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::filesystem::path LinkTarget(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  std::error_code ec;
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(at, ec); ++hop) {
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    at = to.is_absolute() || !at.has_parent_path() ? to : at.parent_path() / to;
  }
  return at;
}

namespace {

// N of "/dev/fd/N" or "/proc/self/fd/N" (or /proc/PID/fd/N of this process), or -1.
int DescriptorOf(const std::string& name) {
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  std::string digits;
  for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                   "/proc/" + std::to_string(getpid()) + "/fd/"}) {
    if (name.rfind(prefix, 0) == 0) digits = name.substr(prefix.size());
  }
  if (digits.empty() || digits.size() > 9) return -1;
  int fd = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd;
}

}  // namespace

int NamedDescriptor(const std::filesystem::path& path) {
  if (path == "-") return 1;
  // Through the user's own links too, but never past the descriptor's name: what
  // /proc/self/fd/N links to is a description ("pipe:[N]"), or a file that another name
  // would reopen at its start.
  std::filesystem::path at = path;
  std::error_code ec;
  for (int hop = 0; hop < 40; ++hop) {
    const int fd = DescriptorOf(at.lexically_normal().string());
    if (fd >= 0) return fd;
    if (!std::filesystem::is_symlink(at, ec)) return -1;
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) return -1;
    at = to.is_absolute() || !at.has_parent_path() ? to : at.parent_path() / to;
  }
  return -1;
}

bool CanCreate(const std::filesystem::path& path, std::string& error) {
  if (NamedDescriptor(path) >= 0) return true;
  const std::filesystem::path target = LinkTarget(path);
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
  if (access(DirectoryOf(target).c_str(), W_OK | X_OK) != 0) {
    error = "cannot create " + path.string() + ": " + Cause(errno);
    return false;
  }
  return true;
}

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Check(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  if (path.empty()) {
    error = "an output needs a file name";
    return false;
  }
  if (const int fd = NamedDescriptor(path); fd >= 0) {
    if (fcntl(fd, F_GETFL) < 0) {
      error = path.string() + ": descriptor " + std::to_string(fd) + " is not open";
      return false;
    }
    return true;
  }
  if (std::filesystem::is_directory(path, ec)) {
    error = path.string() + ": is a directory (name a file in it)";
    return false;
  }
  const std::filesystem::path target = LinkTarget(path);
  if (std::filesystem::is_symlink(target, ec)) {
    error = path.string() + ": too many levels of symbolic links";
    return false;
  }
  const std::filesystem::path dir = DirectoryOf(target);
  if (!std::filesystem::is_directory(dir, ec)) {
    error = dir.string() + ": no such directory (create it first)";
    if (target != path) error = path.string() + ": links to " + target.string() + ", but " + error;
    return false;
  }
  return true;
}

bool OutputFile::Open(const std::filesystem::path& path, std::string& error) {
  Discard();
  path_ = path;
  seekable_start_ = -1;
  if (const int named = NamedDescriptor(path); named >= 0) {
    // Written through a descriptor of its own on the same open file: the same position,
    // the same append mode.
    in_place_ = true;
    const int fd = fcntl(named, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
      const int code = errno;
      if (fd >= 0) close(fd);
      error = "cannot create " + path_.string() + ": " + Cause(code);
      return false;
    }
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND)) {
      const off_t at = lseek(fd, 0, SEEK_CUR);
      if (at >= 0) seekable_start_ = static_cast<long>(at);
    }
    return true;
  }
  // A link is followed: the file it names is the one replaced (or made), the link stays.
  real_ = LinkTarget(path);
  struct stat st {};
  const bool exists = stat(real_.c_str(), &st) == 0;
  in_place_ = exists && !S_ISREG(st.st_mode);
  int fd = -1;
  if (in_place_) {
    fd = open(real_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } else {
    // A name of our own beside the file, created new: nothing else is ever overwritten.
    const mode_t mode = exists ? (st.st_mode & 07777) : 0666;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      temp_ = real_;
      temp_ +=
          "." + std::to_string(getpid()) + (attempt ? "-" + std::to_string(attempt) : "") + ".part";
      fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0 && errno != EEXIST) break;
    }
    // The existing file's permissions, whatever the umask made of them.
    if (fd >= 0 && exists) fchmod(fd, mode);
  }
  if (fd < 0) {
    const int code = errno;
    temp_.clear();
    error = "cannot create " + path_.string() + ": " + Cause(code);
    return false;
  }
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int code = errno;
    close(fd);
    Discard();
    error = "cannot create " + path_.string() + ": " + Cause(code);
    return false;
  }
  return true;
}

std::string OutputFile::WriteError(int code) const {
  return "cannot write " + path_.string() + ": " + Cause(code) +
         (in_place_ ? "" : "; nothing was written");
}

bool OutputFile::Commit(std::string& error) {
  if (!file_) {
    error = "cannot write " + path_.string() + ": the file is not open";
    return false;
  }
  errno = 0;
  const bool written = std::ferror(file_) == 0 && std::fflush(file_) == 0;
  int code = errno;
  // Buffered data reaches the disk only at the close: a full disk may show here.
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  if (written && !closed) code = errno;
  file_ = nullptr;
  if (!written || !closed) {
    error = WriteError(code);
    Discard();
    return false;
  }
  if (!temp_.empty() && std::rename(temp_.c_str(), real_.c_str()) != 0) {
    error = WriteError(errno);
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

void OutputFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace host
