// The textured triangle rasteriser: affine light-map texturing, 16.16 edges, 9.7 edge
// texture values, 8.8 span stepping, clipped to the 320 x 200 frame.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "video/lightmap.h"

namespace mesh {

// One projected corner: screen column and row (any value; 0..319 and 0..199 on screen)
// and texture column and row (used modulo 256).
struct ScreenVertex {
  int16_t x = 0;
  int16_t y = 0;
  int16_t u = 0;
  int16_t v = 0;
  friend bool operator==(const ScreenVertex&, const ScreenVertex&) = default;
};

// Fills the triangle into destination (pixel (column, row) at byte row x 320 + column)
// with texels of texture. Writes only rows 0..199, columns 0..319.
void DrawTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                  platform::Area& destination, const video::LightMap& texture);

}  // namespace mesh
