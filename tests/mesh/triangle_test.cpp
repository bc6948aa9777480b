// The rasteriser: which rows and columns a triangle fills, the one-column shift of a
// triangle whose top lies above row 0, clipping, and the texture coordinates along spans.
#include "mesh/triangle.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace mesh {
namespace {

using Span = std::pair<int, int>;  // first and last column, ends included
constexpr Span kNone{-1, -1};

class TriangleTest : public ::testing::Test {
 protected:
  TriangleTest() { texture->fill(1); }

  void Draw(ScreenVertex a, ScreenVertex b, ScreenVertex c) {
    DrawTriangle(a, b, c, *frame, *texture);
  }
  // The columns written on a row; they must be one run.
  Span Row(int row) const {
    Span span = kNone;
    for (int column = 0; column < 320; ++column) {
      if ((*frame)[static_cast<size_t>(row * 320 + column)] == 0) continue;
      if (span.first < 0) {
        span = {column, column};
      } else {
        EXPECT_EQ(span.second, column - 1) << "gap on row " << row;
        span.second = column;
      }
    }
    return span;
  }
  int Written() const {
    int count = 0;
    for (uint8_t byte : *frame) count += byte != 0;
    return count;
  }
  uint8_t At(int column, int row) const {
    return (*frame)[static_cast<size_t>(row * 320 + column)];
  }

