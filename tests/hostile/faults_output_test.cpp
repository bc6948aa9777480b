// The real program against faults of its surroundings: a standard output that closes early,
// a --data that names no readable directory, and data files that are not plain files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using hostile::ChildProcess;
using hostile::Wiring;
namespace fs = std::filesystem;

constexpr auto kBound = 180s;

fs::path Scratch(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("quaxel-faults-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ClosedOutput, PlayTimelineIntoHeadEndsQuietlyAtOnce) {
  // Many loops: far more timeline than a pipe holds, so the program must notice the close.
  ChildProcess child({hostile::ProgramPath(), "play", "--timeline", "--loops", "1000",
                      hostile::DataDirectory() + "/1"},
                     Wiring::Pipes);
  ASSERT_TRUE(ChildProcess::WaitFor([&] { return Lines(child.Output()) >= 1; }, kBound));
  child.CloseOutput();
  EXPECT_EQ(child.Wait(kBound), 0);
  EXPECT_EQ(child.Errors(), "");
}

struct DataCase {
  std::string Name;
  std::function<fs::path(const fs::path& work)> Make;  // makes what --data names
  bool Unprivileged = false;                           // run as a user for whom permissions hold
};
void PrintTo(const DataCase& c, std::ostream* os) {
  *os << c.Name;
}

class BadDataDirectory : public ::testing::TestWithParam<DataCase> {};

TEST_P(BadDataDirectory, GetsOneClearLineAndStatus66) {
  const DataCase& c = GetParam();
  // Another user runs a copy of the program from where that user can reach it.
  const fs::path work =
      c.Unprivileged ? hostile::DirectoryForAnyUser("faults-" + c.Name) : Scratch(c.Name);
  const std::string program =
      c.Unprivileged ? hostile::ProgramForAnyUser(work) : hostile::ProgramPath();
  const fs::path data = c.Make(work);
  ChildProcess child({program, "--headless", "--speed", "L", "--data", data.string()},
                     Wiring::Pipes, c.Unprivileged);
  ASSERT_EQ(child.StartFailure(), "");
  EXPECT_EQ(child.Wait(kBound), 66);
  const std::string errors = child.Errors();
  EXPECT_EQ(Lines(errors), 1u) << errors;
  EXPECT_EQ(errors.rfind("quaxel: ", 0), 0u) << errors;
  EXPECT_NE(errors.find(data.string()), std::string::npos) << errors;
  EXPECT_EQ(child.Output(), "");
  std::error_code ec;
  fs::permissions(data, fs::perms::owner_all, ec);
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadDataDirectory,
    ::testing::Values(DataCase{"Missing", [](const fs::path& w) { return w / "nowhere"; }},
                      DataCase{"AFile",
                               [](const fs::path& w) {
                                 std::ofstream(w / "file") << "not a directory\n";
                                 return w / "file";
                               }},
                      DataCase{"Unreadable",
                               [](const fs::path& w) {
                                 fs::create_directories(w / "locked");
                                 fs::permissions(w / "locked", fs::perms::none);
                                 return w / "locked";
                               },
                               true}),
    [](const auto& info) { return info.param.Name; });

// A data set whose one file is something other than a plain file: each is refused as the
// program opens it, by its fixed name, and never read (a FIFO or a device would block or
// never end).
struct EntryCase {
  std::string Name;
  std::string File;
  std::function<void(const fs::path& path)> Make;
  int Status;
  std::string Says;  // on standard output, "" for nothing
};
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.Name;
}

class OddDataFile : public ::testing::TestWithParam<EntryCase> {};

TEST_P(OddDataFile, IsRefusedWithoutBeingRead) {
  const EntryCase& c = GetParam();
  const fs::path data = Scratch(c.Name);
  for (const auto& entry : fs::directory_iterator(hostile::DataDirectory())) {
    fs::copy_file(entry.path(), data / entry.path().filename());
  }
  fs::remove(data / c.File);
  c.Make(data / c.File);
  ChildProcess child({hostile::ProgramPath(), "--headless", "--speed", "L", "--seed", "1", "--data",
                      data.string()},
                     Wiring::Pipes);
  EXPECT_EQ(child.Wait(kBound), c.Status) << child.Errors();
  if (!c.Says.empty()) {
    EXPECT_NE(child.Output().find(c.Says), std::string::npos) << child.Output();
  }
  fs::remove_all(data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddDataFile,
    ::testing::Values(EntryCase{"PictureIsAFifo", "ja.pcx",
                                [](const fs::path& p) { mkfifo(p.c_str(), 0644); }, 1, ""},
                      EntryCase{"ObjectIsADevice", "2",
                                [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 5,
                                "Runtime error 005"},
                      EntryCase{"ObjectIsADirectory", "3",
                                [](const fs::path& p) { fs::create_directory(p); }, 5,
                                "Runtime error 005"},
                      EntryCase{"ObjectIsADanglingLink", "2",
                                [](const fs::path& p) { fs::create_symlink("no-such-file", p); }, 2,
                                "Runtime error 002"},
                      EntryCase{"ObjectIsALinkLoop", "2",
                                [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, 2,
                                "Runtime error 002"}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
