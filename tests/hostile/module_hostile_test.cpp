// Hostile module files: truncation at every section, counts at their limits, sample, loop,
// order, tag and cell values outside the format. Each is loaded and then played through the
// tick engine and the card for a bounded number of timer interrupts, with the player's
// ranges checked after every one, and the load's peak allocation held to the file's size.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "platform/gf1.h"
#include "platform/machine.h"
#include "player/card.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/tables.h"
#include "tests/player/module_builder.h"

namespace {

using testing_module::Module;
using testing_module::Sample;
using Bytes = std::vector<uint8_t>;

constexpr int kNoExit = -1;
constexpr uint16_t kFastDivisor = 0x2000;  // the show's fastest timer rate

struct Outcome {
  bool Loaded;
  uint16_t LoadResult;
  int ExitStatus;  // the run-time error the load ended the program with, or kNoExit
};
constexpr Outcome kLoads{true, 0, kNoExit};
constexpr Outcome kReadError{false, 0, 100};
Outcome Rejected(uint16_t result) {
  return {false, result, kNoExit};
}

struct ModuleCase {
  std::string Name;
  std::function<Bytes()> File;
  Outcome Expected;
  int Ticks = 400;
  std::function<void(const player::Player&)> Check = {};
};
void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.Name;
}

// A plain sample of 32 bytes and one of 32 bytes looped over all of it; two notes.
Module Basic() {
  Module m;
  m.Samples = {{16, 0, 64, 0, 0, {}}, {16, 0, 40, 0, 16, {}}};
  m.Patterns[0] = {{0, 0, "428 01 ..."}, {1, 1, "214 02 ..."}};
  return m;
}
Module FifteenSamples() {
  Module m = Basic();
  m.Tag = "";
  return m;
}
Module WithCells(std::vector<testing_module::Cell> cells, uint8_t song_length = 1,
                 std::vector<uint8_t> orders = {0}) {
  Module m = Basic();
  m.SongLength = song_length;
  m.Orders = std::move(orders);
  for (auto& cell : cells) m.Patterns[0].push_back(cell);
  return m;
}
Module WithSamples(std::vector<Sample> samples) {
  Module m = Basic();
  m.Samples = std::move(samples);
  return m;
}
Bytes Cut(const Module& m, size_t size) {
  Bytes b = m.Bytes();
  b.resize(size);
  return b;
}
// Sample header s (1..31) of a 31-sample file.
size_t SampleHeaderAt(int s) {
  return 20 + 30 * static_cast<size_t>(s - 1);
}

