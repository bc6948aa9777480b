// quaxel_icon: the desktop icon, made by the build from the title picture: the logo's first
// and last glyphs ("Q" and "3") side by side, in the picture's own colours, scaled into a
// black square.
//   quaxel_icon PICTURE.pcx SIZE OUT.png
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/outputs/png.h"
#include "platform/machine.h"
#include "video/pcx.h"

namespace {

struct Span {
  int First = 0, Last = -1;  // columns, inclusive
  int Width() const { return Last - First + 1; }
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "quaxel_icon: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: quaxel_icon PICTURE.pcx SIZE OUT.png");
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  const int size = std::atoi(argv[2]);
  if (bytes.size() < 128 + 769 || size < 16 || size > 1024) return Fail("bad picture or size");

  platform::Host quiet;
  platform::MachineOptions options;
  options.SoundPort = 0;
  platform::Machine machine(quiet, options);
  machine.dos.SetMemoryFile("ja.pcx", bytes);
  const std::unique_ptr<video::Picture> picture = video::LoadPcx(machine, "ja.pcx");
  if (!picture) return Fail(std::string(argv[1]) + ": no picture");
  const int width = picture->Width, height = picture->Height;
  auto at = [&](int x, int y) { return picture->Bytes[static_cast<size_t>(y * width + x)]; };
  const uint8_t* palette = bytes.data() + bytes.size() - 768;

  // The glyphs stand above the first row that is lit across most of the logo (the bar).
  int glyph_rows = height;
  for (int y = 0; y < height && glyph_rows == height; ++y) {
    int lit = 0;
    for (int x = 0; x < width; ++x) lit += at(x, y) != 0;
    if (lit > width / 2) glyph_rows = y;
  }
  // Runs of lit columns within those rows: one per glyph.
  std::vector<Span> glyphs;
  for (int x = 0; x < width; ++x) {
    bool lit = false;
    for (int y = 0; y < glyph_rows && !lit; ++y) lit = at(x, y) != 0;
    if (!lit) continue;
    if (glyphs.empty() || glyphs.back().Last != x - 1) glyphs.push_back(Span{x, x});
    glyphs.back().Last = x;
  }
  int top = glyph_rows, bottom = -1;
  for (int y = 0; y < glyph_rows; ++y) {
    for (int x = 0; x < width; ++x) {
      if (at(x, y) != 0) top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  if (glyphs.size() < 2 || bottom < top) return Fail(std::string(argv[1]) + ": no logo found");

  const Span first = glyphs.front(), last = glyphs.back();
  const int gap = std::max(2, first.Width() / 4);
  const int art_w = first.Width() + gap + last.Width(), art_h = bottom - top + 1;
  // Scaled to fill the square but for a margin of a sixteenth, nearest-neighbour.
  const double scale = size * 14.0 / 16.0 / std::max(art_w, art_h);
  const int x0 = static_cast<int>((size - art_w * scale) / 2);
  const int y0 = static_cast<int>((size - art_h * scale) / 2);
  // The palette is the intro's starting point, darker than the faded-in logo: the brightest
  // colour used is brought to full brightness, the others in proportion.
  int brightest = 1;
  for (int y = top; y <= bottom; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) brightest = std::max<int>(brightest, palette[3 * at(x, y) + c]);
    }
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3, 0);
  auto copy = [&](const Span& glyph, int into) {
    for (int py = 0; py < size; ++py) {
      for (int px = 0; px < size; ++px) {
        const int ax = static_cast<int>(std::floor((px - x0) / scale)) - into;
        const int ay = static_cast<int>(std::floor((py - y0) / scale));
        if (ax < 0 || ay < 0 || ax >= glyph.Width() || ay >= art_h) continue;
        const uint8_t index = at(glyph.First + ax, top + ay);
        for (int c = 0; c < 3; ++c) {
          rgb[(static_cast<size_t>(py) * size + px) * 3 + c] =
              static_cast<uint8_t>(palette[3 * index + c] * 255 / brightest);
        }
      }
    }
  };
  copy(first, 0);
  copy(last, first.Width() + gap);
  std::string error;
  if (!host::WritePngRgb(argv[3], size, size, rgb.data(), error)) return Fail(error);
  return 0;
}
