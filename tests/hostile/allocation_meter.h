// Test support: counts the bytes held through operator new, so that a test can tell how much
// a load allocated at its peak, whatever the file claimed to hold.
#pragma once

#include <cstddef>

namespace hostile {

// Bytes allocated and not yet released.
size_t LiveBytes();
// The most that was live at any time since the last StartMeasuring, beyond what was live then.
size_t PeakBytesSinceStart();
void StartMeasuring();

}  // namespace hostile
