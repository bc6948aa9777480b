// libFuzzer target for the data-set check: the generated data set with one file replaced by
// the input (its first byte chooses which), checked in a scratch directory of this process.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/harness.h"

namespace {

struct ScratchDirectory {
  std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ("quaxel-fuzz-dataset-" + std::to_string(getpid()));
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchDirectory work;
  fuzzing::ExerciseDataSet(QUAXEL_DATA_DIR, work.Path, data, size);
  return 0;
}
