// Pixel primitives on 320-pixel-wide frames inside 64 KB areas: a vertical line, a
// bounds-checked pixel, a transparent rectangle copy and the column shift of the back buffer.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "video/screen.h"

namespace video {

// count pixels of colour down from (x, y), 320 bytes apart; interrupts are off meanwhile.
// A count of 0 means 65,536 stores (callers pass at least 1).
void DrawVerticalLine(platform::Machine& machine, Area& area, uint16_t x, uint16_t y,
                      uint16_t count, uint8_t colour);
// The line's stores alone (the machine's interrupt flag is the caller's).
void DrawVerticalLine(Area& area, uint16_t x, uint16_t y, uint16_t count, uint8_t colour);

// One pixel at column x - 1 of row y, only for 1 <= x <= 319 and 1 <= y <= 200, stored at
// offset + y x 320 + x - 1 of the area (offset is the offset part of the area's address).
void PlotPixel(platform::Machine& machine, int16_t x, int16_t y, uint8_t colour, Area& area,
               uint16_t offset = 0);

// Copies the rectangle x1 <= x < x2, y1 <= y < y2 of source to (dest_x, dest_y) of
// destination, both read with the one stride, skipping source bytes of colour 0. Nothing
// is clipped; offsets wrap inside the areas.
void BlitTransparent(const Area& source, Area& destination, uint16_t x1, uint16_t y1, uint16_t x2,
                     uint16_t y2, uint16_t dest_x, uint16_t dest_y, uint16_t stride);

// Column x of the back buffer: rows 0..198 - rows take the pixels of rows rows..198, one
// pixel at a time from the top. rows of -1 or -2 read the zeroed margin and so black the
// column out. rows is at most 198.
void ShiftColumn(BackBuffer& back_buffer, int16_t x, int16_t rows);

}  // namespace video
