// The timer's channel 0: divisor writes, the read-back, and the program's rate sequence.
#include "platform/pit.h"

#include <string>

#include "platform/machine.h"

namespace platform {

Pit::Pit(Machine& machine, EventSchedule& events) : machine_(machine), events_(events) {
  events_.Set(Event::TimerTick, divisor_);
}

uint8_t Pit::In8(uint16_t port) {
  if (port != kPitChannel0Port) return 0xFF;
  // The counter counts down twice per period in mode 3; a rough read-back is enough here.
  const uint64_t left = NextTick() > machine_.Now() ? NextTick() - machine_.Now() : 0;
  return static_cast<uint8_t>((left * 2) & 0xFF);
}

void Pit::Out8(uint16_t port, uint8_t value) {
  if (port == kPitModePort) {
    if ((value >> 6) == 0) low_written_ = false;  // channel 0: low byte comes next
    return;
  }
  if (port != kPitChannel0Port) return;
  if (!low_written_) {
    low_ = value;
    low_written_ = true;
    return;
  }
  low_written_ = false;
  const uint32_t divisor = static_cast<uint32_t>(low_ | (value << 8));
  divisor_ = divisor == 0 ? 65536 : divisor;
  // The new count is loaded at once: the next tick comes one whole period from now.
  events_.Set(Event::TimerTick, machine_.Now() + divisor_);
  machine_.Tell(TimerSet{divisor_});
}

void ProgramTimer(Machine& machine, uint16_t divisor) {
  machine.Cli();
  machine.Out8(kPitModePort, kPitChannel0Mode3);
  machine.Out8(kPitChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
  machine.Out8(kPitChannel0Port, static_cast<uint8_t>(divisor >> 8));
  machine.Sti();
}

}  // namespace platform
