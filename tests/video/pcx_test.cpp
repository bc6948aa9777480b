// Tests of the PCX loader: run-length codes, runs across line ends, header checks and
// size limit, the palette marker, pictures inside larger files, short and missing files.
#include "video/pcx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "tests/support/console_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

platform::MachineOptions NoCard() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

// A PCX file: header for the window (xmin, ymin)..(xmax, ymax), the encoded data, and the
// 256-colour palette block when asked for.
Bytes PcxFile(uint8_t bits, uint16_t xmin, uint16_t ymin, uint16_t xmax, uint16_t ymax,
              const Bytes& data, bool palette = true) {
  Bytes file(128, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    file[at] = static_cast<uint8_t>(v);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  file[0] = 10;
  file[1] = 5;
  file[2] = 1;
  file[3] = bits;
  put16(4, xmin);
  put16(6, ymin);
  put16(8, xmax);
  put16(10, ymax);
  file[65] = 1;
  put16(66, static_cast<uint16_t>(xmax - xmin + 1));
  file.insert(file.end(), data.begin(), data.end());
  if (palette) {
    file.push_back(12);
    for (int i = 0; i < 768; ++i) file.push_back(static_cast<uint8_t>(i / 3));
  }
  return file;
}

// Encodes pixels line by line: runs of up to 63, single bytes below C0h as themselves.
Bytes Encode(const Bytes& pixels, size_t width) {
  Bytes data;
  for (size_t line = 0; line < pixels.size(); line += width) {
    for (size_t x = 0; x < width;) {
      const uint8_t v = pixels[line + x];
      size_t run = 1;
      while (x + run < width && run < 63 && pixels[line + x + run] == v) ++run;
      if (run > 1 || v >= 0xC0) data.push_back(static_cast<uint8_t>(0xC0 | run));
      data.push_back(v);
      x += run;
    }
  }
  return data;
}

Bytes Pattern(size_t width, size_t height) {
  Bytes pixels(width * height);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i / width) * 3 + (i % width) / 4);
  return pixels;
}

struct PcxTest : ::testing::Test {
  platform::Host host;
  platform::Machine machine{host, NoCard()};

  std::unique_ptr<video::Picture> Load(const Bytes& file) {
    machine.dos.SetMemoryFile("ja.pcx", file);
    return video::LoadPcx(machine, "ja.pcx");
  }
  static Bytes Pixels(const video::Picture& picture) {
    return Bytes(picture.Bytes.begin(),
                 picture.Bytes.begin() + size_t{picture.Width} * picture.Height);
  }
};

TEST_F(PcxTest, RunAndSingleByteCodes) {
  struct Case {
    const char* what;
    Bytes data;
    Bytes pixels;
  };
  const Case cases[] = {
      {"C5h 0Ah: five of colour 10", {0xC5, 0x0A, 1}, {10, 10, 10, 10, 10, 1}},
      {"C0h: a run of none", {0xC0, 0x55, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7}},
      {"BFh: one pixel of colour 191",
       {0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0x00},
       {191, 191, 191, 191, 191, 0}},
      {"C1h C8h: one pixel of colour 200",
       {0xC1, 0xC8, 0xC1, 0xFF, 0xC4, 0xC0},
       {200, 255, 192, 192, 192, 192}},
  };
  for (const Case& c : cases) {
    auto picture = Load(PcxFile(8, 0, 0, 5, 0, c.data));
    ASSERT_TRUE(picture) << c.what;
    EXPECT_EQ(Pixels(*picture), c.pixels) << c.what;
  }
}

TEST_F(PcxTest, RunsContinueAcrossLineEnds) {
  // Width 8: a run of ten starting three pixels before the end of row 0.
  auto picture = Load(PcxFile(8, 0, 0, 7, 1, {1, 2, 3, 4, 5, 0xCA, 9, 6}));
  ASSERT_TRUE(picture);
  EXPECT_EQ(Pixels(*picture), (Bytes{1, 2, 3, 4, 5, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 6}));
  // Width 4: a run of nine fills two whole rows and the first pixel of the third.
  picture = Load(PcxFile(8, 0, 0, 3, 2, {0xC9, 5, 1, 2, 3}));
  ASSERT_TRUE(picture);
  EXPECT_EQ(Pixels(*picture), (Bytes{5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3}));
}

TEST_F(PcxTest, PictureOf320x50) {
  const Bytes pixels = Pattern(320, 50);
  auto picture = Load(PcxFile(8, 0, 0, 319, 49, Encode(pixels, 320)));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width, 320);
  EXPECT_EQ(picture->Height, 50);
  EXPECT_TRUE(picture->PaletteMarker);
  EXPECT_EQ(Pixels(*picture), pixels);
  EXPECT_EQ(picture->Bytes[320], pixels[320]);  // first pixel of the second row
  for (size_t i = 16000; i < picture->Bytes.size(); ++i) ASSERT_EQ(picture->Bytes[i], 0) << i;
}

