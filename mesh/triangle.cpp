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

// Divisions without a divide instruction for the divisors that fit on screen (heights and
// span widths up to 1,024): kReciprocal[d] = ceil(2^42 / d), and for every n below 2^32,
// (n x kReciprocal[d]) >> 42 is n div d, since the rounding adds less than n / 2^42, which
// is below 1 / d.
constexpr int32_t kReciprocalDivisors = 1025;
constexpr std::array<uint64_t, kReciprocalDivisors> MakeReciprocals() {
  std::array<uint64_t, kReciprocalDivisors> r{};
  for (int32_t d = 1; d < kReciprocalDivisors; ++d) {
    r[static_cast<size_t>(d)] =
        ((uint64_t{1} << 42) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
  }
  return r;
}
constexpr std::array<uint64_t, kReciprocalDivisors> kReciprocal = MakeReciprocals();

// (n x 2^shift) div d for d above 0, truncating toward zero like a signed division, for
// |n| x 2^shift up to 2^31 and |n| up to 2^17 (then |n| x kReciprocal[d] stays below 2^64).
// Branch-free in the sign, which is as likely one way as the other.
inline int32_t DivideSigned(int32_t n, int32_t d, int shift) {
  const auto sign = static_cast<uint32_t>(n >> 31);
  const uint32_t magnitude = (static_cast<uint32_t>(n) ^ sign) - sign;
  uint32_t q = 0;
  if (d < kReciprocalDivisors) [[likely]] {
    q = static_cast<uint32_t>((uint64_t{magnitude} * kReciprocal[static_cast<size_t>(d)]) >>
                              (42 - shift));
  } else {
    q = static_cast<uint32_t>((uint64_t{magnitude} << shift) / static_cast<uint64_t>(d));
  }
  return static_cast<int32_t>((q ^ sign) - sign);
}

// (difference x 65,536) div height: the 16-bit difference goes into the high word, so the
// dividend is the signed difference times 65,536.
int32_t EdgeSlope(int16_t start, int16_t end, int32_t height) {
  if (height == 0) return 0;
  return DivideSigned(static_cast<int16_t>(end - start), height, 16);
}

// (difference x 128) div height in 9.7, kept to 16 bits. The dividend is the low 16 bits
// of difference x 128 with the difference's sign above them: exact for -512..511.
int16_t TextureSlope(int16_t start, int16_t end, int32_t height) {
  if (height == 0) return 0;
  const int16_t difference = static_cast<int16_t>(end - start);
  const uint16_t low = static_cast<uint16_t>(difference * 128);
  const int32_t dividend =
      static_cast<int32_t>((difference < 0 ? 0xFFFF0000u : 0u) | uint32_t{low});
  return static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint32_t>(DivideSigned(dividend, height, 0))));
}

