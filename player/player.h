// The music player, its record and its parts. The Player record holds every piece of its
// state (card driver, song, loader, channels, tables, song position and timer state), owned
// by the program and passed by reference to every player operation. The parts: card.h (the
// sound card driver, on the register map of platform/gf1_registers.h), module.h (the song
// and its loader), engine.h (the timer handler, music tick and note pass), effects.h (the
// effect commands), tables.h (periods, frequency words, volumes, vibrato waveforms) and
// playback.h (start and stop; LoadSong, StartSong and EndSong for a whole song).
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine.h"
#include "player/card.h"
#include "player/engine.h"
#include "player/module.h"
#include "player/tables.h"

namespace player {

struct Player {
  explicit Player(platform::Machine& machine) : Card{machine, 0x200, CardPorts{}} {}

  player::Card Card;
  player::Song Song;
  LoaderState Loader;
  // True once LoadModule has read a whole module; false after preparation and release.
  bool Loaded = false;

  std::array<ChannelState, kMaxChannels> Channels{};
  FrequencyWords FrequencyTable{};

  // Published to the program: the order-list position and pattern row now playing.
  uint8_t SongPosition = 0;
  uint8_t PatternRow = 0;
  uint8_t NextPosition = 0;
  uint8_t NextRow = 0;
  bool JumpPending = false;
  uint8_t TickCounter = 0;
  uint8_t Speed = 6;  // ticks per row; 0 halts the song
  uint8_t Tempo = 125;

  uint8_t MasterVolume = 14;
  uint8_t PanSeparation = 4;

  uint16_t TimerDivisor = 0;
  uint16_t ClockAccumulator = 0;
  platform::Vector SavedTimerVector;

  // Called at the end of every row's first tick, with the row's place published: lets a host
  // follow where the song goes. It changes nothing in the playing.
  void (*RowStarted)(void* context) = nullptr;
  void* RowStartedContext = nullptr;
};

}  // namespace player
