// `quaxel inspect FILE.pcx`: the header fields, the palette marker, the loader's verdict,
// and the decoded picture as an indexed PNG.
#include "host/tools/picture_report.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/outputs/png.h"
#include "host/tools/read_file.h"
#include "host/run/exit_status.h"
#include "platform/machine.h"
#include "video/pcx.h"

namespace host {
namespace {

// As for every file inspect reads: far more than any picture of the demo.
constexpr uintmax_t kMaxPictureFileBytes = 16u << 20;

// Why the loader gives no picture for this header.
std::string Rejection(const video::PcxHeader& header, uint32_t picture_bytes) {
  // Meant for a header the loader has already refused: the last return is reached by elimination
  // and doesn't compare the size with the limit itself. Depth is tested first, so a 1-bit picture
  // with an empty window is reported for its depth.
  if (header.BitsPerPixel != 8) return "not 8 bits per pixel";
  if (picture_bytes == 0) return "an empty window";
  return std::to_string(picture_bytes) + " bytes, more than the " +
         std::to_string(video::kPictureLimit) + " a picture may have";
}

}  // namespace

std::string PcxRejection(const std::vector<uint8_t>& bytes) {
  const video::PcxHeader header = video::ParsePcxHeader(bytes.data(), bytes.size());
  // Both window edges are inclusive, hence the + 1: 0 to 319 is 320 wide. The cast keeps 16 bits,
  // so a window from 10 to 9 gives 0, reported as empty, and one from 10 to 5 wraps to 65532.
  const auto width = static_cast<uint16_t>(header.XMax - header.XMin + 1);
  const auto height = static_cast<uint16_t>(header.YMax - header.YMin + 1);
  // Widened before multiplying: two 16-bit sizes can reach 65535 x 65535 = 4294836225, which fits
  // 32 unsigned bits but not a signed int.
  std::string reason = Rejection(header, uint32_t{width} * height);
  if (bytes.size() < video::kPcxHeaderBytes) {
    reason = std::to_string(bytes.size()) + " bytes, shorter than the 128-byte header: " + reason;
  }
  return reason;
}

int InspectPcx(const std::filesystem::path& file, const std::optional<std::filesystem::path>& png,
               std::ostream& out, std::ostream& err) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(file, kMaxPictureFileBytes, bytes, why)) {
    err << "quaxel inspect: cannot read " << file.string() << ": " << why << "\n";
    return kExitNoInput;
  }

  const video::PcxHeader header = video::ParsePcxHeader(bytes.data(), bytes.size());
  // The same arithmetic as in PcxRejection; change both together, or the two will give different
  // reasons for one file.
  const auto width = static_cast<uint16_t>(header.XMax - header.XMin + 1);
  const auto height = static_cast<uint16_t>(header.YMax - header.YMin + 1);
  const uint32_t picture_bytes = uint32_t{width} * height;
  // The size test must come first: on a shorter file the unsigned subtraction would wrap and index
  // far outside the bytes.
  const bool marker =
      bytes.size() >= video::kPcxPaletteBlockBytes &&
      bytes[bytes.size() - video::kPcxPaletteBlockBytes] == video::kPcxPaletteMarker;

  out << file.string() << ": " << bytes.size() << " bytes";
  if (bytes.size() < video::kPcxHeaderBytes) out << " (shorter than the 128-byte header)";
  out << "\n";
  out << "  manufacturer " << int{header.Manufacturer} << ", version " << int{header.Version}
      << ", encoding " << int{header.Encoding} << "\n";
  out << "  size " << width << " x " << height << " (window " << header.XMin << "," << header.YMin
      << " to " << header.XMax << "," << header.YMax << ")\n";
  out << "  depth " << int{header.BitsPerPixel} << " bits per pixel, " << int{header.Planes}
      << (header.Planes == 1 ? " plane, " : " planes, ") << header.BytesPerLine
      << " bytes per line\n";
  out << "  palette marker: "
      << (marker ? "yes (256-colour palette at the end)" : "no (data read from byte 128)") << "\n";
  // Only a warning, decoding still goes ahead. A picture 319 wide stored with 320 bytes a line
  // slips one pixel further on each line.
  if (header.Planes != 1 || header.BytesPerLine != width)
    out << "  note: lines are decoded as " << width
        << " bytes of one plane; this file's layout differs, so its pixels will not line up\n";

  // The verdict comes from running the demo's own loader on a machine without a sound card. The
  // file is handed over in memory under a fixed name, so its real path plays no part.
  platform::Host quiet;
  platform::MachineOptions options;
  options.SoundPort = 0;
  platform::Machine machine(quiet, options);
  const std::string name = "picture.pcx";
  machine.dos.SetMemoryFile(name, bytes);
  const std::unique_ptr<video::Picture> picture = video::LoadPcx(machine, name);
  if (picture) {
    out << "  decoded: " << picture_bytes << " bytes\n";
  } else {
    out << "  decoded: none (" << Rejection(header, picture_bytes) << ")\n";
  }

  // Without a PNG to write, a rejected picture still returns 0: the report itself succeeded.
  if (!png) return 0;
  if (!picture) {
    err << "quaxel inspect: " << file.string() << ": no picture to write to " << png->string()
        << " (" << Rejection(header, picture_bytes) << ")\n";
    return 1;
  }
  std::array<uint8_t, 768> palette{};
  if (marker) {
    // The palette is the file's last 768 bytes, right after the marker byte.
    std::memcpy(palette.data(), bytes.data() + bytes.size() - 768, 768);
  } else {
    // Three bytes an entry, so i / 3 gives equal red, green and blue: bytes 300 to 302 are all
    // 100, and the last entry is 255.
    for (size_t i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i / 3);
  }
  std::string error;
  if (!WritePngIndexed(*png, picture->Width, picture->Height, picture->Bytes.data(), palette.data(),
                       error)) {
    err << "quaxel inspect: " << error << "\n";
    return kExitCantCreate;  // as for an object's PNG
  }
  out << "  written: " << png->string() << "\n";
  return 0;
}

}  // namespace host
