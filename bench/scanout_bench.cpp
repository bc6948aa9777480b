// Speed of the scan-out: a refresh's display memory and DAC turned into 24-bit RGB pixels,
// as the recorders and the window do.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/outputs/png.h"
#include "platform/types.h"
#include "video/palette.h"

namespace {

// Fills display memory and DAC once, outside the timing; each timed pass then expands the DAC into
// a 256-entry RGB table and looks up every pixel in it.
void BM_ScanOut(benchmark::State& state) {
  std::vector<uint8_t> pixels(platform::kFrameBytes);
  // 7 is odd, so each run of 256 pixels uses all 256 colours; the XOR changes their order from run
  // to run (pixel 256 gets 1, not 0).
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
  std::array<uint8_t, platform::kDacBytes> dac{};
  // The mask keeps components in the DAC's 6-bit range: at i = 13, 65 becomes 1.
  for (size_t i = 0; i < dac.size(); ++i) dac[i] = static_cast<uint8_t>((i * 5) & 0x3F);
  std::vector<uint8_t> rgb(3 * platform::kFrameBytes);
  for (auto _ : state) {
    uint8_t palette[768];
    video::ExpandDac(dac.data(), palette);
    uint8_t* out = rgb.data();
    for (size_t i = 0; i < platform::kFrameBytes; ++i, out += 3) {
      // A byte index reaches at most offset 765, so three bytes always fit in the 768.
      std::memcpy(out, &palette[3 * pixels[i]], 3);
    }
    benchmark::DoNotOptimize(rgb.data());
    benchmark::ClobberMemory();
  }
  // Items are pixels, not the three bytes written for each.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(platform::kFrameBytes));
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanOut);

}  // namespace