Edge MakeEdge(const ScreenVertex& start, const ScreenVertex& end, int32_t height) {
  return Edge{EdgeSlope(start.x, end.x, height), TextureSlope(start.u, end.u, height),
              TextureSlope(start.v, end.v, height)};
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

// difference div width (width above 0), truncating toward zero.
int32_t DivideByWidth(int16_t difference, int16_t width) {
  return DivideSigned(difference, width, 0);
}

// One part of the triangle: the rows between two vertex rows, with its two edges.
struct Part {
  int16_t UpperRow = 0;
  int16_t LowerRow = 0;
  int32_t Height = 0;
  Edge Left;
  Edge Right;
};

// The texel at a packed u/v (laid out where a span starts, in DrawPart): row v div 256,
// column u div 256, both modulo 256.
inline uint8_t Texel(const uint8_t* map, uint64_t packed) {
  return map[(packed & 0xFF00u) | ((packed >> 32) & 0xFFu)];
}

// The pixels of a span whose offsets do not wrap, an odd first pixel alone and the rest
// two at a time.
inline void FillSpan(uint8_t* out, int32_t count, uint64_t packed, uint64_t step,
                     const uint8_t* map) {
  if (count & 1) {
    *out++ = Texel(map, packed);
    packed += step;
  }
  uint8_t* const end = out + (count & ~1);
  const uint64_t step2 = 2 * step;
  uint64_t next = packed + step;
  while (out != end) {
    out[0] = Texel(map, packed);
    out[1] = Texel(map, next);
    packed += step2;
    next += step2;
    out += 2;
  }
}

// The rows of one part, drawn or skipped, and the chain stepped after each.
void DrawPart(const Part& part, Chain& chain, EdgeTexture& tex, int32_t& skip,
              platform::Area& destination, const video::LightMap& texture) {
  int32_t rows = part.Height;
  if (part.LowerRow >= kRows) rows = kRows - part.UpperRow;
  if (rows <= 0) return;
  chain.W[3] = 0;
  // The chain's step is one 80-bit addition: each word takes the carry out of the word
  // below, the carry out of W2 landing in W3, the right edge's fraction, and the carry out
  // of W4 lost. Here W0..W3 are one 64-bit word and W4 a 16-bit word above it.
  const uint32_t left = static_cast<uint32_t>(part.Left.Slope);
  const uint32_t right = static_cast<uint32_t>(part.Right.Slope);
  uint64_t low = uint64_t{chain.W[0]} | (uint64_t{chain.W[1]} << 16) |
                 (uint64_t{chain.W[2]} << 32) | (uint64_t{chain.W[3]} << 48);
  uint16_t top = chain.W[4];
  const uint64_t add_low = uint64_t{static_cast<uint16_t>(kColumns)} | (uint64_t{left} << 16) |
                           (uint64_t{right & 0xFFFFu} << 48);
  const uint16_t add_top = static_cast<uint16_t>(right >> 16);
  // Locals, so the pixel stores cannot be taken to change them. The right edge's texture
  // values are kept as their differences from the left's, stepped by the difference of
  // the slopes: the same values modulo 65,536, and what each span divides.
  uint16_t lu = static_cast<uint16_t>(tex.LeftU);
  uint16_t lv = static_cast<uint16_t>(tex.LeftV);
  uint16_t du = static_cast<uint16_t>(tex.RightU - tex.LeftU);
  uint16_t dv = static_cast<uint16_t>(tex.RightV - tex.LeftV);
  const uint16_t step_lu = static_cast<uint16_t>(part.Left.Du);
  const uint16_t step_lv = static_cast<uint16_t>(part.Left.Dv);
  const uint16_t step_du = static_cast<uint16_t>(part.Right.Du - part.Left.Du);
  const uint16_t step_dv = static_cast<uint16_t>(part.Right.Dv - part.Left.Dv);
  int32_t s = skip;
  uint8_t* const out = destination.data();
  const uint8_t* const map = texture.data();
  auto step_row = [&] {
    lu = static_cast<uint16_t>(lu + step_lu);
    lv = static_cast<uint16_t>(lv + step_lv);
    du = static_cast<uint16_t>(du + step_du);
    dv = static_cast<uint16_t>(dv + step_dv);
    const uint64_t sum = low + add_low;
    top = static_cast<uint16_t>(top + add_top + (sum < low ? 1 : 0));
    low = sum;
  };
  int32_t r = 0;
  for (; r < rows && s > 0; ++r) {
    // Rows above row 0: the right end moves one column on as the last one is passed.
    --s;
    if (s == 0) top = static_cast<uint16_t>(top + 1);
    step_row();
  }
  for (; r < rows; ++r) {
    const auto left_column = static_cast<int16_t>(static_cast<uint16_t>(low >> 32));
    const auto right_end = static_cast<int16_t>(top);
    const auto width = static_cast<int16_t>(right_end - left_column);
    const int16_t end = right_end > kColumns ? static_cast<int16_t>(kColumns) : right_end;
    if (width > 0 && end > 0 && left_column < kColumns) {
      const int16_t first = left_column < 0 ? int16_t{0} : left_column;
      // 9.7 differences over the full width, doubled into 8.8. A span clipped on the left
      // still starts with its left end's texel.
      const auto span_du =
          static_cast<uint16_t>(2 * DivideByWidth(static_cast<int16_t>(du), width));
      const auto span_dv =
          static_cast<uint16_t>(2 * DivideByWidth(static_cast<int16_t>(dv), width));
      const auto u = static_cast<uint16_t>(2 * lu);
      const auto v = static_cast<uint16_t>(2 * lv);
      // Bits 0..15 v, 16..23 a guard byte (counts v's overflows), 24..31 u's fraction, and
      // u's integer byte in 32..39: one 64-bit addition a pixel steps all of them, the
      // carry out of u's fraction landing in u's integer byte with du's high byte. Bits
      // above 39 collect u's overflows and are never read.
      uint64_t packed = (uint64_t{u} << 24) | v;
      const uint64_t step = (uint64_t{span_du} << 24) | span_dv;
      const auto row = static_cast<uint16_t>(low);
      if (uint32_t{row} + static_cast<uint32_t>(end) <= 65536u) {
        // Rows 0..199 and columns 0..319 stay inside the first 64,000 bytes.
        FillSpan(out + row + first, end - first, packed, step, map);
      } else {
        // The offset wraps at 64 KB like the 16-bit offset it is.
        for (int32_t column = first; column < end; ++column) {
          out[static_cast<uint16_t>(row + column)] = Texel(map, packed);
          packed += step;
        }
      }
    }
    step_row();
  }
  chain.W[0] = static_cast<uint16_t>(low);
  chain.W[1] = static_cast<uint16_t>(low >> 16);
  chain.W[2] = static_cast<uint16_t>(low >> 32);
  chain.W[3] = static_cast<uint16_t>(low >> 48);
  chain.W[4] = top;
  tex.LeftU = static_cast<int16_t>(lu);
  tex.LeftV = static_cast<int16_t>(lv);
  tex.RightU = static_cast<int16_t>(static_cast<uint16_t>(lu + du));
  tex.RightV = static_cast<int16_t>(static_cast<uint16_t>(lv + dv));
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
    const Part part{t.y, bottom.y, h2, m_left ? lower_edge : long_edge,
                    m_left ? long_edge : lower_edge};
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
  const Part upper{t.y, m.y, h1, m_left ? upper_edge : long_edge,
                   m_left ? long_edge : upper_edge};
  const Part lower{m.y, bottom.y, h2, m_left ? lower_edge : long_edge,
                   m_left ? long_edge : lower_edge};

  chain.W[2] = static_cast<uint16_t>(t.x);
  chain.W[4] = static_cast<uint16_t>(t.x + 1);
  const int16_t u = static_cast<int16_t>(t.u * 128);
  const int16_t v = static_cast<int16_t>(t.v * 128);
  tex = EdgeTexture{u, v, u, v};
  DrawPart(upper, chain, tex, skip, destination, texture);
  if (h2 > 0) DrawPart(lower, chain, tex, skip, destination, texture);
}

}  // namespace mesh
