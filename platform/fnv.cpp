/*
 * Hashes byte buffers singly or up to four side by side, with the same hash for a buffer either
 * way. Fnv1a64Together cuts its inputs into groups of four and gives each group to Four, or to
 * Fnv1a64 when just one input is left. Nothing is kept between calls.
 */
#include "platform/fnv.h"

namespace platform {
namespace {

constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kPrime = 0x100000001B3ull;

// Four chains in one pass; a chain not asked for runs over the first input, unused.
void Four(const uint8_t* const* inputs, size_t n, size_t count, uint64_t* hashes) {
  const uint8_t* a = inputs[0];
  // Standing in with a keeps the loop free of tests on n and its reads inside valid input.
  const uint8_t* b = n > 1 ? inputs[1] : a;
  const uint8_t* c = n > 2 ? inputs[2] : a;
  const uint8_t* d = n > 3 ? inputs[3] : a;
  uint64_t ha = kOffsetBasis, hb = kOffsetBasis, hc = kOffsetBasis, hd = kOffsetBasis;
  for (size_t i = 0; i < count; ++i) {
    ha = (ha ^ a[i]) * kPrime;
    hb = (hb ^ b[i]) * kPrime;
    hc = (hc ^ c[i]) * kPrime;
    hd = (hd ^ d[i]) * kPrime;
  }
  const uint64_t all[4] = {ha, hb, hc, hd};
  for (size_t k = 0; k < n; ++k) hashes[k] = all[k];
}

}  // namespace

uint64_t Fnv1a64(const uint8_t* bytes, size_t count) {
  uint64_t h = kOffsetBasis;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * kPrime;
  return h;
}

void Fnv1a64Together(const uint8_t* const* inputs, size_t n, size_t count, uint64_t* hashes) {
  for (size_t first = 0; first < n; first += 4) {
    // Six inputs go as four, then two.
    const size_t here = n - first < 4 ? n - first : 4;
    if (here == 1) {
      hashes[first] = Fnv1a64(inputs[first], count);
    } else {
      Four(inputs + first, here, count, hashes + first);
    }
  }
}

}  // namespace platform
