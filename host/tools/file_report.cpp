// `quaxel inspect`: the object report and renders; pictures go to the PCX inspector and
// modules are named.
#include "host/tools/file_report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <variant>

#include "host/tools/check.h"
#include "host/tools/module_report.h"
#include "host/tools/picture_report.h"
#include "host/tools/play.h"
#include "host/outputs/png.h"
#include "host/tools/read_file.h"
#include "host/outputs/recorder.h"
#include "host/run/exit_status.h"
#include "mesh/draw.h"
#include "mesh/mesh.h"
#include "mesh/rotate.h"
#include "mesh/sort.h"
#include "mesh/trig.h"
#include "player/module_format.h"
#include "platform/machine.h"
#include "video/lightmap.h"
#include "video/palette.h"

namespace host {
namespace {

// Size of one rendered frame in pixels. The contact sheet's cell size and the row copies in
// InspectObject are derived from these two, and they must agree with the layout of platform::Area,
// which is read as kWidth bytes a row.
constexpr int kWidth = 320;
constexpr int kHeight = 200;
// 16 MiB, the limit RunInspect hands to ReadWholeFile.
constexpr uintmax_t kMaxFileBytes = 16u << 20;
// Bad face indexes spelled out one by one before ReportObject falls back to a single line with the
// remaining count.
constexpr size_t kProblemsListed = 8;

// The contact sheet: columns turn about the vertical axis, rows tilt.
constexpr int16_t kSheetTurns[4] = {0, 90, 180, 270};
// The first angle of a cell, one for each row of the sheet. The captions in InspectObject's
// closing message spell these values out, so a change here needs one there.
constexpr int16_t kSheetTilts[3] = {0, 60, 300};

// Little-endian word. Past the end it gives 0 instead of reading outside the vector, so 0 alone
// doesn't tell a missing field from a stored zero; callers that care ask Has first.
uint16_t U16(const std::vector<uint8_t>& bytes, size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
// The same two bytes as two's complement, for coordinates and normals: FFh FFh gives -1, where U16
// gives 65535.
int16_t S16(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<int16_t>(U16(bytes, offset));
}
// Whether the whole record lies in the file; a record ending exactly at the last byte counts as
// present.
bool Has(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
  return offset + count <= bytes.size();
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 can be.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whole numbers separated by commas, each within [low, high].
bool ParseNumbers(std::string_view text, size_t min_count, size_t max_count, int low, int high,
                  std::vector<int>& values) {
  // On failure the vector may keep the items read so far, so callers use it only after a true
  // result.
  values.clear();
  size_t start = 0;
  // The comparison includes text.size() so that an empty item at the end is seen: for "1,2," the
  // last pass starts at 4, finds an empty item and refuses the text. Without a final comma, start
  // ends one past the size and the loop stops.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    int value = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    // from_chars skips no blanks and takes no plus sign, and a number too large for int sets ec.
    // Comparing end with the item's end refuses leftovers such as "12x".
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return false;
    if (value < low || value > high) return false;
    values.push_back(value);
    start = comma + 1;
  }
  return values.size() >= min_count && values.size() <= max_count;
}

// ---- the object report ----

struct Range {
  // Starts inverted, so the first Add sets both ends and Empty can tell that nothing was added
  // without a separate flag.
  int Low = std::numeric_limits<int>::max();
  int High = std::numeric_limits<int>::min();
  void Add(int v) {
    Low = std::min(Low, v);
    High = std::max(High, v);
  }
  bool Empty() const { return Low > High; }
};

std::ostream& operator<<(std::ostream& out, const Range& r) {
  if (r.Empty()) return out << "none";
  return out << r.Low << ".." << r.High;
}

// Reports an object file record by record, the way the loader places them; returns the
// problems that make the loader refuse it.
std::vector<std::string> ReportObject(const std::vector<uint8_t>& bytes, std::ostream& out) {
  std::vector<std::string> problems;
  constexpr size_t kCountsEnd = mesh::kFaceCountOffset + 2;
  if (bytes.size() < kCountsEnd) {
    problems.push_back(std::to_string(bytes.size()) + " bytes: too short for the two counts (" +
                       std::to_string(kCountsEnd) + " bytes); the loader stops with "
                       "run-time error 100");
    return problems;
  }
  // The two counts decide where the later blocks lie, so they are read before any record is looked
  // up.
  const uint16_t v = U16(bytes, mesh::kVertexCountOffset);
  const uint16_t f = U16(bytes, mesh::kFaceCountOffset);
  const uint32_t complete = mesh::ObjectFileBytes(v, f);
  // One vertex record fewer than the count is usable: with v = 9 the records 1..8 are read and
  // faces may use indexes 0..7. The test for zero keeps the unsigned subtraction from wrapping to
  // 4294967295.
  const uint32_t usable = v > 0 ? v - 1u : 0u;
  out << "  object: " << v << " vertex records (" << usable << " usable), " << f << " faces\n";
  out << "  size: " << bytes.size() << " bytes; a complete object has " << complete
      << " (the last normal record is never read)\n";

  // Problems found here don't end the report. The rest still runs on whatever records are present,
  // so that one run shows as much as it can.
  switch (mesh::CheckObjectCounts(v, f)) {
    case mesh::CountFault::None:
      break;
    case mesh::CountFault::OffsetOverflow:
      problems.push_back("the counts put its blocks beyond 16-bit file offsets (run-time error " +
                         std::to_string(mesh::kArithmeticOverflowError) + ")");
      break;
    case mesh::CountFault::TooManyFaces:
      problems.push_back(std::to_string(f) + " faces; the draw list holds at most " +
                         std::to_string(mesh::kMaxFaces) + " (run-time error " +
                         std::to_string(mesh::kRangeCheckError) + ")");
      break;
  }
  if (bytes.size() < complete) {
    problems.push_back("the file ends " + std::to_string(complete - bytes.size()) +
                       " bytes early; the loader stops with run-time error 100");
  }

  // Vertices 1..V - 1.
  Range x, y, z;
  // Record numbers start at 1 and stop before v. The scan ends at the first record that isn't
  // wholly in the file, so for a short file the bounds cover only the records before that point.
  for (uint32_t n = 1; n < v; ++n) {
    const size_t at = mesh::VertexRecordOffset(n);
    if (!Has(bytes, at, mesh::kRecordBytes)) break;
    x.Add(S16(bytes, at));
    y.Add(S16(bytes, at + 2));
    z.Add(S16(bytes, at + 4));
  }
  out << "  bounds: x " << x << ", y " << y << ", z " << z << "\n";

  // Normals 1..V - 1.
  double low = 0, high = 0, sum = 0;
  // Counts the normals actually read, which may be fewer than v - 1 in a short file; it is also
  // the divisor of the mean.
  uint32_t normals = 0;
  for (uint32_t n = 1; n < v; ++n) {
    const size_t at = mesh::NormalRecordOffset(v, f, n);
    if (!Has(bytes, at, mesh::kRecordBytes)) break;
    const double nx = S16(bytes, at), ny = S16(bytes, at + 2), nz = S16(bytes, at + 4);
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // The first normal seeds both extremes. Starting from the initial 0 would leave the minimum
    // stuck at 0.
    low = normals == 0 ? length : std::min(low, length);
    high = normals == 0 ? length : std::max(high, length);
    sum += length;
    ++normals;
  }
  out << "  normal lengths: ";
  if (normals == 0) {
    out << "none\n";
  } else {
    out << std::fixed << std::setprecision(1) << "min " << low << ", mean " << sum / normals
        << ", max " << high << std::defaultfloat << "\n";
  }

  // Faces 1..F; valid indexes 0..V - 2.
  Range indexes;
  // One flag for each valid index, 0..usable - 1; the index test below must come before any write
  // to it.
  std::vector<bool> used(usable, false);
  uint32_t degenerate = 0, bad = 0;
  for (uint32_t n = 1; n <= f; ++n) {
    const size_t at = mesh::FaceRecordOffset(v, n);
    if (!Has(bytes, at, mesh::kRecordBytes)) break;
    const uint16_t i[3] = {U16(bytes, at), U16(bytes, at + 2), U16(bytes, at + 4)};
    // Counted for a note only: a repeated vertex doesn't make the loader refuse the object, so it
    // never enters the problems.
    if (i[0] == i[1] || i[1] == i[2] || i[0] == i[2]) ++degenerate;
    for (uint16_t index : i) {
      indexes.Add(index);
      // A face index is zero-based while records are numbered from 1, hence the strict comparison
      // with usable. The count of bad indexes goes on past the listing limit: 11 bad ones give
      // eight lines and then "3 more". A face with three bad indexes counts three times.
      if (index < usable) {
        used[index] = true;
      } else if (++bad <= kProblemsListed) {
        problems.push_back(
            "face " + std::to_string(n) + " uses vertex index " + std::to_string(index) +
            "; valid indexes are " +
            (usable == 0 ? std::string("none") : "0.." + std::to_string(usable - 1)) +
            " (run-time error " + std::to_string(mesh::kRangeCheckError) + ")");
      }
    }
  }
  if (bad > kProblemsListed) {
    problems.push_back(std::to_string(bad - kProblemsListed) + " more face indexes out of range");
  }
  out << "  face indexes: " << indexes << "\n";
  const auto unused = static_cast<size_t>(std::count(used.begin(), used.end(), false));
  if (unused > 0) out << "  note: " << unused << " usable vertices belong to no face\n";
  if (degenerate > 0)
    out << "  note: " << degenerate << " faces repeat a vertex (they draw nothing)\n";
  return problems;
}

// ---- rendering ----

// The run-time error the loader stopped with, as the runtime told it.
struct LoaderStop : platform::Host {
  // Empty until a run-time error is reported; a later one replaces an earlier one. Other events
  // are ignored.
  std::optional<platform::RunTimeError> error;
  void Happened(uint64_t /*time*/, const platform::ShowEvent& event) override {
    if (const auto* e = std::get_if<platform::RunTimeError>(&event)) error = *e;
  }
};

// Expects width x height palette indexes, row by row. It prints the failure itself, so callers
// only have to choose the exit status.
bool WritePng(const std::filesystem::path& path, int width, int height, const uint8_t* pixels,
              std::ostream& err) {
  const std::array<uint8_t, 768> palette = ViewingPalette();
  std::string error;
  if (!WritePngIndexed(path, width, height, pixels, palette.data(), error, 5, 6)) {
    err << "quaxel inspect: " << error << "\n";
    return false;
  }
  return true;
}

// Checks the options, prints the report, and renders only if the report found no problem and a PNG
// was asked for. The report goes out even when the object is refused, and the result is then 1.
int InspectObject(const InspectOptions& options, const std::vector<uint8_t>& bytes,
                  std::ostream& out, std::ostream& err) {
  // Options first, so a mistyped one is reported before any work.
  FrameRequest request;
  std::string error;
  // Checked while the value is still an int, since the cast below would turn 40000 into -25536
  // without notice.
  if (options.Distance < -32768 || options.Distance > 32767) {
    err << "quaxel inspect: --distance takes a signed 16-bit value, not " << options.Distance
        << "\n";
    return kExitUsage;
  }
  request.Distance = static_cast<int16_t>(options.Distance);
  // Light map mode 0 is the cone shape, 1 the default.
  request.LightMapMode = options.Cone ? 0 : 1;
  if (!options.Frame.empty() && !ParseFrameAngles(options.Frame, request, error)) {
    err << "quaxel inspect: --frame " << error << "\n";
    return kExitUsage;
  }
  if (!options.Choose.empty() && !ParseChoice(options.Choose, request, error)) {
    err << "quaxel inspect: --choose " << error << "\n";
    return kExitUsage;
  }
  if (!options.Frame.empty() && !options.Png) {
    err << "quaxel inspect: --frame needs --png OUT to write the frame to\n";
    return kExitUsage;
  }

  out << options.File.string() << ":\n";
  const std::vector<std::string> problems = ReportObject(bytes, out);
  out << "  problems: " << (problems.empty() ? "none" : std::to_string(problems.size())) << "\n";
  for (const std::string& problem : problems) out << "    " << problem << "\n";
  // RenderObjectFrame would run the loader on the same bytes and be refused, so a PNG request ends
  // here with a message.
  if (!problems.empty()) {
    if (options.Png) err << "quaxel inspect: the loader refuses this object; no PNG written\n";
    return 1;
  }
  if (!options.Png) return 0;

  if (!options.Frame.empty()) {
    // The frame is kept on the heap, as are the other large buffers of the rendering.
    auto frame = std::make_unique<platform::Area>();
    if (!RenderObjectFrame(bytes, request, *frame, error)) {
      err << "quaxel inspect: " << error << "\n";
      return 1;
    }
    if (!WritePng(*options.Png, kWidth, kHeight, frame->data(), err)) return kExitCantCreate;
    out << "  frame written to " << options.Png->string() << "\n";
    return 0;
  }

  // Contact sheet: 4 turns across, 3 tilts down, each cell one frame.
  constexpr int kColumns = 4, kRows = 3;
  // 1280 x 600 pixels, one byte each: 768,000 bytes.
  std::vector<uint8_t> sheet(size_t{kColumns * kWidth} * kRows * kHeight, 0);
  auto frame = std::make_unique<platform::Area>();
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      // Each cell starts from the checked request, so distance, cone and per-face choice apply to
      // the whole sheet; just the angles differ. The normals get the object's angles, so the
      // shading turns with the shape.
      FrameRequest cell = request;
      cell.ObjectAngles = {kSheetTilts[row], 0, kSheetTurns[column]};
      cell.NormalAngles = cell.ObjectAngles;
      if (!RenderObjectFrame(bytes, cell, *frame, error)) {
        err << "quaxel inspect: " << error << "\n";
        return 1;
      }
      for (int y = 0; y < kHeight; ++y) {
        // Moves one frame row into its place in the wider sheet. For row 1, column 2, y = 0 the
        // target starts at 200 x 1280 + 640 = 256,640.
        std::copy_n(frame->begin() + y * kWidth, kWidth,
                    sheet.begin() + (static_cast<size_t>(row) * kHeight + y) * kColumns * kWidth +
                        static_cast<size_t>(column) * kWidth);
      }
    }
  }
  if (!WritePng(*options.Png, kColumns * kWidth, kRows * kHeight, sheet.data(), err)) {
    return kExitCantCreate;
  }
  out << "  contact sheet written to " << options.Png->string() << " (columns: turned 0, 90, "
      << "180, 270 degrees; rows: tilted 0, 60, 300 degrees)\n";
  return 0;
}

}  // namespace

