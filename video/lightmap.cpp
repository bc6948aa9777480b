// Building the light maps: one rounded square root per texel.
#include "video/lightmap.h"

#include <cmath>

namespace video {

void BuildLightMaps(LightMaps& maps, uint8_t mode) {
  for (int32_t u = 0; u < 256; ++u) {
    for (int32_t v = 0; v < 256; ++v) {
      const int32_t d2 = (u - 127) * (u - 127) + (v - 127) * (v - 127);
      // No integer's square root lies halfway between two integers.
      int32_t d = static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(d2))));
      if (d == 0) d = 1;
      int32_t b = mode != 0 ? 1500 / d : 128 - d;
      if (b > 127) b = 127;
      if (b < 10) b = 10;
      const size_t texel = static_cast<size_t>(v * 256 + u);
      maps.One[texel] = static_cast<uint8_t>(b);
      maps.Two[texel] = static_cast<uint8_t>(b + 128);
    }
  }
  ++maps.Generation;
}

}  // namespace video
