// libFuzzer target for module files: load, then play through the tick engine and the mixer.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ExerciseModule(data, size);
  return 0;
}
