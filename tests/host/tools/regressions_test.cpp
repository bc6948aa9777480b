// Faults the fuzz targets found, each as a small file made here, with its cause, run through
// the same code that found it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/tools/check.h"
#include "tests/player/module_builder.h"

namespace {

namespace fs = std::filesystem;

struct Regression {
  std::string Name;
  std::string Cause;
  std::function<std::vector<uint8_t>()> Module;  // module "1" of a data directory
  bool SongOk;
  std::string Says;  // part of the data-set check's verdict on the song
};
void PrintTo(const Regression& r, std::ostream* os) {
  *os << r.Name;
}

class DataSetRegression : public ::testing::TestWithParam<Regression> {};

TEST_P(DataSetRegression, TheSongCheckEndsWithItsVerdict) {
  const Regression& r = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("quaxel-regression-" + r.Name + "-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<uint8_t> bytes = r.Module();
  std::ofstream(dir / "1", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const host::SongVerdict verdict = host::CheckSong(dir);
  EXPECT_EQ(verdict.Ok, r.SongOk) << verdict.Text;
  EXPECT_NE(verdict.Text.find(r.Says), std::string::npos) << r.Cause << "\n" << verdict.Text;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Found, DataSetRegression,
    ::testing::Values(Regression{
        "SongHeldOnOneRow",
        "the check looked for a repeated position and row only when the pair changed, so a break "
        "to a row beyond the pattern on a song of length 0 held it on row 0 without a change and "
        "the check ran two million ticks",
        [] {
          testing_module::Module m;
          m.SongLength = 0;
          m.Patterns[0] = {{0, 1, "--- -- DFF"}, {0, 3, "--- -- F01"}};
          return m.Bytes();
        },
        false, "comes back to position 0 row 0"}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
