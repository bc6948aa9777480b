// The scene script: the five scenes and the closing fade, each ended by the music.
#include <cmath>
#include <string>

#include "mesh/trig.h"
#include "show/demo.h"
#include "show/scene_ends.h"
#include "video/pixels.h"

namespace show {

namespace {

// Runs the show as a fixed series of scenes, each of which sets up palette, mesh and angles and
// then loops until the song reaches its place. In the scenes with an object, a frame takes the
// elapsed ticks, advances the angles, sorts, draws, presents, and turns the mesh for the next
// frame. The noise scene and the closing fade work on the screen and colour 0 directly. All state
// lives in Demo and carries over between scenes, while the song's place can change under the code
// at any tick.
constexpr double kPi = 3.14159265358979323846;

struct Music {
  uint8_t Position;
  uint8_t Row;
};

// SongPosition and PatternRow as one consistent pair.
Music ReadMusic(Demo& demo) {
  auto& m = demo.Machine;
  // The flag is saved and put back, so a caller that already had interrupts off keeps them off.
  const bool flag = m.InterruptsEnabled();
  m.Cli();
  const Music music{demo.Player.SongPosition, demo.Player.PatternRow};
  m.SetInterruptsEnabled(flag);
  return music;
}

// Enough for a test of one value alone. The loop ends tested with Position and Row look only at
// the position, so a tick between the two reads does no harm there; tests that need both use
// ReadMusic.
uint8_t Position(Demo& demo) { return demo.Player.SongPosition; }
uint8_t Row(Demo& demo) { return demo.Player.PatternRow; }

void BeginScene(Demo& demo, std::string_view name) {
  demo.SceneName = name;
  const Music music = ReadMusic(demo);
  demo.Machine.Tell(platform::SceneStarted{std::string(name), music.Position, music.Row});
}

uint16_t TakeTimeStep(Demo& demo) { return TakeFrameTicks(demo.Clock); }

void Draw(Demo& demo, bool half, bool choose, uint8_t slot, uint8_t mask) {
  demo.Frames.Draw(half, choose, slot, mask);
}

void SetAngles(SceneState& s, int16_t a, int16_t b, int16_t c) {
  s.ObjectAngles = {a, b, c};
  s.NormalAngles = {a, b, c};
}

// The nearest integer, exact halves to the even one.
int16_t Nearest(double value) { return static_cast<int16_t>(std::nearbyint(value)); }

}  // namespace

// Adds ticks times rate to each angle in 16-bit unsigned arithmetic, which lets a negative rate
// work by wrapping: rate -1 over 3 ticks gives the step 65533, and angle 10 becomes 7. The ticks
// are those left in the clock, so a scene calls TakeTimeStep first.
void AdvanceAngles(Demo& demo) {
  auto& s = demo.Scene;
  const uint16_t ticks = demo.Clock.FrameTicks;
  for (size_t k = 0; k < 3; ++k) {
    const uint16_t step = static_cast<uint16_t>(ticks * static_cast<uint16_t>(s.SpinRates[k]));
    s.ObjectAngles[k] = static_cast<int16_t>(static_cast<uint16_t>(s.ObjectAngles[k]) + step);
  }
  for (size_t k = 0; k < 3; ++k) {
    const uint16_t step = static_cast<uint16_t>(ticks * static_cast<uint16_t>(s.SpinRates[k]));
    s.NormalAngles[k] = static_cast<int16_t>(static_cast<uint16_t>(s.NormalAngles[k]) + step);
  }
  // The usual single correction, and a true modulo for a step of more than a whole turn.
  for (auto& a : s.ObjectAngles) a = mesh::BringAngleIntoRange(a);
  for (auto& a : s.NormalAngles) a = mesh::BringAngleIntoRange(a);
}

void SortFaces(Demo& demo) { demo.Frames.Sort(); }

void Present(Demo& demo) { demo.Frames.Present(0); }

// The turns come before the list is made again, so that the next frame's sort and draw work from
// the new pose.
void TurnAndRefresh(Demo& demo) {
  const auto& s = demo.Scene;
  demo.Frames.RotateNormals(s.NormalAngles);
  demo.Frames.RotateVertices(s.ObjectAngles);
  demo.Frames.RefreshList();
}

void IntroScene(Demo& demo) {
  auto& m = demo.Machine;
  auto& s = demo.Scene;
  BeginScene(demo, kIntroEnd.Scene);
  demo.Mesh.CentreX = 160;
  demo.Mesh.CentreY = 100;
  demo.Mesh.Distance = mesh::kViewerDistance;
  video::BuildPaletteRamps(m, demo.PaletteShadow, 1, 0, 0, 1, 0, 1, 0);
  SetAngles(s, 90, 20, 1);
  s.SpinRates = {0, 0, 2};
  demo.Frames.RotateVertices(s.ObjectAngles);
  demo.Frames.RotateNormals(s.ObjectAngles);
  // The hardware colours start black while the shadow palette holds the targets, so the fades in
  // the loop have something to climb towards.
  for (int i = 0; i < 256; ++i) video::SetDacColour(m, static_cast<uint8_t>(i), 0, 0, 0);
  for (int i = 0; i <= 127; ++i) {
    // Fills entries 255 down to 128: i = 0 makes entry 255 black, and i = 127 gives entry 128 the
    // values 31, 3, 31.
    uint8_t* entry = &demo.PaletteShadow.Bytes[static_cast<size_t>(255 - i) * 3];
    entry[0] = static_cast<uint8_t>(i / 4);
    entry[1] = static_cast<uint8_t>(i / 32);
    entry[2] = static_cast<uint8_t>(i / 4);
  }
  do {
    const uint16_t ticks = TakeTimeStep(demo);
    // At least 1, or the fade would stand still on short frames: 3 ticks give 1, 9 ticks give 2.
    s.FadeStep = static_cast<uint16_t>(ticks / 4 == 0 ? 1 : ticks / 4);
    const uint8_t step = static_cast<uint8_t>(s.FadeStep);
    // The palette comes up in two halves: entries 0 to 127 in the first 32 rows of position 0, and
    // 128 to 255 in position 1, when the picture is first shown.
    if (Position(demo) == 1) video::FadeTowardShadow(m, demo.PaletteShadow, 128, 255, step);
    const Music music = ReadMusic(demo);
    if (music.Row < 32 && music.Position == 0) {
      video::FadeTowardShadow(m, demo.PaletteShadow, 0, 127, step);
    }
    AdvanceAngles(demo);
    SortFaces(demo);
    Draw(demo, false, false, 0, 0);
    // A picture the loader rejected draws no overlay; the show goes on without it.
    if (Position(demo) >= 1 && demo.Picture) {
      demo.Frames.BlitPicture(0, 1, 220, 50, 50, 60, 320);
    }
    Present(demo);
    TurnAndRefresh(demo);
  } while (!kIntroEnd.Reached(Position(demo), Row(demo)));
}

void TunnelScene(Demo& demo) {
  auto& m = demo.Machine;
  auto& s = demo.Scene;
  BeginScene(demo, kTunnelEnd.Scene);
  video::FlushKeyboard(m);
  demo.Frames.ReloadMesh("4");
  demo.Mesh.Distance = -400;
  // The intro left the rates at 0, 0, 2, so clearing the third stops all spin; the middle angles
  // are set from the phases in the loop instead.
  s.SpinRates[2] = 0;
  s.ObjectAngles = {55, 1, 1};
  s.NormalAngles = {90, 1, 1};
  s.PhaseY = 0;
  s.PhaseX = 0;
  s.TrailProgress = 0;
  video::BuildPaletteRamps(m, demo.PaletteShadow, 1, 1, 1, 0, 0, 1, 0);
  demo.Frames.ClearScreen();
  video::SetDacColour(m, 0, 63, 63, 63);
  for (int i = 0; i < 11; ++i) video::WaitRetrace(m);
  do {
    // Background decay, with the previous frame's time step.
    uint8_t rgb[3];
    video::GetDacColour(m, 0, rgb[0], rgb[1], rgb[2]);
    const uint8_t decay = static_cast<uint8_t>(5 * demo.Clock.FrameTicks + 1);
    for (uint8_t& v : rgb) {
      // The subtraction may wrap below zero, which the test for more than 127 catches. With 3
      // ticks the decay is 16, and 63 goes to 47, 31, 15, then 255, which becomes 8, the resting
      // level.
      if (v > 8) v = static_cast<uint8_t>(v - decay);
      if (v < 8 || v > 127) v = 8;
    }
    video::SetDacColour(m, 0, rgb[0], rgb[1], rgb[2]);
    // Flashes grey on rows 2, 6, 10 and so on, but only from the resting level, so a flash still
    // fading is not started again.
    if ((Row(demo) & 3) == 2 && rgb[0] == 8) video::SetDacColour(m, 0, 50, 50, 50);
    const uint16_t ticks = TakeTimeStep(demo);
    AdvanceAngles(demo);
    SortFaces(demo);
    s.TrailJitter = 0;
    if (m.random.Next(80) == 10) s.TrailJitter = static_cast<int16_t>(m.random.Next(40) + 100);
    s.TrailProgress = static_cast<int16_t>(s.TrailProgress + static_cast<int16_t>(12 * ticks));
    if (s.TrailProgress > 90) {
      // 90 is also the spacing of the copies, so the trail runs on without a jump: at 96 copy 2
      // would have Distance -69, and at 6 copy 1 has the same. A frame that takes this branch
      // draws no copies, and a very long step may need several such frames.
      s.TrailProgress = static_cast<int16_t>(s.TrailProgress - 90);
    } else {
      // Counts down so that the copy with the most negative Distance is drawn first. At progress
      // 18 the values run from -1227 for k = 14 to -57 for k = 1.
      for (int k = 14; k >= 1; --k) {
        demo.Mesh.CentreY = static_cast<int16_t>(Nearest(std::sin(s.PhaseY + k / 6.0) * 50) + 110);
        demo.Mesh.CentreX = static_cast<int16_t>(
            s.TrailJitter + Nearest(std::cos(s.PhaseX + k / 10.0) * 90) + 160);
        demo.Mesh.Distance = static_cast<int16_t>(s.TrailProgress - 90 * k + 15);
        Draw(demo, true, true, 0, 0);
      }
    }
    s.PhaseY += 0.11;
    // 6.26 is just short of a full turn of 2 pi, so starting again from 0 makes barely a step in
    // the sine and cosine.
    if (s.PhaseY >= 6.26) s.PhaseY = 0;
    s.PhaseX += 0.09;
    if (s.PhaseX >= 6.26) s.PhaseX = 0;
    int16_t a = Nearest(std::cos(s.PhaseX + kPi) * 45);
    // Overwrites what AdvanceAngles made of this angle. Negative swings move into 0 to 359: -45
    // becomes 315.
    s.ObjectAngles[1] = static_cast<int16_t>(a < 0 ? a + 360 : a);
    a = Nearest(std::cos(s.PhaseX) * 70);
    s.NormalAngles[1] = static_cast<int16_t>(a < 0 ? a + 360 : a);
    const uint16_t smears = static_cast<uint16_t>(m.random.Next(20) + 4);
    // The limit is included, so one more smear is made than the number drawn.
    for (int i = 0; i <= smears; ++i) {
      // The two random numbers are taken in separate statements to fix their order; as arguments
      // of one call they could be taken either way round, and the picture would differ between
      // builds.
      const int16_t x = static_cast<int16_t>(m.random.Next(319));
      const int16_t rows = static_cast<int16_t>(m.random.Next(30) - 2);
      demo.Frames.ShiftColumn(x, rows);
    }
    const uint16_t lines = m.random.Next(3);
    for (int i = 0; i <= lines; ++i) {
      demo.Frames.VerticalLine(m.random.Next(319), 0, 199, 5);
    }
    Present(demo);
    TurnAndRefresh(demo);
  } while (!kTunnelEnd.Reached(Position(demo), Row(demo)));
}

namespace {

// What is set up near the end of the pattern at Position, for the object seen in the pattern after
// it. Ramps are the seven arguments for BuildPaletteRamps, and without SetColour colour 0 stays as
// it is.
struct ParadeChange {
  uint8_t Position;
  int16_t CentreX;
  uint16_t Ramps[7];
  bool SetColour;
  uint8_t Colour[3];
  const char* Object;
  int16_t Spin[3];
};

// The first entry, for example, acts in rows 61 to 63 of position 3 and readies object 6 for
// position 4. Position 11 has no entry because the scene ends at 12.
constexpr ParadeChange kParadeChanges[] = {
    {3, -130, {1, 0, 0, 0, 0, 1, 1}, true, {0, 0, 0}, "6", {1, 2, 1}},
    {4, -80, {0, 1, 0, 1, 0, 1, 0}, true, {3, 0, 3}, "7", {2, 0, 1}},
    {5, -80, {0, 0, 0, 0, 0, 1, 0}, true, {0, 0, 4}, "8", {2, 2, 1}},
    {6, -100, {0, 0, 1, 0, 0, 1, 1}, true, {0, 0, 0}, "3", {0, 0, 3}},
    {7, -100, {0, 0, 1, 1, 0, 0, 0}, true, {4, 0, 0}, "9", {1, 1, 1}},
    {8, -100, {0, 1, 1, 1, 1, 0, 1}, false, {0, 0, 0}, "4", {5, 3, 4}},
    {9, -100, {1, 1, 1, 1, 0, 1, 0}, true, {8, 15, 7}, "7", {1, 5, 1}},
    {10, -100, {1, 0, 0, 0, 0, 1, 0}, true, {2, 2, 2}, "3", {2, 2, 1}},
};

// How the object is drawn while the song is at Position; the last three fields go straight to
// Draw.
struct ParadeDraw {
  uint8_t Position;
  bool Choose;
  uint8_t Slot, Mask;
};

constexpr ParadeDraw kParadeDraws[] = {
    {3, true, 1, 1}, {4, true, 0, 1}, {5, true, 1, 1}, {6, true, 2, 2}, {7, false, 0, 0},
    {8, true, 0, 4}, {9, true, 0, 1}, {10, true, 1, 8}, {11, true, 0, 1},
};

}  // namespace

void PrepareNextParadeObject(Demo& demo) {
  // The next pattern's object waits off-screen, freshly loaded, from row 61 on. Each row's
  // test reads the music as one pair: applying a row lets ticks in (the ramps alone are a
  // thousand port accesses), and a tick that starts the next position there must find that
  // position at its row 0, not at the row 63 read before.
  for (const ParadeChange& c : kParadeChanges) {
    const Music music = ReadMusic(demo);
    if (music.Row <= 60 || music.Position != c.Position) continue;
    // Runs again on each frame of these last rows, undoing the fast flight the scene has just
    // added, so the new object holds its starting place until the next position begins.
    demo.Mesh.CentreX = c.CentreX;
    video::BuildPaletteRamps(demo.Machine, demo.PaletteShadow, c.Ramps[0], c.Ramps[1],
                             c.Ramps[2], c.Ramps[3], c.Ramps[4], c.Ramps[5], c.Ramps[6]);
    if (c.SetColour) video::SetDacColour(demo.Machine, 0, c.Colour[0], c.Colour[1], c.Colour[2]);
    demo.Frames.ReloadMesh(c.Object);
    demo.Scene.SpinRates = {c.Spin[0], c.Spin[1], c.Spin[2]};
  }
}

void ParadeScene(Demo& demo) {
  auto& m = demo.Machine;
  auto& s = demo.Scene;
  auto& mesh = demo.Mesh;
  BeginScene(demo, kParadeEnd.Scene);
  demo.Frames.ClearScreen();
  video::SetDacColour(m, 0, 3, 1, 1);
  video::BuildPaletteRamps(m, demo.PaletteShadow, 1, 0, 0, 0, 0, 0, 0);
  mesh.Distance = -500;
  mesh.CentreX = -70;
  mesh.CentreY = 100;
  SetAngles(s, 90, 20, 1);
  demo.Frames.ReloadMesh("5");
  video::FlushKeyboard(m);
  s.SpinRates = {2, 1, 1};
  do {
    const uint16_t ticks = TakeTimeStep(demo);
    AdvanceAngles(demo);
    SortFaces(demo);
    // Fly across: in until row 48, then out fast.
    if (Row(demo) <= 48 && mesh.CentreX < 160) {
      // The extra 1 keeps the object moving even on a frame of 0 ticks. It stops at or just past
      // 160: from 159, 3 ticks lead to 163.
      mesh.CentreX = static_cast<int16_t>(mesh.CentreX + ticks + 1);
    }
    if (Row(demo) > 48 && mesh.CentreX < 450) {
      mesh.CentreX = static_cast<int16_t>(mesh.CentreX + 5 * ticks);
    }
    PrepareNextParadeObject(demo);
    // The flash of position 9, fading by the ticks.
    const Music flash = ReadMusic(demo);
    if (flash.Position == 9) {
      if (flash.Row < 4) video::SetDacColour(m, 0, 63, 63, 63);
      uint8_t v = 0, g = 0, b = 0;
      video::GetDacColour(m, 0, v, g, b);
      // Only the first component is read and then used for all three, so the flash is grey. A wrap
      // below zero is caught by the next test: 2 less 3 ticks gives 255, which becomes 0.
      if (v > 0) v = static_cast<uint8_t>(v - ticks);
      if (v > 65) v = 0;
      video::SetDacColour(m, 0, v, v, v);
    }
    // Read once for the whole table, so a tick during a draw cannot make a second entry match and
    // draw the object twice in one frame.
    const uint8_t position = Position(demo);
    for (const ParadeDraw& d : kParadeDraws) {
      if (d.Position == position) Draw(demo, false, d.Choose, d.Slot, d.Mask);
    }
    Present(demo);
    TurnAndRefresh(demo);
  } while (!kParadeEnd.Reached(Position(demo), Row(demo)));
}

void NoiseScene(Demo& demo) {
  auto& m = demo.Machine;
  BeginScene(demo, kNoiseEnd.Scene);
  demo.Frames.ClearScreen();
  do {
    for (int i = 0; i <= 20; ++i) {
      for (int j = 0; j <= 20; ++j) {
        // Keeps the low 8 bits of the sum, so 300 becomes colour 44. The points go straight to
        // display memory, a square of 21 by 21 from (150, 90), with no Present.
        const uint8_t colour = static_cast<uint8_t>(m.random.Next(500) + i * j);
        demo.Frames.PlotOnScreen(static_cast<int16_t>(150 + i), static_cast<int16_t>(90 + j),
                                 colour);
      }
    }
    if (m.random.Next(30) == 5) {
      const uint16_t d = m.random.Next(7);
      // Now and then the noise freezes for d + 1 retraces.
      for (int i = 0; i <= d; ++i) video::WaitRetrace(m);
    }
  } while (!kNoiseEnd.Reached(Position(demo), Row(demo)));
}

void ShakeScene(Demo& demo) {
  auto& m = demo.Machine;
  auto& s = demo.Scene;
  BeginScene(demo, kShakeEnd.Scene);
  video::SetDacColour(m, 0, 0, 0, 0);
  demo.Frames.ClearScreen();
  demo.Mesh.Distance = -400;
  demo.Mesh.CentreX = 160;
  video::BuildLightMaps(*demo.LightMaps, 0);
  video::BuildPaletteRamps(m, demo.PaletteShadow, 1, 1, 0, 1, 0, 0, 0);
  s.SpinRates = {1, 1, 1};
  demo.Frames.ReloadMesh("2");
  s.ShakeOffset = 0;
  for (;;) {
    // Comes first here, unlike in the other loops, so that the freshly loaded object is turned and
    // listed before its first sort. The angles go on from where the parade left them.
    TurnAndRefresh(demo);
    SortFaces(demo);
    const uint16_t ticks = TakeTimeStep(demo);
    AdvanceAngles(demo);
    Draw(demo, false, true, 0, 1);
    // Counted in paragraphs of 16 bytes: 45 would move the picture by 720 bytes, which is 2 lines
    // of 320 and 80 pixels.
    s.ShakeOffset = m.random.Next(640);
    demo.Frames.Present(s.ShakeOffset);
    Music music = ReadMusic(demo);
    if (music.Position >= 14 && music.Row >= 48) {
      // The object slides down by 8 per tick through the last rows, from the CentreY of 100 that
      // the parade set.
      demo.Mesh.CentreY = static_cast<int16_t>(demo.Mesh.CentreY + 8 * ticks);
    }
    music = ReadMusic(demo);
    // Needs a consistent pair: position 14 read together with row 63 of position 13 would end the
    // scene almost a whole pattern early.
    if (kShakeEnd.Reached(music.Position, music.Row)) break;
  }
}

void ClosingFade(Demo& demo) {
  auto& m = demo.Machine;
  BeginScene(demo, "fade");
  demo.Frames.ClearScreen();
  // Grey goes from 62 to 0 in 32 steps of four retraces each, whatever the song does.
  for (int s = 31; s >= 0; --s) {
    const uint8_t v = static_cast<uint8_t>(2 * s);
    video::SetDacColour(m, 0, v, v, v);
    for (int i = 0; i < 4; ++i) video::WaitRetrace(m);
  }
}

// The order matters, since scenes rely on what earlier ones left in Demo, such as the tunnel's
// spin rates and the shake's angles and CentreY.
void RunSceneScript(Demo& demo) {
  IntroScene(demo);
  TunnelScene(demo);
  ParadeScene(demo);
  NoiseScene(demo);
  ShakeScene(demo);
  ClosingFade(demo);
}

}  // namespace show
