// The rasteriser, step by step: ordering by rows, edge and texture slopes, the five-word
// edge chain that moves the row offset and both edges with one multi-word addition, and
// the spans with their packed u/v stepping.
#include "mesh/triangle.h"

#include <array>
#include <utility>

namespace mesh {
namespace {

constexpr int32_t kColumns = 320;
constexpr int32_t kRows = 200;

// An edge: 16.16 columns per row, and 9.7 texture steps per row.
struct Edge {
  int32_t Slope = 0;
  int16_t Du = 0;
  int16_t Dv = 0;
};

// (difference x 65,536) div height: the 16-bit difference goes into the high word.
int32_t EdgeSlope(int16_t start, int16_t end, int32_t height) {
  if (height == 0) return 0;
  const uint16_t difference = static_cast<uint16_t>(end - start);
  const int32_t dividend = static_cast<int32_t>(static_cast<uint32_t>(difference) << 16);
  return dividend / height;
}

// (difference x 128) div height in 9.7, kept to 16 bits. The dividend is the low 16 bits
// of difference x 128 with the difference's sign above them: exact for -512..511.
int16_t TextureSlope(int16_t start, int16_t end, int32_t height) {
  if (height == 0) return 0;
  const int16_t difference = static_cast<int16_t>(end - start);
  const uint16_t low = static_cast<uint16_t>(difference * 128);
  const int32_t dividend =
      static_cast<int32_t>((difference < 0 ? 0xFFFF0000u : 0u) | uint32_t{low});
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(dividend / height)));
}

Edge MakeEdge(const ScreenVertex& start, const ScreenVertex& end, int32_t height) {
  return Edge{EdgeSlope(start.x, end.x, height), TextureSlope(start.u, end.u, height),
              TextureSlope(start.v, end.v, height)};
}

int16_t Add16(int16_t a, int16_t b) {
  return static_cast<int16_t>(a + b);
}

// W0 row offset, W1 left fraction, W2 left column, W3 right fraction, W4 right end (one
// past the right column), lowest word first.
struct Chain {
  uint16_t W[5] = {0, 0, 0, 0, 0};
};

// Edge texture values in 9.7, left u, left v, right u, right v.
struct EdgeTexture {
  int16_t LeftU = 0, LeftV = 0, RightU = 0, RightV = 0;
};

// Reciprocals of the span widths: for every dividend of magnitude up to 32,768 and width
// up to kReciprocalWidths - 1, (magnitude x kReciprocal[width]) >> 32 is the quotient
// magnitude div width, since the reciprocal's rounding adds less than 1 / width.
constexpr int32_t kReciprocalWidths = 1025;
constexpr std::array<uint64_t, kReciprocalWidths> MakeReciprocals() {
  std::array<uint64_t, kReciprocalWidths> r{};
  for (int32_t w = 1; w < kReciprocalWidths; ++w) {
    r[static_cast<size_t>(w)] =
        ((uint64_t{1} << 32) + static_cast<uint64_t>(w) - 1) / static_cast<uint64_t>(w);
  }
  return r;
}
constexpr std::array<uint64_t, kReciprocalWidths> kReciprocal = MakeReciprocals();

// difference div width (width above 0), truncating toward zero like the division it
// stands for, without a divide instruction for the widths that fit on screen.
int32_t DivideByWidth(int16_t difference, int16_t width) {
  if (width >= kReciprocalWidths) return difference / width;
  const uint64_t magnitude =
      static_cast<uint64_t>(difference < 0 ? -int32_t{difference} : int32_t{difference});
  const auto quotient =
      static_cast<int32_t>((magnitude * kReciprocal[static_cast<size_t>(width)]) >> 32);
  return difference < 0 ? -quotient : quotient;
}

