// Jumps between the scenes of a run: where each scene starts, found by running the same
// show (same options, same answers to the prompt) headless and silent, and the machine
// time a viewer's jump goes to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "show/show.h"

namespace host {

struct ShowMap {
  uint64_t Start = 0;  // just after the prompt's answer: the start of the show
  std::vector<std::pair<std::string, uint64_t>> Scenes;  // each scene's name and start
};

// The map of the show run with these options (their Keys answer the prompt).
ShowMap MapShow(const show::ShowOptions& options);

// Where a jump from machine time now goes: scenes +1 the next scene's start, 0 the start
// of the scene under way, -1 the one before; home the start of the show. Nothing when
// there is no such scene (after the last one).
std::optional<uint64_t> JumpTarget(const ShowMap& map, uint64_t now, int scenes, bool home);

}  // namespace host
