// The real program against faults of its surroundings: a standard output that closes early,
// a --data that names no readable directory, data files that are not plain files, and
// outputs that are there before the run (files, links, devices, FIFOs) or cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/data_set.h"
#include "tests/support/process.h"
#include "tests/scratch.h"

namespace {

using namespace std::chrono_literals;
using support::ChildProcess;
using support::Wiring;
namespace fs = std::filesystem;

constexpr auto kBound = 180s;

using testing_scratch::ScratchDirectory;

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ClosedOutput, PlayTimelineIntoHeadEndsQuietlyAtOnce) {
  // Many loops: far more timeline than a pipe holds, so the program must notice the close.
  ChildProcess child({support::ProgramPath(), "play", "--timeline", "--loops", "1000",
                      support::DataDirectory() + "/1"},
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
  std::string Says;                                    // in the line, "" for anything
};
void PrintTo(const DataCase& c, std::ostream* os) {
  *os << c.Name;
}

class BadDataDirectory : public ::testing::TestWithParam<DataCase> {};

TEST_P(BadDataDirectory, GetsOneClearLineAndStatus66) {
  const DataCase& c = GetParam();
  // Another user runs a copy of the program from where that user can reach it.
  std::optional<ScratchDirectory> own;
  if (!c.Unprivileged) own.emplace("faults-" + c.Name);
  const fs::path work =
      c.Unprivileged ? support::DirectoryForAnyUser("faults-" + c.Name) : own->Path();
  const std::string program =
      c.Unprivileged ? support::ProgramForAnyUser(work) : support::ProgramPath();
  const fs::path data = c.Make(work);
  ChildProcess child({program, "--headless", "--speed", "L", "--data", data.string()},
                     Wiring::Pipes, c.Unprivileged);
  ASSERT_EQ(child.StartFailure(), "");
  EXPECT_EQ(child.Wait(kBound), 66);
  const std::string errors = child.Errors();
  EXPECT_EQ(Lines(errors), 1u) << errors;
  EXPECT_EQ(errors.rfind("quaxel: ", 0), 0u) << errors;
  EXPECT_NE(errors.find(data.string()), std::string::npos) << errors;
  EXPECT_NE(errors.find(c.Says), std::string::npos) << errors;
  EXPECT_EQ(child.Output(), "");
  std::error_code ec;
  fs::permissions(data, fs::perms::owner_all, ec);
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadDataDirectory,
    ::testing::Values(DataCase{"Missing", [](const fs::path& w) { return w / "nowhere"; }, false,
                               "does not exist"},
                      DataCase{"AFile",
                               [](const fs::path& w) {
                                 std::ofstream(w / "file") << "not a directory\n";
                                 return w / "file";
                               },
                               false, "is not a directory"},
                      DataCase{"Unreadable",
                               [](const fs::path& w) {
                                 fs::create_directories(w / "locked");
                                 fs::permissions(w / "locked", fs::perms::none);
                                 return w / "locked";
                               },
                               true, "cannot be read"},
                      // Inside a directory that cannot be searched: said as unreadable, not
                      // as missing.
                      DataCase{"InsideAnUnsearchableDirectory",
                               [](const fs::path& w) {
                                 fs::create_directories(w / "shut" / "data");
                                 fs::permissions(w / "shut", fs::perms::none);
                                 return w / "shut" / "data";
                               },
                               true, "cannot be read: Permission denied"}),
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
  const ScratchDirectory scratch("faults-" + c.Name);
  const fs::path& data = scratch.Path();
  for (const auto& entry : fs::directory_iterator(support::DataDirectory())) {
    fs::copy_file(entry.path(), data / entry.path().filename());
  }
  fs::remove(data / c.File);
  c.Make(data / c.File);
  ChildProcess child({support::ProgramPath(), "--headless", "--speed", "L", "--seed", "1", "--data",
                      data.string()},
                     Wiring::Pipes);
  EXPECT_EQ(child.Wait(kBound), c.Status) << child.Errors();
  if (!c.Says.empty()) {
    EXPECT_NE(child.Output().find(c.Says), std::string::npos) << child.Output();
  }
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

// ---------------------------------------------------------------------------------------
// Outputs: what the user named is never removed or replaced unless the program completes it.

constexpr char kPrecious[] = "an earlier take, not to be lost\n";

std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch directory with keep.wav (an earlier file), a FIFO and, as root, private device
// nodes like /dev/null and /dev/full (never the real ones).
struct Scene {
  ScratchDirectory Scratch;
  const fs::path& Work;
  bool Devices = false;
  explicit Scene(const std::string& name) : Scratch("out-" + name), Work(Scratch.Path()) {
    std::ofstream(Work / "keep.wav") << kPrecious;
    mkfifo((Work / "fifo").c_str(), 0644);
    Devices = mknod((Work / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
              mknod((Work / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  }
  std::string operator/(const std::string& name) const { return (Work / name).string(); }
};

bool IsDevice(const fs::path& p, unsigned minor) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
         minor(st.st_rdev) == minor;
}

// The files made at the start stay what they were (the ones a case writes aside).
void ExpectSceneIntact(const Scene& scene, const std::string& except = "") {
  if (except != "keep.wav") {
    EXPECT_EQ(Contents(scene.Work / "keep.wav"), kPrecious);
  }
  EXPECT_TRUE(fs::is_fifo(scene.Work / "fifo"));
  if (scene.Devices) {
    EXPECT_TRUE(IsDevice(scene.Work / "null", 3));
    EXPECT_TRUE(IsDevice(scene.Work / "full", 7));
  }
  for (const std::string& name : Listing(scene.Work)) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << "left behind: " << name;
  }
}

// Runs the program with a file size limit of a kilobyte or so (writes past it fail with
// "File too large"), as a full disk would stop it.
std::vector<std::string> SizeLimited(std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -f 2 && trap '' XFSZ && exec \"$0\" \"$@\""});
  return args;
}

std::vector<std::string> Show(std::vector<std::string> args) {
  args.insert(args.begin(), {support::ProgramPath(), "--headless", "--speed", "L", "--seed", "3",
                             "--data", support::DataDirectory()});
  return args;
}

struct OutputCase {
  std::string Name;
  bool NeedsDevices = false;
  std::function<std::vector<std::string>(const Scene&)> Command;
  int Status;
  std::vector<std::string> Says;  // in the one line on standard error
  std::function<void(const Scene&)> After = [](const Scene& s) { ExpectSceneIntact(s); };
};
void PrintTo(const OutputCase& c, std::ostream* os) {
  *os << c.Name;
}

class Outputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Outputs, KeepWhatWasThereAndSayWhatBecameOfEachInOneLine) {
  const OutputCase& c = GetParam();
  const Scene scene(c.Name);
  if (c.NeedsDevices && !scene.Devices) GTEST_SKIP() << "device nodes need root";
  ChildProcess child(c.Command(scene), Wiring::Pipes);
  EXPECT_EQ(child.Wait(kBound), c.Status) << child.Errors();
  const std::string errors = child.Errors();
  if (c.Says.empty()) {
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_EQ(Lines(errors), 1u) << errors;
    EXPECT_EQ(errors.rfind("quaxel", 0), 0u) << errors;
  }
  for (const std::string& says : c.Says) EXPECT_NE(errors.find(says), std::string::npos) << errors;
  c.After(scene);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Outputs,
    ::testing::Values(
        // A later option that stops the run: nothing was opened, nothing is removed.
        OutputCase{"LaterMissingDirectoryKeepsTheWav",
                   false,
                   [](const Scene& s) {
                     return Show({"--wav", s / "keep.wav", "--contact-sheet", s / "missing/x.png"});
                   },
                   73,
                   {"missing: no such directory"}},
        OutputCase{"LaterBadRecordingKeepsTheWav",
                   false,
                   [](const Scene& s) {
                     return Show({"--wav", s / "keep.wav", "--record", s / "x.avi"});
                   },
                   64,
                   {".mp4, .mkv or .webm"}},
        OutputCase{"LaterBadOptionLeavesTheFifoUnopened",
                   false,
                   [](const Scene& s) {
                     return Show({"--trace", s / "fifo", "--contact-sheet", s / "missing/x.png"});
                   },
                   73,
                   {"no such directory"}},
        OutputCase{"LaterBadOptionKeepsTheNullDevice",
                   true,
                   [](const Scene& s) {
                     return Show({"--wav", s / "null", "--contact-sheet", s / "missing/x.png"});
                   },
                   73,
                   {"no such directory"}},
        OutputCase{"FramesDirectoryIsNotMadeWhenTheRunDoesNotStart",
                   false,
                   [](const Scene& s) {
                     return Show({"--frames", s / "new", "--contact-sheet", s / "missing/x.png"});
                   },
                   73,
                   {"no such directory"},
                   [](const Scene& s) {
                     ExpectSceneIntact(s);
                     EXPECT_FALSE(fs::exists(s.Work / "new"));
                   }},
        // Devices are written in place and stay devices.
        OutputCase{"NullDeviceTakesTheWholeRun",
                   true,
                   [](const Scene& s) {
                     return Show({"--wav", s / "null", "--trace", s / "null"});
                   },
                   0,
                   {}},
        OutputCase{"FullDeviceFailsInPlace",
                   true,
                   [](const Scene& s) {
                     return Show({"--wav", s / "full"});
                   },
                   74,
                   {"full: No space left on device"}},
        // A file that cannot be written completely: the earlier file stays, the others are
        // kept and said to be cut short.
        OutputCase{"FileTooLargeKeepsTheEarlierFileAndSaysWhatIsCutShort",
                   false,
                   [](const Scene& s) {
                     return SizeLimited(Show({"--wav", s / "keep.wav", "--trace", s / "t.jsonl"}));
                   },
                   74,
                   {"cannot write ", "keep.wav: File too large; nothing was written", "cut short",
                    "t.jsonl"},
                   [](const Scene& s) {
                     ExpectSceneIntact(s);
                     const std::string trace = Contents(s.Work / "t.jsonl");
                     EXPECT_NE(trace.find("\"event\":\"exit\",\"status\":74"), std::string::npos)
                         << trace;
                   }},
        // A link is followed: the file it names is replaced when complete, the link stays.
        OutputCase{
            "LinkedWavReplacesTheFileNotTheLink",
            false,
            [](const Scene& s) {
              fs::create_symlink("keep.wav", s.Work / "link.wav");
              return Show({"--wav", s / "link.wav", "--frames", s / "new", "--frame-step", "700"});
            },
            0,
            {},
            [](const Scene& s) {
              ExpectSceneIntact(s, "keep.wav");
              EXPECT_TRUE(fs::is_symlink(s.Work / "link.wav"));
              EXPECT_EQ(Contents(s.Work / "keep.wav").substr(0, 4), "RIFF");
              // The missing frames directory was made (its parent was there).
              EXPECT_FALSE(fs::is_empty(s.Work / "new"));
            }},
        OutputCase{"FramesInAMissingParentAreRefused",
                   false,
                   [](const Scene& s) {
                     return Show({"--frames", s / "a/b"});
                   },
                   73,
                   {"a: no such directory"}},
        // inspect's PNG: the same rule and the same status for an object and a picture.
        OutputCase{"InspectObjectPngTooLarge",
                   false,
                   [](const Scene& s) {
                     return SizeLimited({support::ProgramPath(), "inspect",
                                         support::DataDirectory() + "/2", "--png", s / "keep.wav"});
                   },
                   73,
                   {"keep.wav: File too large; nothing was written"}},
        OutputCase{"InspectModulePngTooLarge",
                   false,
                   [](const Scene& s) {
                     return SizeLimited({support::ProgramPath(), "inspect",
                                         support::DataDirectory() + "/1", "--png", s / "keep.wav"});
                   },
                   73,
                   {"keep.wav: File too large; nothing was written"}},
        OutputCase{"InspectPicturePngTooLarge",
                   false,
                   [](const Scene& s) {
                     return SizeLimited({support::ProgramPath(), "inspect",
                                         support::DataDirectory() + "/ja.pcx", "--png",
                                         s / "keep.wav"});
                   },
                   73,
                   {"keep.wav: File too large; nothing was written"}}),
    [](const auto& info) { return info.param.Name; });

// A value the option parser refuses: one line naming the option and the value, status 64,
// and the output the command line also names is not created.
TEST(BadCommandLine, IsOneLineAndStatus64AndCreatesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"--fps", "nan"},
      {"--fps", "0"},
      {"--sound-port", "0x240x"},
      {"--sound-port", "0x245"},
      {"--seed", ""},
      {"--seed", "soon"},
      {"--speed", "x"},
      {"--scale", "99"},
      {"--record", "show.avi"},
      {"play", "--seconds", "nan", "x.mod"},
      {"play", "--seconds", "inf", "x.mod"},
  };
  const Scene scene("command-line");
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    std::vector<std::string> args = {support::ProgramPath(), "--wav", scene / "new.wav"};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess child(args, Wiring::Pipes);
    EXPECT_EQ(child.Wait(kBound), 64);
    const std::string errors = child.Errors();
    EXPECT_EQ(Lines(errors), 1u) << errors;
    EXPECT_EQ(errors.rfind(extra[0] == "play" ? "quaxel play: " : "quaxel: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(extra[extra.size() == 4 ? 1 : 0]), std::string::npos) << errors;
    EXPECT_EQ(child.Output(), "");
    EXPECT_FALSE(fs::exists(scene.Work / "new.wav"));
  }
  ExpectSceneIntact(scene);
}

}  // namespace

