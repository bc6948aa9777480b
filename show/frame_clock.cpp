// The frame clock and keyboard hooks.
#include "show/frame_clock.h"

#include <utility>

namespace show {

namespace {

void TickChain(void* context) {
  auto& clock = *static_cast<FrameClock*>(context);
  // The user handler first, through its vector, then the previous handler exactly as the
  // hardware interrupt would have called it; the previous handler ends the interrupt.
  clock.Machine.Int(kUserTickVector);
  clock.Machine.CallAsInterrupt(clock.PreviousTimerHandler);
}

void CountTick(void* context) {
  auto& clock = *static_cast<FrameClock*>(context);
  clock.PendingTicks = static_cast<uint16_t>(clock.PendingTicks + 1);
}

void KeyboardSink(void* context) {
  auto& clock = *static_cast<FrameClock*>(context);
  (void)clock.Machine.In8(platform::kKeyboardDataPort);  // the scan code is thrown away
  clock.Machine.Out8(platform::kPicCommandPort, platform::kEndOfInterrupt);
}

}  // namespace

platform::Vector TickChainVector(FrameClock& clock) { return {&TickChain, &clock}; }
platform::Vector CountTickVector(FrameClock& clock) { return {&CountTick, &clock}; }
platform::Vector KeyboardSinkVector(FrameClock& clock) { return {&KeyboardSink, &clock}; }

void InstallFrameClock(FrameClock& clock, platform::Vector user_handler) {
  auto& dos = clock.Machine.dos;
  clock.PreviousTimerHandler = dos.GetVector(kTimerVector);
  dos.SetVector(kUserTickVector, user_handler);
  dos.SetVector(kTimerVector, TickChainVector(clock));
}

void RemoveFrameClock(FrameClock& clock) {
  // Vector 99h keeps the user handler; nothing calls it once TickChain is gone.
  clock.Machine.dos.SetVector(kTimerVector, clock.PreviousTimerHandler);
}

void InstallKeyboardSink(FrameClock& clock) {
  clock.SavedKeyboardVector = clock.Machine.dos.GetVector(kKeyboardVector);
  clock.Machine.dos.SetVector(kKeyboardVector, KeyboardSinkVector(clock));
}

void RestoreKeyboard(FrameClock& clock) {
  clock.Machine.dos.SetVector(kKeyboardVector, clock.SavedKeyboardVector);
}

uint16_t TakeFrameTicks(FrameClock& clock) {
  // One xchg: no interrupt can fall between the read and the clear.
  clock.FrameTicks = std::exchange(clock.PendingTicks, uint16_t{0});
  return clock.FrameTicks;
}

}  // namespace show
