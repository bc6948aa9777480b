// libFuzzer target for object files: load and reload, then turn, sort and draw from several views.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ExerciseObject(data, size);
  return 0;
}
