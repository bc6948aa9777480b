// Decodes 8-bit PCX files written by real encoders (netpbm's ppmtopcx, ImageMagick's
// convert) from a known image and checks that every pixel names that image's colour.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "video/pcx.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Rgb = std::array<uint8_t, 3>;

// The fixture writes a computed image as a PPM file into a fresh temporary directory. Each test
// then runs one encoder on it through the shell and hands the result to ExpectKnownImage. The
// expected pixels are never stored: the writer and the check both compute Colour(ColourAt(x, y)),
// so the two stay in step when a formula changes. The comparison is by colour and not by index,
// because an encoder may order its palette as it likes.
constexpr int kWidth = 320, kHeight = 50;

// 200 colours, all different in red. Flat rows give runs longer than 63 pixels; the
// rest mixes short runs and single pixels, some of colour indexes of C0h and above.
Rgb Colour(int c) {
  // The casts wrap modulo 256: c = 40 gives green 280 - 256 = 24, so the colour is {40, 24, 215}.
  // Red equals c itself, which keeps the colours distinct.
  return {static_cast<uint8_t>(c), static_cast<uint8_t>(c * 7), static_cast<uint8_t>(255 - c)};
}
int ColourAt(int x, int y) {
  // A flat row of 320 pixels takes at least six run codes, five of 63 and one of 5.
  if (y % 10 == 3) return y;
  // A step of 131 modulo 200 makes neighbours differ: in row 7, x = 0 gives 119 and x = 1 gives
  // 250 % 200 = 50.
  if (y % 10 == 7) return (x * 131 + y * 17) % 200;
  return (x / 5 + y * 7) % 200;
}

std::string Tool(const std::vector<std::string>& candidates) {
  for (const std::string& name : candidates) {
    // An absolute path is tested directly; a bare name goes to the shell, which searches PATH. The
    // first candidate that can be run wins, so their order is a preference.
    if (name.front() == '/') {
      if (access(name.c_str(), X_OK) == 0) return name;
    } else if (std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0) {
      return name;
    }
  }
  return "";
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct EncodersTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quaxel-pcx-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be writable and holds the real directory
    // name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    std::ofstream ppm(dir / "in.ppm", std::ios::binary);
    // The single newline after 255 ends the header; the raw RGB bytes must follow at once. The
    // stream closes when SetUp returns, so the file is complete before an encoder opens it.
    ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb rgb = Colour(ColourAt(x, y));
        ppm.write(reinterpret_cast<const char*>(rgb.data()), 3);
      }
  }
  void TearDown() override { fs::remove_all(dir); }

  // Loads the encoder's file and maps every decoded index through the file's own palette.
  void ExpectKnownImage(const fs::path& file) {
    const Bytes bytes = ReadFile(file);
    // Room for the header and the palette block keeps the subtractions from the size below from
    // wrapping.
    ASSERT_GT(bytes.size(), 128u + 769u) << file;
    const video::PcxHeader header = video::ParsePcxHeader(bytes.data(), bytes.size());
    ASSERT_EQ(header.BitsPerPixel, 8);
    ASSERT_EQ(header.Planes, 1);
    ASSERT_EQ(header.BytesPerLine, kWidth);
    ASSERT_EQ(bytes[bytes.size() - 769], 12) << "no 256-colour palette";
    // The block is the marker byte 12 and then 256 RGB triples, so the palette is the last 768
    // bytes.
    const uint8_t* palette = bytes.data() + bytes.size() - 768;

    platform::Host host;
    platform::MachineOptions options;
    options.SoundPort = 0;
    platform::Machine machine(host, options);
    machine.dos.SetMemoryFile("ja.pcx", bytes);
    auto picture = video::LoadPcx(machine, "ja.pcx");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->PaletteMarker);
    ASSERT_EQ(picture->Width, kWidth);
    ASSERT_EQ(picture->Height, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t index = picture->Bytes[y * kWidth + x];
        const Rgb got = {palette[3 * index], palette[3 * index + 1], palette[3 * index + 2]};
        ASSERT_EQ(got, Colour(ColourAt(x, y))) << "(" << x << ", " << y << ")";
      }
  }
};

TEST_F(EncodersTest, Netpbm) {
  const std::string tool = Tool({"ppmtopcx"});
  if (tool.empty()) GTEST_SKIP() << "ppmtopcx not found: install netpbm to run this test";
  const std::string command = tool + " -8bit '" + (dir / "in.ppm").string() + "' > '" +
                              (dir / "netpbm.pcx").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ExpectKnownImage(dir / "netpbm.pcx");
}

TEST_F(EncodersTest, ImageMagick) {
  const std::string tool = Tool({"/usr/bin/convert", "convert"});
  if (tool.empty()) GTEST_SKIP() << "convert not found: install imagemagick to run this test";
  // The PCX: prefix fixes the output format, and -type palette asks for indexed colour, which the
  // single-plane check in ExpectKnownImage needs.
  const std::string command = tool + " '" + (dir / "in.ppm").string() +
                              "' -type palette 'PCX:" + (dir / "magick.pcx").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ExpectKnownImage(dir / "magick.pcx");
}

}  // namespace
