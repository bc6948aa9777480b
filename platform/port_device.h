// The port bus's two records: a device behind a range of I/O ports, and one port access as
// a recording bus logs it for tests.
#pragma once

#include <cstdint>

namespace platform {

// A device behind a range of I/O ports. 16-bit accesses default to two byte accesses,
// low byte at the port, high byte at the port after it (as on the 8-bit ISA bus).
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In8(uint16_t port) = 0;
  virtual void Out8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t In16(uint16_t port);
  virtual void Out16(uint16_t port, uint16_t value);
};

// One port access, as a recording bus logs it for tests.
struct PortAccess {
  uint64_t Time = 0;
  uint16_t Port = 0;
  uint16_t Value = 0;
  bool Write = false;
  bool Wide = false;  // a 16-bit access
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

}  // namespace platform
