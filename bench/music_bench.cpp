// Speed of the music player: one music tick with eight busy channels (a note on every
// row of every channel and an effect that works on every tick).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/machine.h"
#include "player/card.h"
#include "player/engine.h"
#include "player/module.h"
#include "player/playback.h"
#include "player/player.h"
#include "tests/player/module_builder.h"

namespace {

// An eight-channel module of one pattern: every cell a note with its sample and one of
// eight effects that run on every tick (arpeggio, vibrato, volume slide, tone portamento,
// retrigger, vibrato with volume slide, slides up and down).
std::vector<uint8_t> BusyModule() {
  testing_module::Module module;
  module.Tag = "8CHN";
  for (int s = 0; s < 3; ++s) {
    testing_module::Sample sample;
    sample.LengthWords = 1024;
    sample.Volume = static_cast<uint8_t>(48 + 8 * s);
    sample.LoopStartWords = 0;
    sample.LoopLengthWords = 1024;
    module.Samples.push_back(sample);
  }
  const int periods[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320, 285};
  const char* effects[] = {"037", "448", "A04", "308", "E93", "602", "102", "202"};
  std::vector<testing_module::Cell> cells;
  for (int row = 0; row < 64; ++row) {
    for (int channel = 0; channel < 8; ++channel) {
      const int period = periods[(row * 5 + channel * 7) % 12];
      const int sample = 1 + (row + channel) % 3;
      cells.push_back({row, channel,
                       std::to_string(period) + " " + (sample < 10 ? "0" : "") +
                           std::to_string(sample) + " " + effects[channel]});
    }
  }
  module.Patterns[0] = cells;
  return module.Bytes();
}

void BM_MusicTick(benchmark::State& state) {
  platform::Host host;
  platform::Machine machine(host);
  player::Player player(machine);
  machine.dos.SetMemoryFile("1", BusyModule());
  player::LoadSong(player, "1", false);
  player::StartSong(player);
  // The ticks are called here rather than from the timer interrupt, so none nests in.
  machine.SetInterruptsEnabled(false);
  for (auto _ : state) {
    player::MusicTick(player);
    benchmark::DoNotOptimize(player.Channels.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["channels"] = player.Song.ChannelCount;
}
BENCHMARK(BM_MusicTick);

}  // namespace
