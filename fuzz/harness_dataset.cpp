// The data-set check on a data set with one file replaced: the rest is copied from a base
// data set into a scratch directory, the chosen file is written from the input.
#include <fstream>
#include <sstream>

#include "fuzz/harness.h"
#include "host/tools/check.h"
#include "show/data_set.h"

namespace fuzzing {

namespace {

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

int ExerciseDataSet(const std::filesystem::path& base, const std::filesystem::path& work,
                    const uint8_t* data, size_t size) {
  if (size == 0) return kRejected;
  std::filesystem::create_directories(work);
  for (const show::DataFile& file : show::kDataSet) {
    const std::string name(file.Name);
    std::filesystem::copy_file(base / name, work / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  WriteFile(work / std::string(show::kDataSet[data[0] % show::kDataSetSize].Name), data + 1, size - 1);
  std::ostringstream out, err;
  return host::RunCheck(work, out, err);
}

}  // namespace fuzzing
