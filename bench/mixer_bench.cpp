// Speed of the sound card's mixer: voice-samples a second with 8 looping voices playing,
// on the path the build chose and on the plain one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/gf1.h"
#include "platform/machine.h"
#include "player/card.h"

namespace {

// Range 0: frames a render. The plain path is the web build's; the other the one the
// native build chose (SSE2 on x86-64).
void MixEightVoices(benchmark::State& state, bool plain) {
  platform::Host host;
  platform::Machine machine(host);
  player::Card card{machine, 0x200, {}};
  player::DetectCard(card);
  player::InitCard(card);
  // A 4 KB ramp per voice, looped, at different pitches and pans.
  std::vector<uint8_t> sample(4097);
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>(i * 7);
  uint32_t address = 0;
  for (uint8_t v = 1; v <= 8; ++v) {
    const uint32_t start = address;
    player::WriteDramBlock(card, static_cast<uint16_t>(sample.size()), sample.data(), address);
    player::SetVoicePan(card, v, static_cast<uint8_t>(v * 2 - 1));
    player::StartVoice(card, v, player::kVoiceLoop, start, start, start + 4096,
                       static_cast<uint16_t>(600 + 300 * v), 0xFFF0);
  }
  platform::Gf1& gf1 = *machine.SoundCard();
  gf1.UsePlainMixer(plain);
  const size_t frames = static_cast<size_t>(state.range(0));
  std::vector<int16_t> lr(2 * frames);
  for (auto _ : state) {
    gf1.Render(frames, lr.data());
    benchmark::DoNotOptimize(lr.data());
    benchmark::ClobberMemory();
  }
  state.counters["voice_samples"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(frames) * 8,
                         benchmark::Counter::kIsRate);
}

// Long stretches (a frame wait) and the one- or two-frame renders between port writes.
void BM_MixEightVoices(benchmark::State& state) { MixEightVoices(state, false); }
void BM_MixEightVoicesPlain(benchmark::State& state) { MixEightVoices(state, true); }
BENCHMARK(BM_MixEightVoices)->Arg(1)->Arg(16)->Arg(4096);
BENCHMARK(BM_MixEightVoicesPlain)->Arg(16)->Arg(4096);

}  // namespace
