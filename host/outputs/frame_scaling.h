// The recorded picture's size and scaling: the size a user names, the refresh as 320 x 200
// RGB for ffmpeg (which enlarges it itself), and the same nearest-neighbour enlargement
// done here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace host {

constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 200;
// ffmpeg gets the refresh as it is, 320 x 200 RGB, and enlarges it itself.
constexpr size_t kSourceBytes = kSourceWidth * kSourceHeight * 3;

struct FrameSize {
  int Width = 1600;
  int Height = 1200;
};

// "WxH", both even (the encoders' colour subsampling needs it), 2x2 to 7680x4320. The
// error quotes the text and says what is wrong with it.
bool ParseFrameSize(std::string_view text, FrameSize& size, std::string& error);

// Scales a 320 x 200 picture of palette indexes to width x height 8-bit RGB, nearest
// neighbour: each target pixel takes the source pixel under its centre.
void ScaleFrame(const uint8_t* pixels, const uint8_t* palette_rgb8, int width, int height,
                uint8_t* rgb);

// The refresh's picture as 320 x 200 RGB (kSourceBytes).
void RefreshRgb(const platform::Refresh& refresh, uint8_t* rgb);

}  // namespace host
