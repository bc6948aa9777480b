// Tests of the palette ramps and the fade toward the shadow palette.
#include "video/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/machine.h"
#include "video/screen.h"

namespace {

using Rgb = std::array<uint8_t, 3>;

// Checks how palette ramps are computed and written, and how the DAC then fades toward a target.
// The ramps go both to the machine's DAC and to a shadow copy, while a fade changes the DAC and
// reads the shadow as its goal. The tests therefore set and read the two separately, through a
// fixture that gives each test a new machine and shadow.
platform::MachineOptions NoCard() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

struct PaletteTest : ::testing::Test {
  platform::Host host;
  platform::Machine machine{host, NoCard()};
  video::PaletteShadow shadow;

  Rgb Dac(int k) {
    Rgb rgb;
    video::GetDacColour(machine, static_cast<uint8_t>(k), rgb[0], rgb[1], rgb[2]);
    return rgb;
  }
  Rgb Shadow(int k) const {
    return {shadow.Bytes[3 * k], shadow.Bytes[3 * k + 1], shadow.Bytes[3 * k + 2]};
  }
  void SetDac(int k, Rgb rgb) {
    video::SetDacColour(machine, static_cast<uint8_t>(k), rgb[0], rgb[1], rgb[2]);
  }
  // Changes the target alone and leaves the DAC as it was, which gives a fade a distance to cover.
  void SetShadow(int k, Rgb rgb) {
    for (int c = 0; c < 3; ++c) shadow.Bytes[3 * k + c] = rgb[c];
  }
};

TEST(PaletteCurves, SampleValues) {
  // Rounded from 63 sin(i / 127) and 63 sin((i - 93) / 32); e.g. H(124) = 63 sin(31 / 32)
  // = 51.92 and A(1) = 0.496, the value nearest a half.
  struct Sample {
    int i, base, highlight;
  };
  // The samples sit close together where the highlight starts: it is still 0 at 93, and 63 sin(1 /
  // 32) = 1.97 rounds to 2 at 94. At 127 the highlight, 55, has overtaken the base, 53.
  const Sample samples[] = {{1, 0, 0},     {2, 1, 0},     {10, 5, 0},    {32, 16, 0},
                            {64, 30, 0},   {93, 42, 0},   {94, 42, 2},   {95, 43, 4},
                            {100, 45, 14}, {110, 48, 32}, {120, 51, 47}, {124, 52, 52},
                            {126, 53, 54}, {127, 53, 55}};
  for (const Sample& s : samples) {
    EXPECT_EQ(video::BaseCurve(s.i), s.base) << "i = " << s.i;
    EXPECT_EQ(video::HighlightCurve(s.i), s.highlight) << "i = " << s.i;
  }
}

TEST_F(PaletteTest, FlagSetsGiveTheirChannelsTheirCurves) {
  struct Case {
    std::array<uint16_t, 7> flags;  // redLow .. blueHigh, noHighlight
    int entry;
    Rgb expected;
  };
  const Case cases[] = {
      // all clear: black, then a short grey highlight in each half
      {{0, 0, 0, 0, 0, 0, 0}, 1, {0, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0}, 93, {0, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0}, 94, {2, 2, 2}},
      {{0, 0, 0, 0, 0, 0, 0}, 127, {55, 55, 55}},
      {{0, 0, 0, 0, 0, 0, 0}, 221, {0, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0}, 222, {2, 2, 2}},
      {{0, 0, 0, 0, 0, 0, 0}, 255, {55, 55, 55}},
      // all set: the same grey ramp in both halves, noHighlight ignored
      {{1, 1, 1, 1, 1, 1, 1}, 1, {0, 0, 0}},
      {{1, 1, 1, 1, 1, 1, 1}, 129, {0, 0, 0}},
      {{1, 1, 1, 1, 1, 1, 1}, 127, {53, 53, 53}},
      {{1, 1, 1, 1, 1, 1, 1}, 255, {53, 53, 53}},
      // a red ramp below, magenta above, both turning toward white at the top
      {{1, 0, 0, 1, 0, 1, 0}, 127, {53, 55, 55}},
      {{1, 0, 0, 1, 0, 1, 0}, 255, {53, 55, 53}},
      {{1, 0, 0, 1, 0, 1, 0}, 64, {30, 0, 0}},
      {{1, 0, 0, 1, 0, 1, 0}, 192, {30, 0, 30}},
      // noHighlight: clear channels are 0; only its low byte counts
      {{1, 0, 0, 1, 0, 1, 1}, 127, {53, 0, 0}},
      {{1, 0, 0, 1, 0, 1, 1}, 255, {53, 0, 53}},
      {{1, 0, 0, 1, 0, 1, 256}, 127, {53, 55, 55}},
      {{1, 0, 0, 1, 0, 1, 256}, 255, {53, 55, 53}},
      // the six channel flags count as whole words
      {{256, 0, 0, 0, 0x8000, 0, 1}, 64, {30, 0, 0}},
      {{256, 0, 0, 0, 0x8000, 0, 1}, 192, {0, 30, 0}},
  };
  // Machine and shadow are shared by all the cases; that is harmless because each call rewrites
  // every entry checked here, so nothing from the case before shows through.
  for (const Case& c : cases) {
    const auto& f = c.flags;
    video::BuildPaletteRamps(machine, shadow, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    EXPECT_EQ(Dac(c.entry), c.expected) << "entry " << c.entry << ", noHighlight " << f[6];
    EXPECT_EQ(Shadow(c.entry), c.expected) << "entry " << c.entry << ", noHighlight " << f[6];
  }
}

TEST_F(PaletteTest, RampsFollowTheCurvesAndLeaveEntries0And128) {
  SetDac(0, {1, 2, 3});
  SetDac(128, {4, 5, 6});
  SetShadow(0, {7, 8, 9});
  SetShadow(128, {10, 11, 12});
  // The flags run red, green, blue for the low half, then the same for the high half. Here red and
  // blue are set below and only green above, so the halves swap curves: {a, h, a} against {h, a,
  // h}.
  video::BuildPaletteRamps(machine, shadow, 1, 0, 1, 0, 1, 0, 0);
  for (int i = 1; i <= 127; ++i) {
    const uint8_t a = video::BaseCurve(i), h = video::HighlightCurve(i);
    EXPECT_EQ(Dac(i), (Rgb{a, h, a})) << i;
    EXPECT_EQ(Dac(i + 128), (Rgb{h, a, h})) << i + 128;
    EXPECT_EQ(Shadow(i), Dac(i)) << i;
    EXPECT_EQ(Shadow(i + 128), Dac(i + 128)) << i + 128;
  }
  EXPECT_EQ(Dac(0), (Rgb{1, 2, 3}));
  EXPECT_EQ(Dac(128), (Rgb{4, 5, 6}));
  EXPECT_EQ(Shadow(0), (Rgb{7, 8, 9}));
  EXPECT_EQ(Shadow(128), (Rgb{10, 11, 12}));
}

TEST_F(PaletteTest, RampsWriteEachLowEntryThenItsHighPartner) {
  std::vector<platform::PortAccess> log;
  machine.RecordPorts(&log);
  video::BuildPaletteRamps(machine, shadow, 1, 1, 1, 1, 1, 1, 0);
  // Recording stops before the log is read, and before the vector it points to goes out of scope.
  machine.RecordPorts(nullptr);
  std::vector<uint16_t> indexes, expected;
  for (const auto& access : log)
    if (access.Write && access.Port == 0x3C8) indexes.push_back(access.Value);
  for (uint16_t i = 1; i <= 127; ++i) {
    expected.push_back(i);
    expected.push_back(static_cast<uint16_t>(i + 128));
  }
  EXPECT_EQ(indexes, expected);
}

TEST_F(PaletteTest, FadeRisesByStepAndLandsOnTheTarget) {
  SetDac(5, {0, 0, 0});
  SetShadow(5, {10, 20, 3});
  // With step 4, red goes 4, 8 and then stops at 10 instead of reaching 12; blue needs only 3 and
  // arrives at once; green takes five steps to 20. The sixth row shows that a finished fade stays
  // put.
  const Rgb after[] = {{4, 4, 3}, {8, 8, 3}, {10, 12, 3}, {10, 16, 3}, {10, 20, 3}, {10, 20, 3}};
  for (const Rgb& expected : after) {
    video::FadeTowardShadow(machine, shadow, 0, 127, 4);
    EXPECT_EQ(Dac(5), expected);
  }
  EXPECT_EQ(Shadow(5), (Rgb{10, 20, 3}));
}

TEST_F(PaletteTest, FadeDropsAChannelAboveItsTargetAtOnce) {
  SetDac(7, {40, 0, 63});
  SetShadow(7, {10, 0, 62});
  // The step of 1 limits rises only: red falls from 40 to 10 in a single call. First and last
  // entry are both 7, so the range includes its end.
  video::FadeTowardShadow(machine, shadow, 7, 7, 1);
  EXPECT_EQ(Dac(7), (Rgb{10, 0, 62}));
}

TEST_F(PaletteTest, FadeTouchesOnlyItsRangeUpToEntry255) {
  // Entry 127 gets a target as well, so that its staying black proves the lower bound of the range
  // rather than a lack of anything to do.
  for (int k : {127, 128, 255}) SetShadow(k, {9, 9, 9});
  video::FadeTowardShadow(machine, shadow, 128, 255, 2);
  EXPECT_EQ(Dac(127), (Rgb{0, 0, 0}));
  EXPECT_EQ(Dac(128), (Rgb{2, 2, 2}));
  // 255 is the largest value an 8-bit index can hold, so this checks that the last entry is
  // reached and that the loop still ends.
  EXPECT_EQ(Dac(255), (Rgb{2, 2, 2}));
}

}  // namespace
