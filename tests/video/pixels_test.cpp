// Tests of the pixel primitives: bounds, strides, transparency, 16-bit wrap-around and the
// column smear and black-out.
#include "video/pixels.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/machine.h"
#include "video/screen.h"

namespace {

using platform::Area;

// The primitives run on whole areas with a known background, and the tests then look for the bytes
// that changed, which catches stray writes as well as missing ones. Points and lines are drawn
// through a machine, so their tests also check that interrupts are enabled afterwards. The blits
// go from a patterned source to a uniform destination, and the column shifts work on a back buffer
// whose rows can be told apart by value. Offsets are 16 bits wide and wrap to the start of the
// area.
platform::MachineOptions NoCard() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

// Offsets of the bytes that differ from fill.
std::vector<size_t> Changed(const Area& area, uint8_t fill) {
  // The offsets come out in ascending order, so expected lists must be sorted too. A write of the
  // fill value itself goes unseen, which is why the tests draw with other values.
  std::vector<size_t> offsets;
  for (size_t i = 0; i < area.size(); ++i)
    if (area[i] != fill) offsets.push_back(i);
  return offsets;
}

struct PixelsTest : ::testing::Test {
  platform::Host host;
  platform::Machine machine{host, NoCard()};
  // The area starts zeroed; the line tests rely on this and compare with 0 without filling it
  // first.
  std::unique_ptr<Area> area = std::make_unique<Area>();
};

TEST_F(PixelsTest, PlotPixelBounds) {
  struct Case {
    int16_t x, y;
    uint16_t offset;
    std::vector<size_t> written;
  };
  // The accepted points fit offset + y * 320 + x - 1 with x from 1 to 319 and y from 1 to 200.
  // (319, 200) gives 64,000 + 318 = 64,318, and (1, 1) at offset 65,535 gives 65,855 - 65,536 =
  // 319.
  const Case cases[] = {
      {1, 1, 0, {320}}, {319, 200, 0, {64318}},  {160, 100, 0, {32159}}, {0, 1, 0, {}},
      {320, 1, 0, {}},  {1, 0, 0, {}},           {1, 201, 0, {}},        {-1, 5, 0, {}},
      {5, -1, 0, {}},   {-32768, -32768, 0, {}}, {1, 1, 65535, {319}},  // the area offset wraps
  };
  for (const Case& c : cases) {
    area->fill(0);
    video::PlotPixel(machine, c.x, c.y, 9, *area, c.offset);
    EXPECT_EQ(Changed(*area, 0), c.written) << "(" << c.x << ", " << c.y << ")";
    for (size_t at : c.written) EXPECT_EQ((*area)[at], 9);
    // Checked for the rejected points as well, so an early return must not leave interrupts off.
    EXPECT_TRUE(machine.InterruptsEnabled());
  }
}

TEST_F(PixelsTest, VerticalLineInTheLastDrawnColumnStopsAboveRow199) {
  // The 199 is a number of rows, not a last row: starting at 0 it ends at row 198, offset 198 *
  // 320 + 318 = 63,678.
  video::DrawVerticalLine(machine, *area, 318, 0, 199, 5);
  std::vector<size_t> expected;
  for (size_t row = 0; row <= 198; ++row) expected.push_back(row * 320 + 318);
  EXPECT_EQ(Changed(*area, 0), expected);
  EXPECT_EQ((*area)[63678], 5);
  EXPECT_TRUE(machine.InterruptsEnabled());
}

TEST_F(PixelsTest, VerticalLineWrapsInsideTheArea) {
  video::DrawVerticalLine(machine, *area, 0, 204, 2, 5);  // 65,280, then 65,600 - 65,536
  EXPECT_EQ(Changed(*area, 0), (std::vector<size_t>{64, 65280}));
}

struct BlitTest : ::testing::Test {
  std::unique_ptr<Area> source = std::make_unique<Area>();
  std::unique_ptr<Area> destination = std::make_unique<Area>();
  void SetUp() override {
    // Every source byte non-zero except every seventh.
    for (size_t i = 0; i < source->size(); ++i)
      (*source)[i] = i % 7 == 0 ? 0 : static_cast<uint8_t>(i % 250 + 1);
    // A non-zero background shows up any transparent zero that is copied by mistake.
    destination->fill(0xAA);
  }
};

TEST_F(BlitTest, ShowsOverlayCallCopiesRows1To49ColumnsUpTo219) {
  // The right and bottom edges are exclusive. Source (0, 1) lands on (50, 60), so destination row
  // y comes from source row y - 59.
  video::BlitTransparent(*source, *destination, 0, 1, 220, 50, 50, 60, 320);
  for (size_t y = 0; y < 200; ++y) {
    for (size_t x = 0; x < 320; ++x) {
      const bool inside = y >= 60 && y <= 108 && x >= 50 && x <= 269;
      const uint8_t from = inside ? (*source)[(y - 59) * 320 + (x - 50)] : 0;
      const uint8_t expected = from != 0 ? from : 0xAA;
      ASSERT_EQ((*destination)[y * 320 + x], expected) << "(" << x << ", " << y << ")";
    }
  }
}

TEST_F(BlitTest, ZeroSourceChangesNothingAndA1x1RectangleCopiesOnePixel) {
  source->fill(0);
  video::BlitTransparent(*source, *destination, 0, 0, 320, 200, 0, 0, 320);
  EXPECT_TRUE(Changed(*destination, 0xAA).empty());
  (*source)[5 * 320 + 3] = 77;
  (*source)[5 * 320 + 4] = 78;
  (*source)[6 * 320 + 3] = 79;
  // The 78 and 79 lie just past the exclusive right and bottom edges; copying either would add
  // offset 6,411 or 6,730 to the single expected 6,410.
  video::BlitTransparent(*source, *destination, 3, 5, 4, 6, 10, 20, 320);
  EXPECT_EQ(Changed(*destination, 0xAA), (std::vector<size_t>{20 * 320 + 10}));
  EXPECT_EQ((*destination)[20 * 320 + 10], 77);
}

TEST_F(BlitTest, OffsetsWrapInsideTheAreas) {
  // Source row 204 starts at 65,280; columns 256.. lie past 65,535 and wrap to 0..
  video::BlitTransparent(*source, *destination, 250, 204, 260, 205, 0, 0, 320);
  for (uint16_t c = 0; c < 10; ++c) {
    // The cast wraps as the blit must: c = 5 reads offset 65,535 and c = 6 reads offset 0.
    const uint8_t from = (*source)[static_cast<uint16_t>(65280 + 250 + c)];
    EXPECT_EQ((*destination)[c], from != 0 ? from : 0xAA) << c;
  }
}

struct ShiftTest : ::testing::Test {
  std::unique_ptr<video::BackBuffer> back = std::make_unique<video::BackBuffer>();
  static constexpr int16_t kX = 318;
  void SetUp() override {
    // Column kX holds row + 1; its neighbours hold 0xEE; the margin is zero except a mark
    // just below the frame.
    for (size_t row = 0; row < 200; ++row) {
      // The values 1 to 200 are distinct and non-zero, so each byte tells which row it came from
      // and none looks blacked out.
      back->Bytes[row * 320 + kX] = static_cast<uint8_t>(row + 1);
      back->Bytes[row * 320 + kX - 1] = 0xEE;
      back->Bytes[row * 320 + kX + 1] = 0xEE;
    }
    back->Bytes[64000 + kX] = 0x77;
  }
  uint8_t At(int row) const { return back->Bytes[row * 320 + kX]; }
};

TEST_F(ShiftTest, PositiveRowsSmearTheColumnUp) {
  for (int16_t rows : {0, 1, 27, 198}) {
    // The previous shift changed the column, so the pattern is laid down again for every value.
    SetUp();
    video::ShiftColumn(*back, kX, rows);
    for (int row = 0; row < 200; ++row) {
      // With rows = 27, rows 0 to 171 take the value from 27 rows below and rows 172 to 198 keep
      // theirs. Row 199 neither moves nor serves as a source: row 171 gets 199, from row 198.
      const int expected = row <= 198 - rows ? row + rows + 1 : row + 1;
      ASSERT_EQ(At(row), expected) << "rows " << rows << ", row " << row;
    }
    EXPECT_EQ(back->Bytes[64000 + kX], 0x77);
  }
}

TEST_F(ShiftTest, MinusOneAndMinusTwoBlackTheColumnOutThroughTheMargin) {
  for (int16_t rows : {-1, -2}) {
    SetUp();
    video::ShiftColumn(*back, kX, rows);
    for (int row = 0; row < 200; ++row) ASSERT_EQ(At(row), 0) << "rows " << rows << ", row " << row;
    // Minus two clears one row further than minus one, into row 200, the first below the frame.
    EXPECT_EQ(back->Bytes[64000 + kX], rows == -2 ? 0 : 0x77);
    for (int row = 0; row < 200; ++row) {
      ASSERT_EQ(back->Bytes[row * 320 + kX - 1], 0xEE);
      ASSERT_EQ(back->Bytes[row * 320 + kX + 1], 0xEE);
    }
  }
}

}  // namespace
