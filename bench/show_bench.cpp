// Speed of the show's frames and of the whole show: the largest object sorted and drawn,
// the tunnel's frame of fourteen copies, and a whole headless run against real time.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_data.h"
#include "mesh/draw.h"
#include "mesh/rotate.h"
#include "mesh/sort.h"
#include "mesh/trig.h"
#include "platform/fnv.h"
#include "platform/machine.h"
#include "show/show.h"
#include "video/lightmap.h"
#include "video/screen.h"

namespace {

// Working storage the frame benchmarks share, held on the heap. The trig table and light maps are
// filled once in the constructor, so building them stays out of the timed loops.
struct Stage {
  std::unique_ptr<mesh::TrigTable> table = std::make_unique<mesh::TrigTable>();
  std::unique_ptr<mesh::DrawList> list = std::make_unique<mesh::DrawList>();
  std::unique_ptr<video::LightMaps> maps = std::make_unique<video::LightMaps>();
  std::unique_ptr<video::BackBuffer> back = std::make_unique<video::BackBuffer>();
  std::unique_ptr<platform::Area> display = std::make_unique<platform::Area>();
  Stage() {
    mesh::BuildTrigTable(*table);
    video::BuildLightMaps(*maps, 1);
  }
  // Turns normals and vertices by the same three angles, then refreshes the draw list. It leaves
  // the sorting to the caller, which runs SortDrawList before any drawing.
  void Turn(mesh::Mesh& m, int16_t a, int16_t b, int16_t c) {
    mesh::RotateNormals(m, *table, a, b, c);
    mesh::RotateVertices(m, *table, a, b, c);
    mesh::RefreshDrawList(m, *list);
  }
};

// The largest object, turned a little each frame, refreshed and sorted.
void BM_SortLargest(benchmark::State& state) {
  std::string name;
  // The 48 by 60 size matters only without data files: two triangles a quad give a sphere of 5,760
  // faces.
  mesh::Mesh m = bench::LoadObject("2", 48, 60, name);
  Stage stage;
  int16_t angle = 0;
  for (auto _ : state) {
    // Turning and refreshing happen with the clock stopped, so the figure covers the sort alone.
    state.PauseTiming();
    angle = static_cast<int16_t>((angle + 1) % 360);
    stage.Turn(m, 90, 20, angle);
    state.ResumeTiming();
    mesh::SortDrawList(m, *stage.list, 1, static_cast<int16_t>(m.FaceCount));
    benchmark::DoNotOptimize(stage.list->Entries.data());
  }
  state.SetItemsProcessed(state.iterations() * m.FaceCount);
  state.SetLabel(name);
}
BENCHMARK(BM_SortLargest);

// The largest object drawn face by face at the intro's place, over a turn.
void BM_DrawMeshLargest(benchmark::State& state) {
  std::string name;
  mesh::Mesh m = bench::LoadObject("2", 48, 60, name);
  m.CentreX = 160;
  m.CentreY = 100;
  m.Distance = mesh::kViewerDistance;
  Stage stage;
  int16_t angle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    angle = static_cast<int16_t>((angle + 7) % 360);
    stage.Turn(m, 90, 20, angle);
    mesh::SortDrawList(m, *stage.list, 1, static_cast<int16_t>(m.FaceCount));
    video::ClearFrame(*stage.back);
    state.ResumeTiming();
    mesh::DrawMesh(m, *stage.list, stage.back->Bytes, *stage.maps, 0, 0, 0, 0);
    benchmark::DoNotOptimize(stage.back->Bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * m.FaceCount);
  state.counters["faces"] = m.FaceCount;
  state.SetLabel(name);
}
BENCHMARK(BM_DrawMeshLargest);

// The tunnel's frame as the scene composes it: turn, refresh and sort the object, draw
// the farther half of its faces fourteen times along the trail, copy the frame to display
// memory and clear the back buffer.
void BM_TunnelFrame(benchmark::State& state) {
  std::string name;
  mesh::Mesh m = bench::LoadObject("4", 24, 24, name);
  Stage stage;
  double phase_y = 0, phase_x = 0;
  int16_t progress = 0;
  int16_t object_beta = 1, normal_beta = 1;
  for (auto _ : state) {
    // Normals and vertices take different angles here, so Stage::Turn, which gives both the same
    // ones, does not fit.
    mesh::RotateNormals(m, *stage.table, 90, normal_beta, 1);
    mesh::RotateVertices(m, *stage.table, 55, object_beta, 1);
    mesh::RefreshDrawList(m, *stage.list);
    mesh::SortDrawList(m, *stage.list, 1, static_cast<int16_t>(m.FaceCount));
    progress = static_cast<int16_t>(progress + 12);
    // Progress wraps by the spacing of the copies, so the trail seems to run on without a jump: 84
    // becomes 96, then 6. Exactly 90 is kept.
    if (progress > 90) progress = static_cast<int16_t>(progress - 90);
    // The farthest copy is drawn first so that nearer ones paint over it. At progress 12, copy 14
    // stands at -1233 and copy 1 at -63.
    for (int k = 14; k >= 1; --k) {
      m.CentreY = static_cast<int16_t>(std::nearbyint(std::sin(phase_y + k / 6.0) * 50) + 110);
      m.CentreX = static_cast<int16_t>(std::nearbyint(std::cos(phase_x + k / 10.0) * 90) + 160);
      m.Distance = static_cast<int16_t>(progress - 90 * k + 15);
      mesh::DrawMesh(m, *stage.list, stage.back->Bytes, *stage.maps, 1, 1, 0, 0);
    }
    phase_y += 0.11;
    // The phase restarts just short of a full circle (about 6.283), which keeps the jump in the
    // sine small.
    if (phase_y >= 6.26) phase_y = 0;
    phase_x += 0.09;
    if (phase_x >= 6.26) phase_x = 0;
    // The added half turn makes the object swing against its normals. Negative angles get 360
    // added to stay within 0 to 359: at phase 0.09, -45 becomes 315 while the normals get 70. Both
    // take effect in the next frame.
    const int16_t a = static_cast<int16_t>(std::nearbyint(std::cos(phase_x + M_PI) * 45));
    object_beta = static_cast<int16_t>(a < 0 ? a + 360 : a);
    const int16_t b = static_cast<int16_t>(std::nearbyint(std::cos(phase_x) * 70));
    normal_beta = static_cast<int16_t>(b < 0 ? b + 360 : b);
    std::memcpy(stage.display->data(), stage.back->Bytes.data(), platform::kFrameBytes);
    video::ClearFrame(*stage.back);
    benchmark::DoNotOptimize(stage.display->data());
  }
  state.SetLabel(name);
}
BENCHMARK(BM_TunnelFrame)->Unit(benchmark::kMicrosecond);

// A host with nothing attached that answers the speed prompt and times the frames of each
// scene.
class NullHost : public platform::Host {
 public:
  explicit NullHost(uint8_t key) : key_(key) {}
  // Set after construction, because the Show itself needs the host first. The pointer is not owned
  // and stays null until then.
  void SetShow(const show::Show* show) { show_ = show; }
  // Hands out the key once; later calls return nothing, so each run needs a new host.
  std::optional<platform::Keystroke> WaitKey() override {
    if (given_) return std::nullopt;
    given_ = true;
    return platform::Keystroke{key_, 0};
  }
  void DisplayRefresh(const platform::Refresh&) override {
    const auto now = std::chrono::steady_clock::now();
    // A frame's time is the wall time since the previous refresh, counted under the scene showing
    // now. The first refresh has no predecessor and only sets the starting point.
    if (show_ && show_->Where().Scene == "tunnel" && started_) {
      const double s = std::chrono::duration<double>(now - last_).count();
      tunnel_s += s;
      tunnel_worst_s = std::max(tunnel_worst_s, s);
      ++tunnel_frames;
    }
    last_ = now;
    started_ = true;
  }
  double tunnel_s = 0, tunnel_worst_s = 0;
  uint64_t tunnel_frames = 0;

