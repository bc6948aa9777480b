// The golden traces: every stored run made again and compared line by line; a difference
// shows where and when the picture or the sound moved. scripts/golden-update rewrites them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/golden/golden_trace.h"

namespace {

// A file that cannot be opened reads as an empty string, just like an empty file, so the test can
// report it as missing before it spends time on a run.
std::string Stored(std::string_view name) {
  // Binary mode keeps line ends as stored, since the test compares the text byte for byte.
  std::ifstream in(std::string(QUAXEL_SOURCE_DIR "/tests/golden/") + std::string(name) + ".txt",
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Golden : public testing::TestWithParam<golden::Configuration> {};

TEST_P(Golden, TheRunMatchesItsStoredTrace) {
  const golden::Configuration& c = GetParam();
  const std::string stored = Stored(c.Name);
  ASSERT_FALSE(stored.empty()) << "tests/golden/" << c.Name << ".txt is missing";
  const std::string run = golden::Trace(c);
  if (run != stored) {
    ADD_FAILURE() << "the run differs from tests/golden/" << c.Name << ".txt; first differences:\n"
                  << golden::FirstDifferences(stored, run)
                  << "If the change is intended, run scripts/golden-update and say why in the commit.";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Golden, testing::ValuesIn(golden::Configurations()),
                         [](const testing::TestParamInfo<golden::Configuration>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so I-24fps becomes I_24fps; names that differ only in - and _ would
                           // clash.
                           std::string name(info.param.Name);
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

TEST(GoldenTrace, FirstDifferencesNameTheLinesThatDiffer) {
  EXPECT_EQ(golden::FirstDifferences("a\nb\nc\n", "a\nb\nc\n"), "");
  EXPECT_EQ(golden::FirstDifferences("a\nb\nc\n", "a\nx\nc\n"), "line 2:\n  stored: b\n  run:    x\n");
  // The run has one line more than the stored text, so the side that has ended shows as (none).
  EXPECT_EQ(golden::FirstDifferences("a\n", "a\nb\n"), "line 2:\n  stored: (none)\n  run:    b\n");
}

}  // namespace
