// `quaxel inspect FILE`: tells what a data file is; for an object, its counts, bounds,
// normal lengths, index range and problems, and PNG renders through the real pipeline: a
// contact sheet of turns, or exactly one frame as the demo would draw it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"
#include "platform/types.h"
#include "player/module.h"

namespace host {

struct InspectOptions {
  std::filesystem::path File{};
  std::optional<std::filesystem::path> Png{};
  std::string Frame{};  // "A,B,C" or "A,B,C,NA,NB,NC"; empty: no single frame
  int Distance = mesh::kViewerDistance;
  bool Cone = false;     // light maps in their cone shape
  std::string Choose{};  // "SLOT,MASK"; empty: no per-face choice
};

// Report on out, problems on err. Exit status: 0; 1 when the object has problems that
// make the loader refuse it or the kind is unknown; kExitUsage for bad options,
// kExitNoInput when the file cannot be read, kExitCantCreate when the PNG cannot be written.
int RunInspect(const InspectOptions& options, std::ostream& out, std::ostream& err);

enum class FileKind { Object, Picture, Module, Unknown };
FileKind DetectKind(const std::filesystem::path& file, const std::vector<uint8_t>& bytes);

// One frame of an object as the demo draws it.
struct FrameRequest {
  std::array<int16_t, 3> ObjectAngles{};
  std::array<int16_t, 3> NormalAngles{};
  int16_t Distance = mesh::kViewerDistance;
  uint8_t LightMapMode = 1;
  bool Choose = false;
  uint8_t Slot = 0;
  uint8_t Mask = 0;
};

// "A,B,C[,NA,NB,NC]" (whole degrees 0..360; the normal angles default to A,B,C) and
// "SLOT,MASK" (0..2, 0..255). On failure, error says what is wrong.
bool ParseFrameAngles(std::string_view text, FrameRequest& request, std::string& error);
bool ParseChoice(std::string_view text, FrameRequest& request, std::string& error);

// Loads the object from its bytes, turns, sorts and draws it into a zeroed frame. On
// failure (the loader refuses the object) returns false with the loader's report in error.
bool RenderObjectFrame(const std::vector<uint8_t>& object, const FrameRequest& request,
                       platform::Area& frame, std::string& error);

// The grey ramps used for viewing: entries 1..127 and 129..255 at 63 x sin(i / 127),
// entries 0 and 128 black; 8-bit red, green, blue.
std::array<uint8_t, 768> ViewingPalette();

}  // namespace host
