#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// FNV-1a, 64 bits, over count bytes: the checksums of the refreshes (--frame-hashes).
uint64_t Fnv1a64(const uint8_t* bytes, size_t count);

// The same over n inputs of count bytes each at once, hashes[i] for inputs[i]. The hash is
// one chain of a multiplication a byte, which the core waits for: up to four chains side
// by side take about the time of one.
void Fnv1a64Together(const uint8_t* const* inputs, size_t n, size_t count, uint64_t* hashes);

}  // namespace platform
