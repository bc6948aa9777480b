// The timer (Intel 8254) channel 0 in mode 3, which raises IRQ 0 once every divisor input
// cycles, and the program's sequence that sets its rate.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/port_device.h"

namespace platform {

class Machine;

constexpr uint16_t kPitChannel0Port = 0x40;
constexpr uint16_t kPitModePort = 0x43;
// Channel 0, low byte then high byte, mode 3 (square wave), binary count.
constexpr uint8_t kPitChannel0Mode3 = 0x36;

// Low then high byte of the divisor on port 40h; divisor 0 means 65,536. Its next tick is
// kept in the machine's event schedule.
class Pit : public PortDevice {
 public:
  Pit(Machine& machine, EventSchedule& events);
  uint32_t Divisor() const { return divisor_; }  // 1..65,536
  uint64_t NextTick() const { return events_.Due(Event::TimerTick); }
  void OnTick() { events_.Set(Event::TimerTick, NextTick() + divisor_); }
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  Machine& machine_;
  EventSchedule& events_;
  uint32_t divisor_ = 65536;
  bool low_written_ = false;
  uint8_t low_ = 0;
};

// Programs channel 0 in mode 3 with the divisor as a program does, with interrupts off:
// the mode byte, then the low and the high byte.
void ProgramTimer(Machine& machine, uint16_t divisor);

}  // namespace platform
