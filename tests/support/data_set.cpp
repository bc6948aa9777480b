// Test support: where the build put the program and its data sets.
#include "tests/support/data_set.h"

#include <sys/stat.h>
#include <unistd.h>

namespace support {

std::string ProgramPath() { return QUAXEL_PROGRAM; }
std::string DataDirectory() { return QUAXEL_DATA_DIR; }
std::string ShortDataDirectory() { return QUAXEL_SHORT_DATA_DIR; }

namespace {

// rwxr-xr-x: a directory anyone may enter, a program anyone may run.
constexpr std::filesystem::perms kReachableByAll =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

// Every directory from the root down to path searchable by all users.
bool SearchableByAll(const std::filesystem::path& path) {
  std::filesystem::path at;
  for (const auto& part : std::filesystem::absolute(path)) {
    at /= part;
    struct stat s {};
    if (stat(at.c_str(), &s) != 0 || !S_ISDIR(s.st_mode) || !(s.st_mode & S_IXOTH)) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path DirectoryForAnyUser(const std::string& name) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec || !SearchableByAll(base)) base = "/tmp";
  const std::filesystem::path dir = base / ("quaxel-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, kReachableByAll, ec);
  return dir;
}

std::string ProgramForAnyUser(const std::filesystem::path& dir) {
  const std::filesystem::path copy = dir / "quaxel";
  std::error_code ec;
  std::filesystem::copy_file(ProgramPath(), copy, std::filesystem::copy_options::overwrite_existing,
                             ec);
  std::filesystem::permissions(copy, kReachableByAll, ec);
  return copy.string();
}

}  // namespace support
