// The tick and row engine: row and position timing, jumps and breaks, the note pass's
// decisions, limits and mended indexes, and the timer handler's chaining to the system clock.
#include <gtest/gtest.h>

#include "player_rig.h"

namespace {

using namespace testing_player;
using testing_module::Cell;
using testing_module::Module;

// Published (position, row) during each of the next n interrupts.
std::vector<std::pair<int, int>> Positions(Rig& rig, int n) {
  std::vector<std::pair<int, int>> seen;
  for (int k = 0; k < n; ++k) {
    rig.Tick();
    seen.emplace_back(rig.player.SongPosition, rig.player.PatternRow);
  }
  return seen;
}

// The first tick plays row 0 instead of moving past it, so at speed six ticks 1 to 6 belong to row
// 0, ticks 7 to 12 to row 1, and tick 13 opens row 2.
TEST(Engine, RowsLastSixTicksAtSpeedSix) {
  Rig rig;
  std::vector<Cell> cells;
  for (int r = 0; r < 3; ++r) cells.push_back({r, 0, "428 01 ..."});
  rig.Play(cells);
  EXPECT_EQ(rig.player.SongPosition, 0);
  EXPECT_EQ(rig.player.PatternRow, 0);
  std::vector<int> starts, rows;
  for (int k = 1; k <= 13; ++k) {
    const auto writes = rig.TickWrites();
    if (Starts(writes, 1) > 0) starts.push_back(k);
    rows.push_back(rig.player.PatternRow);
  }
  EXPECT_EQ(starts, (std::vector<int>{1, 7, 13}));
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2}));
}

TEST(Engine, SongEndWrapsToPositionZero) {
  struct Case {
    uint8_t SongLength;
    int Rows;  // rows played before the one looked at
    std::pair<int, int> Want;
  };
  // Length 3 has 192 rows: 191 rows lead to (2, 63) and 192 back to (0, 0). Length 0 behaves as
  // length 1, so after 100 rows the song has wrapped once and stands at row 100 - 64 = 36.
  for (const Case& c : {Case{3, 3 * 64, {0, 0}}, Case{3, 3 * 64 - 1, {2, 63}}, Case{0, 64, {0, 0}},
                        Case{0, 100, {0, 36}}, Case{1, 64 + 5, {0, 5}}}) {
    Module module;
    module.SongLength = c.SongLength;
    module.Orders = {0, 1, 2};
    module.Patterns[0] = {{0, 0, "--- -- F01"}};  // one tick a row from here on
    Rig rig;
    rig.Load(module);
    rig.Start();
    rig.Ticks(c.Rows + 1);
    EXPECT_EQ(std::make_pair(int{rig.player.SongPosition}, int{rig.player.PatternRow}), c.Want)
        << "length " << int{c.SongLength} << " after " << c.Rows << " rows";
  }
}

// The order list holds 128 entries, yet a song length of 200 lets the jump to 82h = 130 through.
// The jump stands in pattern 1 and period 214 only in pattern 0, so the period tells which pattern
// was played.
TEST(Engine, PositionsPast127PlayPatternZero) {
  Module module;
  module.SongLength = 200;
  module.Orders = {1, 1};
  module.Patterns[0] = {{0, 0, "214 01 ..."}};
  module.Patterns[1] = {{0, 0, "--- -- B82"}};  // jump to position 130
  module.Samples = DefaultSamples();
  Rig rig;
  rig.Load(module);
  rig.Start();
  rig.Ticks(6);
  rig.Tick();
  EXPECT_EQ(rig.player.SongPosition, 130);
  EXPECT_EQ(rig.player.PatternRow, 0);
  EXPECT_EQ(rig.Channel(0).Period, 214);
}

