// Golden traces: readable text records of whole headless shows on their own data set, kept
// under tests/golden so that a change which alters every run alike is still seen.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/show/show_run.h"

namespace golden {

// One stored trace: its file name (NAME.txt) and the run it records.
struct Configuration {
  std::string_view Name;
  showrun::ShowOptions Options;
};
inline void PrintTo(const Configuration& c, std::ostream* out) { *out << c.Name; }

// The runs kept as golden traces, at the three speeds and with a slow PC.
std::vector<Configuration> Configurations();

// Refreshes between two picture lines.
constexpr uint64_t kRefreshesPerLine = 64;

// The trace of one run: a line per scene start (position, row, machine time), a line every
// 64 refreshes with checksums of display memory and of the DAC, a line per song position
// with a checksum of the sound since the line before, and the exit.
std::string Trace(const Configuration& configuration);

// The first differing lines of two traces, with their line numbers ("" when equal).
std::string FirstDifferences(const std::string& stored, const std::string& run, size_t most = 8);

}  // namespace golden
