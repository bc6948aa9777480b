// quaxel inspect of a module: its layout, samples and order list, what its song does with
// the show's scene ends, and its picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "player/module.h"

namespace host {

// Reports a module: its layout, samples, order list, and what its song does with the
// show's scene ends; with png, draws its order list and samples there (WriteModuleSheet).
// Returns 0, 1 when the loader rejects it, kExitNoInput when the file cannot be read again
// for the PNG, kExitCantCreate when the PNG cannot be written.
int InspectModule(const std::filesystem::path& file,
                  const std::optional<std::filesystem::path>& png, std::ostream& out,
                  std::ostream& err);

// A module as a picture, 640 pixels wide: its form and order list, then one strip a
// sample with its number, name, length, volume and loop above its waveform (each column
// the lowest and highest value of its share of the data), the loop shaded. bytes is the
// file, song what the loader made of it. Returns false with error when it cannot be written.
bool WriteModuleSheet(const std::filesystem::path& png, const std::vector<uint8_t>& bytes,
                      const player::Song& song, std::string& error);

}  // namespace host
