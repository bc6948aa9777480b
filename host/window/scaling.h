// Where the 320 x 200 picture goes in a window: the 4:3 (or whole-pixel) rectangle inside
// the drawable area, letterboxed in black, and the whole-number prescale for sharp scaling.
#pragma once

#include <optional>
#include <string_view>

namespace host {

enum class ScalingMode {
  Sharp,    // 4:3 exactly: whole-number prescale with nearest, then linear to the final size
  Integer,  // 4:3, a whole vertical factor (every row the same height), sharp across
  Nearest,  // 4:3 exactly, each pixel taken whole (uneven pixel sizes)
};

std::optional<ScalingMode> ParseScaling(std::string_view name);

struct Placement {
  int X = 0, Y = 0, W = 0, H = 0;  // destination in drawable pixels
  // Size of the intermediate picture as whole multiples of 320 x 200 (1 x 1: none).
  int PrescaleX = 1, PrescaleY = 1;
  bool Linear = false;  // the last step is filtered
};

// Largest texture side the prescale may ask for.
constexpr int kMaxPrescaleSide = 8192;

// The picture's place in a drawable area of width x height pixels.
Placement PlacePicture(int width, int height, ScalingMode scaling);

}  // namespace host
