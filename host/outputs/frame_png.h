// A display refresh as a PNG of palette indexes at any size: the raw 320 x 200 picture, or
// the picture enlarged (or reduced) nearest-neighbour, tagged with the shape of its pixels
// so that viewers that read the tag show it at the monitor's 4:3.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct PictureSize {
  int Width = 320;
  int Height = 200;
};

// "WxH" (or "WXH") read as two whole numbers of one to five digits; false when the text is
// not of that form. The parsers of each size below add their own bounds and words.
bool ReadWidthByHeight(std::string_view text, int& width, int& height);

// "WxH", 1x1 to 7680x4320. The error quotes the text and says what is wrong with it.
bool ParsePictureSize(std::string_view text, PictureSize& size, std::string& error);

// The sizes people record for by name: "4k" (any case) 2880x2160, the 4:3 picture that fills
// a 4K video's height, and "1080p" 1440x1080; any other text as it is.
std::string ExpandSizePreset(std::string_view text);

// Scales a 320 x 200 picture of palette indexes to width x height indexes, nearest
// neighbour: each target pixel takes the source pixel under its centre (the recorder's rule).
void ScaleIndexes(const uint8_t* pixels, int width, int height, uint8_t* out);

// The width : height of one pixel that shows a width x height picture at 4:3, in lowest
// terms (5 : 6 for 320 x 200, 1 : 1 for 640 x 480).
void PixelAspect(int width, int height, int& aspect_x, int& aspect_y);

// The picture (kFrameBytes indexes) with its DAC (6-bit values) as an indexed PNG of size.
bool WriteFramePng(const std::filesystem::path& path, PictureSize size, const uint8_t* pixels,
                   const uint8_t* dac, std::string& error);
// The same PNG's bytes, made in memory (on any thread); false when libpng fails.
bool EncodeFramePng(PictureSize size, const uint8_t* pixels, const uint8_t* dac,
                    std::vector<uint8_t>& png);

}  // namespace host
