// A small portable pseudo-random generator: a 32-bit linear congruential generator
// (seed x 134,775,813 + 1), random(n) the high 32 bits of seed x n. The same numbers on
// every compiler and standard library.
#pragma once

#include <cstdint>

namespace platform {

class Random {
 public:
  void Seed(uint32_t seed) { seed_ = seed; }
  // A uniform integer in 0..n - 1 (0 when n is 0).
  uint16_t Next(uint16_t n) {
    seed_ = seed_ * 134775813u + 1u;
    return static_cast<uint16_t>((static_cast<uint64_t>(seed_) * n) >> 32);
  }

 private:
  uint32_t seed_ = 0;
};

}  // namespace platform
