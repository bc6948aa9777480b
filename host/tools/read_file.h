// Reading a whole input file (a module, an object, a picture) for the tools: one bounded read
// that turns every failure into a reason for the one line the user sees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Reads the regular file at path, at most limit bytes. On failure returns false with why
// set to the reason alone ("no such file", "not a regular file", "Input/output error",
// "larger than 16 MB"). A file whose size says 0 (those of /proc) is read to its end or to
// the limit, whichever comes first; more than limit bytes is refused, whatever its size said.
bool ReadWholeFile(const std::filesystem::path& path, uintmax_t limit, std::vector<uint8_t>& bytes,
                   std::string& why);

// The most a data file may hold for the tools that read one whole (check, inspect's module
// report, play): far above any module the player can load.
constexpr uintmax_t kMaxDataFileBytes = 64u << 20;

// A data file's bytes, read as every tool reads its input: bounded, a pipe or a device
// refused rather than waited on; nothing, with why set, when it cannot be read.
std::optional<std::vector<uint8_t>> ReadDataFile(const std::filesystem::path& file,
                                                 std::string& why);

}  // namespace host
