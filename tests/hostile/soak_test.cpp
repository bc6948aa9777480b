// An hour of machine time: `quaxel play` of a looping module, headless, with its row timeline.
// Memory stays flat, and every row starts exactly a whole number of rows of the player's own
// timer period after the first: the timeline never drifts against the timer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/types.h"
#include "player/playback.h"
#include "tests/player/module_builder.h"

namespace {

using namespace std::chrono_literals;
using hostile::ChildProcess;
namespace fs = std::filesystem;

constexpr uint64_t kPeriod = player::kPlayerDivisor;  // cycles per tick
constexpr uint64_t kSpeed = 6;                        // ticks per row

// One pattern: a looped sample that sounds throughout and a plain one on every 16th row.
fs::path WriteLoopingModule() {
  testing_module::Module m;
  m.Samples = {{512, 0, 48, 0, 512, {}}, {64, 0, 64, 0, 0, {}}};
  m.Patterns[0] = {{0, 0, "428 01 ..."},
                   {0, 1, "214 02 ..."},
                   {16, 1, "285 02 ..."},
                   {32, 1, "320 02 A02"},
                   {48, 1, "254 02 ..."}};
  const fs::path path =
      fs::temp_directory_path() / ("quaxel-soak-" + std::to_string(getpid()) + ".mod");
  const std::vector<uint8_t> bytes = m.Bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The timeline's seconds as it prints them: microseconds, rounded.
std::string Seconds6(uint64_t cycles) {
  const uint64_t micro = (cycles * 1000000 + platform::kPitHz / 2) / platform::kPitHz;
  char text[40];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micro / 1000000),
                static_cast<unsigned long long>(micro % 1000000));
  return text;
}

struct Played {
  int Status;
  long PeakKilobytes;
  std::vector<std::string> Lines;
};

Played Play(const fs::path& module, int seconds) {
  ChildProcess child({hostile::ProgramPath(), "play", "--timeline", "--loops", "1000", "--seconds",
                      std::to_string(seconds), module.string()},
                     hostile::Wiring::Pipes);
  Played played;
  played.Status = child.Wait(600s);
  played.PeakKilobytes = child.PeakKilobytes();
  std::istringstream in(child.Output());
  for (std::string line; std::getline(in, line);) played.Lines.push_back(line);
  return played;
}

TEST(Soak, AnHourOfALoopingModuleKeepsItsMemoryAndItsRowTiming) {
  const fs::path module = WriteLoopingModule();
  const Played minute = Play(module, 60);
  const Played hour = Play(module, 3600);
  ASSERT_EQ(minute.Status, 0);
  ASSERT_EQ(hour.Status, 0);

  EXPECT_LT(hour.PeakKilobytes, 64 * 1024);
  EXPECT_LT(hour.PeakKilobytes - minute.PeakKilobytes, 4 * 1024) << "memory grows with the run";

  // Row n of the hour: its first tick n x speed x period after row 0's.
  ASSERT_FALSE(hour.Lines.empty());
  const std::string first = hour.Lines[0].substr(0, hour.Lines[0].find(' '));
  const uint64_t row0 = first == Seconds6(0) ? 0 : kPeriod;  // whether the first tick counts
  ASSERT_EQ(first, Seconds6(row0));
  const uint64_t limit = 3600 * platform::kPitHz;
  const uint64_t rows = (limit - row0) / (kSpeed * kPeriod) + 1;
  EXPECT_EQ(hour.Lines.size(), rows);
  for (size_t n = 0; n < hour.Lines.size(); ++n) {
    const std::string want =
        Seconds6(row0 + n * kSpeed * kPeriod) + " 0 0 " + std::to_string(n % 64) + " 6 125";
    ASSERT_EQ(hour.Lines[n], want) << "row " << n;
  }
  fs::remove(module);
}

}  // namespace
