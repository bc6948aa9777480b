// The PCX picture loader: header, size limit, a buffered byte reader and the run-length
// line decoder whose runs may continue across line ends.
#include "video/pcx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace video {
namespace {

uint16_t Little16(const uint8_t* bytes, size_t size, size_t at) {
  const uint8_t low = at < size ? bytes[at] : 0;
  const uint8_t high = at + 1 < size ? bytes[at + 1] : 0;
  return static_cast<uint16_t>(low | high << 8);
}

// Reads up to count bytes at the file's position into destination and fills the rest with
// 0, so a short file never leaves stale bytes behind; returns how many came from the file.
uint32_t ReadOrZero(platform::DataFile& file, uint8_t* destination, uint32_t count) {
  uint32_t got = 0;
  if (file.Position() < file.Size()) got = std::min(file.Read(destination, count), count);
  std::memset(destination + got, 0, count - got);
  return got;
}

// The file is read in blocks of 4,001 bytes. The position starts out of range so that the
// first byte asked for fills the buffer.
constexpr uint16_t kBlockBytes = 4001;

struct ByteReader {
  platform::DataFile& File;
  std::array<uint8_t, kBlockBytes> Buffer{};
  uint16_t Position = 64000;
};

uint8_t ReadByte(ByteReader& reader) {
  if (reader.Position > kBlockBytes - 1) {
    ReadOrZero(reader.File, reader.Buffer.data(), kBlockBytes);
    reader.Position = 0;
  }
  return reader.Buffer[reader.Position++];
}

// Decodes one line of width pixels into line. line_fill comes in as the overshoot of the
// previous line's last run (pixels of current that belong to this line) and goes out as
// this line's overshoot. line holds width + 62 bytes: a run of up to 63 pixels may start
// at the last pixel of the line.
void DecodeLine(ByteReader& reader, std::vector<uint8_t>& line, uint16_t width, uint32_t& line_fill,
                uint8_t& current) {
  if (line_fill != 0) std::memset(line.data(), current, line_fill);
  while (line_fill < width) {
    current = ReadByte(reader);
    if ((current & 0xC0) == 0xC0) {
      const uint8_t count = current & 0x3F;
      current = ReadByte(reader);  // the value, whatever it is
      std::memset(line.data() + line_fill, current, count);
      line_fill += count;
    } else {
      line[line_fill] = current;
      line_fill += 1;
    }
  }
  // A run longer than a whole line (narrow pictures) leaves more than width here and so
  // fills the next lines too.
  line_fill -= width;
}

}  // namespace

PcxHeader ParsePcxHeader(const uint8_t* bytes, size_t size) {
  auto byte_at = [&](size_t at) -> uint8_t { return at < size ? bytes[at] : 0; };
  PcxHeader header;
  header.Manufacturer = byte_at(0);
  header.Version = byte_at(1);
  header.Encoding = byte_at(2);
  header.BitsPerPixel = byte_at(3);
  header.XMin = Little16(bytes, size, 4);
  header.YMin = Little16(bytes, size, 6);
  header.XMax = Little16(bytes, size, 8);
  header.YMax = Little16(bytes, size, 10);
  header.Planes = byte_at(65);
  header.BytesPerLine = Little16(bytes, size, 66);
  header.PaletteType = Little16(bytes, size, 68);
  return header;
}

std::unique_ptr<Picture> LoadPcx(platform::Machine& machine, std::string_view name) {
  return LoadPcxAt(machine, name, 0, 0);
}

std::unique_ptr<Picture> LoadPcxAt(platform::Machine& machine, std::string_view name,
                                   uint32_t offset, uint32_t size) {
  uint16_t error = 0;
  std::optional<platform::DataFile> opened = machine.dos.Open(name, error);
  if (!opened) machine.dos.Exit(1);  // no message
  platform::DataFile& file = *opened;

  file.Seek(offset);
  if (size == 0) size = file.Size();
  std::array<uint8_t, kPcxHeaderBytes> header_bytes{};
  const uint32_t header_got = ReadOrZero(file, header_bytes.data(), kPcxHeaderBytes);
  const PcxHeader header = ParsePcxHeader(header_bytes.data(), header_got);
  if (header.BitsPerPixel != 8) return nullptr;

  const auto width = static_cast<uint16_t>(header.XMax - header.XMin + 1);
  const auto height = static_cast<uint16_t>(header.YMax - header.YMin + 1);
  const uint32_t picture_bytes = uint32_t{width} * height;
  if (picture_bytes > kPictureLimit) return nullptr;
  if (picture_bytes == 0) return nullptr;  // the heap gives no block for 0 bytes

  auto picture = std::make_unique<Picture>();
  picture->Width = width;
  picture->Height = height;

  // The palette marker 769 bytes before the end of the picture. With it the encoded data
  // starts at byte 128. A picture without it is read from byte 128 all the same, instead
  // of from just after the byte tested.
  uint8_t current = 0;  // the byte read last
  file.Seek(offset + size - kPcxPaletteBlockBytes);
  ReadOrZero(file, &current, 1);
  picture->PaletteMarker = current == kPcxPaletteMarker;
  file.Seek(offset + kPcxHeaderBytes);

  ByteReader reader{file};
  std::vector<uint8_t> line(size_t{width} + 62);
  uint32_t line_fill = 0;
  for (uint32_t row = 0; row < height; ++row) {
    DecodeLine(reader, line, width, line_fill, current);
    std::memcpy(picture->Bytes.data() + row * width, line.data(), width);
  }
  return picture;
}

}  // namespace video
