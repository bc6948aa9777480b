// The real program against faults of the host it runs on: closed standard descriptors,
// input files that cannot be read, a standard output that cannot be written. Each case
// asserts the exit status, the one line on standard error, and that what was written is
// whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/data_set.h"
#include "tests/support/process.h"
#include "output_checks.h"
#include "tests/player/module_builder.h"

namespace {

using namespace std::chrono_literals;
using support::ChildProcess;
namespace fs = std::filesystem;

constexpr auto kBound = 180s;

// In the child: standard output on /dev/full, where every write fails.
void OutputOnFullDevice() {
  const int full = open("/dev/full", O_WRONLY);
  if (full >= 0) dup2(full, 1);
  if (full > 2) close(full);
}

struct FaultCase {
  std::string Name;
  // The arguments after the program's name; work is a fresh scratch directory.
  std::function<std::vector<std::string>(const fs::path& work)> Arguments;
  std::function<void()> InChild;
  int Status;
  std::string Says;  // the one line on standard error contains this; "" for no line at all
  std::function<void(const fs::path& work)> Check = {};  // what the run left
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.Name;
}

std::string Module() {
  return support::DataDirectory() + "/1";
}
std::string Object() {
  return support::DataDirectory() + "/2";
}

// The demo, headless, whole and quick, on the data directory named.
std::vector<std::string> Demo(std::vector<std::string> more = {},
                              const std::string& data = support::DataDirectory()) {
  std::vector<std::string> args = {"--headless", "--speed", "L", "--seed", "1", "--data", data};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A WAV that is whole and holds only sound: no text written into it.
void ExpectCleanWav(const fs::path& path) {
  hostile::ExpectFinishedWav(path);
  const std::vector<uint8_t> b = hostile::ReadAll(path);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
}

// Writes bytes to path.
void Put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A file the user had before the run, which a failed run must leave as it was.
const std::vector<uint8_t> kKept = {'k', 'e', 'p', 't', '\n'};
void ExpectKept(const fs::path& path) {
  EXPECT_EQ(hostile::ReadAll(path), kKept) << path;
}
// Nothing in the directory but the names given.
void ExpectOnly(const fs::path& directory, std::vector<std::string> names) {
  std::vector<std::string> there;
  for (const auto& entry : fs::directory_iterator(directory)) {
    there.push_back(entry.path().filename().string());
  }
  std::sort(there.begin(), there.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(there, names);
}

// 128 positions of rows 32 ticks long at tempo 33: five and a half hours a time through.
std::vector<uint8_t> LongSong() {
  testing_module::Module m;
  m.SongLength = 128;
  m.Orders = std::vector<uint8_t>(128, 0);
  m.Patterns[0] = {{0, 0, "--- -- F20"}, {0, 1, "--- -- F21"}};
  return m.Bytes();
}

// The demo's data in dir, with module "1" made from the song.
std::string DataWithSong(const fs::path& dir, const testing_module::Module& song) {
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(support::DataDirectory())) {
    if (entry.path().filename() != "1") fs::copy_file(entry.path(), dir / entry.path().filename());
  }
  Put(dir / "1", song.Bytes());
  return dir.string();
}

// Three positions that go round: the intro ends at position 2, the tunnel waits for 3.
testing_module::Module ThreePositions() {
  testing_module::Module m;
  m.SongLength = 3;
  m.Orders = {0, 0, 0};
  m.Patterns[0] = {};
  return m;
}

class HostFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HostFault, EndsWithItsStatusAndOneLine) {
  const FaultCase& c = GetParam();
  const fs::path work =
      fs::temp_directory_path() / ("quaxel-hostfault-" + c.Name + "-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<std::string> args = {support::ProgramPath()};
  for (const std::string& a : c.Arguments(work)) args.push_back(a);
  ChildProcess child(args, support::Wiring::Pipes, false, c.InChild);
  EXPECT_EQ(child.Wait(kBound), c.Status) << child.Errors();
  const std::string errors = child.Errors();
  if (c.Says.empty()) {
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind("quaxel", 0), 0u) << errors;
    EXPECT_NE(errors.find(c.Says), std::string::npos) << errors;
  }
  if (c.Check) c.Check(work);
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, HostFault,
    ::testing::Values(
        // Closed standard descriptors: the files opened later must not become them.
        FaultCase{"OutputClosedTimelineStaysOutOfTheWav",
                  [](const fs::path& w) {
                    return std::vector<std::string>{"play",  "--timeline", "--seconds",
                                                    "2",     "--wav",      (w / "a.wav").string(),
                                                    Module()};
                  },
                  [] { close(1); }, 0, "", [](const fs::path& w) { ExpectCleanWav(w / "a.wav"); }},
        FaultCase{"AllClosedTheDemoStillWritesItsWav",
                  [](const fs::path& w) {
                    return Demo({"--wav", (w / "show.wav").string()});
                  },
                  [] {
                    close(0);
                    close(1);
                    close(2);
                  },
                  0, "", [](const fs::path& w) { ExpectCleanWav(w / "show.wav"); }}),
    [](const auto& info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(
    PlayWav, HostFault,
    ::testing::Values(
        // The module is checked before the WAV is made.
        FaultCase{"ARejectedModuleMakesNoWav",
                  [](const fs::path& w) {
                    Put(w / "a.mod", std::vector<uint8_t>(600, 0));
                    Put(w / "a.wav", kKept);
                    return std::vector<std::string>{"play", "--wav", (w / "a.wav").string(),
                                                    (w / "a.mod").string()};
                  },
                  {},
                  1,
                  "a.mod: not a module",
                  [](const fs::path& w) {
                    ExpectKept(w / "a.wav");
                    ExpectOnly(w, {"a.mod", "a.wav"});
                  }},
        // Twice through is eleven hours: more than the 4 GiB a WAV holds.
        FaultCase{"LongerThanAWavHoldsIsRefusedFirst",
                  [](const fs::path& w) {
                    Put(w / "long.mod", LongSong());
                    Put(w / "a.wav", kKept);
                    return std::vector<std::string>{"play",
                                                    "--loops",
                                                    "2",
                                                    "--wav",
                                                    (w / "a.wav").string(),
                                                    (w / "long.mod").string()};
                  },
                  {},
                  73,
                  "longer than a WAV file holds (6:45:47 of 44,100 Hz 16-bit stereo, 4 GiB); "
                  "--seconds 24347",
                  [](const fs::path& w) {
                    ExpectKept(w / "a.wav");
                    ExpectOnly(w, {"long.mod", "a.wav"});
                  }},
        // A disk that fills up: the file size limit stands in for it (and its signal is
        // ignored, as a full disk sends none).
        FaultCase{"AFullDiskLeavesTheOldWavAsItWas",
                  [](const fs::path& w) {
                    Put(w / "a.wav", kKept);
                    return std::vector<std::string>{
                        "play", "--seconds", "60", "--wav", (w / "a.wav").string(), Module()};
                  },
                  [] {
                    signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{256 << 10, 256 << 10};
                    setrlimit(RLIMIT_FSIZE, &limit);
                  },
                  74, "a.wav",
                  [](const fs::path& w) {
                    ExpectKept(w / "a.wav");
                    ExpectOnly(w, {"a.wav"});
                  }},
        // A file size limit as a user sets it, its signal not ignored: the program takes
        // it as a failed write, not a kill that leaves its temporary file behind.
        FaultCase{"AFileSizeLimitIsAFailedWrite",
                  [](const fs::path& w) {
                    Put(w / "show.wav", kKept);
                    return Demo({"--wav", (w / "show.wav").string()});
                  },
                  [] {
                    const rlimit limit{256 << 10, 256 << 10};
                    setrlimit(RLIMIT_FSIZE, &limit);
                  },
                  74, "show.wav: File too large; nothing was written",
                  [](const fs::path& w) {
                    ExpectKept(w / "show.wav");
                    ExpectOnly(w, {"show.wav"});
                  }},
        // Two outputs on one file, here through a link: one would be lost under the other.
        FaultCase{"TwoOutputsOnOneFileAreABadCommandLine",
                  [](const fs::path& w) {
                    Put(w / "show.wav", kKept);
                    fs::create_symlink("show.wav", w / "link");
                    return Demo({"--wav", (w / "show.wav").string(), "--trace", (w / "link").string()});
                  },
                  {},
                  64, "--trace and --wav name the same file",
                  [](const fs::path& w) {
                    ExpectKept(w / "show.wav");
                    ExpectOnly(w, {"show.wav", "link"});
                  }},
        FaultCase{"ItsStartWithSeconds",
                  [](const fs::path& w) {
                    Put(w / "long.mod", LongSong());
                    return std::vector<std::string>{"play",
                                                    "--loops",
                                                    "2",
                                                    "--seconds",
                                                    "3",
                                                    "--wav",
                                                    (w / "a.wav").string(),
                                                    (w / "long.mod").string()};
                  },
                  {},
                  0,
                  "",
                  [](const fs::path& w) { ExpectCleanWav(w / "a.wav"); }}),
    [](const auto& info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(
    CannotEnd, HostFault,
    ::testing::Values(
        FaultCase{"HeadlessStopsKeepingTheWav",
                  [](const fs::path& w) {
                    return Demo({"--wav", (w / "show.wav").string()},
                                DataWithSong(w / "data", ThreePositions()));
                  },
                  {},
                  65,
                  "quaxel: the tunnel scene cannot end: the song comes back to position 2 row 1 "
                  "without reaching position 3; stopped at ",
                  [](const fs::path& w) { ExpectCleanWav(w / "show.wav"); }},
        FaultCase{
            "RecordingFramesStopsOnAJumpBack",
            [](const fs::path& w) {
              testing_module::Module song = ThreePositions();
              song.Patterns[0] = {{10, 0, "--- -- B00"}};
              fs::create_directories(w / "frames");
              return Demo({"--frames", (w / "frames").string()}, DataWithSong(w / "data", song));
            },
            {},
            65,
            "the intro scene cannot end: the song comes back to position 0 row 0",
            [](const fs::path& w) { hostile::ExpectWholePngs(w / "frames"); }},
        FaultCase{
            "AHaltIsSaidAsOne",
            [](const fs::path& w) {
              testing_module::Module song = ThreePositions();
              song.Patterns[0] = {{0, 0, "--- -- F00"}};
              return Demo({"--trace", (w / "trace.json").string()}, DataWithSong(w / "data", song));
            },
            {},
            65,
            "the intro scene cannot end: the song halts (command F00) at position 0 row 0 "
            "before position 2",
            [](const fs::path& w) { EXPECT_TRUE(fs::exists(w / "trace.json")); }}),
    [](const auto& info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(
    CommandLine, HostFault,
    ::testing::Values(
        FaultCase{"AFrameStepOfZeroIsSaidPlainly",
                  [](const fs::path& w) {
                    return Demo({"--frames", (w / "f").string(), "--frame-step", "0"});
                  },
                  {},
                  64, "quaxel: --frame-step takes a whole number above 0, not '0' (see quaxel --help)\n",
                  [](const fs::path& w) { ExpectOnly(w, {}); }},
        // An unset variable in a script, --data "$DIR": not the installed data in silence.
        FaultCase{"AnEmptyDataDirectoryName",
                  [](const fs::path& w) {
                    return std::vector<std::string>{"--headless", "--speed", "L", "--data", "",
                                                    "--wav", (w / "a.wav").string()};
                  },
                  {},
                  64, "quaxel: --data takes a directory, not ''",
                  [](const fs::path& w) { ExpectOnly(w, {}); }},
        FaultCase{"FramesWithoutADirectoryName",
                  [](const fs::path&) { return Demo({"--frames", ""}); },
                  {},
                  64, "quaxel: --frames takes a directory, not ''"}),
    [](const auto& info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(
    ReadErrors, HostFault,
    ::testing::Values(
        FaultCase{"InspectProcSelfMem",
                  [](const fs::path&) {
                    return std::vector<std::string>{"inspect", "/proc/self/mem"};
                  },
                  {},
                  66,
                  "quaxel inspect: cannot read /proc/self/mem: "},
        FaultCase{"PlayProcSelfPagemap",
                  [](const fs::path&) {
                    return std::vector<std::string>{"play", "--timeline", "/proc/self/pagemap"};
                  },
                  {},
                  66,
                  "quaxel play: cannot read /proc/self/pagemap: "},
        FaultCase{
            "PlayAFifoWithoutWaitingForAWriter",
            [](const fs::path& w) {
              mkfifo((w / "song.mod").c_str(), 0644);
              return std::vector<std::string>{"play", "--timeline", (w / "song.mod").string()};
            },
            {},
            66,
            "song.mod: not a regular file"},
        FaultCase{"InspectADirectory",
                  [](const fs::path& w) {
                    return std::vector<std::string>{"inspect", w.string()};
                  },
                  {},
                  66,
                  "a directory, not a file"}),
    [](const auto& info) { return info.param.Name; });

INSTANTIATE_TEST_SUITE_P(
    FullOutput, HostFault,
    ::testing::Values(
        FaultCase{"PlayTimeline",
                  [](const fs::path&) {
                    return std::vector<std::string>{"play", "--timeline", Module()};
                  },
                  &OutputOnFullDevice, 74, "quaxel: cannot write standard output"},
        FaultCase{"Inspect",
                  [](const fs::path&) {
                    return std::vector<std::string>{"inspect", Object()};
                  },
                  &OutputOnFullDevice, 74, "quaxel: cannot write standard output"},
        FaultCase{"Check",
                  [](const fs::path&) {
                    return std::vector<std::string>{"check", support::DataDirectory()};
                  },
                  &OutputOnFullDevice, 74, "quaxel: cannot write standard output"},
        FaultCase{"Version", [](const fs::path&) { return std::vector<std::string>{"--version"}; },
                  &OutputOnFullDevice, 74, "quaxel: cannot write standard output"},
        FaultCase{"Help", [](const fs::path&) { return std::vector<std::string>{"--help"}; },
                  &OutputOnFullDevice, 74, "quaxel: cannot write standard output"},
        FaultCase{"TheDemosText",
                  [](const fs::path& w) {
                    return Demo({"--wav", (w / "show.wav").string()});
                  },
                  &OutputOnFullDevice, 74, "quaxel: cannot write standard output",
                  [](const fs::path& w) { ExpectCleanWav(w / "show.wav"); }},
        // The demo's own run-time error report goes to standard output; a script reading
        // only the errors learns it too.
        FaultCase{"RunTimeErrorSaidOnErrorsToo",
                  [](const fs::path& w) {
                    for (const auto& entry : fs::directory_iterator(support::DataDirectory())) {
                      fs::copy_file(entry.path(), w / entry.path().filename());
                    }
                    fs::remove(w / "3");
                    fs::create_directory(w / "3");
                    return Demo({}, w.string());
                  },
                  {},
                  5,
                  "quaxel: the demo stopped with Runtime error 005 at "}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
