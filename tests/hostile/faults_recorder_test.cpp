// The recorder against a broken or stuck ffmpeg: a fake ffmpeg first on PATH fails or hangs
// in one phase of a headless recording in stretches (the probe before the run, a stretch,
// the sound, the join), and a signal comes meanwhile. Each row checks the exit status, that
// the file that was there stays as it was, and that no file of the program's own and no
// ffmpeg is left.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/data_set.h"
#include "tests/support/process.h"
#include "tests/support/sanitized.h"
#include "output_checks.h"
#include "tests/scratch.h"

namespace {

using namespace std::chrono_literals;
using support::ChildProcess;
namespace fs = std::filesystem;

constexpr auto kBound = 180s;

// The fake: tells the phase by its arguments, notes its process id, and acts as the fault
// file says ("PHASE fail", "PHASE hang": never reads nor ends, "PHASE busy": reads every
// frame, then never ends); otherwise it reads its input and writes its output as ffmpeg
// would (a few bytes).
void WriteFakeFfmpeg(const fs::path& bin, const fs::path& state) {
  fs::create_directories(bin);
  const fs::path fake = bin / "ffmpeg";
  std::ofstream script(fake);
  script << "#!/bin/sh\n"
            "state='" << state.string() << "'\n"
            "case \"$*\" in\n"
            "  *lavfi*) phase=probe ;;\n"
            "  *-movie_timescale*) phase=stretch ;;\n"
            "  *concat*) phase=join ;;\n"
            "  *'-map 0:a'*) phase=sound ;;\n"
            "  *) phase=other ;;\n"
            "esac\n"
            "echo $$ >> \"$state/pids\"\n"
            "for last; do :; done\n"
            "last=${last#file:}\n"
            "fault=$(cat \"$state/fault\" 2>/dev/null)\n"
            "if [ \"$fault\" = \"$phase fail\" ]; then echo \"fake $phase failure\" >&2; exit 1; fi\n"
            "if [ \"$fault\" = \"$phase hang\" ]; then touch \"$state/reached\"; exec sleep 1000; fi\n"
            "if [ \"$fault\" = \"$phase busy\" ]; then touch \"$state/reached\"; cat >/dev/null; exec sleep 1000; fi\n"
            "[ $phase = stretch ] && cat >/dev/null\n"
            "[ $phase = probe ] && exit 0\n"
            "echo fake > \"$last\"\n";
  script.close();
  fs::permissions(fake, fs::perms::owner_all);
}

std::string Slurp(const fs::path& path) {
  const std::vector<uint8_t> b = hostile::ReadAll(path);
  return std::string(b.begin(), b.end());
}

struct FaultCase {
  std::string Name;
  std::string Fault;  // what the fake does, "" for nothing wrong
  int Signal;         // sent once the fault is reached (0: none)
  int Status;
  std::string Says;   // in the program's error line
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.Name;
}

// The cores the program may run on, as its recording plan counts them (under taskset, fewer
// than the machine has).
int UsableCores() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

class RecorderFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RecorderFault, EndsWithItsStatusKeepsWhatWasThereAndLeavesNothingOfItsOwn) {
  const FaultCase& c = GetParam();
  if (UsableCores() < 2) GTEST_SKIP() << "one core records in one piece";
  const testing_scratch::ScratchDirectory scratch("recorder-fault-" + c.Name);
  const fs::path work = scratch.Path() / "out", state = scratch.Path() / "state";
  fs::create_directories(work);
  fs::create_directories(state);
  WriteFakeFfmpeg(scratch.Path() / "bin", state);
  if (!c.Fault.empty()) std::ofstream(state / "fault") << c.Fault;
  const fs::path video = work / "show.mp4";
  std::ofstream(video) << "before";

