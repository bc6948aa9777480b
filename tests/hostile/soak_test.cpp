// An hour of machine time: `quaxel play` of a looping module, headless, with its row timeline.
// Memory stays flat, and every row starts exactly a whole number of rows of the player's own
// timer period after the first: the timeline never drifts against the timer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/data_set.h"
#include "tests/support/process.h"
#include "platform/types.h"
#include "player/playback.h"
#include "tests/player/module_builder.h"

namespace {

using namespace std::chrono_literals;
using support::ChildProcess;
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

// Whether a timeline's seconds field ("S.UUUUUU") is machine time t to the nearest
// microsecond: within half a microsecond of it, read back without the program's formatter.
bool SecondsAre(const std::string& field, uint64_t t) {
  const size_t dot = field.find('.');
  if (dot == std::string::npos || field.size() - dot != 7) return false;
  const uint64_t micro =
      std::stoull(field.substr(0, dot)) * 1000000 + std::stoull(field.substr(dot + 1));
  // |micro / 10^6 - t / kPitHz| <= 1 / (2 x 10^6), in whole numbers.
  const int64_t diff =
      static_cast<int64_t>(2 * micro * platform::kPitHz) - static_cast<int64_t>(2 * t * 1000000);
  return diff <= static_cast<int64_t>(platform::kPitHz) &&
         -diff <= static_cast<int64_t>(platform::kPitHz);
}

struct Played {
  int Status;
  long PeakKilobytes;
  std::vector<std::string> Lines;
};

Played Play(const fs::path& module, int seconds) {
  ChildProcess child({support::ProgramPath(), "play", "--timeline", "--loops", "1000", "--seconds",
                      std::to_string(seconds), module.string()},
                     support::Wiring::Pipes);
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

  // Row n of the hour: its first tick (n x speed + 1) periods after the start: row 0 starts
  // at the first tick, one period after playback starts.
  const uint64_t limit = 3600 * platform::kPitHz;
  const uint64_t rows = (limit - kPeriod) / (kSpeed * kPeriod) + 1;
  ASSERT_EQ(hour.Lines.size(), rows);
  for (size_t n = 0; n < hour.Lines.size(); ++n) {
    const std::string& line = hour.Lines[n];
    const size_t space = line.find(' ');
    ASSERT_TRUE(SecondsAre(line.substr(0, space), kPeriod + n * kSpeed * kPeriod))
        << "row " << n << ": " << line;
    ASSERT_EQ(line.substr(space), " 0 0 " + std::to_string(n % 64) + " 6 125") << "row " << n;
  }
  fs::remove(module);
}

}  // namespace
