// The window's arithmetic: where the picture goes for each window size and scaling mode,
// the filtered scaling made on the CPU, which PC key a key pressed in the window becomes.
#include "host/window/realtime.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "host/window/scaling.h"
#include "platform/keyboard.h"
#include "tests/short/short_data.h"

namespace host {
namespace {

struct PlaceCase {
  int Width, Height;
  ScalingMode Mode;
  Placement Want;
};

TEST(PlacePicture, WindowSizesTable) {
  using M = ScalingMode;
  const PlaceCase cases[] = {
      // 4:3 windows: the whole area; whole multiples need no filtering.
      {640, 480, M::Sharp, {0, 0, 640, 480, 2, 3, true}},
      {1600, 1200, M::Sharp, {0, 0, 1600, 1200, 1, 1, false}},
      {3200, 2400, M::Sharp, {0, 0, 3200, 2400, 1, 1, false}},
      {320, 240, M::Sharp, {0, 0, 320, 240, 1, 2, true}},
      // Wide: black bars left and right; tall: above and below.
      {1920, 1080, M::Sharp, {240, 0, 1440, 1080, 5, 6, true}},
      {1280, 1024, M::Sharp, {0, 32, 1280, 960, 4, 5, true}},
      {3840, 2160, M::Sharp, {480, 0, 2880, 2160, 9, 11, true}},
      // Odd sizes round to the nearest pixel and stay inside.
      {641, 481, M::Sharp, {0, 0, 641, 481, 3, 3, true}},
      {1001, 480, M::Sharp, {180, 0, 640, 480, 2, 3, true}},
      // Smaller than the picture: scaled down in one filtered step.
      {300, 200, M::Sharp, {16, 0, 267, 200, 1, 1, true}},
      // The prescale is bounded by the largest texture it may ask for.
      {20000, 15000, M::Sharp, {0, 0, 20000, 15000, 25, 40, true}},
      // Nearest: the same rectangle, never an intermediate picture.
      {1920, 1080, M::Nearest, {240, 0, 1440, 1080, 1, 1, false}},
      // Integer: a whole vertical factor, the 4:3 width across it, sharp.
      {1920, 1080, M::Integer, {293, 40, 1333, 1000, 5, 5, true}},
      {1600, 1200, M::Integer, {0, 0, 1600, 1200, 1, 1, false}},
      {960, 720, M::Integer, {80, 60, 800, 600, 3, 3, true}},  // the default window
      {959, 799, M::Integer, {79, 99, 800, 600, 3, 3, true}},
      {960, 800, M::Integer, {80, 100, 800, 600, 3, 3, true}},
      {640, 480, M::Integer, {53, 40, 533, 400, 2, 2, true}},
      {3840, 2160, M::Integer, {586, 80, 2667, 2000, 9, 10, true}},
      {300, 200, M::Integer, {16, 0, 267, 200, 1, 1, true}},  // too small: as sharp
  };
  for (const PlaceCase& c : cases) {
    const Placement p = PlacePicture(c.Width, c.Height, c.Mode);
    SCOPED_TRACE(testing::Message()
                 << c.Width << "x" << c.Height << " mode " << static_cast<int>(c.Mode));
    EXPECT_EQ(p.X, c.Want.X);
    EXPECT_EQ(p.Y, c.Want.Y);
    EXPECT_EQ(p.W, c.Want.W);
    EXPECT_EQ(p.H, c.Want.H);
    EXPECT_EQ(p.PrescaleX, c.Want.PrescaleX);
    EXPECT_EQ(p.PrescaleY, c.Want.PrescaleY);
    EXPECT_EQ(p.Linear, c.Want.Linear);
  }
}

// Over a sweep of sizes: inside the area, centred, 4:3 to the pixel (or whole factors),
// and a prescale never smaller than the destination where it is not capped.
TEST(PlacePicture, EverySizeFitsCentredAndKeepsItsShape) {
  for (ScalingMode mode : {ScalingMode::Sharp, ScalingMode::Nearest, ScalingMode::Integer}) {
    for (int w = 1; w <= 2000; w += 37) {
      for (int h = 1; h <= 1500; h += 29) {
        const Placement p = PlacePicture(w, h, mode);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " mode " << static_cast<int>(mode));
        ASSERT_GE(p.X, 0);
        ASSERT_GE(p.Y, 0);
        ASSERT_LE(p.X + p.W, w);
        ASSERT_LE(p.Y + p.H, h);
        ASSERT_LE(std::abs((w - p.X - p.W) - p.X), 1);
        ASSERT_LE(std::abs((h - p.Y - p.H) - p.Y), 1);
        const bool whole_rows = mode == ScalingMode::Integer && w >= 267 && h >= 200;
        ASSERT_TRUE(p.W == w || p.H == h || whole_rows);
        ASSERT_LE(std::abs(p.W * 3 - p.H * 4), 4);  // 4:3 in every mode
        if (whole_rows) {
          ASSERT_EQ(p.H % 200, 0);
          const int next = p.H / 200 + 1;
          ASSERT_TRUE(200 * next > h || (800 * next + 1) / 3 > w) << "a larger whole factor fits";
          ASSERT_EQ(p.PrescaleY * 200, p.Linear ? p.H : 200);
        }
        if (p.Linear) {
          ASSERT_GE(320 * p.PrescaleX, p.W);
          ASSERT_GE(200 * p.PrescaleY, p.H);
          ASSERT_LT(320 * (p.PrescaleX - 1), std::max(p.W, 320));
          ASSERT_LT(200 * (p.PrescaleY - 1), std::max(p.H, 200));
        } else {
          ASSERT_EQ(p.PrescaleX, 1);
          ASSERT_EQ(p.PrescaleY, 1);
        }
      }
    }
  }
}

TEST(ParseScaling, NamesOfTheModes) {
  EXPECT_EQ(ParseScaling("sharp"), ScalingMode::Sharp);
  EXPECT_EQ(ParseScaling("integer"), ScalingMode::Integer);
  EXPECT_EQ(ParseScaling("nearest"), ScalingMode::Nearest);
  EXPECT_EQ(ParseScaling("linear"), std::nullopt);
  EXPECT_EQ(ParseScaling(""), std::nullopt);
}

// The taps of small pictures, worked out by hand: a sample at (i + 0.5) * texels / out
// - 0.5 prescaled texels, edges clamped, each texel the source pixel it was enlarged from.
TEST(SharpTaps, SmallPicturesByHand) {
  struct Case {
    int Source, Prescale, Out;
    std::vector<Tap> Want;
  };
  const Case cases[] = {
      // 2 pixels as 4 texels onto 6: flat at both edges, blends only across the seam.
      {2, 2, 6, {{0, 0}, {0, 0}, {0, 43}, {0, 213}, {1, 0}, {1, 0}}},
      // A whole multiple: every sample on one texel's centre, nothing blended.
      {2, 3, 6, {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}}},
      // 3 pixels onto 2, no prescale: each sample between two pixels.
      {3, 1, 2, {{0, 64}, {1, 192}}},
      // 3 pixels as 6 texels onto 5: samples at 0.1, 1.3, 2.5, 3.7, 4.9 texels.
      {3, 2, 5, {{0, 0}, {0, 77}, {1, 0}, {1, 179}, {2, 0}}},
      // One output pixel: the middle of 2 x 2 texels, between the two pixels.
      {2, 2, 1, {{0, 128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Source << " x " << c.Prescale << " onto " << c.Out);
    const std::vector<Tap> taps = SharpTaps(c.Source, c.Prescale, c.Out);
    ASSERT_EQ(taps.size(), c.Want.size());
    for (size_t i = 0; i < taps.size(); ++i) {
      EXPECT_EQ(taps[i].First, c.Want[i].First) << "tap " << i;
      EXPECT_EQ(taps[i].Weight, c.Want[i].Weight) << "tap " << i;
    }
  }
}

// Over the placements of many window sizes: no tap reads outside the source, weights are
// proper fractions, the taps move forward, enlargements start and end on the edge pixels
// alone, and the blended places sit where two source pixels meet.
TEST(SharpTaps, EveryPlacementStaysInsideTheSource) {
  for (int w = 1; w <= 4000; w += 53) {
    for (ScalingMode mode : {ScalingMode::Sharp, ScalingMode::Integer}) {
      const Placement p = PlacePicture(w, w * 3 / 4 + 1, mode);
      if (!p.Linear) continue;
      for (const auto& [source, prescale, out] :
           {std::tuple{320, p.PrescaleX, p.W}, std::tuple{200, p.PrescaleY, p.H}}) {
        SCOPED_TRACE(testing::Message() << source << " x " << prescale << " onto " << out);
        const std::vector<Tap> taps = SharpTaps(source, prescale, out);
        ASSERT_EQ(taps.size(), static_cast<size_t>(out));
        int last = 0, blends = 0;
        for (const Tap& t : taps) {
          ASSERT_GE(t.First, last);
          ASSERT_GE(t.Weight, 0);
          ASSERT_LT(t.Weight, 256);
          ASSERT_LT(t.First + (t.Weight > 0 ? 1 : 0), source);
          last = t.First, blends += t.Weight > 0;
        }
        if (out >= source) {
          ASSERT_EQ(taps.front().First, 0);
          ASSERT_EQ(taps.front().Weight, 0);
          ASSERT_EQ(taps.back().First, source - 1);
          ASSERT_EQ(taps.back().Weight, 0);
          // Enlarged, samples are at least a texel apart: one output pixel at most blends
          // each seam, the rest are sharp.
          ASSERT_LE(blends, source - 1);
        }
      }
    }
  }
}

// The two passes the renderer would make (nearest to the prescaled size, then linear
// sampling of it, in real numbers) for one channel of one output pixel.
double TwoPassReference(const std::vector<uint8_t>& pixels, const uint8_t (*bgra)[4], const Placement& p,
                        int x, int y, int c) {
  auto axis = [](int i, int source, int prescale, int out, int& s0, int& s1) {
    const int texels = source * prescale;
    const double u = (i + 0.5) * texels / out - 0.5;
    const double t0 = std::floor(u);
    const int a = std::clamp(static_cast<int>(t0), 0, texels - 1);
    const int b = std::clamp(static_cast<int>(t0) + 1, 0, texels - 1);
    s0 = a / prescale, s1 = b / prescale;
    return u - t0;
  };
  int x0, x1, y0, y1;
  const double fx = axis(x, 320, p.PrescaleX, p.W, x0, x1);
  const double fy = axis(y, 200, p.PrescaleY, p.H, y0, y1);
  auto at = [&](int sx, int sy) { return double(bgra[pixels[static_cast<size_t>(sy) * 320 + sx]][c]); };
  const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
  const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// The filtered picture of a busy source at the default window, fullscreen, odd and
// shrunk sizes (and resized back and forth on one filter): each channel within one step
// of the two-pass picture (weights in 1/256 are off by 1/512 at most on each axis, and the
// result is rounded once: under 1.5 in all), opaque, and nothing written past each row.
TEST(SharpFilter, MatchesTheTwoPassPictureWithinRounding) {
  std::vector<uint8_t> pixels(320 * 200);
  uint32_t seed = 12345;
  for (uint8_t& px : pixels) seed = seed * 1103515245u + 12345u, px = static_cast<uint8_t>(seed >> 24);
  uint8_t bgra[256][4];
  for (int i = 0; i < 256; ++i) {
    bgra[i][0] = static_cast<uint8_t>(i), bgra[i][1] = static_cast<uint8_t>(255 - i);
    bgra[i][2] = static_cast<uint8_t>(i * 7), bgra[i][3] = 255;
  }
  SharpFilter filter;
  const std::pair<ScalingMode, std::pair<int, int>> sizes[] = {
      {ScalingMode::Sharp, {960, 720}},   {ScalingMode::Sharp, {1920, 1080}},
      {ScalingMode::Sharp, {1001, 777}},  {ScalingMode::Integer, {960, 720}},
      {ScalingMode::Sharp, {300, 200}},   {ScalingMode::Sharp, {160, 120}},
      {ScalingMode::Sharp, {960, 720}},
  };
  for (const auto& [mode, size] : sizes) {
    const Placement p = PlacePicture(size.first, size.second, mode);
    SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " mode " << static_cast<int>(mode));
    ASSERT_TRUE(p.Linear);
    filter.Place(p);
    ASSERT_EQ(filter.Width(), p.W);
    ASSERT_EQ(filter.Height(), p.H);
    const int pitch = 4 * p.W + 12;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * p.H, 0xA5);
    filter.Filter(pixels.data(), bgra, out.data(), pitch);
    double worst = 0;
    for (int y = 0; y < p.H; ++y) {
      const uint8_t* row = out.data() + static_cast<size_t>(y) * pitch;
      for (int x = 0; x < p.W; ++x) {
        for (int c = 0; c < 3; ++c) {
          const double want = TwoPassReference(pixels, bgra, p, x, y, c);
          worst = std::max(worst, std::abs(row[4 * x + c] - want));
        }
        ASSERT_EQ(row[4 * x + 3], 255) << x << "," << y;
      }
      for (int k = 4 * p.W; k < pitch; ++k) ASSERT_EQ(row[k], 0xA5) << "written past row " << y;
    }
    EXPECT_LT(worst, 1.5);
  }
}

// A picture of one colour stays exactly that colour at any size: the weights of each
// output pixel add up to the whole.
TEST(SharpFilter, OneColourStaysExact) {
  const std::vector<uint8_t> pixels(320 * 200, 9);
  uint8_t bgra[256][4] = {};
  bgra[9][0] = 1, bgra[9][1] = 128, bgra[9][2] = 255, bgra[9][3] = 255;
  SharpFilter filter;
  for (const auto& [w, h] : {std::pair{641, 481}, std::pair{1920, 1080}, std::pair{200, 150}}) {
    const Placement p = PlacePicture(w, h, ScalingMode::Sharp);
    filter.Place(p);
    std::vector<uint8_t> out(static_cast<size_t>(4) * p.W * p.H);
    filter.Filter(pixels.data(), bgra, out.data(), 4 * p.W);
    for (size_t i = 0; i < out.size(); i += 4) {
      ASSERT_EQ(out[i], 1) << w << "x" << h;
      ASSERT_EQ(out[i + 1], 128) << w << "x" << h;
      ASSERT_EQ(out[i + 2], 255) << w << "x" << h;
      ASSERT_EQ(out[i + 3], 255) << w << "x" << h;
    }
  }
}

// Which renderers make the filtered scaling on the CPU: SDL's software one and OpenGL
// (or OpenGL ES) drawn by Mesa on the CPU; a GPU's keeps the renderer's passes.
TEST(DrawsOnCpu, RenderersTable) {
  EXPECT_TRUE(DrawsOnCpu("software", ""));
  EXPECT_TRUE(DrawsOnCpu("opengl", "llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_TRUE(DrawsOnCpu("opengles2", "llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_TRUE(DrawsOnCpu("opengl", "softpipe"));
  EXPECT_TRUE(DrawsOnCpu("opengl", "Mesa X11 swrast"));
  EXPECT_TRUE(DrawsOnCpu("opengl", "Software Rasterizer"));
  EXPECT_FALSE(DrawsOnCpu("opengl", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
  EXPECT_FALSE(DrawsOnCpu("opengl", "NVIDIA GeForce RTX 3060/PCIe/SSE2"));
  EXPECT_FALSE(DrawsOnCpu("opengl", ""));  // the name could not be asked
  EXPECT_FALSE(DrawsOnCpu("direct3d11", "llvmpipe"));
  EXPECT_FALSE(DrawsOnCpu("metal", ""));
}

struct KeyCase {
  int Scancode, Keycode;
  bool Shift;
  std::optional<platform::Keystroke> Want;
};

TEST(PcKeyFor, KeysTable) {
  using K = platform::Keystroke;
  const KeyCase cases[] = {
      {SDL_SCANCODE_Q, SDLK_q, false, K{'q', 0x10}},
      {SDL_SCANCODE_A, SDLK_a, true, K{'A', 0x1E}},
      {SDL_SCANCODE_L, SDLK_l, false, K{'l', 0x26}},
      {SDL_SCANCODE_M, SDLK_m, false, K{'m', 0x32}},
      {SDL_SCANCODE_Z, SDLK_z, false, K{'z', 0x2C}},
      {SDL_SCANCODE_Q, SDLK_a, false, K{'a', 0x10}},  // French layout: the character, at Q's place
      {SDL_SCANCODE_1, SDLK_1, false, K{'1', 0x02}},
      {SDL_SCANCODE_9, SDLK_9, false, K{'9', 0x0A}},
      {SDL_SCANCODE_0, SDLK_0, false, K{'0', 0x0B}},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, false, K{13, 0x1C}},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, false, K{13, 0x1C}},
      {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false, K{27, 0x01}},
      {SDL_SCANCODE_SPACE, SDLK_SPACE, false, K{' ', 0x39}},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, false, K{8, 0x0E}},
      {SDL_SCANCODE_F1, SDLK_F1, false, K{0, 0x3B}},
      {SDL_SCANCODE_F10, SDLK_F10, false, K{0, 0x44}},
      // The host's own keys, and keys without a code here.
      {SDL_SCANCODE_F11, SDLK_F11, false, std::nullopt},
      {SDL_SCANCODE_F12, SDLK_F12, false, std::nullopt},
      {SDL_SCANCODE_LCTRL, SDLK_LCTRL, false, std::nullopt},
      {SDL_SCANCODE_UP, SDLK_UP, false, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "scancode " << c.Scancode);
    const auto got = PcKeyFor(c.Scancode, c.Keycode, c.Shift);
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    if (got) {
      EXPECT_EQ(got->Char, c.Want->Char);
      EXPECT_EQ(got->Scan, c.Want->Scan);
    }
  }
}

}  // namespace
}  // namespace host
