// Tests of the parade's change step: which row of the change table applies, read from one
// (position, row) pair even when a tick moves the music while the row is being applied.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "mesh/mesh.h"
#include "platform/machine.h"
#include "show/demo.h"
#include "tests/show/show_run.h"
#include "video/palette.h"

namespace {

// What a change row leaves: the ramps' flags, the object file and the spin rates.
struct Expected {
  std::array<uint16_t, 7> Ramps;
  const char* Object;
  std::array<int16_t, 3> Spin;
};

// The music the timer moves to, in place of the Player's tick.
struct MusicMover {
  show::Demo* Demo = nullptr;
  uint8_t Position = 0, Row = 0;
  int Ticks = 0;
  static void Tick(void* context) {
    auto& mover = *static_cast<MusicMover*>(context);
    mover.Demo->Player.SongPosition = mover.Position;
    mover.Demo->Player.PatternRow = mover.Row;
    ++mover.Ticks;
    mover.Demo->Machine.Out8(0x20, 0x20);
  }
};

platform::MachineOptions NoCard() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

struct Case {
  uint8_t Position, Row;
  uint64_t TickAtAccess;  // 0: no tick during the step
  uint8_t NextPosition, NextRow;
  std::optional<Expected> Applied;  // nothing: the step changes nothing
};

TEST(ParadeChange, OneRowAppliesByThePairReadAtTheStepsStart) {
  const Expected row8{{0, 1, 1, 1, 1, 0, 1}, "4", {5, 3, 4}};
  const Expected row3{{1, 0, 0, 0, 0, 1, 1}, "6", {1, 2, 1}};
  const Case cases[] = {
      {8, 61, 0, 0, 0, row8},
      {3, 63, 0, 0, 0, row3},
      {8, 60, 0, 0, 0, std::nullopt},   // before row 61
      {11, 63, 0, 0, 0, std::nullopt},  // no row for the last object
      // The tick that starts position 9 lands inside the ramps (about a thousand port
      // accesses, interrupts let in between entries): row 8 alone applies, not row 9 on
      // the stale row 63 as well.
      {8, 63, 500, 9, 0, row8},
      {8, 63, 3, 9, 0, row8},
      // A tick within one row (62 to 63) changes nothing either.
      {3, 62, 700, 3, 63, row3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << int{c.Position} << " row " << int{c.Row}
                                    << " tick at access " << c.TickAtAccess);
    platform::Host host;
    platform::Machine m(host, NoCard());
    m.dos.SetDataDirectory(showrun::kGoldenData);
    show::Demo demo(m);
    mesh::LoadMesh(m, demo.Mesh, "2");
    const mesh::Mesh object_2 = demo.Mesh;
    demo.Mesh.CentreX = 123;
    demo.Scene.SpinRates = {7, 7, 7};
    demo.Player.SongPosition = c.Position;
    demo.Player.PatternRow = c.Row;
    MusicMover mover{&demo, c.NextPosition, c.NextRow};
    m.SetVector(8, {&MusicMover::Tick, &mover});
    m.ForceTickAtPortAccess(c.TickAtAccess);

    show::PrepareNextParadeObject(demo);

    EXPECT_EQ(mover.Ticks, c.TickAtAccess == 0 ? 0 : 1);
    if (!c.Applied) {
      EXPECT_EQ(demo.Mesh.CentreX, 123);
      EXPECT_EQ(demo.Scene.SpinRates, (std::array<int16_t, 3>{7, 7, 7}));
      EXPECT_EQ(demo.Mesh.Vertices, object_2.Vertices);  // no object reloaded
      continue;
    }
    EXPECT_EQ(demo.Scene.SpinRates, c.Applied->Spin);
    // The ramps of that row, and its object.
    platform::Machine reference_machine(host, NoCard());
    reference_machine.dos.SetDataDirectory(showrun::kGoldenData);
    video::PaletteShadow ramps;
    const auto& f = c.Applied->Ramps;
    video::BuildPaletteRamps(reference_machine, ramps, f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    EXPECT_EQ(demo.PaletteShadow.Bytes, ramps.Bytes);
    mesh::Mesh object;
    mesh::LoadMesh(reference_machine, object, "2");
    mesh::ReloadMesh(reference_machine, object, c.Applied->Object);
    EXPECT_EQ(demo.Mesh.VertexCount, object.VertexCount);
    EXPECT_EQ(demo.Mesh.FaceCount, object.FaceCount);
    EXPECT_EQ(demo.Mesh.Vertices, object.Vertices);
    EXPECT_EQ(demo.Mesh.Faces, object.Faces);
  }
}

}  // namespace
