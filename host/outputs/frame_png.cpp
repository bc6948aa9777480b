// Frames as indexed PNGs at any size.
#include "host/outputs/frame_png.h"

#include <numeric>
#include <vector>

#include "host/outputs/png.h"
#include "platform/types.h"
#include "video/palette.h"

namespace host {

namespace {
// Turns a size given as text into checked dimensions, and a 320 x 200 frame of palette indexes
// into a PNG of such a size. Both PNG functions take the same path: expand the DAC into a palette,
// work out the pixel shape, rescale the indexes unless the size is already the source's, then
// encode; they differ in whether the result goes to a byte vector or a path. Nothing is kept
// between calls.
constexpr int kSourceWidth = 320, kSourceHeight = 200;
}  // namespace

// Splits at the first x, so a second one fails as a non-digit of the height: 1x2x3 is refused. A
// failure may come after width has been written, so the values count only on true.
bool ReadWidthByHeight(std::string_view text, int& width, int& height) {
  const size_t x = text.find_first_of("xX");
  auto number = [](std::string_view digits, int& value) {
    // Five digits keep the value at 99999 or below, well inside int; the empty test refuses texts
    // such as x480.
    if (digits.empty() || digits.size() > 5) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  return x != std::string_view::npos && number(text.substr(0, x), width) &&
         number(text.substr(x + 1), height);
}

bool ParsePictureSize(std::string_view text, PictureSize& size, std::string& error) {
  int w = 0, h = 0;
  if (!ReadWidthByHeight(text, w, h)) {
    error = "'" + std::string(text) + "' is not WIDTHxHEIGHT (e.g. 640x480)";
    return false;
  }
  if (w < 1 || h < 1 || w > 7680 || h > 4320) {
    error = "'" + std::string(text) + "': width and height from 1x1 to 7680x4320";
    return false;
  }
  // Assigned only after both checks, so a refused text leaves the caller's size as it was.
  size = PictureSize{w, h};
  return true;
}

std::string ExpandSizePreset(std::string_view text) {
  if (text == "4k" || text == "4K") return "2880x2160";
  if (text == "1080p" || text == "1080P") return "1440x1080";
  return std::string(text);
}

void ScaleIndexes(const uint8_t* pixels, int width, int height, uint8_t* out) {
  std::vector<int> column(static_cast<size_t>(width));
  // Doubling the centre x + 1/2 keeps the arithmetic in whole numbers: at width 640, x = 1 gives
  // 960 / 1280 = 0 and x = 2 gives 1600 / 1280 = 1. The result stays below 320 for every x, so no
  // clamp is needed.
  for (int x = 0; x < width; ++x) column[static_cast<size_t>(x)] = (2 * x + 1) * kSourceWidth / (2 * width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* source = pixels + static_cast<size_t>((2 * y + 1) * kSourceHeight / (2 * height)) * kSourceWidth;
    uint8_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) row[x] = source[column[static_cast<size_t>(x)]];
  }
}

void PixelAspect(int width, int height, int& aspect_x, int& aspect_y) {
  // A pixel is (4 / width) wide and (3 / height) high: width : height = 4 height : 3 width.
  const long long ax = 4LL * height, ay = 3LL * width;
  // For 1920 x 1080 this is gcd(4320, 5760) = 1440, giving 3 : 4. Width and height must not both
  // be zero, or the divisions below would be by zero.
  const long long g = std::gcd(ax, ay);
  aspect_x = static_cast<int>(ax / g);
  aspect_y = static_cast<int>(ay / g);
}

bool EncodeFramePng(PictureSize size, const uint8_t* pixels, const uint8_t* dac,
                    std::vector<uint8_t>& png) {
  uint8_t palette[platform::kDacBytes];
  video::ExpandDac(dac, palette);
  int ax = 0, ay = 0;
  PixelAspect(size.Width, size.Height, ax, ay);
  // At the source size the caller's pixels go to the encoder directly, without a scaled copy.
  if (size.Width == kSourceWidth && size.Height == kSourceHeight) {
    return EncodePngIndexed(size.Width, size.Height, pixels, palette, png, ax, ay);
  }
  std::vector<uint8_t> scaled(static_cast<size_t>(size.Width) * static_cast<size_t>(size.Height));
  ScaleIndexes(pixels, size.Width, size.Height, scaled.data());
  return EncodePngIndexed(size.Width, size.Height, scaled.data(), palette, png, ax, ay);
}

bool WriteFramePng(const std::filesystem::path& path, PictureSize size, const uint8_t* pixels,
                   const uint8_t* dac, std::string& error) {
  uint8_t palette[platform::kDacBytes];
  video::ExpandDac(dac, palette);
  int ax = 0, ay = 0;
  PixelAspect(size.Width, size.Height, ax, ay);
  if (size.Width == kSourceWidth && size.Height == kSourceHeight) {
    return WritePngIndexed(path, size.Width, size.Height, pixels, palette, error, ax, ay);
  }
  std::vector<uint8_t> scaled(static_cast<size_t>(size.Width) * static_cast<size_t>(size.Height));
  ScaleIndexes(pixels, size.Width, size.Height, scaled.data());
  return WritePngIndexed(path, size.Width, size.Height, scaled.data(), palette, error, ax, ay);
}

}  // namespace host