  const std::vector<std::string> args = {
      "/usr/bin/env", "PATH=" + (scratch.Path() / "bin").string() + ":/usr/bin:/bin",
      support::ProgramPath(), "--headless", "--speed", "L", "--seed", "1", "--data",
      support::DataDirectory(), "--record", video.string(), "--record-size", "320x240"};
  ChildProcess child(args, support::Wiring::Pipes);
  if (c.Signal != 0) {
    ASSERT_TRUE(ChildProcess::WaitFor([&] { return fs::exists(state / "reached"); }, kBound))
        << child.Errors();
    child.Signal(c.Signal);
  }
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(child.Wait(kBound), c.Status) << child.Errors();
  // Bounded generously for a loaded machine under the sanitizers (a replay that has not yet
  // reached its stretch sees the stop at its next refresh boundary); a plain build takes
  // 5 to 125 ms. Before, the program never ended.
  if (c.Signal != 0) {
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 120s);
  }
  EXPECT_NE(child.Errors().find(c.Says), std::string::npos) << child.Errors();

  EXPECT_EQ(Slurp(video), c.Status == 0 ? "fake\n" : "before");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(work)) left.insert(entry.path().filename());
  EXPECT_EQ(left, std::set<std::string>{"show.mp4"});
  // Every ffmpeg started has ended (reaped by the program, or gone with it).
  std::ifstream pids(state / "pids");
  pid_t pid = 0;
  int started = 0;
  while (pids >> pid) {
    ++started;
    const bool gone =
        ChildProcess::WaitFor([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, 10s);
    EXPECT_TRUE(gone) << "ffmpeg " << pid << " is left running";
    if (!gone) kill(pid, SIGKILL);
  }
  EXPECT_GT(started, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, RecorderFault,
    ::testing::Values(
        FaultCase{"NothingWrong", "", 0, 0, ""},
        FaultCase{"ProbeFails", "probe fail", 0, 73, "show.mp4: ffmpeg failed: fake probe failure"},
        FaultCase{"ProbeHangsThenSIGTERM", "probe hang", SIGTERM, 128 + SIGTERM, "stopped by SIGTERM"},
        FaultCase{"StretchFails", "stretch fail", 0, 74, "ffmpeg failed: fake stretch failure; nothing was written"},
        FaultCase{"StretchHangsThenSIGINT", "stretch hang", SIGINT, 128 + SIGINT,
                  "stopped by SIGINT while encoding; nothing was written"},
        FaultCase{"StretchBusyThenSIGTERM", "stretch busy", SIGTERM, 128 + SIGTERM,
                  "stopped by SIGTERM while encoding; nothing was written"},
        FaultCase{"SoundFails", "sound fail", 0, 74, "ffmpeg failed: fake sound failure; nothing was written"},
        FaultCase{"SoundHangsThenSIGTERM", "sound hang", SIGTERM, 128 + SIGTERM,
                  "stopped by SIGTERM while encoding"},
        FaultCase{"JoinFails", "join fail", 0, 74, "ffmpeg failed: fake join failure; nothing was written"},
        FaultCase{"JoinHangsThenSIGINT", "join hang", SIGINT, 128 + SIGINT,
                  "stopped by SIGINT while encoding"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.Name; });

// Memory running out as the recording starts its threads (ulimit -v): one line naming the
// video and 74 (or 73 when ffmpeg itself cannot start), never an abort, nothing left.
// AddressSanitizer reserves far more address space than the limit for its shadow memory.
using support::kSanitized;

TEST(RecorderLimits, AnAddressSpaceLimitIsOneLineAndLeavesNothing) {
  if (UsableCores() < 2) GTEST_SKIP() << "one core records in one piece";
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit in the limit";
  const testing_scratch::ScratchDirectory scratch("recorder-limits");
  const fs::path video = scratch.Path() / "show.mp4";
  const std::vector<std::string> args = {
      support::ProgramPath(), "--headless", "--speed", "L", "--seed", "1", "--data",
      support::DataDirectory(), "--record", video.string(), "--record-size", "320x240"};
  ChildProcess child(args, support::Wiring::Pipes, false, [] {
    const rlimit limit{700u << 20, 700u << 20};
    setrlimit(RLIMIT_AS, &limit);
  });
  const int status = child.Wait(kBound);
  if (status == 0) GTEST_SKIP() << "the recording fitted in 700 MB here";
  EXPECT_TRUE(status == 73 || status == 74) << status << "\n" << child.Errors();
  EXPECT_EQ(child.Errors().find("terminate called"), std::string::npos) << child.Errors();
  EXPECT_NE(child.Errors().find("quaxel: "), std::string::npos) << child.Errors();
  EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

// Names that ffmpeg could read as a protocol, an option or a pattern record as typed; a
// line break, which ffmpeg's list of stretches cannot hold, is refused before the run. Each
// is in a directory of its own (one with a colon too) that holds nothing else afterwards.
struct NameCase {
  std::string Name;
  std::string Directory;  // below the scratch directory
  std::string File;
  bool Records;
};
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.Name;
}

class RecordName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RecordName, RecordsAsTypedOrIsRefusedBeforeTheRun) {
  const NameCase& c = GetParam();
  const testing_scratch::ScratchDirectory scratch("record-name-" + c.Name);
  const fs::path dir = scratch.Path() / c.Directory;
  fs::create_directories(dir);
  // Named relative to its directory (where the program runs), or absolute with a colon.
  const std::string named = c.Directory.find(':') != std::string::npos ? (dir / c.File).string() : c.File;
  const std::vector<std::string> args = {
      "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.string(),
      support::ProgramPath(), "--headless", "--speed", "L", "--seed", "1", "--data",
      support::DataDirectory(), "--record=" + named, "--record-size", "320x240"};
  ChildProcess child(args, support::Wiring::Pipes);
  const int status = child.Wait(kBound);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename());
  if (c.Records) {
    EXPECT_EQ(status, 0) << child.Errors();
    EXPECT_EQ(left, std::set<std::string>{c.File});
    std::error_code ec;
    EXPECT_GT(fs::file_size(dir / c.File, ec), 10000u);
  } else {
    EXPECT_EQ(status, 73) << child.Errors();
    EXPECT_NE(child.Errors().find("cannot hold a line break"), std::string::npos) << child.Errors();
    EXPECT_EQ(child.Output().find("spEEdY"), std::string::npos) << "refused before the run";
    EXPECT_TRUE(left.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RecordName,
    ::testing::Values(NameCase{"AColon", "a", "12:30.mp4", true},
                      NameCase{"AnIsoTime", "b", "2024-05-01T12:30.mp4", true},
                      NameCase{"ALeadingDash", "c", "-d.mp4", true},
                      NameCase{"AProtocolPrefix", "d", "file:z.mp4", true},
                      NameCase{"AnAbsolutePathWithAColon", "e:f", "x y'.mp4", true},
                      NameCase{"ALineBreak", "g", "a\nb.mp4", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.Name; });

}  // namespace
