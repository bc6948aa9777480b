// Frames drawn apart from the machine: every refresh, the sound and the trace of a show whose
// frames are drawn on worker threads, or skipped where nothing needs them, are those of the
// one-thread show, at each speed, and from quiet replays that end inside the scenes whose
// frames depend on earlier ones (the shake's top rows, the noise plotted into display memory,
// the light map carried into parade position 7, the parade's object reloaded between its
// sort and its draw).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/trig.h"
#include "platform/machine.h"
#include "show/demo.h"
#include "show/show.h"
#include "tests/show/show_run.h"
#include "video/lightmap.h"
#include "video/screen.h"

namespace {

struct Seen {
  struct Shown {
    uint64_t Index, Time, Picture, Dac;
    std::string Scene;
    int Position, Row;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> Refreshes;
  std::vector<std::string> Trace;
  // The refreshes (odd: 2 x number + 1) and sound blocks (even: 2 x first frame) in the
  // order the host got them.
  std::vector<uint64_t> Order;
  showrun::Checksum Sound;
  uint64_t SoundFrames = 0;
  uint64_t FirstSoundFrame = 0;
  bool Heard = false;  // a sample not 0
  std::vector<int16_t> Samples;  // when kept
  int Paces = 0;
};

class SeeingHost : public platform::Host {
 public:
  explicit SeeingHost(char key) : key_(key) {}
  Seen seen;
  const show::Show* show = nullptr;
  bool expect_pixels = true;
  bool keep_samples = false;

  void DisplayRefresh(const platform::Refresh& r) override {
    // The place the refresh carries, which a refresh drawn apart keeps as it reaches the
    // host late; the show answers the same while it hands that refresh over.
    const show::Whereabouts& where = r.Where;
    EXPECT_EQ(where.Scene, show->Where().Scene);
    EXPECT_EQ(where.Position, show->Where().Position);
    EXPECT_EQ(where.Row, show->Where().Row);
    Seen::Shown s{r.Index, r.Time, 0, 0, std::string(where.Scene), where.Position, where.Row};
    if (expect_pixels) {
      EXPECT_NE(r.Pixels, nullptr);
      showrun::Checksum picture, dac;
      picture.Add(r.Pixels, platform::kFrameBytes);
      dac.Add(r.Dac, platform::kDacBytes);
      s.Picture = picture.Value;
      s.Dac = dac.Value;
      // The host's own work on the refresh comes back with it.
      EXPECT_NE(r.Work, nullptr);
      if (r.Work) {
        EXPECT_EQ(*static_cast<const uint64_t*>(r.Work), picture.Value);
      }
    } else {
      EXPECT_EQ(r.Pixels, nullptr);
    }
    seen.Refreshes.push_back(s);
    seen.Order.push_back(2 * r.Index + 1);
  }
  std::shared_ptr<const void> PrepareRefresh(const platform::Refresh& r) const override {
    showrun::Checksum picture;
    picture.Add(r.Pixels, platform::kFrameBytes);
    return std::make_shared<const uint64_t>(picture.Value);
  }
  // Refreshes a drawing thread takes together, prepared last first: each work still has to
  // come back with its own refresh.
  void PrepareRefreshes(const platform::Refresh* r, size_t count,
                        std::shared_ptr<const void>* work) const override {
    EXPECT_LE(count, platform::Host::kMostPreparedTogether);
    for (size_t i = count; i-- > 0;) work[i] = PrepareRefresh(r[i]);
  }
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    if (seen.SoundFrames == 0) seen.FirstSoundFrame = first_frame;
    EXPECT_EQ(first_frame, seen.FirstSoundFrame + seen.SoundFrames) << "a block out of order";
    seen.Sound.Add(reinterpret_cast<const uint8_t*>(lr), frames * 4);
    seen.Heard = seen.Heard || std::any_of(lr, lr + 2 * frames, [](int16_t v) { return v != 0; });
    seen.SoundFrames += frames;
    if (keep_samples) seen.Samples.insert(seen.Samples.end(), lr, lr + 2 * frames);
    seen.Order.push_back(2 * first_frame);
  }
  void Happened(uint64_t time, const platform::ShowEvent& event) override {
    seen.Trace.push_back(std::to_string(time) + " " + platform::TraceLine(time, event));
  }
  void Pace(platform::Machine&) override {
    ++seen.Paces;
    if (stop_at_pace != 0 && seen.Paces == stop_at_pace) throw platform::ProgramExit{3};
  }
  int stop_at_pace = 0;  // not 0: the host ends the run at that refresh boundary
  std::optional<platform::Keystroke> WaitKey() override {
    if (key_ == 0) return std::nullopt;
    const platform::Keystroke key{static_cast<uint8_t>(key_), platform::ScanCodeFor(static_cast<uint8_t>(key_))};
    key_ = 0;
    return key;
  }

