// The installed program: cmake --install into a temporary prefix puts the program (stripped),
// its data (read-only), the manual page, the desktop entry and its icon and the bash and
// zsh completions in place, and the program, moved with its prefix elsewhere, runs the whole show
// from its own data with no --data.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tests/scratch.h"
#include "tests/whole/whole.h"

namespace {

using namespace whole;

class WholeInstall : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override {
    if (!bound_.empty()) umount(bound_.c_str());
  }
  testing_scratch::ScratchDirectory scratch_{"install"};
  const fs::path& dir_ = scratch_.Path();
  fs::path bound_;  // a read-only bind mount to undo
};

TEST_F(WholeInstall, InstalledProgramRunsTheShowFromItsReadOnlyData) {
  const fs::path prefix = dir_ / "prefix";
  const Result install = RunProgram(
      {QUAXEL_CMAKE_COMMAND, "--install", QUAXEL_BINARY_DIR, "--prefix", prefix.string()}, dir_);
  ASSERT_EQ(install.Status, 0) << install.Out << install.Err;

  EXPECT_TRUE(fs::is_regular_file(prefix / "bin/quaxel"));
  EXPECT_EQ(ReadFile(prefix / "share/man/man6/quaxel.6"),
            ReadFile(QUAXEL_SOURCE_DIR "/docs/quaxel.6"));
  const std::string entry = ReadFile(prefix / "share/applications/quaxel.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(entry.find("\nExec=quaxel\n"), std::string::npos);
  // Its icon, in the theme every desktop looks in, made from the title picture.
  EXPECT_NE(entry.find("\nIcon=quaxel\n"), std::string::npos);
  const std::optional<Picture> icon =
      ReadPng(prefix / "share/icons/hicolor/128x128/apps/quaxel.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->Width, 128);
  EXPECT_EQ(icon->Height, 128);
  // The completions the build wrote from the option table, where bash and zsh look.
  EXPECT_NE(ReadFile(prefix / "share/bash-completion/completions/quaxel").find("complete -F _quaxel quaxel\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(prefix / "share/zsh/vendor-completions/_quaxel").rfind("#compdef quaxel\n", 0), 0u);
  // The program is installed without its debug information.
  if (fs::exists("/usr/bin/readelf")) {
    const Result sections =
        RunProgram({"/usr/bin/readelf", "-S", "-W", (prefix / "bin/quaxel").string()}, dir_);
    ASSERT_EQ(sections.Status, 0) << sections.Err;
    EXPECT_EQ(sections.Out.find(".debug_info"), std::string::npos);
    EXPECT_EQ(sections.Out.find(".symtab"), std::string::npos);
  }
  for (const char* name : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ja.pcx"}) {
    SCOPED_TRACE(name);
    const fs::path file = prefix / "share/quaxel" / name;
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(ReadFile(file), ReadFile(kData / name));
    const fs::perms perms = fs::status(file).permissions();
    EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    EXPECT_NE(perms & fs::perms::others_read, fs::perms::none);
  }

  // Wherever the prefix goes, the program finds its data beside it.
  const fs::path moved = dir_ / "elsewhere";
  fs::rename(prefix, moved);
  const fs::path data = moved / "share/quaxel";
  fs::permissions(data, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Permissions do not stop root: a read-only bind mount does.
  if (geteuid() == 0 && mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0) {
    bound_ = data;
    if (mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ADD_FAILURE() << "cannot make the bind mount read-only: " << std::strerror(errno);
    }
  }
  fs::create_directory(dir_ / "work");
  const Result show = RunProgram({(moved / "bin/quaxel").string(), "--headless", "--speed", "L",
                                  "--seed", "99", "--trace", "trace.jsonl"},
                                 dir_ / "work");
  EXPECT_EQ(show.Status, 0) << show.Err;
  EXPECT_EQ(show.Err, "");
  EXPECT_EQ(show.Out.rfind("QU4XeL 3, pBy KarnWick!!!!!!\n", 0), 0u) << show.Out;
  const std::string end = "cAlleD QUAXEL 3\n\n\n\n\n";
  ASSERT_GE(show.Out.size(), end.size());
  EXPECT_EQ(show.Out.substr(show.Out.size() - end.size()), end);
  int scenes = 0;
  for (const Event& e : ReadTrace(dir_ / "work/trace.jsonl")) scenes += e.at("event") == "scene";
  EXPECT_EQ(scenes, 6);
  // Only the trace was written, in the working directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "work"), fs::directory_iterator()), 1);
}

}  // namespace
