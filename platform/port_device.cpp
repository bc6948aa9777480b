// 16-bit port accesses as two byte accesses.
#include "platform/port_device.h"

namespace platform {

uint16_t PortDevice::In16(uint16_t port) {
  uint8_t low = In8(port);
  uint8_t high = In8(static_cast<uint16_t>(port + 1));
  return static_cast<uint16_t>(low | (high << 8));
}

void PortDevice::Out16(uint16_t port, uint16_t value) {
  Out8(port, static_cast<uint8_t>(value & 0xFF));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

}  // namespace platform
