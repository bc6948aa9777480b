// Test support: a host that keeps what the program wrote on its console and the run-time
// errors it was told, and nothing else.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/host.h"

namespace support {

struct ConsoleHost : platform::Host {
  std::string text;
  std::vector<platform::RunTimeError> errors;
  void ConsoleText(std::string_view utf8) override { text += utf8; }
  void Happened(uint64_t /*time*/, const platform::ShowEvent& event) override {
    if (const auto* e = std::get_if<platform::RunTimeError>(&event)) errors.push_back(*e);
  }
};

}  // namespace support
