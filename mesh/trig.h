// The cosine and sine table of the whole degrees 0..360 in 8.8 fixed point, the two
// fixed-point operations the rotations use, and the keeping of angles within 0..360.
#pragma once

#include <array>
#include <cstdint>

namespace mesh {

// One entry: cosine and sine of a whole degree, x 256.
struct TrigEntry {
  int16_t Cos = 0;
  int16_t Sin = 0;
};

// Entries 0..360 inclusive: entry 360 exists and equals entry 0.
using TrigTable = std::array<TrigEntry, 361>;

void BuildTrigTable(TrigTable& table);

// The exact 32-bit product of two 16-bit values.
inline int32_t FixMul(int16_t a, int16_t b) {
  return int32_t{a} * int32_t{b};
}

// Back from 8 fractional bits: arithmetic shift (rounds toward minus infinity), then the
// low 16 bits.
inline int16_t FixToInt(int32_t p) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(p >> 8) & 0xFFFFu));
}

// The show's one correction of an advanced angle: below 0 add 360, then above 360
// subtract 360. An angle of 360 stays 360. A single correction cannot bring back an angle
// that was advanced by more than 360 in one step.
int16_t WrapAngle(int16_t angle);

// WrapAngle where one correction is enough; otherwise the angle modulo 360. The result is
// always a valid table index 0..360, and equals WrapAngle whenever that one is.
int16_t BringAngleIntoRange(int16_t angle);

}  // namespace mesh
