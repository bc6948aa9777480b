// The picture's rectangle and prescale for each scaling mode.
#include "host/window/scaling.h"

#include <algorithm>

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

}  // namespace host
