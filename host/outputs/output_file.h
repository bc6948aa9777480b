// One file the user named for the program to write, handled as trusted Unix tools do: a
// regular file (or a name not yet taken) is written under a temporary name beside it and
// renamed over it only when complete, so a failure removes only what the program made;
// anything else that is there (a device, a FIFO) is written in place and never removed or
// renamed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

// The file a path names for writing, its links followed to the end (to a name not yet
// taken, too): the file is written there and the link stays. A chain of more than 40
// links is given back still a link.
std::filesystem::path LinkTarget(const std::filesystem::path& path);

// The open descriptor a path names, or -1: "-" (standard output), /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link to one of them. Such an output is
// written in place through the descriptor, where it stands (appending if it was opened to
// append), never reopened by name: a shell's `>> log` keeps what the log held, and a pipe
// (`| wc -c`, `>(...)`) is written as a pipe.
int NamedDescriptor(const std::filesystem::path& path);

// Whether a file can be created where path would be written (its directory writable: not
// on a read-only filesystem), for an output written only at the end; a descriptor, device
// or FIFO is always. Otherwise error is "cannot create PATH: cause".
bool CanCreate(const std::filesystem::path& path, std::string& error);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an output never committed is discarded

  // Whether path can be written, creating nothing: the directory of the file it names is
  // there and it is not a directory itself. Otherwise error is one line naming it and the cause.
  static bool Check(const std::filesystem::path& path, std::string& error);

  // Creates the temporary file (or opens the device or FIFO). Returns false with "cannot
  // create PATH: cause".
  bool Open(const std::filesystem::path& path, std::string& error);
  std::FILE* Stream() const { return file_; }
  bool IsOpen() const { return file_ != nullptr; }
  // A device, FIFO or descriptor, written in place: it may not seek.
  bool InPlace() const { return in_place_; }
  // Where the output started in a file written in place that can seek back there (a
  // regular file on a descriptor not opened to append), or -1: a header can be filled in
  // at the end only then.
  long SeekableStart() const { return seekable_start_; }
  const std::filesystem::path& Path() const { return path_; }

  // Writes out what is buffered, closes, and puts the file in place. Returns false with
  // "cannot write PATH: cause" (the temporary file is then removed).
  bool Commit(std::string& error);
  // Closes and removes the temporary file; what the path named before stays as it was.
  void Discard();
  // "cannot write PATH: " and the cause (errno code, or a plain "write error"), and for a
  // file of its own "; nothing was written" (a failed file is always discarded).
  std::string WriteError(int code) const;

 private:
  std::filesystem::path path_;  // as the user named it, for the messages
  std::filesystem::path real_;  // where it is written: links followed
  std::filesystem::path temp_;  // the temporary file, empty when written in place
  std::FILE* file_ = nullptr;
  bool in_place_ = false;
  long seekable_start_ = -1;
};

}  // namespace host
