// The loaders and what uses their results, each on a fresh machine, for the fuzz targets and
// the regression tests: module then playback, object then the draw pipeline, picture then blit.
#include "fuzz/harness.h"

#include <cstring>
#include <memory>

#include "mesh/draw.h"
#include "mesh/mesh.h"
#include "mesh/rotate.h"
#include "mesh/sort.h"
#include "mesh/trig.h"
#include "platform/machine.h"
#include "player/card.h"
#include "player/module.h"
#include "player/playback.h"
#include "player/player.h"
#include "video/lightmap.h"
#include "video/pcx.h"
#include "video/pixels.h"

namespace fuzzing {
namespace {

// The timer divisor of the speed answer L.
constexpr uint16_t kFastDivisor = 0x2000;

platform::MachineOptions NoCard() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

// One way of looking at the object: its turn, the normals' turn, the pivot, where it stands
// and how DrawMesh is asked to choose the light maps.
struct View {
  int16_t Alpha, Beta, Gamma;
  int16_t NormalAlpha, NormalBeta, NormalGamma;
  mesh::Vector3 Pivot;
  int16_t Distance, CentreX, CentreY;
  uint8_t Half, Choose, Slot, Mask;
};

// The show's own placement first, then turns at the ends of the table, viewers close up, far
// away and behind, and centres at the ends of the 16-bit range.
constexpr View kViews[] = {
    {0, 0, 0, 0, 0, 0, {0, 0, 0}, mesh::kViewerDistance, 160, 100, 0, 0, 0, 0},
    {90, 45, 270, 10, 20, 30, {0, 0, 0}, -200, 160, 100, 0, 1, 0, 1},
    {359, 180, 1, 360, 0, 90, {100, -100, 50}, -30, 0, 0, 1, 1, 2, 3},
    {123, 234, 345, 300, 200, 100, {0, 0, 0}, 32767, -32768, 32767, 0, 0, 0, 0},
    {200, 10, 300, 1, 2, 3, {32767, -32768, -32768}, -32768, 160, 100, 1, 1, 0, 255},
};

// Both light maps built once; every call draws with its own copy.
const video::LightMaps& BuiltLightMaps() {
  static const std::unique_ptr<video::LightMaps> maps = [] {
    auto built = std::make_unique<video::LightMaps>();
    video::BuildLightMaps(*built, 1);
    return built;
  }();
  return *maps;
}

struct DrawRig {
  mesh::TrigTable Trig{};
  std::unique_ptr<mesh::DrawList> List = std::make_unique<mesh::DrawList>();
  std::unique_ptr<video::LightMaps> Maps = std::make_unique<video::LightMaps>(BuiltLightMaps());
  std::unique_ptr<platform::Area> Frame = std::make_unique<platform::Area>();
  DrawRig() { mesh::BuildTrigTable(Trig); }

