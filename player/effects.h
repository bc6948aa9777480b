// The effect commands: the hook that adjusts a note being set up, the pass on a row's first
// tick that records each channel's command and performs the once-a-row ones, and the pass
// on every tick that performs the running ones.
#pragma once

#include <cstdint>

#include "player/engine.h"

namespace player {

struct Player;

// Commands 9xx, Cxx, E4y, ECy and EDy acting on the note of channel i before it starts.
void NotePassHook(Player& player, int i, uint8_t effect, uint8_t parameter, NoteSetup& note);
void RowEffectPass(Player& player);
void TickEffectPass(Player& player);

}  // namespace player
