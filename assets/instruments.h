// The soundtrack's instruments: every sample of module "1" is synthesised here as 8-bit
// signed data, each one named by a recipe that the score refers to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

// One synthesised sample. Data starts with the two zero bytes that the player skips; a loop
// always runs to the end of the data. Lengths and loop bounds are even (the file counts words).
struct Instrument {
  std::vector<int8_t> Data;
  uint32_t LoopStart = 0;   // bytes
  uint32_t LoopLength = 0;  // bytes; 0 for a one-shot sample
};

// Bytes a second at which the card plays a sample at the given period (the player's
// frequency word for the period, at 44,100 output frames a second).
double PlaybackRate(int period);

// Synthesises the instrument of the named recipe; false when no recipe has that name.
bool MakeInstrument(std::string_view recipe, Instrument& out);

// The recipe names, for error messages.
std::vector<std::string> RecipeNames();

}  // namespace assets
