// Pixel primitives: vertical line, bounds-checked pixel, transparent rectangle copy and the
// column shift. All offsets are 16-bit and wrap inside their 64 KB area.
#include "video/pixels.h"

namespace video {
namespace {
constexpr uint16_t kStride = 320;
}

void DrawVerticalLine(platform::Machine& machine, Area& area, uint16_t x, uint16_t y,
                      uint16_t count, uint8_t colour) {
  machine.Cli();
  DrawVerticalLine(area, x, y, count, colour);
  machine.Sti();
}

void DrawVerticalLine(Area& area, uint16_t x, uint16_t y, uint16_t count, uint8_t colour) {
  auto offset = static_cast<uint16_t>(uint32_t{y} * kStride + x);
  uint16_t left = count;
  do {  // a count of 0 runs 65,536 times, as a counted loop of the CPU does
    area[offset] = colour;
    offset = static_cast<uint16_t>(offset + kStride);
    left = static_cast<uint16_t>(left - 1);
  } while (left != 0);
}

void PlotPixel(platform::Machine& machine, int16_t x, int16_t y, uint8_t colour, Area& area,
               uint16_t offset) {
  // Column 319 and row 0 are never drawn; row 200 lies just past the visible frame.
  if (x < 1 || x > 319 || y < 1 || y > 200) return;
  machine.Cli();
  area[static_cast<uint16_t>(offset + y * kStride + x - 1)] = colour;
  machine.Sti();
}

void BlitTransparent(const Area& source, Area& destination, uint16_t x1, uint16_t y1, uint16_t x2,
                     uint16_t y2, uint16_t dest_x, uint16_t dest_y, uint16_t stride) {
  // Counts of 0 would mean 65,536, as counted loops of the CPU do; callers pass at least 1.
  const auto width = static_cast<uint16_t>(x2 - x1);
  const auto height = static_cast<uint16_t>(y2 - y1);
  auto from = static_cast<uint16_t>(uint32_t{stride} * y1 + x1);
  auto to = static_cast<uint16_t>(uint32_t{stride} * dest_y + dest_x);
  const auto skip = static_cast<uint16_t>(stride - width);
  uint16_t rows = height;
  do {
    uint16_t pixels = width;
    do {
      const uint8_t value = source[from];
      if (value != 0) destination[to] = value;
      from = static_cast<uint16_t>(from + 1);
      to = static_cast<uint16_t>(to + 1);
      pixels = static_cast<uint16_t>(pixels - 1);
    } while (pixels != 0);
    from = static_cast<uint16_t>(from + skip);
    to = static_cast<uint16_t>(to + skip);
    rows = static_cast<uint16_t>(rows - 1);
  } while (rows != 0);
}

void ShiftColumn(BackBuffer& back_buffer, int16_t x, int16_t rows) {
  Area& area = back_buffer.Bytes;
  auto to = static_cast<uint16_t>(x);
  auto from = static_cast<uint16_t>(x + rows * kStride);
  auto left = static_cast<uint16_t>(199 - rows);
  // Pixel by pixel from the top: with rows below 0 the source starts in the zeroed margin
  // above the destination and each 0 is read again one row further down, so the whole
  // column goes black (for -2 also the margin byte just below the frame).
  do {
    area[to] = area[from];
    to = static_cast<uint16_t>(to + kStride);
    from = static_cast<uint16_t>(from + kStride);
    left = static_cast<uint16_t>(left - 1);
  } while (left != 0);
}

}  // namespace video