  void Draw(mesh::Mesh& m, const View& view) {
    m.Distance = view.Distance;
    m.CentreX = view.CentreX;
    m.CentreY = view.CentreY;
    mesh::RefreshDrawList(m, *List);
    mesh::SortDrawList(m, *List, 1, static_cast<int16_t>(m.FaceCount));
    mesh::DrawMesh(m, *List, *Frame, *Maps, view.Half, view.Choose, view.Slot, view.Mask);
  }
  void DrawViews(mesh::Mesh& m) {
    for (const View& view : kViews) {
      m.PivotOffset = view.Pivot;
      mesh::RotateVertices(m, Trig, view.Alpha, view.Beta, view.Gamma);
      mesh::RotateNormals(m, Trig, view.NormalAlpha, view.NormalBeta, view.NormalGamma);
      Draw(m, view);
    }
  }
};

// An object of 5,000 vertex and 5,000 face records, all zero: large enough that most
// objects reload into its arrays.
std::vector<uint8_t> CapacityObject() {
  constexpr uint16_t kCount = 5000;
  std::vector<uint8_t> bytes(mesh::ObjectFileBytes(kCount, kCount), 0);
  for (size_t at : {size_t{mesh::kVertexCountOffset}, size_t{mesh::kFaceCountOffset}}) {
    bytes[at] = static_cast<uint8_t>(kCount & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(kCount >> 8);
  }
  return bytes;
}

}  // namespace

int ExerciseModule(const uint8_t* data, size_t size, int ticks,
                   const std::function<void(const player::Player&)>& after) {
  platform::Host host;
  platform::Machine machine(host, platform::MachineOptions{});
  auto player = std::make_unique<player::Player>(machine);
  machine.dos.SetMemoryFile("1", std::vector<uint8_t>(data, data + size));
  try {
    player::LoadSong(*player, "1", true);
  } catch (const platform::ProgramExit& exit) {
    return exit.Status;  // the run ends here, as the program would
  }
  const int status = player->Loaded ? kLoaded : -static_cast<int>(player->Loader.LoadResult);
  // The show starts the music whatever the loader said, then sets the timer to the rate of
  // its speed answer: the fastest one here, for the most ticks per machine second.
  player::StartSong(*player);
  platform::ProgramTimer(machine, kFastDivisor);
  for (int k = 0; k < ticks; ++k) machine.AdvanceTo(machine.pit.NextTick());
  if (after) after(*player);
  player::EndSong(*player);
  machine.RenderAudio();
  return status;
}

int ExerciseObject(const uint8_t* data, size_t size,
                   const std::function<void(const mesh::Mesh&)>& loaded) {
  const std::vector<uint8_t> bytes(data, data + size);
  DrawRig rig;
  int status = kLoaded;
  {
    platform::Host host;
    platform::Machine machine(host, NoCard());
    machine.dos.SetMemoryFile("2", bytes);
    mesh::Mesh m;
    try {
      mesh::LoadMesh(machine, m, "2");
      if (loaded) loaded(m);
      rig.DrawViews(m);
    } catch (const platform::ProgramExit& exit) {
      status = exit.Status;
    }
    mesh::FreeMesh(m);
  }
  {
    // The same bytes as a later object of the show, in arrays sized by a larger one.
    platform::Host host;
    platform::Machine machine(host, NoCard());
    machine.dos.SetMemoryFile("2", CapacityObject());
    machine.dos.SetMemoryFile("3", bytes);
    mesh::Mesh m;
    try {
      mesh::LoadMesh(machine, m, "2");
      mesh::ReloadMesh(machine, m, "3");
      rig.Draw(m, kViews[0]);             // before the next turn: the rotated arrays are all zero
      mesh::ReloadMesh(machine, m, "2");  // clears what "3" left over its own extent
    } catch (const platform::ProgramExit&) {
    }
    mesh::FreeMesh(m);
  }
  return status;
}

int ExercisePicture(const uint8_t* data, size_t size,
                    const std::function<void(const video::Picture&)>& loaded) {
  platform::Host host;
  platform::Machine machine(host, NoCard());
  machine.dos.SetMemoryFile("ja.pcx", std::vector<uint8_t>(data, data + size));
  auto frame = std::make_unique<platform::Area>();
  int status = kRejected;
  try {
    if (std::unique_ptr<video::Picture> picture = video::LoadPcx(machine, "ja.pcx")) {
      status = kLoaded;
      if (loaded) loaded(*picture);
      // As the intro lays it over the first scene, then the whole picture at its own width.
      video::BlitTransparent(picture->Bytes, *frame, 0, 1, 220, 50, 50, 60, 320);
      video::BlitTransparent(picture->Bytes, *frame, 0, 0, picture->Width, picture->Height, 0, 0,
                             picture->Width);
    }
    // The picture inside a larger file, at offsets inside and beyond it.
    const auto whole = static_cast<uint32_t>(size);
    video::LoadPcxAt(machine, "ja.pcx", whole / 3, whole - whole / 3);
    video::LoadPcxAt(machine, "ja.pcx", 5, 0);
    video::LoadPcxAt(machine, "ja.pcx", whole + 100, 0);
    video::LoadPcxAt(machine, "ja.pcx", 0, 0xFFFFFFFFu);
  } catch (const platform::ProgramExit& exit) {
    status = exit.Status;
  }
  return status;
}

}  // namespace fuzzing
