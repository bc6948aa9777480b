// The tick and row engine: the per-channel state, the timer interrupt handler with its
// chaining to the system clock, the music tick and the note pass of a row's first tick.
#pragma once

#include <cstdint>

namespace player {

struct Player;

constexpr uint8_t kNoEffect = 0xFF;

struct ChannelState {
  uint8_t Volume = 0;  // 0..64
  uint8_t Note = 0;    // 1..48, 0 when the period has no table note
  uint16_t Period = 0;
  uint16_t TargetPeriod = 0;
  uint8_t Sample = 0;
  uint8_t Pan = 7;  // 0..15
  uint8_t Effect = kNoEffect;
  uint8_t Parameter = 0;
  uint8_t PortamentoSpeed = 0;
  uint8_t VibratoParameter = 0;  // speed x 16 + depth
  uint8_t Waveform = 0;
  uint8_t VibratoPosition = 0;  // 0..63
  uint8_t RetriggerCounter = 0;
  uint8_t ArpeggioOffset1 = 0;
  uint8_t ArpeggioOffset2 = 0;
  uint8_t ArpeggioCounter = 0;
  uint8_t EffectDelay = 0;
  bool NoteStarted = false;
  bool SkipRowEffects = false;
};

// What the note pass does with the voice once a cell's note is set up.
enum class StartDecision : uint8_t { UpdateVolume, Start, LeaveAlone };

// The working values of the note being set up, which the note pass hook may change.
struct NoteSetup {
  uint8_t Volume = 0;
  uint32_t StartOffset = 0;
  StartDecision Decision = StartDecision::UpdateVolume;
};

// The interrupt-8 handler: one music tick, then the system clock's share of the interrupt
// or the end of interrupt. TimerHandlerEntry is its vector code; the context is the Player.
void TimerHandler(Player& player);
void TimerHandlerEntry(void* context);
void MusicTick(Player& player);
void NotePass(Player& player);

// Helpers shared with the effects: the card frequency word of a period and the card volume
// word of a channel volume.
uint16_t PeriodFrequency(const Player& player, uint16_t period);
uint16_t CardVolume(const Player& player, uint8_t volume);
uint16_t LimitPeriod(int period);

}  // namespace player
