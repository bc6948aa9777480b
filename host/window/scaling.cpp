// The picture's rectangle and prescale for each scaling mode.
#include "host/window/scaling.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr int kWidth = 320, kHeight = 200;

// The largest 4:3 rectangle that fits, centred.
Placement FourByThree(int width, int height) {
  Placement p;
  if (static_cast<long long>(width) * 3 <= static_cast<long long>(height) * 4) {
    p.W = width;
    p.H = std::min(height, static_cast<int>((static_cast<long long>(width) * 3 + 2) / 4));
  } else {
    p.H = height;
    p.W = std::min(width, static_cast<int>((static_cast<long long>(height) * 4 + 1) / 3));
  }
  p.X = (width - p.W) / 2;
  p.Y = (height - p.H) / 2;
  return p;
}

int CeilDiv(int a, int b) {
  return (a + b - 1) / b;
}

}  // namespace

std::optional<ScalingMode> ParseScaling(std::string_view name) {
  if (name == "sharp") return ScalingMode::Sharp;
  if (name == "integer") return ScalingMode::Integer;
  if (name == "nearest") return ScalingMode::Nearest;
  return std::nullopt;
}

Placement PlacePicture(int width, int height, ScalingMode scaling) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  Placement p;
  int v = 0;
  if (scaling == ScalingMode::Integer) {
    // The largest whole vertical factor whose 4:3 width fits; the width is then the 4:3
    // one (5/6 of the factor across), so every row is v rows tall and the picture 4:3.
    v = std::min(height / kHeight, kMaxPrescaleSide / kHeight);
    while (v > 0 && (800 * v + 1) / 3 > width) --v;
    if (v == 0) scaling = ScalingMode::Sharp;  // smaller than the picture itself
  }
  if (v > 0) {
    p.H = kHeight * v;
    p.W = (800 * v + 1) / 3;
    p.X = (width - p.W) / 2;
    p.Y = (height - p.H) / 2;
  } else {
    p = FourByThree(width, height);
  }
  if (scaling == ScalingMode::Nearest) return p;
  const int sx = std::clamp(CeilDiv(p.W, kWidth), 1, kMaxPrescaleSide / kWidth);
  const int sy = std::clamp(CeilDiv(p.H, kHeight), 1, kMaxPrescaleSide / kHeight);
  if (p.W == kWidth * sx && p.H == kHeight * sy) return p;  // whole multiples: no filtering needed
  p.PrescaleX = sx;
  p.PrescaleY = sy;
  p.Linear = true;
  return p;
}

bool DrawsOnCpu(std::string_view sdl_renderer, std::string_view gl_renderer) {
  if (sdl_renderer == "software") return true;
  if (sdl_renderer.substr(0, 6) != "opengl") return false;
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (gl_renderer.find(soft) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<Tap> SharpTaps(int source, int prescale, int out) {
  std::vector<Tap> taps(static_cast<size_t>(std::max(out, 0)));
  const long long texels = static_cast<long long>(source) * prescale;
  const long long den = 2LL * out;
  for (int i = 0; i < out; ++i) {
    // The sample's place in prescaled texels, less half a texel: ((2i + 1) texels - out) / 2 out.
    const long long num = (2LL * i + 1) * texels - out;
    const long long t0 = num >= 0 ? num / den : -((-num + den - 1) / den);
    const long long frac = num - t0 * den;  // 0 <= frac < den
    const long long a = std::clamp(t0, 0LL, texels - 1), b = std::clamp(t0 + 1, 0LL, texels - 1);
    const int sa = static_cast<int>(a / prescale), sb = static_cast<int>(b / prescale);
    const int weight = static_cast<int>((frac * 512 + den) / (2 * den));  // frac / den in 1/256, rounded
    Tap& tap = taps[static_cast<size_t>(i)];
    if (sa == sb || weight == 0) {
      tap = {sa, 0};
    } else if (weight == 256) {
      tap = {sb, 0};
    } else {
      tap = {sa, weight};
    }
  }
  return taps;
}

void SharpFilter::Place(const Placement& p) {
  if (p.W == placed_.W && p.H == placed_.H && p.PrescaleX == placed_.PrescaleX &&
      p.PrescaleY == placed_.PrescaleY && !across_.empty()) {
    return;
  }
  placed_ = p;
  across_ = SharpTaps(kSourceW, p.PrescaleX, p.W);
  down_ = SharpTaps(kSourceH, p.PrescaleY, p.H);
  for (int k = 0; k < 2; ++k) {
    wide_[k].assign(4 * across_.size(), 0);
    wide_row_[k] = -1;
  }
}

const uint16_t* SharpFilter::Wide(int y, const uint8_t* pixels) {
  // Rows are asked for in order, so the slot of y's parity is the one it replaces.
  const int slot = y & 1;
  uint16_t* w = wide_[slot].data();
  if (wide_row_[slot] == y) return w;
  wide_row_[slot] = y;
  const uint8_t* row = pixels + static_cast<size_t>(y) * kSourceW;
  // Four 16-bit channels in one 64-bit word: each is at most 255 x 256, so the products
  // and their sum never carry into the next channel.
  for (const Tap& t : across_) {
    const uint64_t a = wide_palette_[row[t.First]];
    const uint64_t b = wide_palette_[row[t.First + (t.Weight != 0)]];
    const uint64_t mixed = a * static_cast<uint64_t>(256 - t.Weight) + b * static_cast<uint64_t>(t.Weight);
    std::memcpy(w, &mixed, sizeof mixed);
    w += 4;
  }
  return wide_[slot].data();
}

void SharpFilter::Filter(const uint8_t* pixels, const uint8_t (*colours)[4], uint8_t* out, int pitch) {
  wide_row_[0] = wide_row_[1] = -1;  // a new picture
  for (int i = 0; i < 256; ++i) {
    // The channels in the order they lie in memory, whatever the byte order of the words.
    const uint16_t lanes[4] = {colours[i][0], colours[i][1], colours[i][2], colours[i][3]};
    std::memcpy(&wide_palette_[i], lanes, sizeof lanes);
  }
  const size_t n = 4 * across_.size();
  const uint8_t* copy_of = nullptr;  // the last output row that was one source row alone
  int copy_row = -1;
  for (const Tap& t : down_) {
    if (t.Weight == 0) {
      if (t.First == copy_row) {
        std::memcpy(out, copy_of, n);
      } else {
        const uint16_t* a = Wide(t.First, pixels);
        for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>((a[k] + 128) >> 8);
        copy_of = out, copy_row = t.First;
      }
    } else {
      const uint16_t* a = Wide(t.First, pixels);
      const uint16_t* b = Wide(t.First + 1, pixels);
      const uint32_t wa = 256 - static_cast<uint32_t>(t.Weight), wb = static_cast<uint32_t>(t.Weight);
      for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>((a[k] * wa + b[k] * wb + 32768) >> 16);
    }
    out += pitch;
  }
}

}  // namespace host