bool ParseFrameAngles(std::string_view text, FrameRequest& request, std::string& error) {
  std::vector<int> values;
  // ParseNumbers allows 3 to 6 values; the second test excludes 4 and 5, which would leave the
  // normal angles half given. The request is changed only after both tests pass.
  if (!ParseNumbers(text, 3, 6, 0, 360, values) || (values.size() != 3 && values.size() != 6)) {
    error = "takes A,B,C or A,B,C,NA,NB,NC, whole degrees 0..360, not '" + std::string(text) + "'";
    return false;
  }
  for (size_t k = 0; k < 3; ++k) {
    request.ObjectAngles[k] = static_cast<int16_t>(values[k]);
    // With six values the last three turn the normals; with three, "10,20,30" turns vertices and
    // normals alike.
    request.NormalAngles[k] = static_cast<int16_t>(values.size() == 6 ? values[k + 3] : values[k]);
  }
  return true;
}

bool ParseChoice(std::string_view text, FrameRequest& request, std::string& error) {
  std::vector<int> values;
  // One range, 0..255, serves both numbers, and the slot is then held to 0..2. Both therefore fit
  // the uint8_t casts below.
  if (!ParseNumbers(text, 2, 2, 0, 255, values) || values[0] > 2) {
    error = "takes SLOT,MASK: a slot 0..2 and a mask 0..255, not '" + std::string(text) + "'";
    return false;
  }
  request.Choose = true;
  request.Slot = static_cast<uint8_t>(values[0]);
  request.Mask = static_cast<uint8_t>(values[1]);
  return true;
}

