// The player's tables: periods (with the derived fourth octave), frequency words, volume
// levels and vibrato waveforms.
#include "player/tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace player;

// The rule the table follows, not a copy of it: note 1 of finetune 0 is period 856, each
// note a twelfth of an octave higher, each finetune step an eighth of a semitone (rows 8..15
// are finetunes -8..-1); every entry of the first three octaves is that period within 1.5
// (the table's own roundings drift by up to 1.41 from it), and row 0's C of each octave is
// exact. A wrong row, a shifted note or a swapped pair is off by several.
TEST(PeriodTable, EveryEntryFollowsTheEqualTemperedRule) {
  for (int r = 0; r < 16; ++r) {
    const int finetune = r < 8 ? r : r - 16;
    for (int n = 1; n <= 36; ++n) {
      const double ideal = 856.0 * std::pow(2.0, -(n - 1) / 12.0 - finetune / 96.0);
      EXPECT_NEAR(PeriodTable[r][n - 1], ideal, 1.5) << "row " << r << " note " << n;
    }
  }
  EXPECT_EQ(PeriodTable[0][0], 856);
  EXPECT_EQ(PeriodTable[0][12], 428);
  EXPECT_EQ(PeriodTable[0][24], 214);
}

TEST(PeriodTable, FourthOctaveIsThirdHalvedRoundedDown) {
  for (int r = 0; r < 16; ++r) {
    for (int n = 37; n <= 48; ++n) {
      // In row 0, note 46 comes from note 34, twelve below it: 127 / 2 gives 63, the half dropped.
      EXPECT_EQ(NotePeriod(static_cast<uint8_t>(r), static_cast<uint8_t>(n)),
                NotePeriod(static_cast<uint8_t>(r), static_cast<uint8_t>(n - 12)) / 2)
          << "row " << r << " note " << n;
    }
  }
  // Row 15's odd entry (note 26 is 203) halves to 101.
  EXPECT_EQ(NotePeriod(15, 38), 101);
  // Finetune bytes above 15 use their low four bits.
  EXPECT_EQ(NotePeriod(0x18, 13), NotePeriod(8, 13));
}

// A period must match a row 0 entry exactly, and 0 means no note: 427 lies beside 428 but matches
// nothing, and 907 starts row 8, not row 0.
TEST(PeriodTable, NoteNumbersComeFromRowZero) {
  struct Case {
    uint16_t period;
    uint8_t note;
  };
  for (const Case& c : {Case{428, 13}, Case{427, 0}, Case{856, 1}, Case{56, 48}, Case{0, 0},
                        Case{907, 0}, Case{107, 37}}) {
    EXPECT_EQ(NoteOfPeriod(c.period), c.note) << c.period;
  }
}

TEST(FrequencyTable, WordsOfTheListedPeriods) {
  FrequencyWords table{};
  FillFrequencyTable(table);
  struct Case {
    uint16_t period, word;
  };
  // Words are cut, not rounded: the formula in player_rig.h gives 735.68 for period 113, and the
  // table holds 735.
  for (const Case& c : {Case{856, 97}, Case{428, 194}, Case{214, 388}, Case{113, 735},
                        Case{20, 4156}, Case{1000, 83}, Case{10, 8313}, Case{1050, 79}}) {
    EXPECT_EQ(table[c.period], c.word) << c.period;
  }
}

TEST(VolumeTable, EndsAndSteps) {
  EXPECT_EQ(VolumeTable[0], 0);
  EXPECT_EQ(VolumeTable[1], 1750);
  EXPECT_EQ(VolumeTable[32], 3466);
  EXPECT_EQ(VolumeTable[64], 3580);
  // Levels climb steeply, then flatten: by 1716 from volume 1 to 32, but by 114 from 32 to 64.
  for (int v = 1; v <= 64; ++v) EXPECT_GT(VolumeTable[v], VolumeTable[v - 1]) << v;
}

TEST(WaveTables, SineRampSquare) {
  const int8_t quarter[16] = {0, 6, 12, 19, 24, 30, 36, 41, 45, 49, 53, 56, 59, 61, 63, 64};
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(WaveTables[0][k], quarter[k]);
    EXPECT_EQ(WaveTables[0][32 + k], -quarter[k]);
  }
  // The second quarter mirrors the first about index 16, so 17 equals 15 and 31 equals 1.
  EXPECT_EQ(WaveTables[0][17], 64);
  EXPECT_EQ(WaveTables[0][31], 6);
  EXPECT_EQ(WaveTables[0][63], -6);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(WaveTables[1][k], 2 * k - 63);
    EXPECT_EQ(WaveTables[2][k], k < 32 ? -64 : 64);
  }
}

}  // namespace
