// The keyboard controller's queue and output byte, and the scan code table.
#include "platform/keyboard.h"

#include "platform/machine.h"

namespace platform {

void KeyboardController::Type(Keystroke key) {
  typed_.push_back(key);
  queue_.push_back(key);
  // While a byte is unread the key just waits; In8 moves it up later.
  if (!full_) LoadNext();
}

void KeyboardController::LoadNext() {
  if (queue_.empty()) return;
  output_ = queue_.front();
  queue_.pop_front();
  full_ = true;
  machine_.pic.Raise(kKeyboardIrq);
}

uint8_t KeyboardController::In8(uint16_t port) {
  if (port == kKeyboardStatusPort) return full_ ? 0x1D : 0x1C;  // bit 0: output buffer full
  // Copied first, because LoadNext below may overwrite output_ with the next key.
  const uint8_t scan = output_.Scan;
  // With no key pending, a read repeats the last scan code and raises no interrupt.
  if (full_) {
    last_char_ = output_.Char;
    full_ = false;
    LoadNext();
  }
  return scan;
}

void KeyboardController::Out8(uint16_t, uint8_t) {}

uint8_t ScanCodeFor(uint8_t c) {
  // Index plus 10h is the scan code, the zeros filling the gaps between rows: 'a' at index 14
  // gives 1Eh.
  static constexpr char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
  for (size_t i = 0; i < sizeof kRows - 1; ++i) {
    // Skipping the zeros keeps character 0 from matching a gap.
    if (kRows[i] != 0 && static_cast<uint8_t>(kRows[i]) == c) return static_cast<uint8_t>(0x10 + i);
  }
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(c - '1' + 2);
  if (c == '0') return 0x0B;
  if (c == 13) return 0x1C;
  if (c == ' ') return 0x39;
  if (c == 27) return 0x01;
  if (c == 8) return 0x0E;
  return 0;
}

}  // namespace platform