bool RenderObjectFrame(const std::vector<uint8_t>& object, const FrameRequest& request,
                       platform::Area& frame, std::string& error) {
  // Declared before the machine that is given it, so it is destroyed after the machine.
  LoaderStop stop;
  platform::MachineOptions machine_options;
  machine_options.SoundPort = 0;
  platform::Machine machine(stop, machine_options);
  const std::string name = "2";
  // The loader opens files by name through the machine, so the bytes are registered in memory
  // under the same name that LoadMesh is given; nothing is read from disk.
  machine.dos.SetMemoryFile(name, object);

  mesh::Mesh object_mesh;
  // The loader stops by way of a ProgramExit exception, with the cause arriving separately through
  // LoaderStop. Catching it turns a stop into an ordinary false result, and the frame is then left
  // as it was.
  try {
    mesh::LoadMesh(machine, object_mesh, name);
  } catch (const platform::ProgramExit&) {
    // One line: the loader's words on the fault, when it gave any, and the runtime's report.
    error = "the loader refuses the object";
    // An exit without a reported run-time error keeps just the general message.
    if (stop.error) {
      const std::string report = platform::RunTimeErrorReport(stop.error->Code, stop.error->Place);
      error += ": " + (stop.error->Cause.empty() ? report : stop.error->Cause + " (" + report + ")");
    }
    return false;
  }
  // The middle of the 320 x 200 frame.
  object_mesh.CentreX = 160;
  object_mesh.CentreY = 100;
  object_mesh.Distance = request.Distance;

  // From here the order matters: the table feeds both rotations, the draw list is refreshed from
  // the turned mesh, and it must be sorted before DrawMesh walks it.
  auto table = std::make_unique<mesh::TrigTable>();
  mesh::BuildTrigTable(*table);
  const auto& a = request.ObjectAngles;
  const auto& n = request.NormalAngles;
  mesh::RotateVertices(object_mesh, *table, a[0], a[1], a[2]);
  mesh::RotateNormals(object_mesh, *table, n[0], n[1], n[2]);
  auto list = std::make_unique<mesh::DrawList>();
  mesh::RefreshDrawList(object_mesh, *list);
  mesh::SortDrawList(object_mesh, *list, 1, static_cast<int16_t>(object_mesh.FaceCount));

  auto maps = std::make_unique<video::LightMaps>();
  video::BuildLightMaps(*maps, request.LightMapMode);
  maps->CurrentLightMap = 1;
  // The contact sheet reuses one frame for its twelve cells, so without this the previous cell
  // would show through around the object.
  frame.fill(0);
  mesh::DrawMesh(object_mesh, *list, frame, *maps, 0, request.Choose ? 1 : 0, request.Slot,
                 request.Mask);
  return true;
}

