// Interrupting the real program: Ctrl-C, Ctrl-\, SIGTERM and SIGHUP at the speed prompt,
// during the show and while recording. Each run is on a pseudo-terminal, so the test sees
// the terminal as the program leaves it: canonical mode and echo back, keys typed meanwhile
// discarded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/data_set.h"
#include "tests/support/process.h"
#include "output_checks.h"
#include "tests/scratch.h"

namespace {

using namespace std::chrono_literals;
using support::ChildProcess;
using hostile::ExpectFinishedWav;
using hostile::ExpectWholePngs;
namespace fs = std::filesystem;

// Generous: the sanitizer builds run the show several times slower.
constexpr auto kBound = 180s;

enum class Stage { Prompt, Show, Wav, Frames, Record };

struct SignalCase {
  std::string Name;
  Stage When;
  int Number;
  bool ByKey;  // Ctrl-C (SIGINT) or Ctrl-\ (SIGQUIT) typed on the terminal, else the signal sent
};

// "SIGINT", as the program names it.
std::string Name(int number) {
  return std::string("SIG") + sigabbrev_np(number);
}
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.Name;
}

bool Canonical(const termios& t) {
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

size_t FileCount(const fs::path& directory) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

// Bytes written so far to an output, which is under a temporary name beside it until it is
// complete.
uintmax_t WrittenSoFar(const fs::path& output) {
  uintmax_t most = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(output.parent_path(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename().string().rfind(output.filename().string(), 0) != 0) continue;
    const uintmax_t size = fs::file_size(it->path(), ec);
    if (!ec) most = std::max(most, size);
    ec.clear();
  }
  return most;
}

class Interrupt : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Interrupt, RestoresTheTerminalFinishesTheOutputsAndExitsWith128PlusTheSignal) {
  const SignalCase& c = GetParam();
  const testing_scratch::ScratchDirectory scratch("interrupt-" + c.Name);
  const fs::path& work = scratch.Path();
  fs::create_directories(work / "frames");
  std::vector<std::string> args = {support::ProgramPath(),  "--headless", "--seed", "1", "--data",
                                   support::DataDirectory()};
  // The slowest answer: the longest show, far longer than the test needs to reach its stage.
  if (c.When != Stage::Prompt) args.insert(args.end(), {"--speed", "T"});
  if (c.When == Stage::Wav) args.insert(args.end(), {"--wav", (work / "show.wav").string()});
  if (c.When == Stage::Frames) args.insert(args.end(), {"--frames", (work / "frames").string()});
  if (c.When == Stage::Record) {
    args.insert(args.end(), {"--record", (work / "show.mkv").string(), "--record-size", "320x240"});
  }

  ChildProcess child(args, support::Wiring::Terminal);
  // The prompt reads single keys: canonical mode off. The show keeps echo off.
  const bool reached = ChildProcess::WaitFor(
      [&] {
        const termios t = child.TerminalSettings();
        switch (c.When) {
          case Stage::Prompt:
            return child.Output().find("spEEdY") != std::string::npos && (t.c_lflag & ICANON) == 0;
          case Stage::Show:
            return (t.c_lflag & ECHO) == 0;
          case Stage::Wav: {
            return (t.c_lflag & ECHO) == 0 && WrittenSoFar(work / "show.wav") > 200000;
          }
          case Stage::Frames:
            return (t.c_lflag & ECHO) == 0 && FileCount(work / "frames") >= 3;
          case Stage::Record:
            return (t.c_lflag & ECHO) == 0 && WrittenSoFar(work / "show.mkv") > 200000;
        }
        return false;
      },
      kBound);
  ASSERT_TRUE(reached) << child.Output();
  if (c.When != Stage::Prompt) {
    // Keys typed during the show, there to be read before the signal comes.
    child.Type("abc\n");
    ASSERT_TRUE(ChildProcess::WaitFor([&] { return child.PendingInput() == 4; }, kBound));
  }
  if (c.ByKey) {
    child.Type(c.Number == SIGQUIT ? "\x1c" : "\x03");
  } else {
    child.Signal(c.Number);
  }
  EXPECT_EQ(child.Wait(kBound), 128 + c.Number) << child.Output();

  EXPECT_TRUE(Canonical(child.TerminalSettings()));
  EXPECT_EQ(child.PendingInput(), 0);  // nothing typed during the run reaches the shell
  const std::string name = Name(c.Number);
  if (c.When == Stage::Wav) {
    ExpectFinishedWav(work / "show.wav");
    EXPECT_NE(child.Output().find("stopped by " + name + "; finished"), std::string::npos)
        << child.Output();
  }
  if (c.When == Stage::Frames) {
    ExpectWholePngs(work / "frames");
    EXPECT_NE(child.Output().find("stopped by " + name + "; finished"), std::string::npos)
        << child.Output();
  }
  if (c.When == Stage::Record) {
    // The video is made of what was recorded; nothing of the program's own is left.
    std::error_code ec;
    EXPECT_GT(fs::file_size(work / "show.mkv", ec), 0u);
    EXPECT_EQ(FileCount(work), 2u) << "only frames/ and show.mkv";
    EXPECT_NE(child.Output().find("stopped by " + name + "; finished"), std::string::npos)
        << child.Output();
  }
}

class InterruptPlay : public ::testing::TestWithParam<int> {};

TEST_P(InterruptPlay, FinishesTheWavAndExitsWith128PlusTheSignal) {
  const int number = GetParam();
  const fs::path wav = fs::temp_directory_path() / ("quaxel-interrupt-play-" + Name(number) + "-" +
                                                    std::to_string(getpid()) + ".wav");
  // Far longer than the test needs, and short enough for a WAV.
  ChildProcess child({support::ProgramPath(), "play", "--loops", "1000", "--seconds", "20000",
                      "--wav", wav.string(), support::DataDirectory() + "/1"},
                     support::Wiring::Pipes);
  ASSERT_TRUE(ChildProcess::WaitFor(
      [&] { return WrittenSoFar(wav) > 200000; },
      kBound));
  child.Signal(number);
  EXPECT_EQ(child.Wait(kBound), 128 + number) << child.Errors();
  ExpectFinishedWav(wav);
  EXPECT_NE(child.Errors().find("stopped by " + Name(number) + "; finished"), std::string::npos)
      << child.Errors();
  fs::remove(wav);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptPlay, ::testing::Values(SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& info) { return Name(info.param); });

INSTANTIATE_TEST_SUITE_P(
    Table, Interrupt,
    ::testing::Values(SignalCase{"CtrlCAtThePrompt", Stage::Prompt, SIGINT, true},
                      SignalCase{"TermAtThePrompt", Stage::Prompt, SIGTERM, false},
                      SignalCase{"CtrlCDuringTheShow", Stage::Show, SIGINT, true},
                      SignalCase{"TermDuringTheShow", Stage::Show, SIGTERM, false},
                      SignalCase{"IntWhileRecordingSound", Stage::Wav, SIGINT, false},
                      SignalCase{"TermWhileRecordingFrames", Stage::Frames, SIGTERM, false},
                      // The hang-up of the terminal and Ctrl-\ end the run as Ctrl-C does.
                      SignalCase{"HupAtThePrompt", Stage::Prompt, SIGHUP, false},
                      SignalCase{"QuitKeyDuringTheShow", Stage::Show, SIGQUIT, true},
                      SignalCase{"HupWhileRecordingSound", Stage::Wav, SIGHUP, false},
                      SignalCase{"QuitWhileRecordingFrames", Stage::Frames, SIGQUIT, false},
                      SignalCase{"HupWhileRecordingVideo", Stage::Record, SIGHUP, false}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
