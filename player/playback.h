// Playback control: preparing the player, starting and stopping the music on the timer
// interrupt, and a song's whole start and end (LoadSong, StartSong, EndSong) as every
// program runs it. The program follows the music through the Player's SongPosition and
// PatternRow.
#pragma once

#include <cstdint>
#include <string_view>

#include "player/player.h"

namespace player {

constexpr uint16_t kPlayerDivisor = 23863;  // about 50 ticks a second
constexpr uint16_t kSlowDivisor = 0xFFFF;   // about 18.2 ticks a second

// Empties the song, channels and positions, quiets voices 1..14 and remembers the timer
// handler now on interrupt 8.
void PrepareSong(Player& player);
// Gives the channels their starting values and installs the TimerHandler on interrupt 8 at
// 50 Hz. Without a loaded module the clock runs as an empty song of 128 positions would.
void StartPlayback(Player& player);
// Slows the timer, puts the remembered handler back and stops voices 1..8.
void StopPlayback(Player& player);

// A song's start and end as every program of the project makes them.
// LoadSong finds and resets the card, prepares the player and loads module `name` of the
// data directory (announced on the console when asked). A read error ends the program as
// LoadModule does. Returns whether the module loaded.
bool LoadSong(Player& player, std::string_view name, bool announce);
// Starts playback at full master volume, whatever LoadSong said.
void StartSong(Player& player);
// Stops playback, frees the song and silences voices 1..14.
void EndSong(Player& player);

}  // namespace player