// The break is published from the second tick of its row on, so at speed six (4, 0) shows for one
// tick and (5, 70) for five. Row 70 lies past the last row, 63, so the next row start moves on to
// position 6, row 0, whose note gives period 381.
TEST(Engine, PatternBreakToRow70) {
  Module module;
  module.SongLength = 8;
  module.Orders = {0, 0, 0, 0, 1, 0, 2, 0};
  module.Patterns[0] = {{0, 0, "--- -- F01"}, {63, 0, "--- -- F06"}};
  module.Patterns[1] = {{0, 0, "--- -- D70"}};
  module.Patterns[2] = {{0, 0, "381 01 ..."}};
  module.Samples = DefaultSamples();
  Rig rig;
  rig.Load(module);
  rig.Start();
  rig.Ticks(4 * (63 + 6));  // positions 0..3: rows 0..62 one tick each, row 63 six
  ASSERT_EQ(std::make_pair(int{rig.player.SongPosition}, int{rig.player.PatternRow}),
            std::make_pair(3, 63));
  const std::vector<std::pair<int, int>> want = {{4, 0},  {5, 70}, {5, 70}, {5, 70},
                                                 {5, 70}, {5, 70}, {6, 0}};
  EXPECT_EQ(Positions(rig, 7), want);
  EXPECT_EQ(rig.Channel(0).Period, 381);
}

// Valid positions are 0 to 4 here, so B05 is ignored and row 1 follows, while B04 is taken. The
// parameter of D is read as decimal digits: D15 leads to row 15, not 21. D99 aims at (1, 99), a
// row that does not exist, so the seventh tick plays (2, 0).
TEST(Engine, PositionJumpWithinTheSongOnly) {
  struct Case {
    std::string Jump;
    std::pair<int, int> Want;  // after the row
  };
  for (const Case& c : {Case{"B05", {0, 1}}, Case{"B04", {4, 0}}, Case{"B00", {0, 0}},
                        Case{"D15", {1, 15}}, Case{"D99", {2, 0}}}) {
    Module module;
    module.SongLength = 5;
    module.Orders = {0, 1, 1, 1, 1};
    module.Patterns[0] = {{0, 1, "--- -- " + c.Jump}};
    Rig rig;
    rig.Load(module);
    rig.Start();
    rig.Ticks(7);
    EXPECT_EQ(std::make_pair(int{rig.player.SongPosition}, int{rig.player.PatternRow}), c.Want)
        << c.Jump;
  }
}

// The later channel's jump replaces both position and row. D10 counts from the position being
// played, 0, and gives (1, 10); if B03 left anything behind, the position would not be 1.
TEST(Engine, LastJumpOfARowWins) {
  Module module;
  module.SongLength = 6;
  module.Orders = {0, 1, 1, 1, 1, 1};
  module.Patterns[0] = {{0, 0, "--- -- B03"}, {0, 2, "--- -- D10"}};
  Rig rig;
  rig.Load(module);
  rig.Start();
  rig.Ticks(2);
  EXPECT_EQ(std::make_pair(int{rig.player.SongPosition}, int{rig.player.PatternRow}),
            std::make_pair(1, 10));
}

TEST(Engine, NoteDecisions) {
  // Each row of channel 0 and what the voice gets on that row's first tick.
  struct Case {
    std::string Cell;
    int Starts;
    uint16_t Period;  // channel period after the row's first tick
    uint8_t Volume;   // channel volume after it
    uint8_t Sample;
  };
  // Each row builds on the one before, so the order of the cases matters. The portamento row moves
  // from 428 by 1 on each of its five later ticks, and the next row's sample change starts at the
  // 423 this leaves. Periods are held to 20..1000, hence 1200 plays as 1000 and 10 as 20.
  const Case cases[] = {
      {"--- 01 ...", 0, 428, 64, 1},  // same sample: volume only (row 0 started sample 1)
      {"--- 02 ...", 1, 428, 40, 2},  // another sample restarts at the current period
      {"381 -- 301", 0, 428, 40, 2},  // tone portamento: only the target (423 by the row's end)
      {"381 01 301", 1, 423, 64, 1},  // ... unless it names another sample
      {"1200 -- ...", 1, 1000, 64, 1}, {"10 -- ...", 1, 20, 64, 1},
      {"--- 45 ...", 0, 20, 64, 1},   // a sample above 31 is no sample
      {"214 45 ...", 1, 214, 64, 1},  // ... and the channel's sample plays
  };
  std::vector<Cell> cells = {{0, 0, "428 01 ..."}};
  for (size_t k = 0; k < std::size(cases); ++k)
    cells.push_back({static_cast<int>(k + 1), 0, cases[k].Cell});
  Rig rig;
  rig.Play(cells);
  rig.Ticks(6);
  for (const Case& c : cases) {
    const auto writes = rig.TickWrites();
    EXPECT_EQ(Starts(writes, 1), c.Starts) << c.Cell;
    EXPECT_EQ(rig.Channel(0).Period, c.Period) << c.Cell;
    EXPECT_EQ(rig.Channel(0).Volume, c.Volume) << c.Cell;
    EXPECT_EQ(rig.Channel(0).Sample, c.Sample) << c.Cell;
    rig.Ticks(5);
  }
  // A plain note sets the portamento target too; otherwise the 381 of the portamento rows would
  // still stand here.
  EXPECT_EQ(rig.Channel(0).TargetPeriod, 214);
}

