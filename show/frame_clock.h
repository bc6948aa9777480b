// The frame clock and keyboard hooks: a user tick handler put in front of the timer
// interrupt, the count of ticks it keeps, and the handler that swallows every keystroke
// during the show. The timer's rate is set with platform::ProgramTimer.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace show {

struct FrameClock {
  platform::Machine& Machine;
  uint16_t PendingTicks = 0;  // counted by CountTick, not yet taken; wraps modulo 65,536
  uint16_t FrameTicks = 0;    // taken by the current frame
  platform::Vector PreviousTimerHandler{};
  platform::Vector SavedKeyboardVector{};
};

// The interrupt vectors the hooks use: the timer's and the keyboard's, and the user tick.
using platform::kKeyboardVector;
using platform::kTimerVector;
constexpr uint8_t kUserTickVector = 0x99;

// Remembers the timer handler, registers the user handler on vector 99h, then hooks
// TickChain on vector 08h.
void InstallFrameClock(FrameClock& clock, platform::Vector user_handler);
void RemoveFrameClock(FrameClock& clock);
// The handler records: TickChain (vector 08h), CountTick (vector 99h), KeyboardSink (09h).
platform::Vector TickChainVector(FrameClock& clock);
platform::Vector CountTickVector(FrameClock& clock);
platform::Vector KeyboardSinkVector(FrameClock& clock);
void InstallKeyboardSink(FrameClock& clock);
void RestoreKeyboard(FrameClock& clock);
// Exchanges PendingTicks with 0 in one step (interrupts cannot fall between) and keeps the
// old value as FrameTicks.
uint16_t TakeFrameTicks(FrameClock& clock);

}  // namespace show
