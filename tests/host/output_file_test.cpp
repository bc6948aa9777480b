// An output named through a symbolic link: the file the link names is written (made when it
// is not there yet) and the link stays; a link whose directory is missing, or a loop, is
// refused before anything is made.
#include "host/outputs/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/scratch.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing output fails the comparison
// with the link's name.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OutputFileLinks, TheFileALinkNamesIsWrittenAndTheLinkStays) {
  testing_scratch::ScratchDirectory scratch("output-file");
  const fs::path& dir = scratch.Path();
  // With an empty path, the joins below would name places in the current directory.
  ASSERT_FALSE(dir.empty());
  fs::create_directory(dir / "other");
  std::ofstream(dir / "other" / "old.txt") << "old";
  // Owner-only access is set explicitly, so the check at the end does not depend on the umask.
  fs::permissions(dir / "other" / "old.txt", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* Link;
    fs::path To;
    fs::path Written;
  };
  // "chain" reaches new2.txt through "to-new2", so its turn creates the file and the next case
  // replaces it. Each case writes its own link's name, which tells the two writes apart.
  const Case cases[] = {
      {"to-old", "other/old.txt", dir / "other" / "old.txt"},
      {"to-new", "other/new.txt", dir / "other" / "new.txt"},
      {"absolute", dir / "other" / "abs.txt", dir / "other" / "abs.txt"},
      {"chain", "to-new2", dir / "other" / "new2.txt"},
      {"to-new2", "other/new2.txt", dir / "other" / "new2.txt"},
  };
  // A link may be made before its target exists, as "chain" is. Relative targets are resolved from
  // the link's directory, not the current one.
  for (const Case& c : cases) fs::create_symlink(c.To, dir / c.Link);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Link);
    std::string error;
    ASSERT_TRUE(host::OutputFile::Check(dir / c.Link, error)) << error;
    host::OutputFile file;
    ASSERT_TRUE(file.Open(dir / c.Link, error)) << error;
    std::fputs(c.Link, file.Stream());
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / c.Link));
    // The stored target is compared as text, so a relative link must stay relative.
    EXPECT_EQ(fs::read_symlink(dir / c.Link), c.To);
    EXPECT_EQ(ReadAll(c.Written), c.Link);
  }
  // The replaced file keeps its permissions.
  EXPECT_EQ(fs::status(dir / "other" / "old.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(OutputFileLinks, ALinkThatCannotLeadToAFileIsRefusedAndStays) {
  testing_scratch::ScratchDirectory scratch("output-file");
  const fs::path& dir = scratch.Path();
  ASSERT_FALSE(dir.empty());
  fs::create_symlink("nowhere/x.txt", dir / "dangling");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  struct Case {
    const char* Link;
    std::string Says;
  };
  // The expected text gives the relative target joined to the link's directory.
  const Case cases[] = {
      {"dangling", "dangling: links to " + (dir / "nowhere/x.txt").string() + ", but " +
                       (dir / "nowhere").string() + ": no such directory"},
      {"loop1", "loop1: too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(host::OutputFile::Check(dir / c.Link, error)) << c.Link;
    // Searching for a part lets the message put the directory before the link's name.
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(dir / c.Link));
  }
  // Only the three links remain: "nowhere" was not created and no other file was left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

}  // namespace
