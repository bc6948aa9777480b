// Tests of `quaxel inspect FILE.pcx`: the report, and the PNG of the decoded indexes with
// the file's own palette or a grey ramp.
#include "host/tools/picture_report.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A 6 x 2 picture: a run of five 200s, single pixels, and colour 255 written as a run of one.
Bytes PcxFile(uint8_t bits, bool palette) {
  // The zeroed header leaves both minimum corners at 0, and PCX maxima are inclusive, so xmax 5
  // and ymax 1 give 6 x 2 pixels. Each field used here fits in its low byte.
  Bytes file(128, 0);
  file[0] = 10;
  file[1] = 5;
  file[2] = 1;
  file[3] = bits;
  file[8] = 5;   // xmax
  file[10] = 1;  // ymax
  file[65] = 1;
  file[66] = 6;
  // A byte with its top two bits set is a run count: 0xC5 means five of the next byte. A bare 0xFF
  // would be read that way too, so 255 needs the prefix 0xC1. The pixels add up to 5 + 5 + 1 + 1 =
  // 12, which fills both lines.
  const Bytes data = {0xC5, 200, 1, 2, 3, 4, 5, 0xC1, 0xFF, 0};
  file.insert(file.end(), data.begin(), data.end());
  if (palette) {
    file.push_back(12);
    // Entries run downwards and their three channels differ, wrapping at 256: entry 0 is 255, 0, 1
    // and entry 255 is 0, 1, 2. Neither a grey ramp nor swapped channels could pass for it.
    for (int i = 0; i < 768; ++i) file.push_back(static_cast<uint8_t>(255 - i / 3 + i % 3));
  }
  return file;
}
// The first six are the upper line (200 five times, then 1), the rest the lower.
const Bytes kIndexes = {200, 200, 200, 200, 200, 1, 2, 3, 4, 5, 255, 0};

// A colour_type of -1 is no PNG type, so a file that could not be opened differs from a grey one,
// whose type is 0.
struct Png {
  int width = 0, height = 0, colour_type = -1, bit_depth = 0;
  Bytes pixels, palette;
};

Png ReadPng(const fs::path& path) {
  Png result;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here with a nonzero value, which skips the reading and
  // goes on to the cleanup.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    // No transforms, so palette indexes are not expanded to RGB.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    result.colour_type = png_get_color_type(png, info);
    result.bit_depth = png_get_bit_depth(png, info);
    png_bytepp rows = png_get_rows(png, info);
    // The rows belong to the libpng structs and go with them, so they are copied out first. Taking
    // width bytes a row fits 8-bit indexed pixels.
    for (int y = 0; y < result.height; ++y)
      result.pixels.insert(result.pixels.end(), rows[y], rows[y] + result.width);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != 0)
      for (int i = 0; i < count; ++i)
        result.palette.insert(result.palette.end(),
                              {colours[i].red, colours[i].green, colours[i].blue});
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

struct InspectTest : ::testing::Test {
  fs::path dir;
  std::ostringstream out, err;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quaxel-inspect-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path Write(const std::string& name, const Bytes& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a caller opens the path.
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir / name;
  }
};

TEST_F(InspectTest, ReportsAndWritesTheIndexesWithTheFilesPalette) {
  const Bytes pcx = PcxFile(8, true);
  const fs::path file = Write("a.pcx", pcx);
  ASSERT_EQ(host::InspectPcx(file, dir / "a.png", out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  const std::string report = out.str();
  EXPECT_NE(report.find("size 6 x 2"), std::string::npos) << report;
  EXPECT_NE(report.find("depth 8 bits per pixel, 1 plane, 6 bytes per line"), std::string::npos)
      << report;
  EXPECT_NE(report.find("palette marker: yes"), std::string::npos) << report;
  const Png png = ReadPng(dir / "a.png");
  EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(png.bit_depth, 8);
  EXPECT_EQ(png.width, 6);
  EXPECT_EQ(png.height, 2);
  EXPECT_EQ(png.pixels, kIndexes);
  // The palette is the last 768 bytes of the PCX, expected unscaled and in the same order.
  EXPECT_EQ(png.palette, Bytes(pcx.end() - 768, pcx.end()));
}

TEST_F(InspectTest, PictureWithoutPaletteGetsAGreyRamp) {
  const fs::path file = Write("b.pcx", PcxFile(8, false));
  ASSERT_EQ(host::InspectPcx(file, dir / "b.png", out, err), 0) << err.str();
  EXPECT_NE(out.str().find("palette marker: no"), std::string::npos) << out.str();
  const Png png = ReadPng(dir / "b.png");
  EXPECT_EQ(png.pixels, kIndexes);
  // Stops the test here if the palette is short, as the loop indexes all 768 bytes.
  ASSERT_EQ(png.palette.size(), 768u);
  // Three equal bytes an entry: bytes 0 to 2 are 0, bytes 765 to 767 are 255.
  for (size_t i = 0; i < 768; ++i) ASSERT_EQ(png.palette[i], i / 3) << i;
}

TEST_F(InspectTest, NoPictureOrNoFileIsAnError) {
  const fs::path file = Write("c.pcx", PcxFile(4, true));
  // At 4 bits the report alone still succeeds; only asking for a PNG makes the same file fail with
  // 1.
  EXPECT_EQ(host::InspectPcx(file, std::nullopt, out, err), 0);
  EXPECT_NE(out.str().find("decoded: none (not 8 bits per pixel)"), std::string::npos) << out.str();
  EXPECT_EQ(host::InspectPcx(file, dir / "c.png", out, err), 1);
  EXPECT_FALSE(fs::exists(dir / "c.png"));
  // As for every file inspect cannot read.
  EXPECT_EQ(host::InspectPcx(dir / "missing.pcx", std::nullopt, out, err), 66);
  // err gathers the messages of all three calls, so one string must name both files; "missing.pcx"
  // does not itself contain "c.pcx".
  const std::string errors = err.str();
  EXPECT_NE(errors.find("c.pcx"), std::string::npos) << errors;
  EXPECT_NE(errors.find("missing.pcx"), std::string::npos) << errors;
}

}  // namespace
