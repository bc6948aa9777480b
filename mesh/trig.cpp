// The cosine and sine table, built once at start-up, and the angle corrections.
#include "mesh/trig.h"

#include <cmath>

namespace mesh {

void BuildTrigTable(TrigTable& table) {
  // No entry lies near a half, so the double-precision result is the table exactly.
  const long double pi = 3.14159265358979323846264338327950288L;
  for (int a = 0; a <= 360; ++a) {
    const long double r = static_cast<long double>(a) * pi / 180.0L;
    table[static_cast<size_t>(a)].Cos = static_cast<int16_t>(std::lround(std::cos(r) * 256.0L));
    table[static_cast<size_t>(a)].Sin = static_cast<int16_t>(std::lround(std::sin(r) * 256.0L));
  }
}

int16_t WrapAngle(int16_t angle) {
  int16_t a = angle;
  if (a < 0) a = static_cast<int16_t>(a + 360);
  if (a > 360) a = static_cast<int16_t>(a - 360);
  return a;
}

int16_t BringAngleIntoRange(int16_t angle) {
  const int16_t wrapped = WrapAngle(angle);
  if (wrapped >= 0 && wrapped <= 360) return wrapped;
  int m = angle % 360;
  if (m < 0) m += 360;
  return static_cast<int16_t>(m);
}

}  // namespace mesh
