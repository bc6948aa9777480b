// Refresh and audio timing in machine time.
#include "platform/clock.h"

namespace platform {

uint64_t RefreshStart(uint64_t k) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(k) * kRefreshNum / kRefreshDen);
}

uint64_t RefreshAt(uint64_t time) {
  uint64_t k = static_cast<uint64_t>(static_cast<unsigned __int128>(time) * kRefreshDen / kRefreshNum);
  while (RefreshStart(k + 1) <= time) ++k;
  while (k > 0 && RefreshStart(k) > time) --k;
  return k;
}

uint64_t AudioFramesBy(uint64_t time) {
  // In 64 bits: with time = whole seconds x PIT rate + rest, the whole seconds give whole
  // frames and the rest times the rate stays below 2^36.
  const uint64_t seconds = time / kPitHz;
  const uint64_t rest = time % kPitHz;
  return seconds * kAudioRate + rest * kAudioRate / kPitHz;
}

uint64_t AudioFrameDue(uint64_t frame) {
  const uint64_t seconds = frame / kAudioRate;
  const uint64_t rest = frame % kAudioRate;
  return seconds * kPitHz + (rest * kPitHz + kAudioRate - 1) / kAudioRate;
}

}  // namespace platform