 private:
  uint8_t key_;
  bool given_ = false;
  bool started_ = false;
  const show::Show* show_ = nullptr;
  std::chrono::steady_clock::time_point last_;
};

// The whole show headless, without recording, answered with the speed key: machine
// seconds per wall second.
void BM_WholeShow(benchmark::State& state) {
  // Unlike the object benchmarks, this one has no built substitute for the data files.
  if (!bench::HaveData()) {
    state.SkipWithError("no data files (build quaxel_data, or name a directory in QUAXEL_DATA)");
    return;
  }
  const uint8_t key = static_cast<uint8_t>(state.range(0));
  double machine_s = 0, wall_s = 0, tunnel_s = 0, tunnel_worst_s = 0;
  uint64_t tunnel_frames = 0;
  for (auto _ : state) {
    NullHost host(key);
    show::ShowOptions options;
    options.Machine.BootTicks = 1;
    options.DataDirectory = bench::DataDirectory();
    show::Show show(host, options);
    host.SetShow(&show);
    // Taken after the host and show are constructed, so wall_s covers Run alone.
    const auto start = std::chrono::steady_clock::now();
    const show::ShowEnd end = show.Run();
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The end time is in timer clock counts; dividing by their rate gives seconds.
    machine_s += static_cast<double>(end.Time) / platform::kPitHz;
    tunnel_s += host.tunnel_s;
    tunnel_frames += host.tunnel_frames;
    tunnel_worst_s = std::max(tunnel_worst_s, host.tunnel_worst_s);
  }
  state.counters["machine_s"] = machine_s / static_cast<double>(state.iterations());
  // Above 1 means faster than real time: 300 machine seconds in 10 wall seconds give 30.
  state.counters["x_real_time"] = machine_s / wall_s;
  // Without a timed tunnel frame the average would divide by zero, so both counters are left out.
  // The worst time is the maximum over all runs, not a mean.
  if (tunnel_frames > 0) {
    state.counters["tunnel_frame_us"] = 1e6 * tunnel_s / static_cast<double>(tunnel_frames);
    state.counters["tunnel_worst_us"] = 1e6 * tunnel_worst_s;
  }
}
// The speed key travels as its character code, and the count is fixed at two because each
// iteration is an entire show.
BENCHMARK(BM_WholeShow)->Arg('L')->Arg('I')->Unit(benchmark::kMillisecond)->Iterations(2);

// A host that takes every refresh's picture and hashes it, on the drawing threads when there
// are some, as --frame-hashes does: drawing stays measured, since every frame is consumed.
class HashingHost : public platform::Host {
 public:
  HashingHost(uint8_t key, bool heard) : key_(key), heard_(heard) {}
  std::optional<platform::Keystroke> WaitKey() override {
    if (given_) return std::nullopt;
    given_ = true;
    return platform::Keystroke{key_, 0};
  }
  std::shared_ptr<const void> PrepareRefresh(const platform::Refresh& refresh) const override {
    const uint64_t hash = platform::Fnv1a64(refresh.Pixels, platform::kFrameBytes);
    return std::make_shared<const uint64_t>(hash);
  }
  // Several refreshes' hashes made side by side, as --frame-hashes makes them.
  void PrepareRefreshes(const platform::Refresh* refreshes, size_t count,
                        std::shared_ptr<const void>* work) const override {
    std::array<const uint8_t*, platform::Host::kMostPreparedTogether> pictures{};
    std::array<uint64_t, platform::Host::kMostPreparedTogether> hashes{};
    for (size_t i = 0; i < count; ++i) pictures[i] = refreshes[i].Pixels;
    platform::Fnv1a64Together(pictures.data(), count, platform::kFrameBytes, hashes.data());
    for (size_t i = 0; i < count; ++i) work[i] = std::make_shared<const uint64_t>(hashes[i]);
  }
  void DisplayRefresh(const platform::Refresh& refresh) override {
    if (refresh.Work) digest ^= *static_cast<const uint64_t*>(refresh.Work);
  }
  // Every sample goes into a running checksum: the sound stays measured when it is heard.
  void Audio(uint64_t /*first_frame*/, const int16_t* lr, size_t frames) override {
    if (!heard_) return;  // as --frame-hashes alone: the silent blocks go by untouched
    for (size_t i = 0; i < 2 * frames; ++i) sound = (sound ^ static_cast<uint16_t>(lr[i])) * 0x100000001B3ull;
  }
  uint64_t digest = 0;
  uint64_t sound = 0xCBF29CE484222325ull;

