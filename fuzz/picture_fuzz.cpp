// libFuzzer target for PCX pictures: load whole and from inside the file, then blit.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ExercisePicture(data, size);
  return 0;
}
