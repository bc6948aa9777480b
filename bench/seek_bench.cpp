// Speed of the viewer's seeks: a seek back replays the show quietly from its start to the
// target (a new machine, nothing drawn but what the target needs), so its latency is the
// replay's; a seek ahead goes on quietly on the same machine. Measured for the furthest
// seek back there is (to the closing fade), a seek to the middle of the show, 5 s skipped
// ahead, and the map of the show each run makes once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "bench/bench_data.h"
#include "platform/machine.h"
#include "show/show.h"
#include "viewer/show_map.h"

namespace {

// Answers the prompt, and ends the run at the first refresh boundary it is shown: where a
// seek has landed and the window would show its first picture.
class LandingHost : public platform::Host {
 public:
  explicit LandingHost(uint8_t key) : key_(key) {}
  std::optional<platform::Keystroke> WaitKey() override {
    if (given_) return std::nullopt;
    given_ = true;
    return platform::Keystroke{key_, 0};
  }
  void Pace(platform::Machine& /*machine*/) override {
    if (land_) throw platform::ProgramExit{0};
  }
  bool land_ = true;

 private:
  uint8_t key_;
  bool given_ = false;
};

show::ShowOptions Options(uint8_t key) {
  show::ShowOptions options;
  options.Machine.BootTicks = 1;
  options.DataDirectory = bench::DataDirectory();
  options.Keys = {platform::Keystroke{key, platform::ScanCodeFor(key)}};
  return options;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A seek's replay to a share of the show (range 1, in thousandths; 1000: the closing fade's
// start), in wall milliseconds.
void BM_SeekBack(benchmark::State& state) {
  if (!bench::HaveData()) {
    state.SkipWithError("no data files (build quaxel_data, or name a directory in QUAXEL_DATA)");
    return;
  }
  const uint8_t key = static_cast<uint8_t>(state.range(0));
  const auto map_start = std::chrono::steady_clock::now();
  const viewer::ShowMap map = viewer::MapShow(Options(key));
  const double map_s = Since(map_start);
  const uint64_t target =
      state.range(1) >= 1000 ? map.Scenes.back().second
                             : map.Start + (map.End - map.Start) * static_cast<uint64_t>(state.range(1)) / 1000;
  for (auto _ : state) {
    LandingHost host(key);
    show::ShowOptions options = Options(key);
    options.QuietUntil = target;
    show::Show(host, options).Run();
  }
  state.counters["show_s"] = static_cast<double>(map.End - map.Start) / platform::kPitHz;
  state.counters["target_s"] = static_cast<double>(target - map.Start) / platform::kPitHz;
  state.counters["map_ms"] = map_s * 1000;
}
BENCHMARK(BM_SeekBack)
    ->Args({'L', 1000})->Args({'I', 1000})->Args({'T', 1000})->Args({'T', 500})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// 5 s skipped ahead on the same machine from the middle of the show, in wall milliseconds.
void BM_SeekAhead5s(benchmark::State& state) {
  if (!bench::HaveData()) {
    state.SkipWithError("no data files (build quaxel_data, or name a directory in QUAXEL_DATA)");
    return;
  }
  const uint8_t key = static_cast<uint8_t>(state.range(0));
  const viewer::ShowMap map = viewer::MapShow(Options(key));
  const uint64_t from = map.Start + (map.End - map.Start) / 2, to = from + 5 * platform::kPitHz;
  double skip_s = 0;
  for (auto _ : state) {
    // Quiet to the middle (not timed), then the skip on the same machine (timed).
    class Host : public LandingHost {
     public:
      using LandingHost::LandingHost;
      show::Show* show = nullptr;
      uint64_t to = 0;
      std::chrono::steady_clock::time_point asked;
      double took = 0;
      bool skipped = false;
      void Pace(platform::Machine& machine) override {
        if (!skipped) {
          skipped = true;
          asked = std::chrono::steady_clock::now();
          show->SkipTo(to);
          return;
        }
        if (machine.Now() >= to) {
          took = Since(asked);
          throw platform::ProgramExit{0};
        }
      }
    } host(key);
    show::ShowOptions options = Options(key);
    options.QuietUntil = from;
    show::Show show(host, options);
    host.show = &show;
    host.to = to;
    show.Run();
    skip_s += host.took;
  }
  state.counters["skip_ms"] = 1000 * skip_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SeekAhead5s)->Arg('L')->Arg('T')->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