  std::unique_ptr<platform::Area> frame = std::make_unique<platform::Area>();
  std::unique_ptr<video::LightMap> texture = std::make_unique<video::LightMap>();
};

TEST_F(TriangleTest, RowsAndSpansOfSmallTriangles) {
  struct Case {
    ScreenVertex a, b, c;
    std::vector<std::pair<int, Span>> rows;
    int first_row, last_row;
  };
  const Case cases[] = {
      {{100, 10},
       {110, 20},
       {90, 20},
       {{10, {100, 100}}, {11, {99, 101}}, {19, {91, 109}}},
       10,
       19},
      // Any order of the corners gives the same triangle.
      {{90, 20},
       {100, 10},
       {110, 20},
       {{10, {100, 100}}, {11, {99, 101}}, {19, {91, 109}}},
       10,
       19},
      {{5, 10},
       {9, 10},
       {7, 20},
       {{10, {5, 9}}, {11, {5, 8}}, {15, {5, 8}}, {16, {6, 7}}, {19, {6, 7}}},
       10,
       19},
      {{7, 20}, {9, 10}, {5, 10}, {{10, {5, 9}}, {13, {5, 8}}, {17, {6, 7}}}, 10, 19},
  };
  for (const Case& c : cases) {
    frame->fill(0);
    Draw(c.a, c.b, c.c);
    EXPECT_EQ(Row(c.first_row - 1), kNone);
    EXPECT_EQ(Row(c.last_row + 1), kNone);
    for (const auto& [row, span] : c.rows) EXPECT_EQ(Row(row), span) << "row " << row;
  }
}

TEST_F(TriangleTest, TopAboveTheScreenLandsOneColumnRight) {
  Draw({100, -10}, {200, 30}, {20, 60});
  EXPECT_EQ(Row(0), (Span{89, 126}));
  EXPECT_EQ(Row(30), (Span{55, 201}));
  frame->fill(0);
  Draw({100, 10}, {200, 50}, {20, 80});
  EXPECT_EQ(Row(20), (Span{88, 125}));
  EXPECT_EQ(Row(50), (Span{54, 200}));
}

TEST_F(TriangleTest, EdgeChainCarriesAndTheRightFractionsRestart) {
  // The right edge (26, 1) -> (45, 29) steps 19 x 65,536 div 28 = 44,470 a row; 28 rows
  // give 1,245,160, 24 short of the 19th column. The left edge moves left on every row,
  // and each of those 28 carries out of the left column lands in the right fraction: so
  // row 29 does reach column 45.
  Draw({26, 1}, {45, 29}, {4, 59});
  EXPECT_EQ(Row(29), (Span{15, 45}));
  EXPECT_EQ(Row(58), (Span{4, 5}));
  // Right edge (2, 43) -> (7, 55) through both parts: its fraction starts again at 0 for
  // the lower part, so row 51 ends at column 4 (the fraction left by the upper part would
  // have carried it to 5).
  frame->fill(0);
  Draw({2, 50}, {2, 43}, {7, 55});
  EXPECT_EQ(Row(50), (Span{2, 4}));
  EXPECT_EQ(Row(51), (Span{3, 4}));
  EXPECT_EQ(Row(53), (Span{5, 5}));
  EXPECT_EQ(Row(54), kNone);
}

TEST_F(TriangleTest, DrawsNothingForDegenerateOrOffscreenTriangles) {
  const ScreenVertex cases[][3] = {
      {{10, 5}, {50, 5}, {90, 5}},       // three equal rows
      {{10, 5}, {10, 5}, {10, 5}},       // three identical vertices
      {{10, 200}, {50, 210}, {0, 250}},  // top at row 200
      {{-1, 0}, {-50, 30}, {-10, 90}},   // wholly left
      {{320, 0}, {400, 30}, {330, 90}},  // wholly right
      {{10, -90}, {50, -40}, {0, -1}},   // wholly above: rows skipped only
  };
  for (const auto& c : cases) {
    Draw(c[0], c[1], c[2]);
    EXPECT_EQ(Written(), 0) << c[0].x << "," << c[0].y;
  }
}

TEST_F(TriangleTest, ClipsAtRow199AndColumn319) {
  Draw({10, 150}, {600, 180}, {100, 400});
  EXPECT_EQ(Row(150), (Span{10, 10}));
  EXPECT_EQ(Row(199).second, 319);
  EXPECT_GT(Row(199).first, 0);
  // Nothing below row 199: the margin after the frame stays clear.
  for (size_t offset = 64000; offset < 65536; ++offset) ASSERT_EQ((*frame)[offset], 0) << offset;
}

TEST_F(TriangleTest, SpanTextureIsSteppedOverTheFullWidth) {
  // Texel (u, v) = u: a pixel shows its texture column.
  for (size_t i = 0; i < texture->size(); ++i) (*texture)[i] = static_cast<uint8_t>(i);
  // Flat top from x -50 (u 10) to x 150 (u 210): width 201, du = 2 x (25,600 div 201) =
  // 254 in 8.8. Column 0 shows the left end's texel, not the one 50 columns in.
  Draw({-50, 0, 10, 0}, {150, 0, 210, 0}, {50, 100, 110, 0});
  EXPECT_EQ(At(0, 0), 10);
  EXPECT_EQ(At(1, 0), 10);  // 10 + 254/256
  EXPECT_EQ(At(2, 0), 11);  // 10 + 508/256
  EXPECT_EQ(At(150, 0), static_cast<uint8_t>((2560 + 150 * 254) >> 8));

  // From x 200 (u 10) to x 500 (u 160): stops at 319 with the steps of the full width.
  frame->fill(0);
  Draw({200, 10, 10, 0}, {500, 10, 160, 0}, {350, 20, 75, 0});
  const int du = 2 * ((150 * 128) / 301);
  EXPECT_EQ(Row(10), (Span{200, 319}));
  EXPECT_EQ(At(319, 10), static_cast<uint8_t>((2560 + 119 * du) >> 8));
}

TEST_F(TriangleTest, TextureRepeatsEvery256Texels) {
  for (size_t i = 0; i < texture->size(); ++i) {
    (*texture)[i] = static_cast<uint8_t>(1 + (i * 2654435761u >> 24) % 255);
  }
  auto draw_with = [&](int16_t u, int16_t v) {
    frame->fill(0);
    Draw({10, 10, u, v}, {60, 20, static_cast<int16_t>(u + 40), v},
         {20, 60, u, static_cast<int16_t>(v + 30)});
    return std::vector<uint8_t>(frame->begin(), frame->begin() + 64000);
  };
  EXPECT_EQ(draw_with(256, 0), draw_with(0, 0));
  EXPECT_EQ(draw_with(-256, 512), draw_with(0, 0));
  // A constant v of -1 reads texture row 255.
  frame->fill(0);
  Draw({10, 10, 7, -1}, {60, 20, 7, -1}, {20, 60, 7, -1});
  EXPECT_EQ(At(20, 15), (*texture)[255 * 256 + 7]);
}

}  // namespace
}  // namespace mesh
