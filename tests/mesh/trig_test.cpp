// The trig table's values and symmetries, FixToInt's rounding, and the angle corrections.
#include "mesh/trig.h"

#include <gtest/gtest.h>

namespace mesh {
namespace {

// Builds a fresh table for each test, so no test depends on entries another one left behind.
TrigTable Table() {
  TrigTable table;
  BuildTrigTable(table);
  return table;
}

TEST(TrigTable, TellingRows) {
  const TrigTable table = Table();
  struct Row {
    int angle;
    int16_t cos, sin;
  };
  // Entries are 256 times the cosine or sine, rounded to nearest: 256 x sin 359 is about -4.47 and
  // must give -4, where rounding down would give -5. Angle 360 has its own row.
  const Row rows[] = {{0, 256, 0},    {1, 256, 4},    {2, 256, 9},      {3, 256, 13},
                      {30, 222, 128}, {45, 181, 181}, {60, 128, 222},   {89, 4, 256},
                      {90, 0, 256},   {91, -4, 256},  {135, -181, 181}, {180, -256, 0},
                      {270, 0, -256}, {359, 256, -4}, {360, 256, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(table[row.angle].Cos, row.cos) << row.angle;
    EXPECT_EQ(table[row.angle].Sin, row.sin) << row.angle;
  }
}

TEST(TrigTable, Symmetries) {
  const TrigTable table = Table();
  // At a = 90 the cosine is compared with its own negative, so it must be exactly 0.
  for (int a = 0; a <= 180; ++a) {
    EXPECT_EQ(table[a].Sin, table[180 - a].Sin) << a;
    EXPECT_EQ(table[a].Cos, -table[180 - a].Cos) << a;
  }
  for (int a = 0; a <= 360; ++a) EXPECT_EQ(table[360 - a].Sin, -table[a].Sin) << a;
}

TEST(FixedPoint, FixToIntRoundsTowardMinusInfinityAndKeeps16Bits) {
  // Dividing by 256 with truncation would turn -1 into 0 and -257 into -1.
  const std::pair<int32_t, int16_t> cases[] = {
      {-1, -1},
      {-255, -1},
      {-256, -1},
      {-257, -2},
      {255, 0},
      {256 * 256, 256},
      {FixMul(32767, 256) + 256, -32768},  // 32,768 does not fit: low 16 bits
  };
  for (const auto& [p, expected] : cases) EXPECT_EQ(FixToInt(p), expected) << p;
  // The product is the full 2^30, not yet scaled back by 256.
  EXPECT_EQ(FixMul(-32768, -32768), 1073741824);
}

TEST(Angles, OneCorrectionAndTheTrueModuloBeyondIt) {
  // A single turn is added or taken off, so 721 stops at 361 and -361 at -1, both outside 0..360.
  const std::pair<int16_t, int16_t> wrap[] = {{360, 360}, {0, 0},     {-1, 359},  {361, 1},
                                              {-360, 0},  {720, 360}, {721, 361}, {-361, -1}};
  for (const auto& [angle, expected] : wrap) EXPECT_EQ(WrapAngle(angle), expected) << angle;
  // Results lie in 0..360: 32767 - 91 x 360 = 7 and -32768 + 92 x 360 = 352. 720 ends at 360, but
  // -360 at 0.
  const std::pair<int16_t, int16_t> brought[] = {{360, 360}, {0, 0},        {-1, 359},  {361, 1},
                                                 {-360, 0},  {720, 360},    {721, 1},   {-361, 359},
                                                 {32767, 7}, {-32768, 352}, {1000, 280}};
  for (const auto& [angle, expected] : brought) {
    EXPECT_EQ(BringAngleIntoRange(angle), expected) << angle;
  }
}

}  // namespace
}  // namespace mesh
