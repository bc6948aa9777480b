// `quaxel inspect FILE.pcx`: reports a PCX picture's header and what the loader makes of
// it, and can write the decoded palette indexes as an 8-bit indexed PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace host {

// Why the demo's loader gives no picture for a PCX file of these bytes, in plain words
// ("not 8 bits per pixel"); the file's size first when it is shorter than the header.
std::string PcxRejection(const std::vector<uint8_t>& bytes);

// Writes the report to out; with png, also the decoded picture, its pixel values exactly
// the decoded indexes, with the file's 256-colour palette when it has one, else a grey
// ramp. Problems go to err as one line each. Returns the exit status: 0, kExitNoInput when
// the file cannot be read, or 1 when a PNG was asked for and there is no picture to write.
int InspectPcx(const std::filesystem::path& file, const std::optional<std::filesystem::path>& png,
               std::ostream& out, std::ostream& err);

}  // namespace host