const std::vector<ModuleCase>& Cases() {
  static const std::vector<ModuleCase> cases = {
      // Truncation: the header, each pattern, the sample data.
      {"EmptyFile", [] { return Bytes{}; }, Rejected(player::kLoadUnreadable)},
      {"HeaderCutBeforeTheTag", [] { return Cut(Basic(), 1080); },
       Rejected(player::kLoadUnreadable)},
      {"HeaderOneByteShort", [] { return Cut(Basic(), 1083); }, Rejected(player::kLoadUnreadable)},
      {"HeaderWithoutPatterns", [] { return Cut(Basic(), 1084); }, kReadError},
      {"PatternCutInItsMiddle", [] { return Cut(Basic(), 1084 + 512); }, kReadError},
      {"PatternsWithoutSampleData", [] { return Cut(Basic(), 1084 + 1024); }, kReadError},
      {"SampleDataOneByteShort", [] { return Cut(Basic(), 1084 + 1024 + 63); }, kReadError},
      {"WholeFile", [] { return Basic().Bytes(); }, kLoads},
      {"FifteenSampleFormShorterThanTheHeaderRead",
       [] {
         Module m = FifteenSamples();
         m.Patterns.clear();
         Bytes b = m.Bytes();
         b.resize(1000);
         return b;
       },
       Rejected(player::kLoadUnreadable)},
      {"FifteenSampleFormCutInItsSampleData", [] { return Cut(FifteenSamples(), 600 + 1024 + 63); },
       kReadError},
      {"SecondOfTwoPatternsCut",
       [] {
         Module m = Basic();
         m.Orders = {0, 1};
         return Cut(m, 1084 + 1024 + 100);
       },
       kReadError},

      // Tags and the order list.
      {"TwelveChannels",
       [] {
         Module m = Basic();
         m.Tag = "12CH";
         return m.Bytes();
       },
       Rejected(player::kLoadTooManyChannels), 400,
       [](const player::Player& p) {
         // Nothing was taken from the file: the song stays as prepared.
         EXPECT_EQ(p.Song.Samples[1].Length, 0u);
         EXPECT_EQ(p.Song.OrderList[0], 0);
         EXPECT_EQ(p.Song.PatternCount, 0);
       }},
      {"OrderEntry128",
       [] {
         Module m = Basic();
         m.Orders = {0};
         Bytes b = m.Bytes();
         b[952 + 1] = 128;  // an unplayed entry
         return b;
       },
       Rejected(player::kLoadUnreadable), 400,
       [](const player::Player& p) {
         EXPECT_EQ(p.Song.Samples[1].Length, 32u);  // the headers were parsed
         for (const auto& block : p.Song.Patterns) EXPECT_EQ(block, nullptr);
       }},
      {"OrderEntry255",
       [] {
         Bytes b = Basic().Bytes();
         b[952 + 127] = 255;
         return b;
       },
       Rejected(player::kLoadUnreadable)},
      {"OrderEntry127Gives128Patterns",
       [] {
         Module m = Basic();
         m.SongLength = 2;
         m.Orders = {0, 127};
         return m.Bytes();
       },
       kLoads, 400,
       [](const player::Player& p) {
         EXPECT_EQ(p.Song.PatternCount, 128);
         for (const auto& block : p.Song.Patterns) EXPECT_NE(block, nullptr);
       }},

      // Sample headers.
      {"ThirtyOneSamplesOf128KB",
       [] {
         std::vector<Sample> samples(31, Sample{0xFFFF, 0, 64, 0, 0, {}});
         for (size_t s = 0; s < samples.size(); s += 2) samples[s].LoopLengthWords = 0x8000;
         Module m = WithSamples(samples);
         for (int j = 0; j < 4; ++j) {
           m.Patterns[0].push_back({2, j, "428 " + std::to_string(31 - j) + " ..."});
         }
         return m.Bytes();
       },
       kLoads, 100,
       [](const player::Player& p) {
         // Four MB of samples on a card of one: the card's 20-bit addresses wrap.
         EXPECT_EQ(p.Song.Samples[31].Length, 131070u);
         EXPECT_GT(p.Song.Samples[31].CardAddress, platform::Gf1::kMemoryBytes);
       }},
      {"SampleLengthBeyondTheFile",
       [] {
         Bytes b = Basic().Bytes();
         b[SampleHeaderAt(2) + 22] = 0xFF;
         b[SampleHeaderAt(2) + 23] = 0xFF;
         return b;
       },
       kReadError},
      {"LoopStartBeyondTheSample",
       [] {
         return WithSamples({{16, 0, 64, 1000, 8, {}}}).Bytes();
       },
       kLoads, 400,
       [](const player::Player& p) {
         EXPECT_EQ(p.Song.Samples[1].LoopStart, 2000u);
         EXPECT_EQ(p.Song.Samples[1].LoopEnd, 32u);
       }},
      {"LoopLengthBeyondTheSample",
       [] {
         return WithSamples({{16, 0, 64, 4, 100, {}}}).Bytes();
       },
       kLoads, 400,
       [](const player::Player& p) {
         EXPECT_EQ(p.Song.Samples[1].LoopStart, 8u);
         EXPECT_EQ(p.Song.Samples[1].LoopEnd, 32u);
       }},
      {"LoopStartAndLengthAtTheirMaximum",
       [] {
         return WithSamples({{16, 0, 64, 0xFFFF, 0xFFFF, {}}}).Bytes();
       },
       kLoads, 400,
       [](const player::Player& p) {
         EXPECT_EQ(p.Song.Samples[1].LoopStart, 131070u);
         EXPECT_EQ(p.Song.Samples[1].LoopEnd, 32u);
       }},
      {"FinetuneAndVolume255InTheHeader",
       [] {
         return WithSamples({{16, 0xFF, 0xFF, 0, 0, {}}}).Bytes();
       },
       kLoads, 400,
       [](const player::Player& p) {
         EXPECT_EQ(p.Song.Samples[1].Finetune, 0xFF);  // stored as read
         EXPECT_EQ(p.Song.Samples[1].Volume, 0xFF);
         EXPECT_EQ(p.Channels[0].Volume, 64);  // played at the loudest level
         EXPECT_EQ(p.Channels[0].Period, player::PeriodTable[15][12]);
       }},

      // Cells.
      {"SampleNumbersAbove31",
       [] {
         return WithCells({{4, 0, "428 200 ..."}, {5, 1, "--- 32 ..."}, {6, 2, "214 255 ..."}})
             .Bytes();
       },
       kLoads, 60,
       [](const player::Player& p) {
         EXPECT_EQ(p.Channels[0].Sample, 1);  // numbers the song lacks count as none
         EXPECT_EQ(p.Channels[1].Sample, 2);
         EXPECT_EQ(p.Channels[2].Sample, 0);
       }},
      {"SampleNumbersAbove15InTheFifteenSampleForm",
       [] {
         Module m = FifteenSamples();
         m.Patterns[0].push_back({4, 0, "428 20 ..."});
         return m.Bytes();
       },
       kLoads, 60, [](const player::Player& p) { EXPECT_EQ(p.Channels[0].Sample, 1); }},
      {"VolumeAbove64InCells",
       [] {
         return WithCells({{2, 0, "428 02 C7F"}, {3, 1, "--- -- CFF"}, {4, 2, "428 02 AF0"}})
             .Bytes();
       },
       kLoads, 60,
       [](const player::Player& p) {
         EXPECT_EQ(p.Channels[0].Volume, 64);
         EXPECT_EQ(p.Channels[1].Volume, 64);
         EXPECT_EQ(p.Channels[2].Volume, 64);
       }},
      {"FinetuneCommandOnASampleTheSongLacks",
       [] {
         return WithCells({{2, 0, "428 40 E5F"}, {3, 0, "428 -- ..."}}).Bytes();
       },
       kLoads, 60},
      {"PatternBreakToRow99",
       [] {
         return WithCells({{0, 0, "--- -- D99"}}, 3, {0, 0, 0}).Bytes();
       },
       kLoads, 7,
       [](const player::Player& p) {
         EXPECT_EQ(p.SongPosition, 2);  // row 99 does not exist: the position after, row 0
         EXPECT_EQ(p.PatternRow, 0);
       }},
      {"PatternBreakToRow165OnTheLastPosition",
       [] {
         return WithCells({{0, 0, "--- -- DFF"}}, 1, {0}).Bytes();
       },
       kLoads, 8,
       [](const player::Player& p) {
         EXPECT_EQ(p.SongPosition, 1);  // one past the end while the row sounds
         EXPECT_EQ(p.PatternRow, 165);
       }},
      {"PositionJumpPastTheEnd",
       [] {
         return WithCells({{0, 0, "--- -- B7F"}}, 2, {0, 0}).Bytes();
       },
       kLoads, 7,
       [](const player::Player& p) {
         EXPECT_EQ(p.SongPosition, 0);  // ignored
         EXPECT_EQ(p.PatternRow, 1);
       }},
      {"PositionJumpTo255",
       [] {
         return WithCells({{0, 0, "--- -- BFF"}}, 2, {0, 0}).Bytes();
       },
       kLoads, 7, [](const player::Player& p) { EXPECT_EQ(p.SongPosition, 0); }},
      {"SongLength0", [] { return WithCells({}, 0, {0}).Bytes(); }, kLoads, 6 * 64 + 1,
       [](const player::Player& p) { EXPECT_EQ(p.SongPosition, 0); }},
      {"SongLongerThanTheOrderList",
       [] {
         return WithCells({{0, 0, "--- -- F01"}}, 200, {0}).Bytes();
       },
       kLoads, 64 * 130 + 1,
       [](const player::Player& p) {
         EXPECT_EQ(p.SongPosition, 130);  // entries 128 on name pattern 0
         EXPECT_EQ(p.PatternRow, 0);
       }},
      {"SpeedZeroHaltsTheSong",
       [] {
         return WithCells({{3, 0, "--- -- F00"}}).Bytes();
       },
       kLoads, 400,
       [](const player::Player& p) {
         EXPECT_EQ(p.Speed, 0);
         EXPECT_EQ(p.PatternRow, 3);
       }},
      {"TempoAtItsMaximum",
       [] {
         return WithCells({{0, 0, "--- -- FFF"}}).Bytes();
       },
       kLoads, 400, [](const player::Player& p) { EXPECT_EQ(p.Tempo, 255); }},
  };
  return cases;
}