// Works in 6-bit DAC levels first and lets ExpandDac make them 8-bit. The angle is in radians, so
// the ramp ends at sin(1): entry 127 is 63 x 0.841, rounded to 53, and entry 1 is 0.496, rounded
// to 0.
std::array<uint8_t, 768> ViewingPalette() {
  std::array<uint8_t, 768> dac{};
  for (int i = 1; i <= 127; ++i) {
    // Rounded to nearest, halves to even (the default rounding mode).
    const auto a = static_cast<uint8_t>(std::nearbyint(63.0 * std::sin(i / 127.0)));
    // The same level goes to entry i and entry i + 128, which gives two equal ramps; entries 0 and
    // 128 are never written and keep their zeros.
    for (int half : {0, 128}) {
      for (int c = 0; c < 3; ++c) dac[static_cast<size_t>(3 * (i + half) + c)] = a;
    }
  }
  std::array<uint8_t, 768> rgb{};
  video::ExpandDac(dac.data(), rgb.data());
  return rgb;
}

// The order of the tests decides ambiguous files. Signatures come before the names "2".."9", so a
// tagged module named "2" is a module; the names come before the size test, so a damaged or
// truncated "2" still reaches the object report, which tells what is wrong with it.
FileKind DetectKind(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  const std::string name = Lower(file.filename().string());
  const std::string extension = Lower(file.extension().string());
  // PCX: manufacturer 0Ah, run-length encoding.
  if (bytes.size() >= 128 && bytes[0] == 0x0A && bytes[2] == 1) return FileKind::Picture;
  if (extension == ".pcx") return FileKind::Picture;
  // A 31-sample module names its layout at byte 1,080.
  if (player::TaggedModuleChannels(bytes) > 0) return FileKind::Module;
  // An object: named "2".."9" as the demo's are, or its counts match its size.
  if (name.size() == 1 && name[0] >= '2' && name[0] <= '9') return FileKind::Object;
  // Makes sure both counts are in the file before they are trusted to predict its size.
  if (bytes.size() >= mesh::kFaceCountOffset + 2u) {
    const uint32_t complete = mesh::ObjectFileBytes(U16(bytes, mesh::kVertexCountOffset),
                                                    U16(bytes, mesh::kFaceCountOffset));
    // Up to 6 bytes more are accepted, the length of one record of three words: the complete size
    // leaves out the last normal record, which a file may still hold.
    if (bytes.size() >= complete && bytes.size() <= complete + 6) return FileKind::Object;
  }
  // The module file of the demo, or a 15-sample module, which has no tag.
  if (name == "1" || extension == ".mod") return FileKind::Module;
  return FileKind::Unknown;
}

