// Outputs that cannot be written, with the real program: ffmpeg missing, a directory that
// is not there, a full disk. Each says so in one line, ends with a non-zero status and
// leaves nothing half-written behind.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/scratch.h"
#include "tests/whole/whole.h"

namespace {

using namespace whole;

// Each test runs the program in its own scratch directory with a fixed set of options and gets
// back its status and both output streams. ExpectOneLine checks the form of the message, while
// directory listings show whether anything was left behind. Status 73 is expected where an output
// is refused before the run, 74 where writing fails on a full disk. The full disk is a small tmpfs
// mounted inside the scratch directory, and TearDown has to unmount it before the directory object
// is destroyed.
class WholeFailures : public ::testing::Test {
 protected:
  // With an empty path, dir_ / "disk" would name a directory under the current one, so the test
  // stops here.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override {
    if (mounted_) umount(disk().c_str());
  }
  fs::path disk() const { return dir_ / "disk"; }

  static std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      names.push_back(fs::relative(entry.path(), dir).string());
    }
    // Directory iteration has no set order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  Result Quaxel(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    // The common options go in front of the caller's. args is taken by value, so the caller's
    // vector, used again for trace names, is not altered.
    args.insert(args.begin(), {kProgram.string(), "--headless", "--speed", "L", "--seed", "7",
                               "--data", kData.string()});
    return RunProgram(args, dir_, env);
  }

  // One line on standard error, naming what and why, and nothing on standard output.
  static void ExpectOneLine(const Result& r, const std::string& names, const std::string& says) {
    ASSERT_FALSE(r.Err.empty());
    // The first newline must also be the last character. Empty text would pass, since find gives
    // npos and size() - 1 wraps to the same value, so the check above has to come first.
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.Err.rfind("quaxel: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(names), std::string::npos) << r.Err;
    if (!says.empty()) {
      EXPECT_NE(r.Err.find(says), std::string::npos) << r.Err;
    }
  }

  testing_scratch::ScratchDirectory scratch_{"failures"};
  // Refers to the path of scratch_, so it must be declared after it: members are initialised in
  // that order.
  const fs::path& dir_ = scratch_.Path();
  bool mounted_ = false;
};

TEST_F(WholeFailures, MissingFfmpegNamesItsPackageAndCreatesNothing) {
  fs::create_directory(dir_ / "empty");
  // PATH holds one empty directory, so ffmpeg cannot be found. The sound and trace outputs are
  // requested too, to show that they are not created before the failure.
  const Result r = Quaxel({"--record", "show.mp4", "--wav", "sound.wav", "--trace", "trace.jsonl"},
                          {"PATH=" + (dir_ / "empty").string()});
  EXPECT_EQ(r.Status, 73);
  EXPECT_EQ(r.Out, "");
  ExpectOneLine(r, "ffmpeg", "the package ffmpeg installs it");
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"empty"});
}

TEST_F(WholeFailures, DirectoryNotThereIsSaidBeforeTheRun) {
  const std::vector<std::vector<std::string>> cases = {
      {"--record", "nowhere/show.mp4"},
      {"--wav", "nowhere/sound.wav"},
      {"--frames", "nowhere/frames"},
      {"--contact-sheet", "nowhere/contact.png"},
      {"--trace", "nowhere/trace.jsonl"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    const Result r = Quaxel(args);
    EXPECT_EQ(r.Status, 73);
    EXPECT_EQ(r.Out, "");  // the run did not start
    ExpectOneLine(r, "nowhere", "");
    // Also shows that the program does not create the absent parent directory itself.
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

TEST_F(WholeFailures, FullDiskEndsTheRunAndRemovesThePartialOutput) {
  fs::create_directory(disk());
  // Mounting needs privileges that an ordinary user may lack, so a refusal skips the test.
  if (mount("tmpfs", disk().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  mounted_ = true;
  // Made while there is still room, and before the listing that later runs are compared with.
  fs::create_directory(disk() / "frames");
  {
    // Fill it to the last block.
    std::FILE* filler = std::fopen((disk() / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::vector<char> block(4096, 'x');
    // fwrite may only fill its buffer; the flush pushes each block to the disk, so a full disk
    // shows up as a failure of one or the other and ends the loop.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  // Taken after filling, so it contains the filler and the empty frames directory.
  const std::vector<std::string> before = Listing(disk());
  struct Case {
    std::vector<std::string> Args;
    const char* Names;
  };
  const Case cases[] = {
      {{"--wav", "disk/sound.wav"}, "sound.wav"},
      {{"--frames", "disk/frames"}, "frame-"},
      {{"--trace", "disk/trace.jsonl"}, "trace.jsonl"},
      {{"--record", "disk/show.mp4", "--record-size", "320x240"}, "show.mp4"},
      {{"--contact-sheet", "disk/contact.png"}, "contact.png"},  // written at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    const Result r = Quaxel(c.Args);
    EXPECT_EQ(r.Status, 74);
    const bool cause = r.Err.find("No space left on device") != std::string::npos ||
                       r.Err.find("disk full") != std::string::npos;
    EXPECT_TRUE(cause) << r.Err;
    ExpectOneLine(r, c.Names, "");
    const bool said = r.Err.find("removed") != std::string::npos ||
                      r.Err.find("nothing was written") != std::string::npos ||
                      r.Err.find("frames before it are complete") != std::string::npos;
    EXPECT_TRUE(said) << "what became of the file is not said: " << r.Err;
    // An unchanged listing means that no new file stays behind, and the next case starts from the
    // same set of names.
    EXPECT_EQ(Listing(disk()), before);
  }
}

}  // namespace
