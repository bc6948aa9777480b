// The effect commands, tick by tick: the periods, frequencies and volumes each one gives at
// speed 6, the note hook's commands, and the speed and tempo command.
#include <gtest/gtest.h>

#include "player_rig.h"

namespace {

using namespace testing_player;
using testing_module::Cell;

// Pairs what the player believes with what the card was told. Period and Volume are channel 0's
// state once the tick is over, Writes the register values sent during it. The two can differ on
// purpose: arpeggio and vibrato move only the pitch sent, and a cut note silences the card while
// the channel keeps its volume.
struct TickRecord {
  uint16_t Period;
  uint8_t Volume;
  std::vector<VoiceWrite> Writes;
};

// Plays the rows before `row` (6 ticks each), then records the 6 ticks of that row.
std::vector<TickRecord> RecordRow(Rig& rig, int row) {
  // Counts on six ticks a row, so no row before the recorded one may hold a command that changes
  // the speed.
  rig.Ticks(6 * row);
  std::vector<TickRecord> ticks;
  for (int k = 0; k < 6; ++k) {
    // This call plays the tick, so it has to come before the channel is read; the other way round
    // each record would hold the state of the tick before.
    auto writes = rig.TickWrites();
    ticks.push_back({rig.Channel(0).Period, rig.Channel(0).Volume, std::move(writes)});
  }
  return ticks;
}

// The last value written to a register of voice 1 on each tick (0 when none).
std::vector<uint16_t> LastPerTick(const std::vector<TickRecord>& ticks, uint8_t reg) {
  std::vector<uint16_t> values;
  for (const TickRecord& t : ticks) {
    const auto v = Values(t.Writes, 1, reg);
    // Only the last write counts, since a tick may write a register twice. A 0 that was really
    // written looks the same as no write at all, so a test that must tell them apart has to look
    // at Values itself.
    values.push_back(v.empty() ? 0 : v.back());
  }
  return values;
}

TEST(Effects, PitchPerTick) {
  // The row looked at is the last row of the cells; 0 in a list means no write that tick.
  struct Case {
    const char* Name;
    std::vector<Cell> Cells;
    std::vector<uint16_t> Periods;  // channel period after each tick
    std::vector<uint16_t> Sent;     // period whose frequency the voice got last that tick
  };
  // Slides run on ticks 2 to 6 only: 30A takes 428 down by 10 a tick, and the fifth step, which
  // would give 378, stops at the target 381. Plain portamento stops at 20 and 1000: 56 - 64 gives
  // 20, 856 + 255 gives 1000. The fine commands act once, on the first tick: 428 - 15 = 413.
  // Arpeggio and vibrato leave Periods unchanged and show only in Sent, and the row after an
  // arpeggio sends the plain period once more.
  const Case cases[] = {
      {"tone portamento 30A",
       {{0, 0, "428 01 ..."}, {1, 0, "381 -- 30A"}},
       {428, 418, 408, 398, 388, 381},
       {0, 418, 408, 398, 388, 381}},
      {"tone portamento at its target",
       {{0, 0, "381 01 ..."}, {1, 0, "381 -- 30A"}},
       {381, 381, 381, 381, 381, 381},
       {0, 381, 381, 381, 381, 381}},
      {"tone portamento up, remembered speed",
       {{0, 0, "381 01 ..."}, {1, 0, "--- -- 305"}, {2, 0, "404 -- 300"}},
       {381, 386, 391, 396, 401, 404},
       {0, 386, 391, 396, 401, 404}},
      {"portamento up 101",
       {{0, 0, "428 01 101"}},
       {428, 427, 426, 425, 424, 423},
       {428, 427, 426, 425, 424, 423}},
      {"portamento up 140 on 56",
       {{0, 0, "56 01 140"}},
       {56, 20, 20, 20, 20, 20},
       {56, 20, 20, 20, 20, 20}},
      {"portamento down 2FF",
       {{0, 0, "856 01 2FF"}},
       {856, 1000, 1000, 1000, 1000, 1000},
       {856, 1000, 1000, 1000, 1000, 1000}},
      {"fine portamento E1F",
       {{0, 0, "428 01 ..."}, {1, 0, "--- -- E1F"}},
       {413, 413, 413, 413, 413, 413},
       {413, 0, 0, 0, 0, 0}},
      {"fine portamento E2F on 1000",
       {{0, 0, "1000 01 ..."}, {1, 0, "--- -- E2F"}},
       {1000, 1000, 1000, 1000, 1000, 1000},
       {1000, 0, 0, 0, 0, 0}},
      {"arpeggio 047 on note 13",
       {{0, 0, "428 01 047"}},
       {428, 428, 428, 428, 428, 428},
       {428, 339, 285, 428, 339, 285}},
      {"arpeggio put back on the next row",
       {{0, 0, "428 01 047"}, {1, 0, "--- -- ..."}},
       {428, 428, 428, 428, 428, 428},
       {428, 0, 0, 0, 0, 0}},
      {"arpeggio beyond note 48 plays 48",
       {{0, 0, "67 01 0F0"}},
       {67, 67, 67, 67, 67, 67},
       {67, 56, 67, 67, 56, 67}},
      {"arpeggio on a period outside the table",
       {{0, 0, "1200 01 037"}},
       {1000, 1000, 1000, 1000, 1000, 1000},
       {1000, 762, 604, 1000, 762, 604}},
      {"arpeggio reset outside the table",
       {{0, 0, "1200 01 037"}, {1, 0, "--- -- ..."}},
       {1000, 1000, 1000, 1000, 1000, 1000},
       {1000, 0, 0, 0, 0, 0}},
      {"vibrato 448 on a fresh note",
       {{0, 0, "428 01 448"}},
       {428, 428, 428, 428, 428, 428},
       {428, 431, 433, 435, 436, 435}},
      {"vibrato on the ramp truncates toward zero",
       {{0, 0, "428 01 E41"}, {1, 0, "--- -- 41F"}},
       {428, 428, 428, 428, 428, 428},
       {414, 414, 415, 415, 416, 416}},
      {"vibrato 400 keeps speed and depth",
       {{0, 0, "428 01 448"}, {1, 0, "--- -- 400"}},
       {428, 428, 428, 428, 428, 428},
       {433, 431, 428, 425, 423, 421}},
      {"E47 keeps the vibrato position on a new note",
       {{0, 0, "428 01 E47"}, {1, 0, "--- -- 448"}, {2, 0, "428 01 448"}},
       {428, 428, 428, 428, 428, 428},
       {433, 431, 428, 425, 423, 421}},
      {"E43 resets it",
       {{0, 0, "428 01 E43"}, {1, 0, "--- -- 448"}, {2, 0, "428 01 448"}},
       {428, 428, 428, 428, 428, 428},
       {428, 431, 433, 435, 436, 435}},
      {"7xy is not performed",
       {{0, 0, "428 01 ..."}, {1, 0, "--- -- 7FF"}},
       {428, 428, 428, 428, 428, 428},
       {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Play(c.Cells);
    // The last cell listed decides which row is recorded, so the cells of a case must be in row
    // order.
    const auto ticks = RecordRow(rig, c.Cells.back().Row);
    std::vector<uint16_t> periods;
    for (const TickRecord& t : ticks) periods.push_back(t.Period);
    EXPECT_EQ(periods, c.Periods) << c.Name;
    std::vector<uint16_t> sent;
    // 0 is kept as the mark for "no write" to match LastPerTick; every other period goes through
    // the rig's Frequency, as the card gets frequencies and not periods.
    for (uint16_t p : c.Sent) sent.push_back(p == 0 ? 0 : Frequency(p));
    EXPECT_EQ(LastPerTick(ticks, kFrequency), sent) << c.Name;
  }
}

TEST(Effects, VolumePerTick) {
  struct Case {
    const char* Name;
    std::vector<Cell> Cells;
    std::vector<uint8_t> Volumes;  // channel volume after each tick of the last row
    const char* Writes;            // w: the card got that volume last on that tick; .: no write
  };
  // A slides on ticks 2 to 6, while 5 and 6 slide on the first tick too: 523 gives 64 - 3 = 61 at
  // once. 623 takes off its whole parameter, 35, so 64 becomes 29 and then stops at 0. Parameters
  // are hexadecimal: C50 asks for 80 and is held to 64, C20 gives 32. EA and EB act once, 40 + 15
  // = 55, and stay within 0 to 64.
  const Case cases[] = {
      {"A0F", {{0, 0, "428 01 A0F"}}, {64, 49, 34, 19, 4, 0}, "wwwwww"},
      {"A4F: the low digit wins", {{0, 0, "428 01 A4F"}}, {64, 49, 34, 19, 4, 0}, "wwwwww"},
      {"A00 slides nothing", {{0, 0, "428 01 A00"}}, {64, 64, 64, 64, 64, 64}, "wwwwww"},
      {"A30 up", {{0, 0, "428 02 A30"}}, {40, 43, 46, 49, 52, 55}, "wwwwww"},
      {"A0F without a note",
       {{0, 0, "428 01 ..."}, {1, 0, "--- -- A0F"}},
       {64, 49, 34, 19, 4, 0},
       ".wwwww"},
      {"523 from the first tick",
       {{0, 0, "428 01 ..."}, {1, 0, "381 -- 523"}},
       {61, 58, 55, 52, 49, 46},
       "wwwwww"},
      {"623 by the whole parameter", {{0, 0, "428 01 623"}}, {29, 0, 0, 0, 0, 0}, "wwwwww"},
      {"620 up by its high digit", {{0, 0, "428 02 620"}}, {42, 44, 46, 48, 50, 52}, "wwwwww"},
      {"C50 sets 64",
       {{0, 0, "428 02 ..."}, {1, 0, "--- -- C50"}},
       {64, 64, 64, 64, 64, 64},
       "w....."},
      {"C20 on a note of volume 40", {{0, 0, "428 02 C20"}}, {32, 32, 32, 32, 32, 32}, "w....."},
      {"EAF on 40",
       {{0, 0, "428 02 ..."}, {1, 0, "--- -- EAF"}},
       {55, 55, 55, 55, 55, 55},
       "w....."},
      {"EAF stops at 64",
       {{0, 0, "428 01 ..."}, {1, 0, "--- -- EAF"}},
       {64, 64, 64, 64, 64, 64},
       "w....."},
      {"EBF below 0 gives 0",
       {{0, 0, "428 01 C05"}, {1, 0, "--- -- EBF"}},
       {0, 0, 0, 0, 0, 0},
       "w....."},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Play(c.Cells);
    const auto ticks = RecordRow(rig, c.Cells.back().Row);
    std::vector<uint8_t> volumes;
    for (const TickRecord& t : ticks) volumes.push_back(t.Volume);
    EXPECT_EQ(volumes, c.Volumes) << c.Name;
    // The six letters of Writes line up with the six recorded ticks, so a case needs exactly one
    // letter a tick.
    for (size_t k = 0; k < ticks.size(); ++k) {
      const auto written = Values(ticks[k].Writes, 1, kVolume);
      if (c.Writes[k] == 'w') {
        // An ASSERT, because back() on an empty vector is undefined; a failure here also ends the
        // test before the remaining cases.
        ASSERT_FALSE(written.empty()) << c.Name << " tick " << k + 1;
        // The card's volume word is 15 times the table's entry for the channel volume. The product
        // is an int and is cast back to the register's 16 bits.
        EXPECT_EQ(written.back(), static_cast<uint16_t>(15 * player::VolumeTable[c.Volumes[k]]))
            << c.Name << " tick " << k + 1;
      } else {
        EXPECT_TRUE(written.empty()) << c.Name << " tick " << k + 1;
      }
    }
  }
}

// EC0 cuts on the note's own first tick, so the voice is never started. EC2 lets the note sound
// for two ticks and cuts it on the third.
TEST(Effects, NoteCut) {
  struct Case {
    const char* Cell;
    int Starts;
    std::vector<uint16_t> Volumes;  // last card volume of each tick
  };
  const Case cases[] = {
      {"428 01 EC0", 0, {0, 0, 0, 0, 0, 0}},
      {"428 01 EC2", 1, {53700, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Play({{0, 0, c.Cell}});
    const auto ticks = RecordRow(rig, 0);
    auto volumes = LastPerTick(ticks, kVolume);
    // Only the first tick is searched for a start, as an undelayed note starts there.
    EXPECT_EQ(Starts(ticks[0].Writes, 1), c.Starts) << c.Cell;
    EXPECT_EQ(rig.Channel(0).Volume, 64) << c.Cell;  // the channel keeps its volume
    if (c.Starts == 0) {
      EXPECT_EQ(volumes, c.Volumes) << c.Cell;
    } else {
      // EC2: silent from tick 3 on, nothing written before.
      EXPECT_EQ(volumes, (std::vector<uint16_t>{53700, 0, 0, 0, 0, 0})) << c.Cell;
      // In the list above a 0 means either silence or no write, so the raw writes settle it: tick
      // 3 (index 2) writes a single 0, and tick 2 writes nothing.
      EXPECT_EQ(Values(ticks[2].Writes, 1, kVolume), (std::vector<uint16_t>{0}));
      EXPECT_TRUE(Values(ticks[1].Writes, 1, kVolume).empty());
    }
  }
}

// ED3 lets three ticks pass and starts the note on the fourth, index 3. The whole start, with
// pitch, position, end and volume, must fall on that tick.
TEST(Effects, NoteDelayStartsOnItsTick) {
  Rig rig;
  rig.Play({{0, 0, "428 01 ..."}, {1, 0, "214 02 ED3"}});
  const auto ticks = RecordRow(rig, 1);
  std::vector<int> starts;
  for (const TickRecord& t : ticks) starts.push_back(Starts(t.Writes, 1));
  EXPECT_EQ(starts, (std::vector<int>{0, 0, 0, 1, 0, 0}));
  // Before it, the voice was left as it was: no volume or frequency write on ticks 1..3.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(ticks[k].Writes.empty()) << "tick " << k + 1;
  const uint32_t a = rig.player.Song.Samples[2].CardAddress;
  EXPECT_EQ(Values(ticks[3].Writes, 1, kFrequency), (std::vector<uint16_t>{Frequency(214)}));
  // Playing begins two bytes past the sample's card address, not at the address itself. The low
  // word holds the address's lowest 7 bits shifted up by 9, so an address of 129 gives 512.
  EXPECT_EQ(Values(ticks[3].Writes, 1, kPositionLow),
            (std::vector<uint16_t>{platform::gf1::AddressLow(a + 2)}));
  // Register 5 is the low word of the voice's end address, here 64 bytes past the sample's start.
  EXPECT_EQ(Values(ticks[3].Writes, 1, 0x05), (std::vector<uint16_t>{platform::gf1::AddressLow(a + 64)}));
  // Written out as a number, 52425, so this check does not lean on the player's own volume table
  // as the volume test does.
  EXPECT_EQ(Values(ticks[3].Writes, 1, kVolume),
            (std::vector<uint16_t>{static_cast<uint16_t>(15 * 3495)}));

  // A one-shot sample ends one byte past its data here.
  Rig once;
  // A new rig, so that voice 1 has no earlier note and the start can come only from the delayed
  // one.
  once.Play({{0, 0, "428 01 ED1"}});
  const auto t = RecordRow(once, 0);
  const uint32_t b = once.player.Song.Samples[1].CardAddress;
  EXPECT_EQ(Starts(t[1].Writes, 1), 1);
  // The start register gets the sample's address itself, without the two bytes added to the
  // playing position.
  EXPECT_EQ(Values(t[1].Writes, 1, 0x03), (std::vector<uint16_t>{platform::gf1::AddressLow(b)}));
  EXPECT_EQ(Values(t[1].Writes, 1, 0x05), (std::vector<uint16_t>{platform::gf1::AddressLow(b + 65)}));
}

// Row 1 has no note, so a position write there can come only from the retrigger. The voice is
// moved back to where a note begins, a + 2, but never started again. Ticks count from 1: E93 acts
// on ticks 3 and 6.
TEST(Effects, RetriggerMovesTheVoiceBack) {
  struct Case {
    const char* Command;
    std::vector<int> Ticks;
  };
  for (const Case& c :
       {Case{"E93", {3, 6}}, Case{"E92", {2, 4, 6}}, Case{"E91", {1, 2, 3, 4, 5, 6}}}) {
    Rig rig;
    rig.Play({{0, 0, "428 01 ..."}, {1, 0, std::string("--- -- ") + c.Command}});
    const auto ticks = RecordRow(rig, 1);
    const uint32_t a = rig.player.Song.Samples[1].CardAddress;
    std::vector<int> moved;
    for (size_t k = 0; k < ticks.size(); ++k) {
      const auto low = Values(ticks[k].Writes, 1, kPositionLow);
      if (!low.empty()) {
        EXPECT_EQ(low.back(), platform::gf1::AddressLow(a + 2)) << c.Command;
        moved.push_back(static_cast<int>(k + 1));
      }
      EXPECT_EQ(Starts(ticks[k].Writes, 1), 0) << c.Command;
    }
    EXPECT_EQ(moved, c.Ticks) << c.Command;
  }
}

// The parameter counts steps of 256 bytes: 902 begins at a + 0x200 and 901 at a + 0x100.
TEST(Effects, SampleOffset) {
  Rig rig;
  rig.Play({{0, 0, "428 01 902"}, {1, 0, "--- -- 901"}});
  auto writes = rig.TickWrites();
  const uint32_t a = rig.player.Song.Samples[1].CardAddress;
  // 0x200 is a multiple of 128, so it changes only the high word, raising it by 4; the low word
  // could not show this offset.
  EXPECT_EQ(Values(writes, 1, kPositionHigh),
            (std::vector<uint16_t>{platform::gf1::AddressHigh(a + 0x200)}));
  EXPECT_EQ(rig.Channel(0).Effect, 9);
  // Plays out the rest of row 0, so the next recorded tick is the first of row 1.
  rig.Ticks(5);
  writes = rig.TickWrites();  // no note: the voice is only moved
  EXPECT_EQ(Starts(writes, 1), 0);
  EXPECT_EQ(Values(writes, 1, kPositionHigh),
            (std::vector<uint16_t>{platform::gf1::AddressHigh(a + 0x100)}));
  // The offset counts from the sample's address; the two bytes added for a retrigger would raise
  // this word by 1024.
  EXPECT_EQ(Values(writes, 1, kPositionLow),
            (std::vector<uint16_t>{platform::gf1::AddressLow(a + 0x100)}));
}

TEST(Effects, FinetuneChangeIsHeardByLaterNotesOnAnyChannel) {
  Rig rig;
  rig.Play({{0, 0, "428 03 E58"}, {1, 1, "428 03 ..."}, {1, 2, "428 01 ..."}});
  // Six ticks of row 0 and the first of row 1, where the notes on channels 1 and 2 are read.
  rig.Ticks(7);
  EXPECT_EQ(rig.player.Song.Samples[3].Finetune, 8);
  // The finetune is kept in the song's sample and not in the channel, so channel 0's command turns
  // channel 1's 428 into 453. Channel 2 plays sample 1 and keeps 428.
  EXPECT_EQ(rig.Channel(1).Period, 453);
  EXPECT_EQ(rig.Channel(2).Period, 428);
}

TEST(Effects, PanCommandAndLaterNotes) {
  Rig rig;
  rig.Play({{0, 0, "428 01 E8C"}, {1, 0, "214 01 ..."}});
  auto writes = rig.TickWrites();
  // The note first sends the channel's old pan, 3, and the command then sends 12 in the same tick;
  // the order decides what is heard.
  EXPECT_EQ(Values(writes, 1, kPan), (std::vector<uint16_t>{3, 12}));
  rig.Ticks(5);
  writes = rig.TickWrites();
  // The next note sends 12 by itself, so E8C has changed the channel's pan and not just the voice.
  EXPECT_EQ(Values(writes, 1, kPan), (std::vector<uint16_t>{12}));
}

TEST(Effects, SpeedAndTempo) {
  struct Case {
    const char* Command;
    uint8_t Speed, Tempo;
    uint32_t Divisor;
  };
  // Parameters up to 0x20 set the speed, higher ones the tempo, with 50 as its least value: F21 is
  // 33 and gives 50. The divisor is the PC timer's 1,193,182 Hz times 5, divided by twice the
  // tempo and cut to a whole number: 125 gives 23863.
  const Case cases[] = {
      {"F21", 6, 50, 59659},   {"F32", 6, 50, 59659},  {"F7D", 6, 125, 23863},
      {"F82", 6, 130, 22945},  {"F96", 6, 150, 19886}, {"FFF", 6, 255, 11697},
      {"F20", 32, 125, 23863}, {"F01", 1, 125, 23863},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Play({{0, 0, std::string("--- -- ") + c.Command}});
    rig.Tick();
    EXPECT_EQ(rig.player.Speed, c.Speed) << c.Command;
    EXPECT_EQ(rig.player.Tempo, c.Tempo) << c.Command;
    EXPECT_EQ(rig.player.TimerDivisor, c.Divisor) << c.Command;
    // The player's own copy and the timer chip must agree, or the player would reckon with a rate
    // that is not the one running.
    EXPECT_EQ(rig.machine.pit.Divisor(), c.Divisor) << c.Command;
    // The row's other ticks follow at the new rate.
    const uint64_t before = rig.machine.pit.NextTick();
    rig.Tick();
    // Two due times one tick apart show that the interval itself is the new divisor, not just the
    // value stored.
    EXPECT_EQ(rig.machine.pit.NextTick() - before, c.Divisor) << c.Command;
  }
}

}  // namespace
