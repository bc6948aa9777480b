// The demo: the records it keeps for the whole run (the Mesh, the light maps, the picture,
// the back buffer, the palette shadow, the Player, the scene state) and its entry, which
// runs the console dialogue, the start-up sequence, the scene script and the shutdown.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mesh/draw.h"
#include "mesh/mesh.h"
#include "mesh/sort.h"
#include "mesh/trig.h"
#include "platform/machine.h"
#include "player/player.h"
#include "show/frame_clock.h"
#include "show/frames.h"
#include "video/lightmap.h"
#include "video/palette.h"
#include "video/pcx.h"
#include "video/screen.h"

namespace show {

// State the scenes share, and the tunnel's and the shake's own.
struct SceneState {
  std::array<int16_t, 3> ObjectAngles{};
  std::array<int16_t, 3> NormalAngles{};
  std::array<int16_t, 3> SpinRates{};
  uint16_t FadeStep = 0;
  double PhaseY = 0;
  double PhaseX = 0;
  int16_t TrailProgress = 0;
  int16_t TrailJitter = 0;
  uint16_t ShakeOffset = 0;
};

struct Demo {
  explicit Demo(platform::Machine& machine) : Machine(machine), Clock{machine}, Player(machine) {}

  platform::Machine& Machine;
  FrameClock Clock;
  uint8_t AcceptedKey = 0;
  uint16_t SpeedDivisor = 0;
  mesh::TrigTable TrigTable{};
  mesh::Mesh Mesh;
  mesh::DrawList DrawList;
  std::unique_ptr<video::LightMaps> LightMaps;
  std::unique_ptr<video::Picture> Picture;
  std::unique_ptr<video::BackBuffer> BackBuffer;
  video::PaletteShadow PaletteShadow;
  player::Player Player;
  SceneState Scene;
  // The name of the scene now running, for the host's progress line ("" before the show).
  std::string_view SceneName;
  // The drawing of the frames, direct or deferred; last, so that it ends first.
  FramePipeline Frames{*this};
};

// The program from its first step to its exit status (0 after a full run). A run-time
// error or a host quit ends it by throwing platform::ProgramExit.
int RunDemo(Demo& demo);

// The parts of the program, in the order RunDemo calls them.
void ConsoleDialogue(Demo& demo);
void StartUp(Demo& demo);
void RunSceneScript(Demo& demo);
void ShutDown(Demo& demo);

// The divisor for an accepted speed key (upper-cased L, I, T, or Enter).
uint16_t SpeedDivisorFor(uint8_t key);
// True when the key ends the speed prompt.
bool IsSpeedKey(uint8_t character);

// The scenes, each with its set-up and its frames until its end condition.
void IntroScene(Demo& demo);
void TunnelScene(Demo& demo);
void ParadeScene(Demo& demo);
void NoiseScene(Demo& demo);
void ShakeScene(Demo& demo);
void ClosingFade(Demo& demo);

// The parade's change step: on rows 61..63 of positions 3..10, the next pattern's object,
// ramps, colour 0 and spin rates; each row of the change table tests one (position, row)
// pair.
void PrepareNextParadeObject(Demo& demo);

// The common frame steps.
void AdvanceAngles(Demo& demo);
void SortFaces(Demo& demo);
void Present(Demo& demo);
void TurnAndRefresh(Demo& demo);

// The texts the demo writes, in code page 437.
extern const std::string_view kTitleLine;
extern const std::string_view kPrompt;
extern const std::array<std::string_view, 19> kClosingText;

}  // namespace show
