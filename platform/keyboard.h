// The keyboard controller: data port 60h, status port 64h and IRQ 1, and the scan codes
// of the keys the hosts can type.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/port_device.h"
#include "platform/types.h"

namespace platform {

class Machine;

constexpr uint16_t kKeyboardDataPort = 0x60;
constexpr uint16_t kKeyboardStatusPort = 0x64;

// Keys typed by the host wait in a queue; each one in turn is put in the output byte and
// raises IRQ 1. Reading port 60h takes the byte and moves the next key up.
class KeyboardController : public PortDevice {
 public:
  explicit KeyboardController(Machine& machine) : machine_(machine) {}
  void Type(Keystroke key);
  // Every key typed so far, in order (a host's replay of a run types them again).
  const std::vector<Keystroke>& Typed() const { return typed_; }
  bool Pending() const { return full_ || !queue_.empty(); }
  // The character of the key whose scan code was read last: the BIOS handler's own
  // translation, kept here because break codes and shift state are not modelled.
  uint8_t LastChar() const { return last_char_; }
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  void LoadNext();
  Machine& machine_;
  std::deque<Keystroke> queue_;
  std::vector<Keystroke> typed_;
  Keystroke output_{};
  bool full_ = false;
  uint8_t last_char_ = 0;
};

// The PC scan code of the key that types a character (letters, digits, Enter, Esc, space,
// backspace); 0 for any other character.
uint8_t ScanCodeFor(uint8_t character);

}  // namespace platform