// One span at row offset row from column left to right_end - 1, clipped to the frame's
// columns.
void DrawSpan(uint16_t row, int16_t left, int16_t right_end, const EdgeTexture& tex,
              uint8_t* destination, const uint8_t* texture) {
  const int16_t width = static_cast<int16_t>(right_end - left);
  if (width <= 0) return;
  int16_t end = right_end;
  if (end > kColumns) end = kColumns;
  if (end <= 0) return;
  if (left >= kColumns) return;
  const int16_t first = left < 0 ? int16_t{0} : left;

  // 9.7 differences over the full width, doubled into 8.8. A span clipped on the left
  // still starts with its left end's texel.
  const uint16_t du =
      static_cast<uint16_t>(2 * DivideByWidth(static_cast<int16_t>(tex.RightU - tex.LeftU), width));
  const uint16_t dv =
      static_cast<uint16_t>(2 * DivideByWidth(static_cast<int16_t>(tex.RightV - tex.LeftV), width));
  const uint16_t u = static_cast<uint16_t>(2 * tex.LeftU);
  const uint16_t v = static_cast<uint16_t>(2 * tex.LeftV);

  // Bits 0..15 v, 16..23 a guard byte (counts v's overflows), 24..31 u's fraction, and
  // u's integer byte in 32..39: one 64-bit addition a pixel steps all of them, the carry
  // out of u's fraction landing in u's integer byte with du's high byte. Bits above 39
  // collect u's overflows and are never read.
  uint64_t packed = (uint64_t{static_cast<uint8_t>(u >> 8)} << 32) |
                    (uint64_t{static_cast<uint8_t>(u)} << 24) | uint64_t{v};
  const uint64_t step = (uint64_t{static_cast<uint8_t>(du >> 8)} << 32) |
                        (uint64_t{static_cast<uint8_t>(du)} << 24) | uint64_t{dv};
  // Rows 0..199 and columns 0..319 stay inside the first 64,000 bytes; the offset wraps
  // at 64 KB like the 16-bit offset it is only when a row offset lies beyond them.
  uint8_t* out = destination + row;
  int32_t count = end - first;
  if (uint32_t{row} + static_cast<uint32_t>(end) > 65536u) {
    for (int32_t column = first; column < end; ++column) {
      destination[static_cast<uint16_t>(row + column)] =
          texture[(packed & 0xFF00u) | ((packed >> 32) & 0xFFu)];
      packed += step;
    }
    return;
  }
  out += first;
  while (count-- > 0) {
    *out++ = texture[(packed & 0xFF00u) | ((packed >> 32) & 0xFFu)];
    packed += step;
  }
}

// One part of the triangle: the rows between two vertex rows, with its two edges.
struct Part {
  int16_t UpperRow = 0;
  int16_t LowerRow = 0;
  int32_t Height = 0;
  Edge Left;
  Edge Right;
};

// Steps 10 and 11: the rows of one part, drawn or skipped, and the chain stepped after
// each.
void DrawPart(const Part& part, Chain& chain, EdgeTexture& tex, int32_t& skip,
              platform::Area& destination, const video::LightMap& texture) {
  int32_t rows = part.Height;
  if (part.LowerRow >= kRows) rows = kRows - part.UpperRow;
  if (rows <= 0) return;
  chain.W[3] = 0;
  const uint32_t left = static_cast<uint32_t>(part.Left.Slope);
  const uint32_t right = static_cast<uint32_t>(part.Right.Slope);
  // The chain's step is one 80-bit addition: each word takes the carry out of the word
  // below, the carry out of W2 landing in W3, the right edge's fraction, and the carry out
  // of W4 lost. Here W0..W3 are one 64-bit word and W4 a 16-bit word above it.
  uint64_t low = uint64_t{chain.W[0]} | (uint64_t{chain.W[1]} << 16) |
                 (uint64_t{chain.W[2]} << 32) | (uint64_t{chain.W[3]} << 48);
  uint16_t top = chain.W[4];
  const uint64_t add_low = uint64_t{static_cast<uint16_t>(kColumns)} | (uint64_t{left} << 16) |
                           (uint64_t{right & 0xFFFFu} << 48);
  const uint16_t add_top = static_cast<uint16_t>(right >> 16);
  // Locals, so the pixel stores cannot be taken to change them.
  EdgeTexture t = tex;
  int32_t s = skip;
  uint8_t* out = destination.data();
  const uint8_t* map = texture.data();
  for (int32_t r = 0; r < rows; ++r) {
    if (s > 0) {
      // Rows above row 0: the right end moves one column on as the last one is passed.
      --s;
      if (s == 0) top = static_cast<uint16_t>(top + 1);
    } else {
      DrawSpan(static_cast<uint16_t>(low), static_cast<int16_t>(static_cast<uint16_t>(low >> 32)),
               static_cast<int16_t>(top), t, out, map);
    }
    t.LeftU = Add16(t.LeftU, part.Left.Du);
    t.LeftV = Add16(t.LeftV, part.Left.Dv);
    t.RightU = Add16(t.RightU, part.Right.Du);
    t.RightV = Add16(t.RightV, part.Right.Dv);
    const uint64_t sum = low + add_low;
    top = static_cast<uint16_t>(top + add_top + (sum < low ? 1 : 0));
    low = sum;
  }
  chain.W[0] = static_cast<uint16_t>(low);
  chain.W[1] = static_cast<uint16_t>(low >> 16);
  chain.W[2] = static_cast<uint16_t>(low >> 32);
  chain.W[3] = static_cast<uint16_t>(low >> 48);
  chain.W[4] = top;
  tex = t;
  skip = s;
}

}  // namespace

void DrawTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                  platform::Area& destination, const video::LightMap& texture) {
  // Wholly left or wholly right of the frame.
  if (a.x >= kColumns && b.x >= kColumns && c.x >= kColumns) return;
  if (a.x < 0 && b.x < 0 && c.x < 0) return;

  // Order by rows; equal rows are never exchanged.
  ScreenVertex t = a, m = b, bottom = c;
  if (t.y > m.y) std::swap(t, m);
  if (m.y > bottom.y) std::swap(m, bottom);
  if (t.y > bottom.y) std::swap(t, bottom);
  if (t.y > m.y) std::swap(t, m);
  if (t.y >= kRows || t.y == bottom.y) return;

  const int32_t h1 = int32_t{m.y} - t.y;
  const int32_t h2 = int32_t{bottom.y} - m.y;
  const Edge long_edge = MakeEdge(t, bottom, h1 + h2);
  const Edge upper_edge = MakeEdge(t, m, h1);
  const Edge lower_edge = MakeEdge(m, bottom, h2);

  Chain chain;
  // W0:W1 start as the 32-bit row offset of the top row, so the left fraction starts at
  // all ones for a top above row 0; with the carries of the skipped rows this draws such a
  // triangle one column to the right. Kept on purpose: it is how the show looks.
  const uint32_t row_offset = static_cast<uint32_t>(int32_t{t.y} * kColumns);
  chain.W[0] = static_cast<uint16_t>(row_offset);
  chain.W[1] = static_cast<uint16_t>(row_offset >> 16);
  int32_t skip = t.y < 0 ? -int32_t{t.y} : 0;
  EdgeTexture tex;

  if (h1 == 0) {
    // Flat top: one part; the left edge starts at the left one of the two top vertices.
    const bool m_left = m.x < t.x;
    const ScreenVertex& left_top = m_left ? m : t;
    const ScreenVertex& right_top = m_left ? t : m;
    Part part;
    part.UpperRow = t.y;
    part.LowerRow = bottom.y;
    part.Height = h2;
    part.Left = m_left ? lower_edge : long_edge;
    part.Right = m_left ? long_edge : lower_edge;
    chain.W[2] = static_cast<uint16_t>(left_top.x);
    chain.W[4] = static_cast<uint16_t>(right_top.x + 1);
    tex = EdgeTexture{
        static_cast<int16_t>(left_top.u * 128), static_cast<int16_t>(left_top.v * 128),
        static_cast<int16_t>(right_top.u * 128), static_cast<int16_t>(right_top.v * 128)};
    DrawPart(part, chain, tex, skip, destination, texture);
    return;
  }

  // M lies left of the long edge when the upper edge is the steeper one to the left.
  const bool m_left = upper_edge.Slope < long_edge.Slope;
  Part upper;
  upper.UpperRow = t.y;
  upper.LowerRow = m.y;
  upper.Height = h1;
  upper.Left = m_left ? upper_edge : long_edge;
  upper.Right = m_left ? long_edge : upper_edge;
  Part lower;
  lower.UpperRow = m.y;
  lower.LowerRow = bottom.y;
  lower.Height = h2;
  lower.Left = m_left ? lower_edge : long_edge;
  lower.Right = m_left ? long_edge : lower_edge;

  chain.W[2] = static_cast<uint16_t>(t.x);
  chain.W[4] = static_cast<uint16_t>(t.x + 1);
  const int16_t u = static_cast<int16_t>(t.u * 128);
  const int16_t v = static_cast<int16_t>(t.v * 128);
  tex = EdgeTexture{u, v, u, v};
  DrawPart(upper, chain, tex, skip, destination, texture);
  if (h2 > 0) DrawPart(lower, chain, tex, skip, destination, texture);
}

}  // namespace mesh