// The player's values stay inside the ranges its tables have entries for.
std::string RangeProblem(const player::Player& p) {
  const player::Song& song = p.Song;
  if (p.SongPosition > std::max<int>(song.SongLength, 1)) {
    return "position " + std::to_string(p.SongPosition);
  }
  if (p.PatternRow > 165) return "row " + std::to_string(p.PatternRow);
  for (int i = 0; i < song.ChannelCount; ++i) {
    const player::ChannelState& c = p.Channels[i];
    if (c.Volume > 64)
      return "channel " + std::to_string(i) + " volume " + std::to_string(c.Volume);
    if (c.Sample > song.SampleCount)
      return "channel " + std::to_string(i) + " sample " + std::to_string(c.Sample);
    if (c.Period != 0 && (c.Period < player::kMinPeriod || c.Period > player::kMaxPeriod)) {
      return "channel " + std::to_string(i) + " period " + std::to_string(c.Period);
    }
  }
  return "";
}

class HostileModule : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(HostileModule, LoadsOrFailsAsFoundThenPlaysInRange) {
  const ModuleCase& c = GetParam();
  const Bytes file = c.File();
  platform::Host host;
  platform::Machine machine(host, platform::MachineOptions{});
  auto p = std::make_unique<player::Player>(machine);
  machine.dos.SetMemoryFile("1", file);

  int exit_status = kNoExit;
  hostile::StartMeasuring();
  try {
    player::LoadSong(*p, "1", false);
  } catch (const platform::ProgramExit& exit) {
    exit_status = exit.Status;
  }
  // The counts a file may claim are bounded by the format, never by a length field.
  EXPECT_LE(hostile::PeakBytesSinceStart(), 2 * file.size() + (512u << 10));
  EXPECT_EQ(exit_status, c.Expected.ExitStatus);
  if (exit_status != kNoExit) return;  // the program ends here
  EXPECT_EQ(p->Loaded, c.Expected.Loaded);
  EXPECT_EQ(p->Loader.LoadResult, c.Expected.LoadResult);

  // The show plays whatever the loader gave, at the timer rate of its fastest answer. Every
  // interrupt is at most one timer period of machine time.
  player::StartSong(*p);
  platform::ProgramTimer(machine, kFastDivisor);
  for (int k = 0; k < c.Ticks; ++k) {
    machine.AdvanceTo(machine.pit.NextTick());
    const std::string problem = RangeProblem(*p);
    ASSERT_EQ(problem, "") << "after interrupt " << k + 1;
  }
  if (c.Check) c.Check(*p);
  player::EndSong(*p);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileModule, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
