// The recorded picture's size and scaling.
#include "host/outputs/frame_scaling.h"

#include <cstring>
#include <vector>

#include "host/outputs/frame_png.h"
#include "host/outputs/png.h"
#include "video/palette.h"

namespace host {

namespace {

// Reads the size of a recorded picture and turns palette indexes into packed 8-bit RGB, three
// bytes a pixel. ScaleFrame enlarges or reduces while it looks up colours, from a palette already
// expanded; RefreshRgb keeps 320 x 200 and expands the refresh's DAC itself. The caller provides
// output buffers large enough for the whole picture.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

}  // namespace

bool ParseFrameSize(std::string_view text, FrameSize& size, std::string& error) {
  int w = 0, h = 0;
  if (!ReadWidthByHeight(text, w, h)) {
    error = Quoted(text) + " is not WIDTHxHEIGHT (e.g. 1600x1200)";
    return false;
  }
  if (w < 2 || h < 2 || w > 7680 || h > 4320 || w % 2 != 0 || h % 2 != 0) {
    error = Quoted(text) + ": width and height must be even, from 2x2 to 7680x4320";
    return false;
  }
  size.Width = w;
  size.Height = h;
  return true;
}

void ScaleFrame(const uint8_t* pixels, const uint8_t* palette_rgb8, int width, int height,
                uint8_t* rgb) {
  std::vector<int> column(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) column[x] = (2 * x + 1) * kSourceWidth / (2 * width);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  int last = -1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rgb + static_cast<size_t>(y) * row_bytes;
    const int sy = (2 * y + 1) * kSourceHeight / (2 * height);
    // Source rows never go backwards as y grows, so equal ones are adjacent and the finished row
    // above can be copied: at height 1200, rows 0 to 5 all come from source row 0. Starting last
    // at -1 makes the first row take the full path, as it has no row above.
    if (sy == last) {
      std::memcpy(row, row - row_bytes, row_bytes);
      continue;
    }
    const uint8_t* source = pixels + static_cast<size_t>(sy) * kSourceWidth;
    for (int x = 0; x < width; ++x)
      std::memcpy(row + 3 * x, palette_rgb8 + 3 * source[column[x]], 3);
    last = sy;
  }
}

void RefreshRgb(const platform::Refresh& refresh, uint8_t* rgb) {
  uint8_t palette[768];
  video::ExpandDac(refresh.Dac, palette);
  for (size_t i = 0; i < platform::kFrameBytes; ++i) std::memcpy(rgb + 3 * i, palette + 3 * refresh.Pixels[i], 3);
}

}  // namespace host
