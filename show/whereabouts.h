// Where the show is: what it publishes for the host's displays (the progress line, the
// contact sheet's labels).
#pragma once

#include <cstdint>
#include <string_view>

namespace show {

// The scene running ("" before and after the show) and the music's place.
struct Whereabouts {
  std::string_view Scene;
  uint8_t Position = 0;
  uint8_t Row = 0;
};

}  // namespace show
