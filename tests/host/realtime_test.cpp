// The window's arithmetic: where the picture goes for each window size and scaling mode,
// which PC key a key pressed in the window becomes.
#include "host/window/realtime.h"

#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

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
