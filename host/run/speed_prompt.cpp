// The answer to the demo's speed prompt.
#include "host/run/speed_prompt.h"

#include "platform/keyboard.h"

namespace host {

std::optional<platform::Keystroke> SpeedPrompt::Next(std::string& notice) {
  if (speed_) {
    if (speed_given_) return std::nullopt;
    speed_given_ = true;
    return platform::Keystroke{*speed_, platform::ScanCodeFor(*speed_)};
  }
  if (terminal_.InputIsTerminal()) terminal_.EnterRaw();
  const std::optional<uint8_t> byte = terminal_.ReadByte();
  if (!byte) {
    notice = "standard input ended before the speed prompt was answered (L, I, T or Enter; "
             "or give --speed)";
    return std::nullopt;
  }
  uint8_t c = *byte;
  if (c == 0x1B && terminal_.InputIsTerminal()) {
    // An escape sequence is one key without a character (a function or cursor key).
    while (terminal_.ReadPendingByte(20)) {
    }
    return platform::Keystroke{0, 0};
  }
  if (c == '\n') c = 13;  // Enter from a pipe or a terminal in raw mode
  return platform::Keystroke{c, platform::ScanCodeFor(c)};
}

}  // namespace host