// Reads the file once, settles its kind and passes it to the matching inspector, whose result
// becomes the exit status. Objects are handed over as bytes; pictures and modules by path.
int RunInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(options.File, kMaxFileBytes, bytes, error)) {
    err << "quaxel inspect: cannot read " << options.File.string() << ": " << error << "\n";
    return kExitNoInput;
  }
  // Asked before DetectKind, so that a recognised but unplayable module format is named in the
  // message and doesn't end as an unknown file or a wrong kind.
  if (const std::optional<std::string> format = player::UnsupportedModuleFormat(bytes)) {
    err << "quaxel inspect: " << options.File.string() << ": " << *format
        << " is not supported: the demo reads " << player::kPlayableForms << "\n";
    return 1;
  }
  const FileKind kind = DetectKind(options.File, bytes);
  // --png isn't in this test because it applies to the other kinds as well.
  if (kind != FileKind::Object &&
      (!options.Frame.empty() || options.Cone || !options.Choose.empty())) {
    err << "quaxel inspect: --frame, --cone and --choose apply to objects; "
        << options.File.string() << " is not one\n";
    return kExitUsage;
  }
  switch (kind) {
    case FileKind::Object:
      return InspectObject(options, bytes, out, err);
    case FileKind::Picture:
      return InspectPcx(options.File, options.Png, out, err);
    case FileKind::Module:
      return InspectModule(options.File, options.Png, out, err);
    // Leaves the switch for the message below it.
    case FileKind::Unknown:
      break;
  }
  err << "quaxel inspect: " << options.File.string()
      << ": not an object, PCX picture or module of the demo\n";
  return 1;
}

}  // namespace host
