// Test support: a scratch directory of a test's own, made new under the system's temporary
// directory with a name that says whose it is, and removed with everything in it (whatever
// its permissions) when the test is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testing_scratch {

class ScratchDirectory {
 public:
  // TMPDIR/quaxel-NAME-XXXXXX, searchable by every user (a test may run the program as
  // another one); empty when it cannot be made.
  explicit ScratchDirectory(const std::string& name) {
    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / ("quaxel-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    namespace fs = std::filesystem;
    fs::permissions(path_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  ~ScratchDirectory() {
    if (path_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    // A test may have locked a directory inside: open it up again first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_scratch
