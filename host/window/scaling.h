// Where the 320 x 200 picture goes in a window: the 4:3 (or whole-pixel) rectangle inside
// the drawable area, letterboxed in black, and the whole-number prescale for sharp scaling.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// Whether a renderer draws on the CPU: SDL's own software renderer, or an OpenGL one whose
// GL_RENDERER names Mesa's llvmpipe, softpipe or swrast (as on virtual machines, remote
// desktops and many CI machines). Every pass of the picture then costs CPU time in
// proportion to its pixels, so the filtered scaling is made by SharpFilter instead.
bool DrawsOnCpu(std::string_view sdl_renderer, std::string_view gl_renderer);

// One output pixel along one axis of the filtered scaling: source pixel First weighted
// 256 - Weight and First + 1 weighted Weight (out of 256); Weight 0 reads First alone.
struct Tap {
  int First = 0;
  int Weight = 0;
};

// The taps of `out` pixels made from `source` pixels enlarged `prescale` times with
// nearest and then sampled linearly (pixel centres, edges clamped), as a renderer's
// linear filter samples the prescaled texture, with the weight rounded to 1/256.
std::vector<Tap> SharpTaps(int source, int prescale, int out);

// The whole filtered scaling (the whole-number prescale and the linear step) done on the
// CPU into a picture of exactly the placement's size, drawn 1:1: on a renderer that draws
// on the CPU this costs less than its two passes. Separable: each source row is blended
// across once (kept at 1/256 precision), and each output row is one of those rows or a
// blend of two, rounded once, so the result is the two-pass picture within rounding.
class SharpFilter {
 public:
  static constexpr int kSourceW = 320, kSourceH = 200;

  // The taps for a placement (kept while it stays the same).
  void Place(const Placement& p);
  int Width() const { return static_cast<int>(across_.size()); }
  int Height() const { return static_cast<int>(down_.size()); }

  // pixels: kSourceW x kSourceH palette indices; colours: the palette as the 4 bytes of
  // each colour's texel (each byte filtered alone, so any order of channels); out:
  // Width() x Height() texels, rows `pitch` bytes apart.
  void Filter(const uint8_t* pixels, const uint8_t (*colours)[4], uint8_t* out, int pitch);

 private:
  // Source row `y` blended across, 256 x each channel, into one of the two row slots.
  const uint16_t* Wide(int y, const uint8_t* pixels);

  Placement placed_;
  std::vector<Tap> across_, down_;
  std::vector<uint16_t> wide_[2];  // two source rows blended across
  int wide_row_[2] = {-1, -1};
  uint64_t wide_palette_[256] = {};  // the palette's four channels as 16-bit lanes
};

}  // namespace host
