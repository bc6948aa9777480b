// Palette ramps and fades: the program's own copy of the palette (the fade targets), the
// two brightness curves, the ramp builder and the fade toward the copy.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine.h"

namespace video {

// 256 entries of red, green, blue (0..63 each); entry k is bytes 3k..3k + 2. Zero at
// start. The fades move the live DAC toward these values.
struct PaletteShadow {
  std::array<uint8_t, platform::kDacBytes> Bytes{};
};

// The two curves of ramp position i = 1..127, each already limited to 63: the base curve
// 63 sin(i / 127) and the highlight curve, 0 up to i = 93, then 63 sin((i - 93) / 32).
uint8_t BaseCurve(int i);
uint8_t HighlightCurve(int i);

// Fills entries 1..127 (lower ramp) and 129..255 (upper ramp) of the DAC and of the shadow.
// A set flag gives its channel the base curve; a clear one the highlight curve, or 0 when
// the low byte of no_highlight is non-zero. Entries 0 and 128 are left alone.
void BuildPaletteRamps(platform::Machine& machine, PaletteShadow& shadow, uint16_t red_low,
                       uint16_t green_low, uint16_t blue_low, uint16_t red_high,
                       uint16_t green_high, uint16_t blue_high, uint16_t no_highlight);

// Moves DAC entries first..last one step toward the shadow: a channel below its target
// rises by step and stops on it; a channel above its target drops to it at once.
void FadeTowardShadow(platform::Machine& machine, const PaletteShadow& shadow, uint8_t first,
                      uint8_t last, uint8_t step);

// The DAC's 6-bit values as the monitor shows them in 8 bits (v << 2 | v >> 4): 768 bytes
// each, three a colour.
void ExpandDac(const uint8_t* dac6, uint8_t* rgb8);

}  // namespace video
