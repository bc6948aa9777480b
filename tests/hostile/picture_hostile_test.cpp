// Hostile PCX pictures: truncation of the header and the data, windows of every odd shape,
// no palette marker, lines wider than the line buffer's room, and runs past the last line.
// Each picture is also blitted as the intro does; the load's peak allocation stays bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "fuzz/harness.h"
#include "platform/machine.h"
#include "video/pcx.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both corners lie inside the picture, so a side is max - min + 1: {0, 0, 3, 1} is 4 x 2 pixels.
struct Window {
  uint16_t XMin, YMin, XMax, YMax;
};

// A header of the window and bit depth, the encoded data, then the palette block or not.
Bytes Pcx(Window w, const Bytes& data, bool marker = true, uint8_t bits = 8) {
  Bytes b(128 + data.size(), 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = 1;
  b[3] = bits;
  const uint16_t fields[4] = {w.XMin, w.YMin, w.XMax, w.YMax};
  // The fields go in low byte first: XMin at bytes 4 and 5, YMin at 6 and 7, XMax at 8 and 9, YMax
  // at 10 and 11. The cases that cut the header depend on these places.
  for (int k = 0; k < 4; ++k) {
    b[4 + 2 * k] = static_cast<uint8_t>(fields[k]);
    b[5 + 2 * k] = static_cast<uint8_t>(fields[k] >> 8);
  }
  std::copy(data.begin(), data.end(), b.begin() + 128);
  // The marker and its 768 bytes follow the data without a gap, so a picture whose data ends early
  // takes them as pixels. Cases that expect zeros there pass false or cut the block off.
  if (marker) {
    b.push_back(12);
    b.resize(b.size() + 768, 0x3F);
  }
  return b;
}
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}
// The parentheses matter: braces would ask for a vector of the two listed elements.
Bytes Repeat(size_t count, uint8_t value) {
  return Bytes(count, value);
}

struct Expected {
  uint16_t Width, Height;
  Bytes Pixels;  // the first pixels of the picture, row after row; the rest must be 0
  bool Marker = true;
};

struct PictureCase {
  std::string Name;
  // A function, so the file is built when its case runs, not when the table is.
  std::function<Bytes()> File;
  std::optional<Expected> Picture;  // none: the loader gives no picture
};
// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << c.Name;
}

Bytes Row(std::initializer_list<std::pair<size_t, uint8_t>> runs) {
  Bytes b;
  for (const auto& [count, value] : runs) b.insert(b.end(), count, value);
  return b;
}