TEST(Engine, NoteStartProgramsTheVoice) {
  Rig rig;
  rig.Play({{0, 0, "428 01 ..."}, {0, 1, "214 02 ..."}});
  const auto writes = rig.TickWrites();
  const uint32_t a1 = rig.player.Song.Samples[1].CardAddress;
  const uint32_t a2 = rig.player.Song.Samples[2].CardAddress;
  // Voice 1: once, from a + 2 to a + 64; voice 2: looping over a + 0 .. a + 64.
  EXPECT_EQ(Values(writes, 1, kControl).back(), 0);
  // Comparing against a one-element list also demands that the register is written just once in
  // the tick. For the control register only the last write counts: 0 plays once, 8 sets the loop
  // bit.
  EXPECT_EQ(Values(writes, 1, kFrequency), (std::vector<uint16_t>{Frequency(428)}));
  EXPECT_EQ(Values(writes, 1, kVolume), (std::vector<uint16_t>{53700}));  // 15 x 3,580
  EXPECT_EQ(Values(writes, 1, kPositionHigh), (std::vector<uint16_t>{platform::gf1::AddressHigh(a1 + 2)}));
  EXPECT_EQ(Values(writes, 1, 0x04), (std::vector<uint16_t>{platform::gf1::AddressHigh(a1 + 64)}));
  EXPECT_EQ(Values(writes, 1, 0x05), (std::vector<uint16_t>{platform::gf1::AddressLow(a1 + 64)}));
  EXPECT_EQ(Values(writes, 2, kControl).back(), 8);
  EXPECT_EQ(Values(writes, 2, 0x03), (std::vector<uint16_t>{platform::gf1::AddressLow(a2)}));
  EXPECT_EQ(Values(writes, 2, 0x05), (std::vector<uint16_t>{platform::gf1::AddressLow(a2 + 64)}));
  EXPECT_EQ(Values(writes, 2, kVolume), (std::vector<uint16_t>{static_cast<uint16_t>(15 * 3495)}));
  EXPECT_EQ(Values(writes, 1, kPan), (std::vector<uint16_t>{3}));
  EXPECT_EQ(Values(writes, 2, kPan), (std::vector<uint16_t>{11}));
}

TEST(Engine, StartingPansOfSixChannels) {
  std::vector<Cell> cells;
  for (int j = 0; j < 6; ++j) cells.push_back({0, j, "428 01 ..."});
  Rig rig;
  rig.Play(cells, "6CHN");
  const auto writes = rig.TickWrites();
  std::vector<uint16_t> pans;
  for (uint8_t v = 1; v <= 6; ++v) pans.push_back(Values(writes, v, kPan).at(0));
  EXPECT_EQ(pans, (std::vector<uint16_t>{3, 11, 11, 3, 3, 11}));
}

TEST(Engine, MalformedSampleValuesStayInsideTheTables) {
  // Finetune 18h plays row 8; volume 80 plays as 64; an empty sample starts at its address.
  Module module;
  module.Samples = {{32, 0x18, 80, 0, 0, {}}, {0, 0, 30, 0, 0, {}}};
  module.Patterns[0] = {{0, 0, "428 01 ..."}, {0, 1, "428 02 ..."}};
  Rig rig;
  rig.Load(module);
  rig.Start();
  const auto writes = rig.TickWrites();
  // The low four bits of the finetune choose the table row: 18h & 0Fh = 8. Period 428 is note 13
  // and columns count from 0, hence column 12.
  EXPECT_EQ(rig.Channel(0).Period, player::PeriodTable[8][12]);
  EXPECT_EQ(rig.Channel(0).Volume, 64);
  EXPECT_EQ(Values(writes, 1, kVolume), (std::vector<uint16_t>{53700}));
  // Skipping two bytes, as for other unlooped samples, would start an empty sample beyond its own
  // end.
  const uint32_t empty = rig.player.Song.Samples[2].CardAddress;
  EXPECT_EQ(Values(writes, 2, kPositionHigh), (std::vector<uint16_t>{platform::gf1::AddressHigh(empty)}));
  EXPECT_EQ(Values(writes, 2, kPositionLow), (std::vector<uint16_t>{platform::gf1::AddressLow(empty)}));
}

