// The title picture "ja.pcx": the logo drawn from the generator's own 5 x 7 font into the
// upper palette half, written as a run-length encoded 8-bit PCX with a 256-colour palette.
#pragma once

#include <cstdint>
#include <vector>

namespace assets {

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 50;

// The picture's pixels, row after row.
std::vector<uint8_t> DrawLogo();

// The PCX file of a picture of the given size (even width), with its palette block.
std::vector<uint8_t> EncodePcx(const std::vector<uint8_t>& pixels, int width, int height);

}  // namespace assets
