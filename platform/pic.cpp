// The interrupt controller: requests, priorities and the end of interrupt.
#include "platform/pic.h"

namespace platform {

void Pic::Raise(int irq) { irr_ = static_cast<uint8_t>(irr_ | (1u << irq)); }

std::optional<int> Pic::Deliverable() const {
  for (int irq = 0; irq < 8; ++irq) {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (isr_ & bit) return std::nullopt;  // this and every lower priority wait
    if ((irr_ & bit) && !(imr_ & bit)) return irq;
  }
  return std::nullopt;
}

void Pic::Acknowledge(int irq) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr_ = static_cast<uint8_t>(irr_ & ~bit);
  isr_ = static_cast<uint8_t>(isr_ | bit);
}

uint8_t Pic::In8(uint16_t port) { return port == kPicMaskPort ? imr_ : irr_; }

void Pic::Out8(uint16_t port, uint8_t value) {
  if (port == kPicMaskPort) {
    imr_ = value;
    return;
  }
  if (value == kEndOfInterrupt) {  // the highest priority in service ends
    for (int irq = 0; irq < 8; ++irq) {
      const uint8_t bit = static_cast<uint8_t>(1u << irq);
      if (isr_ & bit) {
        isr_ = static_cast<uint8_t>(isr_ & ~bit);
        break;
      }
    }
  }
}

}  // namespace platform