const std::vector<PictureCase>& Cases() {
  static const std::vector<PictureCase> cases = {
      // Truncation: the missing bytes read as 0.
      {"EmptyFile", [] { return Bytes{}; }, std::nullopt},
      {"HeaderCutBeforeTheBitsPerPixel",
       [] {
         // Bytes 0 to 2 remain, so the depth at byte 3 reads as 0 instead of 8.
         return Cut(Pcx({0, 0, 3, 1}, {}), 3);
       },
       std::nullopt},
      {"HeaderCutInTheWindow",
       [] {
         // Byte 8, the low half of XMax, survives and keeps the width at 4. YMax is lost and reads
         // as 0, so the height is 0 - 0 + 1 = 1 instead of 2.
         return Cut(Pcx({0, 0, 3, 1}, {}), 9);
       },
       Expected{4, 1, {}, false}},
      {"HeaderOnly",
       [] {
         return Cut(Pcx({0, 0, 3, 1}, {}), 128);
       },
       Expected{4, 2, {}, false}},
      {"DataCutInTheSecondRow",
       [] {
         return Pcx({0, 0, 3, 1}, {1, 2, 3, 4, 5}, false);
       },
       Expected{4, 2, {1, 2, 3, 4, 5}, false}},
      {"DataCutBetweenARunsCountAndValue",
       [] {
         // 0xC5 announces a run of 5 whose value is missing and reads as 0, so only the 7 shows.
         return Pcx({0, 0, 7, 0}, {7, 0xC5}, false);
       },
       Expected{8, 1, {7}, false}},

      // Windows.
      {"Width65535",
       [] {
         return Pcx({0, 0, 65534, 0}, {});
       },
       std::nullopt},
      {"Height0",
       [] {
         return Pcx({0, 5, 3, 4}, {});
       },
       std::nullopt},
      {"XMinAboveXMax",
       [] {
         // The width comes to 5 - 10 + 1 = -4, which is 65,532 in 16 bits; the next case comes to
         // exactly 0.
         return Pcx({10, 0, 5, 0}, {});
       },
       std::nullopt},
      {"XMinOneAboveXMax",
       [] {
         return Pcx({6, 0, 5, 0}, {});
       },
       std::nullopt},
      {"YMinAboveYMax",
       [] {
         return Pcx({0, 100, 3, 0}, {});
       },
       std::nullopt},
      {"WindowAtTheEndOfTheRange",
       [] {
         // XMax + 1 alone would wrap to 0 in 16 bits, yet the sides must still come out as 1.
         return Pcx({65535, 65535, 65535, 65535}, {9});
       },
       Expected{1, 1, {9}}},
      {"Size65024",
       [] {
         // 256 x 254 = 65,024 pixels is refused while 260 x 250 = 65,000 in the next case loads,
         // so the limit lies between them.
         return Pcx({0, 0, 255, 253}, {});
       },
       std::nullopt},
      {"Size65000",
       [] {
         return Pcx({0, 0, 259, 249}, {0xC1, 0x33}, false);
       },
       Expected{260, 250, {0x33}, false}},
      {"FourBitsPerPixel",
       [] {
         return Pcx({0, 0, 3, 1}, {1, 2}, true, 4);
       },
       std::nullopt},
      {"OneRowOf65000",
       [] {
         return Pcx({0, 0, 64999, 0}, Repeat(65000, 2));
       },
       Expected{65000, 1, Repeat(65000, 2)}},

      // The palette marker, wide lines and runs.
      {"NoMarker",
       [] {
         return Pcx({0, 0, 3, 0}, {1, 2, 3, 4}, false);
       },
       Expected{4, 1, {1, 2, 3, 4}, false}},
      {"Marker",
       [] {
         return Pcx({0, 0, 3, 0}, {1, 2, 3, 4});
       },
       Expected{4, 1, {1, 2, 3, 4}}},
      {"WiderThan580",
       [] {
         return Pcx({0, 0, 599, 1}, Repeat(1200, 5));
       },
       Expected{600, 2, Repeat(1200, 5)}},
      {"RunOf63FromTheLastPixelOf581",
       [] {
         // The run starts on pixel 580, the last of row 0, and puts its other 62 pixels in row 1.
         // The marker and 518 palette bytes fill the rest: 580 + 63 + 1 + 518 = 1162 = 2 x 581.
         Bytes data = Repeat(580, 1);
         data.push_back(0xFF);
         data.push_back(3);
         return Pcx({0, 0, 580, 1}, data);
       },
       Expected{581, 2, Row({{580, 1}, {63, 3}, {1, 12}, {518, 0x3F}})}},  // then the palette block
      {"RunsOvershootTheLastLine",
       [] {
         // Two runs of 5 meet 8 pixels, so the last two 8s are dropped.
         return Pcx({0, 0, 3, 1}, {0xC5, 9, 0xC5, 8});
       },
       Expected{4, 2, {9, 9, 9, 9, 9, 8, 8, 8}}},
      {"RunLongerThanAllLines",
       [] {
         return Pcx({0, 0, 1, 9}, {0xFF, 7});
       },
       Expected{2, 10, Repeat(20, 7)}},
      {"RunOfNothing",
       [] {
         // A run of length 0 still consumes its value byte: the 5 is skipped and the pixels are 6
         // and 7.
         return Pcx({0, 0, 1, 0}, {0xC0, 5, 6, 7});
       },
       Expected{2, 1, {6, 7}}},
  };
  return cases;
}

class HostilePicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(HostilePicture, GivesThePictureOrNoneAndBlits) {
  const PictureCase& c = GetParam();
  const Bytes file = c.File();
  platform::Host host;
  platform::Machine machine(host);
  machine.dos.SetMemoryFile("ja.pcx", file);
  // Started after the file is built and handed over, so the peak covers the load alone.
  hostile::StartMeasuring();
  std::unique_ptr<video::Picture> picture = video::LoadPcx(machine, "ja.pcx");
  EXPECT_LE(hostile::PeakBytesSinceStart(), 2 * file.size() + (512u << 10));
  // Fatal on a mismatch, because the block below dereferences both the picture and the
  // expectation.
  ASSERT_EQ(picture != nullptr, c.Picture.has_value());
  if (picture) {
    const Expected& e = *c.Picture;
    EXPECT_EQ(picture->Width, e.Width);
    EXPECT_EQ(picture->Height, e.Height);
    EXPECT_EQ(picture->PaletteMarker, e.Marker);
    // Padding with zeros to the loaded size makes the comparison cover the whole buffer, including
    // what the case leaves unlisted.
    Bytes want = e.Pixels;
    want.resize(picture->Bytes.size(), 0);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), picture->Bytes.begin()));
  }
  // Loaded whole and from inside the file, and blitted.
  EXPECT_EQ(fuzzing::ExercisePicture(file.data(), file.size()),
            picture ? fuzzing::kLoaded : fuzzing::kRejected);
}

// The case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, HostilePicture, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
