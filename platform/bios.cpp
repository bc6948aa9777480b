// The BIOS handlers and services.
#include "platform/bios.h"

#include "platform/machine.h"

namespace platform {

// Interrupt handlers feed shared state that the service calls read. The timer handler advances a
// tick count that starts again from zero each day, and the keyboard handler queues keystrokes,
// which ReadKey and TakeKey remove in arrival order. Boot comes first, since it puts both handlers
// on their vectors with this object as their context.
void Bios::Boot(uint32_t tick_count) {
  tick_count_ = tick_count % kTicksPerDay;
  machine_.SetVector(kTimerVector, Vector{&Bios::TimerHandler, this});
  machine_.SetVector(kKeyboardVector, Vector{&Bios::KeyboardHandler, this});
}

void Bios::TimerHandler(void* context) {
  auto& bios = *static_cast<Bios*>(context);
  if (++bios.tick_count_ >= kTicksPerDay) bios.tick_count_ = 0;
  bios.machine_.Out8(kPicCommandPort, kEndOfInterrupt);
}

void Bios::KeyboardHandler(void* context) {
  auto& bios = *static_cast<Bios*>(context);
  const uint8_t scan = bios.machine_.In8(kKeyboardDataPort);
  const uint8_t character = bios.machine_.keyboard.LastChar();
  // With 15 keys waiting a further one is dropped, but its interrupt is still acknowledged below.
  if (bios.buffer_.size() < kBufferSize) bios.buffer_.push_back(Keystroke{character, scan});
  bios.machine_.Out8(kPicCommandPort, kEndOfInterrupt);
}

void Bios::SetVideoMode(uint8_t mode) { machine_.vga.SetMode(mode); }

std::optional<Keystroke> Bios::TakeKey() {
  if (buffer_.empty()) return std::nullopt;
  const Keystroke key = buffer_.front();
  buffer_.pop_front();
  return key;
}

Keystroke Bios::ReadKey() {
  while (buffer_.empty()) {
    std::optional<Keystroke> key = machine_.Host().WaitKey();
    if (!key) throw ProgramExit{kExitNoInput};  // no key can ever come: the host has said why
    // Typing alone buffers nothing; the keyboard handler does, once interrupts are delivered.
    machine_.keyboard.Type(*key);
    machine_.DeliverInterrupts();
  }
  return *TakeKey();
}

}  // namespace platform