 private:
  char key_;
};

struct ShowRun {
  char Speed = 'I';
  uint32_t Seed = 1111;
  int Workers = 0;
  uint64_t QuietUntil = 0;
  bool Pictures = true;
  bool Samples = false;
  bool Sound = true;
  int StopAtPace = 0;
};

Seen RunShow(const ShowRun& run) {
  SeeingHost host(run.Speed);
  host.expect_pixels = run.Pictures;
  host.keep_samples = run.Samples;
  host.stop_at_pace = run.StopAtPace;
  show::ShowOptions options;
  options.Machine.BootTicks = run.Seed;
  options.DataDirectory = showrun::kGoldenData;
  options.DrawWorkers = run.Workers;
  options.QuietUntil = run.QuietUntil;
  options.Pictures = run.Pictures;
  options.Sound = run.Sound;
  show::Show show(host, options);
  host.show = &show;
  const show::ShowEnd end = show.Run();
  EXPECT_EQ(end.Status, run.StopAtPace != 0 ? 3 : 0);
  // Every frame of sound the machine gave out reaches the host, up to the exit.
  EXPECT_EQ(host.seen.FirstSoundFrame + host.seen.SoundFrames, end.AudioFrames);
  return host.seen;
}

// The one-thread runs, made once for each speed (with their sound kept when asked).
const Seen& OneThread(char speed, uint32_t seed, bool samples = false) {
  static std::map<std::tuple<char, uint32_t, bool>, Seen> runs;
  auto it = runs.find({speed, seed, samples});
  if (it == runs.end()) {
    ShowRun run{speed, seed};
    run.Samples = samples;
    it = runs.emplace(std::make_tuple(speed, seed, samples), RunShow(run)).first;
  }
  return it->second;
}

void ExpectSame(const Seen& a, const Seen& b) {
  ASSERT_EQ(a.Refreshes.size(), b.Refreshes.size());
  for (size_t k = 0; k < a.Refreshes.size(); ++k) {
    ASSERT_EQ(a.Refreshes[k], b.Refreshes[k]) << "refresh " << a.Refreshes[k].Index;
  }
  EXPECT_EQ(a.Trace, b.Trace);
  EXPECT_TRUE(a.Order == b.Order) << "the refreshes and the sound came in another order";
  EXPECT_EQ(a.Sound.Value, b.Sound.Value);
  EXPECT_EQ(a.SoundFrames, b.SoundFrames);
}

struct WholeCase {
  char Speed;
  uint32_t Seed;
  int Workers;
};

class FramesWhole : public ::testing::TestWithParam<WholeCase> {};

TEST_P(FramesWhole, EveryRefreshSoundAndTraceAsOneThreadGivesThem) {
  const WholeCase& c = GetParam();
  const Seen& one = OneThread(c.Speed, c.Seed);
  ASSERT_GT(one.Refreshes.size(), 1000u);
  ExpectSame(one, RunShow({c.Speed, c.Seed, c.Workers}));
}

INSTANTIATE_TEST_SUITE_P(Speeds, FramesWhole,
                         ::testing::Values(WholeCase{'L', 4660, 3}, WholeCase{'I', 1111, 3},
                                           WholeCase{'T', 2222, 3}, WholeCase{'I', 7, 1},
                                           WholeCase{'I', 7, 8}),
                         [](const auto& info) {
                           return std::string(1, info.param.Speed) + "_seed_" +
                                  std::to_string(info.param.Seed) + "_" +
                                  std::to_string(info.param.Workers) + "_workers";
                         });

// The first refresh at which the one-thread run is in a scene (and at a position and row
// from on, when given).
size_t FirstAt(const Seen& one, const std::string& scene, int position = -1, int row = 0) {
  for (size_t k = 0; k < one.Refreshes.size(); ++k) {
    const Seen::Shown& s = one.Refreshes[k];
    if (s.Scene == scene && (position < 0 || (s.Position == position && s.Row >= row))) return k;
  }
  ADD_FAILURE() << "no refresh in " << scene << " " << position << " " << row;
  return 0;
}

struct QuietCase {
  const char* Name;
  const char* Scene;
  int Position, Row;
  int After;  // refreshes after the first one there
};

class FramesQuiet : public ::testing::TestWithParam<std::tuple<QuietCase, int>> {};

// A replay quiet up to a refresh draws and mixes nothing before it, and gives from it on
// what the whole run gives, the sound from its first frame heard on too (a block cut by
// the end of the quiet stretch included).
TEST_P(FramesQuiet, ReplayFromInsideASceneGivesTheRestAsTheWholeRun) {
  const auto& [c, workers] = GetParam();
  const Seen& one = OneThread('I', 1111, true);
  const size_t from = FirstAt(one, c.Scene, c.Position, c.Row) + static_cast<size_t>(c.After);
  ASSERT_LT(from, one.Refreshes.size());
  ShowRun run{'I', 1111, workers, one.Refreshes[from].Time};
  run.Samples = true;
  const Seen part = RunShow(run);
  ASSERT_GT(part.SoundFrames, 0u);
  ASSERT_EQ(part.FirstSoundFrame + part.SoundFrames, one.SoundFrames);
  EXPECT_TRUE(std::equal(part.Samples.begin(), part.Samples.end(),
                         one.Samples.begin() + static_cast<std::ptrdiff_t>(2 * part.FirstSoundFrame)))
      << c.Name << ": the sound after the quiet stretch";
  ASSERT_FALSE(part.Refreshes.empty());
  EXPECT_EQ(part.Refreshes.front().Index, one.Refreshes[from].Index);
  ASSERT_EQ(part.Refreshes.size(), one.Refreshes.size() - from);
  for (size_t k = 0; k < part.Refreshes.size(); ++k) {
    ASSERT_EQ(part.Refreshes[k], one.Refreshes[from + k]) << c.Name << ", refresh " << part.Refreshes[k].Index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Dependencies, FramesQuiet,
    ::testing::Combine(
        ::testing::Values(
            // The shake presents at offsets: its top rows keep older frames' pixels.
            QuietCase{"shake", "shake", -1, 0, 40},
            // The noise plots straight into display memory, over the cleared screen.
            QuietCase{"noise", "noise", -1, 0, 30},
            // Position 7 draws with the light map the last face of position 6 chose.
            QuietCase{"map carried", "parade", 7, 0, 5},
            // Rows 61..63 reload the next object between the sort and the draw.
            QuietCase{"reload", "parade", 5, 62, 0},
            QuietCase{"intro", "intro", 0, 20, 0}, QuietCase{"tunnel", "tunnel", -1, 0, 100}),
        ::testing::Values(0, 3)),
    [](const auto& info) {
      std::string name = std::string(std::get<0>(info.param).Name) + "_" +
                         std::to_string(std::get<1>(info.param)) + "_workers";
      for (char& ch : name) if (ch == ' ') ch = '_';
      return name;
    });

// A quiet stretch that ends between two refreshes: the block of sound rendered over its end
// is cut there, and the rest is the whole run's.
TEST(Frames, AQuietStretchEndingBetweenRefreshesCutsTheSoundThere) {
  const Seen& one = OneThread('I', 1111, true);
  const size_t from = FirstAt(one, "tunnel") + 10;
  const uint64_t middle = (one.Refreshes[from].Time + one.Refreshes[from + 1].Time) / 2;
  for (int workers : {0, 3}) {
    SCOPED_TRACE(workers);
    ShowRun run{'I', 1111, workers, middle};
    run.Samples = true;
    const Seen part = RunShow(run);
    ASSERT_FALSE(part.Refreshes.empty());
    EXPECT_EQ(part.Refreshes.front(), one.Refreshes[from + 1]);
    EXPECT_EQ(part.FirstSoundFrame, middle * platform::kAudioRate / platform::kPitHz);
    ASSERT_EQ(part.FirstSoundFrame + part.SoundFrames, one.SoundFrames);
    EXPECT_TRUE(std::equal(part.Samples.begin(), part.Samples.end(),
                           one.Samples.begin() + static_cast<std::ptrdiff_t>(2 * part.FirstSoundFrame)));
  }
}

// With no one taking the pictures nothing is drawn: the refreshes come at the same times
// without pixels, and the sound and the trace are the same.
TEST(Frames, NoPicturesGiveTheSameTimesSoundAndTrace) {
  for (int workers : {0, 2}) {
    const Seen& one = OneThread('I', 1111);
    ShowRun run{'I', 1111, workers};
    run.Pictures = false;
    const Seen bare = RunShow(run);
    ASSERT_EQ(bare.Refreshes.size(), one.Refreshes.size());
    for (size_t k = 0; k < bare.Refreshes.size(); ++k) {
      ASSERT_EQ(bare.Refreshes[k].Time, one.Refreshes[k].Time);
      ASSERT_EQ(bare.Refreshes[k].Scene, one.Refreshes[k].Scene);
    }
    EXPECT_EQ(bare.Trace, one.Trace);
    EXPECT_EQ(bare.Sound.Value, one.Sound.Value);
    EXPECT_EQ(bare.Paces, one.Paces);
  }
}

// Frames scripted straight on the pipeline, each turning the object, sorting it, drawing
// and presenting it; every fourth reloads another object between its sort and its draw, so
// that the sort orders the old object by its depths and the draw reads the arrays the
// reload leaves, the draw list still the old one's. The turns a deferred pipeline notes are
// made late (on a drawing thread, or on the machine's own thread when skipping ends), and
// must give every picture the direct way gives.
class PictureHost : public platform::Host {
 public:
  std::vector<uint64_t> pictures;
  void DisplayRefresh(const platform::Refresh& r) override { pictures.push_back(Hash(r.Pixels)); }
  // The refresh after a present: handed to a deferring pipeline (it comes back through
  // DisplayRefresh), or display memory as it is now.
  void Shown(show::Demo& demo, const platform::Machine& m, int index) {
    if (demo.Frames.Deferred()) {
      static const std::array<uint8_t, platform::kDacBytes> dac{};
      platform::Refresh r;
      r.Index = static_cast<uint64_t>(index);
      r.Dac = dac.data();
      demo.Frames.Refresh(r, {});
    } else {
      pictures.push_back(Hash(m.vga.memory.data()));
    }
  }
  static uint64_t Hash(const uint8_t* pixels) {
    showrun::Checksum c;
    c.Add(pixels, platform::kFrameBytes);
    return c.Value;
  }
};

struct TurnCase {
  const char* Name;
  int Workers;
  int SkipUntil;  // frames before it are not shown (0: no skipping)
};

std::vector<uint64_t> TurnedFrames(const TurnCase& c) {
  PictureHost host;
  platform::MachineOptions options;
  options.SoundPort = 0;
  platform::Machine m(host, options);
  m.dos.SetDataDirectory(showrun::kGoldenData);
  show::Demo demo(m);
  mesh::BuildTrigTable(demo.TrigTable);
  demo.LightMaps = std::make_unique<video::LightMaps>();
  video::BuildLightMaps(*demo.LightMaps, 1);
  demo.LightMaps->CurrentLightMap = 1;
  demo.BackBuffer = std::make_unique<video::BackBuffer>();
  demo.Frames.Configure(host, c.Workers, c.SkipUntil > 0);
  demo.Frames.LoadMesh("2");
  demo.Frames.ReloadMesh("3");
  demo.Mesh.CentreX = 160;
  demo.Mesh.CentreY = 100;
  demo.Mesh.Distance = -400;
  const char* reloads[] = {"6", "4", "9", "3"};
  for (int frame = 0; frame < 16; ++frame) {
    const auto angle = [frame](int base, int step) {
      return static_cast<int16_t>((base + step * frame) % 360);
    };
    demo.Frames.RotateNormals({angle(90, 7), angle(20, 13), angle(1, 5)});
    demo.Frames.RotateVertices({angle(90, 11), angle(20, 3), angle(1, 17)});
    demo.Frames.RefreshList();
    // Skipping ends between the turn and the sort: with no workers, the turn noted is made
    // into the demo's Mesh then.
    if (frame == c.SkipUntil && c.SkipUntil > 0) demo.Frames.EndSkip();
    demo.Frames.Sort();
    if (frame % 4 == 3) demo.Frames.ReloadMesh(reloads[frame / 4]);
    demo.Frames.Draw(false, true, 0, 1);
    demo.Frames.Present(0);
    if (frame < c.SkipUntil) continue;
    host.Shown(demo, m, frame);
  }
  demo.Frames.Flush();
  demo.Frames.FreeMesh();
  return host.pictures;
}

class FramesTurned : public ::testing::TestWithParam<TurnCase> {};

TEST_P(FramesTurned, ReloadBetweenSortAndDrawGivesTheDirectPictures) {
  const TurnCase& c = GetParam();
  static const std::vector<uint64_t> direct = TurnedFrames({"direct", 0, 0});
  ASSERT_EQ(direct.size(), 16u);
  // The turns all show; a frame whose draw follows a reload draws nothing (the arrays the
  // reload leaves are zeros until the next turn), whatever the list it carries over says.
  std::set<uint64_t> turned, reloaded;
  for (size_t k = 0; k < direct.size(); ++k) (k % 4 == 3 ? reloaded : turned).insert(direct[k]);
  EXPECT_EQ(turned.size(), 12u);
  EXPECT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(turned.count(*reloaded.begin()), 0u);
  const std::vector<uint64_t> seen = TurnedFrames(c);
  ASSERT_EQ(seen.size(), direct.size() - static_cast<size_t>(c.SkipUntil));
  for (size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k], direct[k + static_cast<size_t>(c.SkipUntil)]) << "frame " << k + static_cast<size_t>(c.SkipUntil);
  }
}

