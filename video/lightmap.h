// The two light-spot textures the objects are painted with, 256 x 256 palette indexes
// each, and which of them the rasteriser reads.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace video {

// Texel (u, v) is byte v x 256 + u: a 16-bit texel index has u in its low byte.
using LightMap = platform::Area;

// LightMap 1 holds indexes 10..127, LightMap 2 the same + 128. CurrentLightMap is 1 or 2.
struct LightMaps {
  LightMap One{};
  LightMap Two{};
  uint8_t CurrentLightMap = 1;
  // Counts the builds, so that a copy of the texels can tell it is out of date.
  uint32_t Generation = 0;
};

inline const LightMap& CurrentMap(const LightMaps& maps) {
  return maps.CurrentLightMap == 2 ? maps.Two : maps.One;
}

// Fills both maps: mode 0 a linear cone, any other mode a 1/distance spot, centred on
// texel (127, 127). Leaves CurrentLightMap as it is; counts a Generation.
void BuildLightMaps(LightMaps& maps, uint8_t mode);

}  // namespace video
