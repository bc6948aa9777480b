// The map of a run: where each scene starts and where the show ends, found by running the
// same show (same options, same keys) headless and silent. The viewer's seeks and jumps are
// worked out on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "show/show.h"

namespace viewer {

struct ShowMap {
  uint64_t Start = 0;  // just after the prompt's answer: the start of the show
  std::vector<std::pair<std::string, uint64_t>> Scenes;  // each scene's name and start
  uint64_t End = 0;  // the machine time of the program's exit (or of the stop of a show that cannot end)
};

// The map of the show run with these options (their Keys answer the prompt, their Typed
// keys are typed where they were). go_on, when given, is asked at every refresh boundary:
// false ends the mapping there with the map so far (a host that quits meanwhile; the web
// page also gives the browser its turns from it).
ShowMap MapShow(const show::ShowOptions& options, const std::function<bool()>& go_on = {});

// The scene under way at machine time now: its index, or -1 before the first.
int SceneAt(const ShowMap& map, uint64_t now);

}  // namespace viewer