INSTANTIATE_TEST_SUITE_P(Pipelines, FramesTurned,
                         ::testing::Values(TurnCase{"two_workers", 2, 0},
                                           TurnCase{"skipping_then_direct", 0, 5},
                                           TurnCase{"skipping_then_two_workers", 2, 9}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Frames of lines presented at offsets into display memory, as the shake presents them and
// past its range: a state over a small offset keeps the bytes of the one under it that the
// frame does not cover (before it, and past it when it ends short of the window), and a
// frame past byte 64,000 shows only its first rows at the bottom. Pixels plotted over such
// a state and a back buffer taken from it read every byte of it. Deferred, the states are
// resolved piece by piece (the frame's middle copied by a drawing thread): every refresh
// must show what the direct way shows.
std::vector<uint64_t> OffsetFrames(int workers, int skip_until) {
  PictureHost host;
  platform::MachineOptions options;
  options.SoundPort = 0;
  platform::Machine m(host, options);
  show::Demo demo(m);
  demo.BackBuffer = std::make_unique<video::BackBuffer>();
  demo.Frames.Configure(host, workers, skip_until > 0);
  // In paragraphs: 80 and 1,440 bytes (the frame ends short of the window), 1,536 (it ends
  // at the window's end), 4,800 and 10,224 (the shake's range), 10,240, 11,200 and 16,000
  // (further), a small one over those, 63,840, 64,000 and 65,520 (only rows past the
  // frame's end show), 65,536 (wholly past the window).
  const uint16_t paragraphs[] = {0, 5, 90, 96, 300, 639, 5, 640, 700, 20, 1000, 300, 3990, 4000,
                                 4095, 4096, 639, 90, 0, 300, 5, 700, 639, 96};
  std::vector<uint64_t> pictures;
  for (int k = 0; k < static_cast<int>(std::size(paragraphs)); ++k) {
    for (int j = 0; j < 12; ++j) {
      demo.Frames.VerticalLine(static_cast<uint16_t>((k * 31 + j * 27) % 320), 0, 200,
                               static_cast<uint8_t>(1 + (k * 12 + j) % 250));
    }
    demo.Frames.Present(paragraphs[k]);
    if (k % 5 == 2) demo.Frames.PlotOnScreen(static_cast<int16_t>(10 + k), 3, 251);
    if (k % 7 == 3) demo.Frames.BackBufferFromScreen();
    if (k == skip_until && skip_until > 0) demo.Frames.EndSkip();
    if (k < skip_until) continue;
    host.Shown(demo, m, k);
  }
  demo.Frames.Flush();
  return host.pictures;
}

TEST(Frames, OffsetPresentsShowWhatTheDirectWayShows) {
  const std::vector<uint64_t> direct = OffsetFrames(0, 0);
  ASSERT_EQ(direct.size(), 24u);
  EXPECT_GE(std::set<uint64_t>(direct.begin(), direct.end()).size(), 20u);
  for (const auto& [workers, skip_until] : {std::pair{2, 0}, std::pair{5, 0}, std::pair{0, 11},
                                            std::pair{2, 14}}) {
    SCOPED_TRACE(testing::Message() << workers << " workers, skipping until " << skip_until);
    const std::vector<uint64_t> seen = OffsetFrames(workers, skip_until);
    ASSERT_EQ(seen.size(), direct.size() - static_cast<size_t>(skip_until));
    const size_t skipped = static_cast<size_t>(skip_until);
    for (size_t k = 0; k < seen.size(); ++k) {
      EXPECT_EQ(seen[k], direct[k + skipped]) << "frame " << k + skipped;
    }
  }
}

// With no one taking the sound nothing is mixed: the blocks come silent, in the same place
// among the refreshes, and the pictures and the trace are the same (the music's timing
// does not depend on the samples).
TEST(Frames, NoSoundTakenMixesNothingAndChangesNothingElse) {
  const Seen& one = OneThread('I', 1111);
  ASSERT_TRUE(one.Heard);
  for (int workers : {0, 3}) {
    SCOPED_TRACE(workers);
    ShowRun run{'I', 1111, workers};
    run.Sound = false;
    const Seen unheard = RunShow(run);
    EXPECT_FALSE(unheard.Heard);
    EXPECT_EQ(unheard.SoundFrames, one.SoundFrames);
    EXPECT_EQ(unheard.Refreshes, one.Refreshes);
    EXPECT_EQ(unheard.Trace, one.Trace);
    EXPECT_TRUE(unheard.Order == one.Order);
  }
}

// A run the host ends in the middle of the music (as --to or a stop does): the sound up to
// the exit is all there, the same as the one-thread run's, the last block included.
TEST(Frames, ARunEndedByTheHostKeepsTheSoundUpToItsEnd) {
  const Seen& one = OneThread('I', 1111, true);
  const int stop = one.Paces / 2;
  ShowRun run{'I', 1111, 0};
  run.Samples = true;
  run.StopAtPace = stop;
  const Seen direct = RunShow(run);
  ASSERT_TRUE(direct.Heard);
  run.Workers = 3;
  const Seen drawn_apart = RunShow(run);
  EXPECT_EQ(drawn_apart.SoundFrames, direct.SoundFrames);
  EXPECT_TRUE(drawn_apart.Samples == direct.Samples);
  EXPECT_TRUE(std::equal(direct.Samples.begin(), direct.Samples.end(), one.Samples.begin()));
}

}  // namespace