 private:
  uint8_t key_;
  bool heard_;
  bool given_ = false;
};

// The whole show at I with every refresh hashed, drawn on N threads beside the machine's
// (0: the machine's own draws and hashes, the one-thread way). As --frame-hashes alone, no
// one takes the sound, which is then not mixed; WholeShowHashedHeard takes it too (a
// checksum of every sample), as a run with --wav or a recording does.
void WholeShowHashed(benchmark::State& state, bool heard) {
  if (!bench::HaveData()) {
    state.SkipWithError("no data files (build quaxel_data, or name a directory in QUAXEL_DATA)");
    return;
  }
  double machine_s = 0, wall_s = 0;
  for (auto _ : state) {
    HashingHost host('I', heard);
    show::ShowOptions options;
    options.Machine.BootTicks = 1;
    options.DataDirectory = bench::DataDirectory();
    options.DrawWorkers = static_cast<int>(state.range(0));
    options.Sound = heard;
    show::Show show(host, options);
    const auto start = std::chrono::steady_clock::now();
    const show::ShowEnd end = show.Run();
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    machine_s += static_cast<double>(end.Time) / platform::kPitHz;
    benchmark::DoNotOptimize(host.digest);
    benchmark::DoNotOptimize(host.sound);
  }
  state.counters["x_real_time"] = machine_s / wall_s;
}
void BM_WholeShowHashed(benchmark::State& state) { WholeShowHashed(state, false); }
void BM_WholeShowHashedHeard(benchmark::State& state) { WholeShowHashed(state, true); }
BENCHMARK(BM_WholeShowHashed)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(14)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WholeShowHashedHeard)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(14)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole show replayed quietly to its end, as a seek does: nothing is drawn that the end
// does not need. x_real_time is machine seconds per wall second.
void BM_QuietReplay(benchmark::State& state) {
  if (!bench::HaveData()) {
    state.SkipWithError("no data files (build quaxel_data, or name a directory in QUAXEL_DATA)");
    return;
  }
  double machine_s = 0, wall_s = 0;
  for (auto _ : state) {
    NullHost host('I');
    show::ShowOptions options;
    options.Machine.BootTicks = 1;
    options.DataDirectory = bench::DataDirectory();
    options.QuietUntil = ~uint64_t{0} >> 1;  // never over
    show::Show show(host, options);
    const auto start = std::chrono::steady_clock::now();
    const show::ShowEnd end = show.Run();
    wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    machine_s += static_cast<double>(end.Time) / platform::kPitHz;
  }
  state.counters["x_real_time"] = machine_s / wall_s;
}
BENCHMARK(BM_QuietReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
