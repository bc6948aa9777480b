// Interrupting the real program: Ctrl-C and SIGTERM at the speed prompt, during the show and
// while recording. Each run is on a pseudo-terminal, so the test sees the terminal as the
// program leaves it: canonical mode and echo back, keys typed meanwhile discarded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using hostile::ChildProcess;
namespace fs = std::filesystem;

// Generous: the sanitizer builds run the show several times slower.
constexpr auto kBound = 180s;

enum class Stage { Prompt, Show, Wav, Frames };

struct SignalCase {
  std::string Name;
  Stage When;
  int Number;
  bool ByKey;  // Ctrl-C typed on the terminal, else the signal sent to the process
};
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.Name;
}

bool Canonical(const termios& t) {
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A finished WAV file: its RIFF and data sizes match the bytes that are there.
void ExpectFinishedWav(const fs::path& path) {
  const std::vector<uint8_t> b = ReadAll(path);
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  size_t at = 12;
  while (at + 8 <= b.size() && std::string(b.begin() + at, b.begin() + at + 4) != "data") {
    at += 8 + Le32(b, at + 4);
  }
  ASSERT_LE(at + 8, b.size());
  EXPECT_EQ(Le32(b, at + 4), b.size() - at - 8);
  EXPECT_GT(Le32(b, at + 4), 0u);
  EXPECT_EQ(Le32(b, at + 4) % 4, 0u);  // whole stereo 16-bit frames
}

// Every frame file is a whole PNG: the signature and, last, the end chunk.
void ExpectWholePngs(const fs::path& directory) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::vector<uint8_t> b = ReadAll(entry.path());
    ASSERT_GE(b.size(), 20u) << entry.path();
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        << entry.path();
    EXPECT_EQ(std::string(b.end() - 8, b.end() - 4), "IEND") << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0);
}

size_t FileCount(const fs::path& directory) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

class Interrupt : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Interrupt, RestoresTheTerminalFinishesTheOutputsAndExitsWith128PlusTheSignal) {
  const SignalCase& c = GetParam();
  const fs::path work =
      fs::temp_directory_path() / ("quaxel-interrupt-" + c.Name + "-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "frames");
  std::vector<std::string> args = {hostile::ProgramPath(),  "--headless", "--seed", "1", "--data",
                                   hostile::DataDirectory()};
  // The slowest answer: the longest show, far longer than the test needs to reach its stage.
  if (c.When != Stage::Prompt) args.insert(args.end(), {"--speed", "T"});
  if (c.When == Stage::Wav) args.insert(args.end(), {"--wav", (work / "show.wav").string()});
  if (c.When == Stage::Frames) args.insert(args.end(), {"--frames", (work / "frames").string()});

  ChildProcess child(args, hostile::Wiring::Terminal);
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
            std::error_code ec;
            return (t.c_lflag & ECHO) == 0 && fs::file_size(work / "show.wav", ec) > 200000 && !ec;
          }
          case Stage::Frames:
            return (t.c_lflag & ECHO) == 0 && FileCount(work / "frames") >= 3;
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
    child.Type("\x03");
  } else {
    child.Signal(c.Number);
  }
  EXPECT_EQ(child.Wait(kBound), 128 + c.Number) << child.Output();

  EXPECT_TRUE(Canonical(child.TerminalSettings()));
  EXPECT_EQ(child.PendingInput(), 0);  // nothing typed during the run reaches the shell
  const std::string name = c.Number == SIGINT ? "SIGINT" : "SIGTERM";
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
  fs::remove_all(work);
}

TEST(InterruptPlay, FinishesTheWavAndExitsWith130) {
  const fs::path wav =
      fs::temp_directory_path() / ("quaxel-interrupt-play-" + std::to_string(getpid()) + ".wav");
  ChildProcess child({hostile::ProgramPath(), "play", "--loops", "1000", "--wav", wav.string(),
                      hostile::DataDirectory() + "/1"},
                     hostile::Wiring::Pipes);
  ASSERT_TRUE(ChildProcess::WaitFor(
      [&] {
        std::error_code ec;
        return fs::file_size(wav, ec) > 200000 && !ec;
      },
      kBound));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(kBound), 130) << child.Errors();
  ExpectFinishedWav(wav);
  EXPECT_NE(child.Errors().find("stopped by SIGINT; finished"), std::string::npos)
      << child.Errors();
  fs::remove(wav);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Interrupt,
    ::testing::Values(SignalCase{"CtrlCAtThePrompt", Stage::Prompt, SIGINT, true},
                      SignalCase{"TermAtThePrompt", Stage::Prompt, SIGTERM, false},
                      SignalCase{"CtrlCDuringTheShow", Stage::Show, SIGINT, true},
                      SignalCase{"TermDuringTheShow", Stage::Show, SIGTERM, false},
                      SignalCase{"IntWhileRecordingSound", Stage::Wav, SIGINT, false},
                      SignalCase{"TermWhileRecordingFrames", Stage::Frames, SIGTERM, false}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
