// The answer to the demo's speed prompt: the --speed key, else a key read from standard
// input (raw, when it is a terminal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/run/terminal.h"
#include "platform/types.h"

namespace host {

class SpeedPrompt {
 public:
  SpeedPrompt(std::optional<uint8_t> speed, Terminal& terminal) : speed_(speed), terminal_(terminal) {}
  // The next key for the BIOS's wait, or nothing when none can come: --speed's key once,
  // then nothing; else the next key typed, with notice set to the one line to say when
  // input ended first.
  std::optional<platform::Keystroke> Next(std::string& notice);

 private:
  std::optional<uint8_t> speed_;
  Terminal& terminal_;
  bool speed_given_ = false;
};

}  // namespace host
