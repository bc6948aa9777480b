// Whole headless shows: every parade position shows its own object, spin rates and
// palette ramps, at every speed and pacing (colour 0 aside, which the flash and the change
// rows set by their own rules).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "mesh/mesh.h"
#include "tests/show/show_run.h"
#include "video/palette.h"

namespace {

struct Shown {
  std::vector<mesh::Vector3> Vertices;
  std::vector<mesh::Face> Faces;
  std::array<int16_t, 3> Spin{};
  std::array<uint8_t, platform::kDacBytes> Dac{};
};

// Takes, for every parade position, what the screen shows at its first refresh of rows 8
// to 40: the object is in flight there, its ramps set, and no change row is near.
class ParadeHost : public showrun::ShowHost {
 public:
  std::map<int, Shown> Positions;
  void DisplayRefresh(const platform::Refresh& refresh) override {
    const show::Demo* demo = Demo();
    if (!demo || demo->SceneName != "parade") return;
    const int position = demo->Player.SongPosition, row = demo->Player.PatternRow;
    if (row < 8 || row > 40 || Positions.count(position)) return;
    Shown& s = Positions[position];
    const mesh::Mesh& mesh = demo->Mesh;
    s.Vertices.assign(mesh.Vertices.begin(), mesh.Vertices.begin() + mesh.VertexCount - 1);
    s.Faces.assign(mesh.Faces.begin(), mesh.Faces.begin() + mesh.FaceCount);
    s.Spin = demo->Scene.SpinRates;
    std::copy(refresh.Dac, refresh.Dac + platform::kDacBytes, s.Dac.begin());
  }
};

struct Pattern {
  int Position;
  std::array<uint16_t, 7> Ramps;
  const char* Object;
  std::array<int16_t, 3> Spin;
};

// What each pattern shows: the set-up's object and ramps, then each change row's.
constexpr Pattern kPatterns[] = {
    {3, {1, 0, 0, 0, 0, 0, 0}, "5", {2, 1, 1}},  {4, {1, 0, 0, 0, 0, 1, 1}, "6", {1, 2, 1}},
    {5, {0, 1, 0, 1, 0, 1, 0}, "7", {2, 0, 1}},  {6, {0, 0, 0, 0, 0, 1, 0}, "8", {2, 2, 1}},
    {7, {0, 0, 1, 0, 0, 1, 1}, "3", {0, 0, 3}},  {8, {0, 0, 1, 1, 0, 0, 0}, "9", {1, 1, 1}},
    {9, {0, 1, 1, 1, 1, 0, 1}, "4", {5, 3, 4}},  {10, {1, 1, 1, 1, 0, 1, 0}, "7", {1, 5, 1}},
    {11, {1, 0, 0, 0, 0, 1, 0}, "3", {2, 2, 1}},
};

struct ParadeRun {
  const char* Name;
  char Speed;
  uint32_t Seed;
  double Fps;
  bool Sound;
};
void PrintTo(const ParadeRun& run, std::ostream* out) { *out << run.Name; }

class Parade : public testing::TestWithParam<ParadeRun> {};

TEST_P(Parade, EveryPositionShowsItsOwnObjectAndRamps) {
  const ParadeRun& run = GetParam();
  showrun::ShowOptions options;
  options.Speed = run.Speed;
  options.Seed = run.Seed;
  options.FramesPerSecond = run.Fps;
  options.Sound = run.Sound;
  options.Data = showrun::kGoldenData;
  ParadeHost host;
  ASSERT_EQ(showrun::RunShow(options, host), 0);

  platform::Host quiet;
  platform::MachineOptions no_card;
  no_card.SoundPort = 0;
  for (const Pattern& p : kPatterns) {
    SCOPED_TRACE(testing::Message() << "position " << p.Position);
    ASSERT_TRUE(host.Positions.count(p.Position));
    const Shown& shown = host.Positions[p.Position];
    platform::Machine m(quiet, no_card);
    m.dos.SetDataDirectory(showrun::kGoldenData);
    mesh::Mesh object;
    mesh::LoadMesh(m, object, "2");
    mesh::ReloadMesh(m, object, p.Object);
    EXPECT_TRUE(shown.Vertices == std::vector<mesh::Vector3>(object.Vertices.begin(),
                                                             object.Vertices.begin() + object.VertexCount - 1) &&
                shown.Faces == std::vector<mesh::Face>(object.Faces.begin(), object.Faces.begin() + object.FaceCount))
        << "not object \"" << p.Object << "\"";
    EXPECT_EQ(shown.Spin, p.Spin);
    video::PaletteShadow shadow;
    video::BuildPaletteRamps(m, shadow, p.Ramps[0], p.Ramps[1], p.Ramps[2], p.Ramps[3], p.Ramps[4],
                             p.Ramps[5], p.Ramps[6]);
    // The ramps fill entries 1..127 and 129..255.
    for (size_t entry = 1; entry < 256; ++entry) {
      if (entry == 128) continue;
      for (size_t c = 0; c < 3; ++c) {
        ASSERT_EQ(shown.Dac[3 * entry + c], m.vga.dac[3 * entry + c]) << "DAC entry " << entry;
      }
    }
  }
}

// The fast speed with and without a card and at other seeds, the slow PC at the middle
// speed, and the default pacing at the other two speeds.
INSTANTIATE_TEST_SUITE_P(Runs, Parade,
                         testing::Values(ParadeRun{"L", 'L', 4660, 0, true}, ParadeRun{"L_silent", 'L', 1, 0, false},
                                         ParadeRun{"L_other_seed", 'L', 977331, 0, true},
                                         ParadeRun{"I_24fps", 'I', 1111, 24, true}, ParadeRun{"I", 'I', 1111, 0, true},
                                         ParadeRun{"T", 'T', 2222, 0, true}),
                         [](const testing::TestParamInfo<ParadeRun>& info) { return info.param.Name; });

}  // namespace
