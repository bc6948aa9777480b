// The BIOS: the video mode set (interrupt 10h, AH = 00h), the keyboard read (interrupt
// 16h, AH = 00h) and the two handlers installed at boot: the timer handler on vector 08h
// (counts the time of day, acknowledges the PIC) and the keyboard handler on vector 09h
// (reads port 60h, fills the type-ahead buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/types.h"

namespace platform {

class Machine;

class Bios {
 public:
  explicit Bios(Machine& machine) : machine_(machine) {}
  void Boot(uint32_t tick_count);  // installs the handlers; the time of day in ticks
  void SetVideoMode(uint8_t mode);
  // Waits for a key. When none can ever come, the program ends with kExitNoInput.
  Keystroke ReadKey();
  uint32_t TickCount() const { return tick_count_; }
  size_t BufferedKeys() const { return buffer_.size(); }
  void FlushBuffer() { buffer_.clear(); }
  std::optional<Keystroke> TakeKey();  // the next buffered key, if any

  static constexpr size_t kBufferSize = 15;  // the 16-word ring holds 15 keys
  static constexpr uint32_t kTicksPerDay = 0x1800B0;

  // The time of day at boot in timer ticks (18.2 a second: kPitHz / 65536), for a time of
  // day in whole seconds since midnight. Both hosts start the machine's clock with it.
  static constexpr uint32_t TicksAtSecond(uint32_t seconds) {
    return static_cast<uint32_t>(uint64_t{seconds} * kPitHz / 65536);
  }

 private:
  static void TimerHandler(void* context);
  static void KeyboardHandler(void* context);
  Machine& machine_;
  uint32_t tick_count_ = 0;
  std::deque<Keystroke> buffer_;
};

}  // namespace platform
