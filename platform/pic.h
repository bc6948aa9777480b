// The interrupt controller (Intel 8259): eight IRQ lines, request, in-service and mask
// registers, fully nested priorities (IRQ 0 highest), vector base 08h.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/port_device.h"

namespace platform {

constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint16_t kPicMaskPort = 0x21;
// The non-specific end of interrupt, written to the command port by every handler.
constexpr uint8_t kEndOfInterrupt = 0x20;
// IRQ n is delivered through vector kIrqVectorBase + n.
constexpr uint8_t kIrqVectorBase = 0x08;
constexpr int kTimerIrq = 0;
constexpr int kKeyboardIrq = 1;
constexpr uint8_t kTimerVector = kIrqVectorBase + kTimerIrq;        // 08h
constexpr uint8_t kKeyboardVector = kIrqVectorBase + kKeyboardIrq;  // 09h

class Pic : public PortDevice {
 public:
  void Raise(int irq);                     // an edge on the IRQ line
  std::optional<int> Deliverable() const;  // highest pending IRQ not blocked by one in service
  void Acknowledge(int irq);               // the CPU takes the IRQ: request -> in service
  uint8_t Requests() const { return irr_; }
  uint8_t InService() const { return isr_; }
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
};

}  // namespace platform
