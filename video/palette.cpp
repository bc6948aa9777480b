// Palette ramps and fades: the two curves, the ramp builder and the fade toward the
// shadow palette.
#include "video/palette.h"

#include <cmath>

#include "video/screen.h"

namespace video {
namespace {

// Nearest integer, exact halves to the even one, whatever the floating-point rounding
// mode happens to be.
double RoundHalfEven(double value) {
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5) return below + 1.0;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

// 63 x sin(radians), rounded; a result whose low byte exceeds 63 becomes 63.
uint8_t CurveValue(double radians) {
  const auto rounded = static_cast<int32_t>(RoundHalfEven(63.0 * std::sin(radians)));
  const auto low_byte = static_cast<uint8_t>(rounded);
  return low_byte > 63 ? uint8_t{63} : low_byte;
}

}  // namespace

uint8_t BaseCurve(int i) {
  return CurveValue(static_cast<double>(i) / 127.0);
}

uint8_t HighlightCurve(int i) {
  if (i <= 93) return 0;
  return CurveValue(static_cast<double>(i - 93) / 32.0);
}

void BuildPaletteRamps(platform::Machine& machine, PaletteShadow& shadow, uint16_t red_low,
                       uint16_t green_low, uint16_t blue_low, uint16_t red_high,
                       uint16_t green_high, uint16_t blue_high, uint16_t no_highlight) {
  const uint16_t flags[6] = {red_low, green_low, blue_low, red_high, green_high, blue_high};
  // Only the low byte of this flag counts.
  const bool highlight_off = static_cast<uint8_t>(no_highlight) != 0;
  for (int i = 1; i <= 127; ++i) {
    const uint8_t highlight = HighlightCurve(i);
    const uint8_t base = BaseCurve(i);
    uint8_t value[6];
    for (int c = 0; c < 6; ++c) {
      value[c] = base;
      if (flags[c] == 0) value[c] = highlight_off ? uint8_t{0} : highlight;
    }
    const auto low = static_cast<uint8_t>(i);
    const auto high = static_cast<uint8_t>(i + 128);
    SetDacColour(machine, low, value[0], value[1], value[2]);
    for (int c = 0; c < 3; ++c) shadow.Bytes[3 * low + c] = value[c];
    SetDacColour(machine, high, value[3], value[4], value[5]);
    for (int c = 0; c < 3; ++c) shadow.Bytes[3 * high + c] = value[3 + c];
  }
}

void FadeTowardShadow(platform::Machine& machine, const PaletteShadow& shadow, uint8_t first,
                      uint8_t last, uint8_t step) {
  for (int k = first; k <= last; ++k) {
    const auto index = static_cast<uint8_t>(k);
    uint8_t rgb[3];
    GetDacColour(machine, index, rgb[0], rgb[1], rgb[2]);
    for (int c = 0; c < 3; ++c) {
      const uint8_t target = shadow.Bytes[3 * k + c];
      // Up by step (byte arithmetic), then never past the target. A channel above its
      // target drops to it in one call: the fade only fades up.
      if (target > rgb[c]) rgb[c] = static_cast<uint8_t>(rgb[c] + step);
      if (rgb[c] >= target) rgb[c] = target;
    }
    SetDacColour(machine, index, rgb[0], rgb[1], rgb[2]);
  }
}

void ExpandDac(const uint8_t* dac6, uint8_t* rgb8) {
  for (size_t i = 0; i < 768; ++i) {
    const uint8_t v = static_cast<uint8_t>(dac6[i] & 0x3F);
    rgb8[i] = static_cast<uint8_t>((v << 2) | (v >> 4));
  }
}

}  // namespace video
