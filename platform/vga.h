// The VGA card: the 64 KB display memory window at A000h, the DAC with its read and write
// indexes and data port (auto-increment after three transfers), the input status register
// with the vertical-retrace bit, and the BIOS mode set.
#pragma once

#include <array>
#include <cstdint>

#include "platform/port_device.h"
#include "platform/types.h"

namespace platform {

class Machine;

constexpr uint16_t kDacReadIndexPort = 0x3C7;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetraceBit = 0x08;  // in the input status register

// The two video modes the demo uses.
constexpr uint8_t kTextMode = 0x03;
constexpr uint8_t kGraphicsMode = 0x13;  // 320 x 200, 256 colours

class Vga : public PortDevice {
 public:
  explicit Vga(Machine& machine) : machine_(machine) {}
  Area memory{};
  std::array<uint8_t, kDacBytes> dac{};
  uint8_t Mode() const { return mode_; }
  void SetMode(uint8_t mode);  // the BIOS mode set: 13h clears display memory and the DAC
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  Machine& machine_;
  uint8_t mode_ = kTextMode;
  uint8_t write_index_ = 0, read_index_ = 0;
  int write_part_ = 0, read_part_ = 0;
  uint8_t pending_[3] = {0, 0, 0};
};

}  // namespace platform