// F00 does not hold back the note of its own row. The twenty ticks after it would span more than
// three rows at speed six, so the 214 of row 1 would show up if the song still moved.
TEST(Engine, SpeedZeroFreezesTheSong) {
  Rig rig;
  rig.Play({{0, 0, "428 01 F00"}, {1, 0, "214 01 ..."}});
  rig.Ticks(1);
  std::vector<VoiceWrite> later;
  for (int k = 0; k < 20; ++k) {
    const auto writes = rig.TickWrites();
    later.insert(later.end(), writes.begin(), writes.end());
  }
  EXPECT_TRUE(later.empty());
  EXPECT_EQ(rig.player.PatternRow, 0);
  EXPECT_EQ(rig.Channel(0).Period, 428);
}

TEST(Engine, TimerHandlerChainsToTheSystemClock) {
  Rig rig;
  rig.Play({});
  EXPECT_EQ(rig.machine.GetVector(8).Context, &rig.player);
  // This divisor gives about 50 interrupts a second, while the system clock expects one call per
  // 65,536 timer counts. An interrupt is passed on when the summed counts cross a multiple of
  // 65,536: 2 x 23,863 = 47,726 is too few, 3 x 23,863 = 71,589 crosses the first.
  EXPECT_EQ(rig.machine.pit.Divisor(), 23863u);
  std::vector<int> chained;
  for (int k = 1; k <= 22; ++k) {
    const uint32_t before = rig.machine.bios.TickCount();
    rig.Tick();
    if (rig.machine.bios.TickCount() != before) chained.push_back(k);
    // Chained or not, each interrupt has to be acknowledged; a timer interrupt left in service
    // would make the controller hold back the ones after it.
    EXPECT_EQ(rig.machine.pic.InService(), 0) << "interrupt " << k;
  }
  EXPECT_EQ(chained, (std::vector<int>{3, 6, 9, 11, 14, 17, 20, 22}));
}

TEST(Engine, WithoutAModuleTheClockRunsThroughEmptyPositions) {
  Rig rig;
  rig.Load(std::vector<uint8_t>(100, 0));  // not a module
  ASSERT_FALSE(rig.player.Loaded);
  rig.Start();
  std::vector<platform::PortAccess> log;
  rig.machine.RecordPorts(&log);
  // Two positions of 64 rows at six ticks take 768 ticks, and the seventh tick after them opens
  // row 1 of position 2.
  rig.Ticks(6 * 64 * 2 + 7);
  rig.machine.RecordPorts(nullptr);
  EXPECT_EQ(rig.player.SongPosition, 2);
  EXPECT_EQ(rig.player.PatternRow, 1);
  for (const platform::PortAccess& a : log) EXPECT_TRUE(a.Port < 0x340 || a.Port > 0x347) << a.Port;
  rig.Ticks(6 * 64 * 126);
  EXPECT_EQ(rig.player.SongPosition, 0);  // 128 positions, then from the start
  EXPECT_EQ(rig.player.PatternRow, 1);
}

// Sample 2 loops, so its eight voices would go on sounding after the timer handler is unhooked
// unless each one is silenced.
TEST(Engine, StopPlaybackRestoresTheClockAndStopsEightVoices) {
  Rig rig;
  std::vector<Cell> cells;
  for (int j = 0; j < 8; ++j) cells.push_back({0, j, "428 02 ..."});
  rig.Play(cells, "8CHN");
  const platform::Vector bios = rig.player.SavedTimerVector;
  rig.Tick();
  rig.machine.RecordPorts(&rig.log);
  player::StopPlayback(rig.player);
  rig.machine.RecordPorts(nullptr);
  EXPECT_EQ(rig.machine.GetVector(8), bios);
  EXPECT_EQ(rig.machine.pit.Divisor(), 0xFFFFu);
  const auto writes = DecodeVoiceWrites(rig.log);
  for (uint8_t v = 1; v <= 14; ++v) {
    EXPECT_EQ(Values(writes, v, kVolume).size(), v <= 8 ? 1u : 0u) << "voice " << int{v};
  }
}

}  // namespace
