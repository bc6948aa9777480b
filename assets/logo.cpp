// The title logo: "QUAXEL 3" in the generator's own 5 x 7 font, drawn four times over with
// a light-to-dark gradient, a bevel, an outline and a drop shadow, above a bar and a small
// line of text; and the PCX encoder that stores it.
#include "assets/logo.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace assets {
namespace {

// The intro draws picture columns 0..219 of rows 1..49, in palette entries 129..254 that it
// fades to a violet ramp whose lower entries are the brighter ones.
constexpr int kLogoWidth = 220;
constexpr int kBrightest = 129;
constexpr uint8_t kOutline = 244;
constexpr uint8_t kShadow = 232;

struct Glyph {
  char Code;
  std::array<std::string_view, 7> Rows;
};

// clang-format off
constexpr std::array<Glyph, 40> kFont = {{
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
}};
// clang-format on

const Glyph& Find(char c) {
  for (const Glyph& g : kFont) {
    if (g.Code == c) return g;
  }
  return kFont.back();
}

// A one-bit layer the size of the picture.
struct Mask {
  std::vector<bool> Bits = std::vector<bool>(kPictureWidth * kPictureHeight, false);
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < kPictureWidth && y < kPictureHeight &&
           Bits[static_cast<size_t>(y * kPictureWidth + x)];
  }
  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < kPictureWidth && y < kPictureHeight) {
      Bits[static_cast<size_t>(y * kPictureWidth + x)] = true;
    }
  }
};

// Sets the pixels of text at (x, y), each font pixel a scale x scale block; returns the width.
int Text(Mask& m, std::string_view text, int x, int y, int scale) {
  const int advance = 6 * scale;
  for (size_t k = 0; k < text.size(); ++k) {
    const Glyph& g = Find(text[k]);
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        if (g.Rows[static_cast<size_t>(row)][static_cast<size_t>(col)] != '#') continue;
        for (int dy = 0; dy < scale; ++dy) {
          for (int dx = 0; dx < scale; ++dx)
            m.Set(x + static_cast<int>(k) * advance + col * scale + dx, y + row * scale + dy);
        }
      }
    }
  }
  return static_cast<int>(text.size()) * advance - scale;
}

int TextWidth(std::string_view text, int scale) {
  return static_cast<int>(text.size()) * 6 * scale - scale;
}

// Paints the mask's dark surround: a drop shadow two pixels down and right, then a
// one-pixel outline, so the logo reads over whatever the intro draws beneath it.
void Surround(std::vector<uint8_t>& pixels, const Mask& m) {
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kLogoWidth; ++x) {
      uint8_t& p = pixels[static_cast<size_t>(y * kPictureWidth + x)];
      if (m.At(x, y)) continue;
      if (m.At(x - 2, y - 2)) p = kShadow;
      bool near = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) near = near || m.At(x + dx, y + dy);
      }
      if (near) p = kOutline;
    }
  }
}

// Fills the mask over rows top..top + height - 1 with a chrome gradient: bright to dark
// down to the middle, bright again below it and darkening to the bottom; lit on its
// upper-left edges and darkened on its lower-right ones.
void Fill(std::vector<uint8_t>& pixels, const Mask& m, int top, int height, int span) {
  const int middle = top + height / 2;
  for (int y = 0; y < kPictureHeight; ++y) {
    for (int x = 0; x < kLogoWidth; ++x) {
      if (!m.At(x, y)) continue;
      int c = y < middle ? kBrightest + 2 + (y - top) * span / height
                         : kBrightest + 6 + (y - middle) * span / height;
      if (!m.At(x, y - 1) || !m.At(x - 1, y)) c -= 8;
      if (!m.At(x, y + 1) || !m.At(x + 1, y)) c += 12;
      if (c < kBrightest) c = kBrightest;
      pixels[static_cast<size_t>(y * kPictureWidth + x)] = static_cast<uint8_t>(c);
    }
  }
}

void PutLe16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

std::vector<uint8_t> DrawLogo() {
  std::vector<uint8_t> pixels(static_cast<size_t>(kPictureWidth * kPictureHeight), 0);
  constexpr std::string_view kTitle = "QUAXEL 3";
  constexpr std::string_view kLine = "PRESS NO KEY";
  const int centre = kLogoWidth / 2;

  Mask title;
  const int title_x = centre - TextWidth(kTitle, 4) / 2;
  Text(title, kTitle, title_x, 2, 4);
  // The bar under the title.
  Mask bar;
  for (int x = title_x; x < title_x + TextWidth(kTitle, 4); ++x) {
    bar.Set(x, 33), bar.Set(x, 34);
  }
  Mask line;
  Text(line, kLine, centre - TextWidth(kLine, 1) / 2, 39, 1);

  Mask all;
  for (size_t k = 0; k < all.Bits.size(); ++k)
    all.Bits[k] = title.Bits[k] || bar.Bits[k] || line.Bits[k];
  Surround(pixels, all);
  Fill(pixels, title, 2, 28, 70);
  Fill(pixels, line, 39, 7, 16);
  // The bar glints brightest at its middle.
  for (int y = 33; y <= 34; ++y) {
    for (int x = 0; x < kLogoWidth; ++x) {
      if (bar.At(x, y)) {
        pixels[static_cast<size_t>(y * kPictureWidth + x)] =
            static_cast<uint8_t>(kBrightest + std::abs(x - centre) / 3 + (y - 33) * 6);
      }
    }
  }
  return pixels;
}

std::vector<uint8_t> EncodePcx(const std::vector<uint8_t>& pixels, int width, int height) {
  std::vector<uint8_t> out;
  out.push_back(10);  // ZSoft
  out.push_back(5);   // version with a 256-colour palette
  out.push_back(1);   // run-length encoded
  out.push_back(8);   // bits per pixel
  PutLe16(out, 0), PutLe16(out, 0), PutLe16(out, width - 1), PutLe16(out, height - 1);
  PutLe16(out, 320), PutLe16(out, 200);  // resolution
  out.insert(out.end(), 48, 0);          // 16-colour palette, unused
  out.push_back(0);                      // reserved
  out.push_back(1);                      // planes
  PutLe16(out, width);                   // bytes per line
  PutLe16(out, 1);                       // colour palette
  out.resize(128, 0);
  // Runs stop at each line's end; a lone byte below C0h stands for itself.
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = &pixels[static_cast<size_t>(y * width)];
    for (int x = 0; x < width;) {
      int run = 1;
      while (x + run < width && run < 63 && row[x + run] == row[x]) ++run;
      if (run > 1 || row[x] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
      out.push_back(row[x]);
      x += run;
    }
  }
  // The palette block: the lower half a grey ramp, the upper half the intro's violet ramp
  // (entry 255 - i is i/4, i/32, i/4 in 6-bit steps), stored in 8-bit steps.
  out.push_back(12);
  for (int k = 0; k < 256; ++k) {
    std::array<int, 3> c{};
    if (k < 128) {
      c = {k / 2, k / 2, k / 2};
    } else {
      const int i = 255 - k;
      c = {i / 4, i / 32, i / 4};
    }
    for (int v : c) out.push_back(static_cast<uint8_t>((v << 2) | (v >> 4)));
  }
  return out;
}

}  // namespace assets
