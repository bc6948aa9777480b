// The PCX picture loader: an 8-bit run-length encoded picture decoded line by line into a
// 64 KB area of palette indexes, with no header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/machine.h"

namespace video {

// A decoded picture: Width x Height palette indexes row after row from byte 0 of the area,
// at most 65,000 bytes; the rest of the area is 0. The show draws it with fixed
// coordinates; Width, Height and PaletteMarker are kept for the host's tools.
struct Picture {
  platform::Area Bytes{};
  uint16_t Width = 0;
  uint16_t Height = 0;
  bool PaletteMarker = false;  // byte 12 found 769 bytes before the end of the picture
};

// The first 128 bytes of a PCX picture, little-endian. The loader uses only
// BitsPerPixel and the window; the rest is there for the host's tools.
struct PcxHeader {
  uint8_t Manufacturer = 0;
  uint8_t Version = 0;
  uint8_t Encoding = 0;
  uint8_t BitsPerPixel = 0;
  uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint8_t Planes = 0;
  uint16_t BytesPerLine = 0;
  uint16_t PaletteType = 0;
};
constexpr size_t kPcxHeaderBytes = 128;
// Byte 12 at 769 bytes before the end of a picture announces its 256-colour palette.
constexpr uint8_t kPcxPaletteMarker = 12;
constexpr uint32_t kPcxPaletteBlockBytes = 769;
constexpr uint32_t kPictureLimit = 65000;

// Reads the header fields from the first bytes given; bytes beyond size count as 0.
PcxHeader ParsePcxHeader(const uint8_t* bytes, size_t size);

// Loads the whole file name as a picture: LoadPcxAt with offset 0 and size 0.
std::unique_ptr<Picture> LoadPcx(platform::Machine& machine, std::string_view name);

// Loads the picture whose header starts at byte offset of the file name and which is size
// bytes long (0: the length of the file). Gives nothing when the picture is not 8 bits per
// pixel, is larger than 65,000 bytes or is empty. Ends the program with exit status 1 and
// no message when the file cannot be opened.
std::unique_ptr<Picture> LoadPcxAt(platform::Machine& machine, std::string_view name,
                                   uint32_t offset, uint32_t size);

}  // namespace video