TEST_F(PcxTest, HeaderChecksAndSizeLimit) {
  struct Case {
    const char* what;
    uint8_t bits;
    uint16_t xmin, ymin, xmax, ymax;
    bool accepted;
  };
  const Case cases[] = {
      {"4 bits per pixel", 4, 0, 0, 319, 49, false},
      {"300 x 300", 8, 0, 0, 299, 299, false},
      {"256 x 254 (65,024 bytes)", 8, 0, 0, 255, 253, false},
      {"260 x 250 (65,000 bytes)", 8, 0, 0, 259, 249, true},
      {"260 x 250 window away from the origin", 8, 100, 1000, 359, 1249, true},
      {"width 0", 8, 5, 0, 4, 9, false},
      {"height 0", 8, 0, 7, 9, 6, false},
  };
  for (const Case& c : cases) {
    const size_t width = static_cast<uint16_t>(c.xmax - c.xmin + 1);
    const size_t height = static_cast<uint16_t>(c.ymax - c.ymin + 1);
    const Bytes pixels = c.accepted ? Pattern(width, height) : Bytes{};
    auto picture = Load(PcxFile(c.bits, c.xmin, c.ymin, c.xmax, c.ymax, Encode(pixels, width)));
    ASSERT_EQ(picture != nullptr, c.accepted) << c.what;
    if (!picture) continue;
    EXPECT_EQ(picture->Width, width) << c.what;
    EXPECT_EQ(picture->Height, height) << c.what;
    EXPECT_EQ(Pixels(*picture), pixels) << c.what;
  }
}

TEST_F(PcxTest, PictureWiderThan580TakesARunOvershootOf62) {
  // Width 640: a run of 63 starting at the last pixel of row 0 carries 62 into row 1.
  Bytes data;
  for (int x = 0; x < 639; ++x) data.push_back(static_cast<uint8_t>(x % 100));
  data.push_back(0xFF);
  data.push_back(0x21);
  for (int x = 62; x < 640; ++x) data.push_back(1);
  auto picture = Load(PcxFile(8, 0, 0, 639, 1, data));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Bytes[638], 38);
  EXPECT_EQ(picture->Bytes[639], 0x21);
  for (int x = 0; x < 62; ++x) EXPECT_EQ(picture->Bytes[640 + x], 0x21) << x;
  for (int x = 62; x < 640; ++x) EXPECT_EQ(picture->Bytes[640 + x], 1) << x;
}

TEST_F(PcxTest, PictureWithoutPaletteMarkerIsReadFromByte128) {
  const Bytes pixels = Pattern(320, 50);
  auto picture = Load(PcxFile(8, 0, 0, 319, 49, Encode(pixels, 320), false));
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->PaletteMarker);
  EXPECT_EQ(Pixels(*picture), pixels);
  // Smaller than the palette block, so the marker would lie before the file.
  picture = Load(PcxFile(8, 0, 0, 3, 0, {7, 8, 9, 10}, false));
  ASSERT_TRUE(picture);
  EXPECT_EQ(Pixels(*picture), (Bytes{7, 8, 9, 10}));
}

TEST_F(PcxTest, ShortFilesDecodeTheMissingBytesAs0) {
  // 5,000 bytes of data for a 32,000-pixel picture: the second block read comes back
  // short, and what it does not deliver must not be left over from the first block.
  auto picture = Load(PcxFile(8, 0, 0, 319, 99, Bytes(5000, 7), false));
  ASSERT_TRUE(picture);
  for (size_t i = 0; i < 32000; ++i) ASSERT_EQ(picture->Bytes[i], i < 5000 ? 7 : 0) << i;
  // A run whose value byte is missing.
  picture = Load(PcxFile(8, 0, 0, 3, 0, {4, 0xC3}, false));
  ASSERT_TRUE(picture);
  EXPECT_EQ(Pixels(*picture), (Bytes{4, 0, 0, 0}));
  // Shorter than the header: the missing fields are 0, so a window of one pixel.
  picture = Load(Bytes{10, 5, 1, 8, 0, 0});
  ASSERT_TRUE(picture);
  EXPECT_EQ(Pixels(*picture), (Bytes{0}));
  EXPECT_FALSE(Load(Bytes{}));
}

TEST_F(PcxTest, PictureInsideALargerFile) {
  const Bytes pixels = Pattern(64, 20);
  const Bytes pcx = PcxFile(8, 0, 0, 63, 19, Encode(pixels, 64));
  Bytes file(1000, 0xC7);  // would decode as runs of 7
  file.insert(file.end(), pcx.begin(), pcx.end());
  file.insert(file.end(), 500, 0x33);
  machine.dos.SetMemoryFile("pack", file);
  auto picture = video::LoadPcxAt(machine, "pack", 1000, static_cast<uint32_t>(pcx.size()));
  ASSERT_TRUE(picture);
  EXPECT_TRUE(picture->PaletteMarker);
  EXPECT_EQ(Pixels(*picture), pixels);
  // Size 0 takes the length of the whole file, from which the offset is not taken off: the
  // marker is looked for past the end of the file and not found.
  picture = video::LoadPcxAt(machine, "pack", 1000, 0);
  ASSERT_TRUE(picture);
  EXPECT_FALSE(picture->PaletteMarker);
  EXPECT_EQ(Pixels(*picture), pixels);
}

using ConsoleHost = support::ConsoleHost;

TEST(PcxMissing, MissingFileEndsTheProgramWithStatus1AndNoMessage) {
  ConsoleHost host;
  platform::Machine machine(host, NoCard());
  machine.dos.SetDataDirectory(QUAXEL_BINARY_DIR "/no-such-directory");
  try {
    video::LoadPcx(machine, "ja.pcx");
    FAIL() << "the load returned";
  } catch (const platform::ProgramExit& exit) {
    EXPECT_EQ(exit.Status, 1);
  }
  EXPECT_EQ(host.text, "");
}

}  // namespace
