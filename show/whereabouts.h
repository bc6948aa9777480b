// Where the show is: what it publishes for the host's displays (the progress line, the
// contact sheet's labels). Each refresh carries it (platform::Refresh::Where).
#pragma once

#include "platform/host.h"

namespace show {

// The scene running ("" before and after the show) and the music's place.
using Whereabouts = platform::Whereabouts;

}  // namespace show