namespace {

// An output written only at the end (the contact sheet) or the frames into a directory
// that takes no files: refused before the run with 73, as any output that cannot be made,
// not found at the end (or at the first frame) with 74.
TEST(OutputDirectory, ThatTakesNoFilesIsRefusedBeforeTheRun) {
  const fs::path work = support::DirectoryForAnyUser("faults-read-only");
  const std::string program = support::ProgramForAnyUser(work);
  fs::copy(support::DataDirectory(), work / "data", fs::copy_options::recursive);
  fs::permissions(work / "data", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const fs::path shut = work / "shut";
  fs::create_directories(shut);
  fs::permissions(shut, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  for (const std::vector<std::string>& output :
       {std::vector<std::string>{"--contact-sheet", (shut / "c.png").string()},
        std::vector<std::string>{"--frames", shut.string()}}) {
    SCOPED_TRACE(output[0]);
    std::vector<std::string> args = {program, "--headless", "--speed", "L", "--data",
                                     (work / "data").string()};
    args.insert(args.end(), output.begin(), output.end());
    ChildProcess child(args, Wiring::Pipes, true);
    ASSERT_EQ(child.StartFailure(), "");
    EXPECT_EQ(child.Wait(kBound), 73) << child.Errors();
    EXPECT_NE(child.Errors().find("cannot create"), std::string::npos) << child.Errors();
    EXPECT_EQ(child.Output(), "") << "refused before the run";
    EXPECT_TRUE(fs::is_empty(shut));
  }
  fs::remove_all(work);
}

}  // namespace
