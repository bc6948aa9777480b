// The VGA card's ports and mode set.
#include "platform/vga.h"

#include <algorithm>
#include <string>

#include "platform/machine.h"

namespace platform {

// Answers reads and writes on the DAC and input status ports and switches video modes. Colours
// pass through one data port, red, green and blue in turn, and reading and writing keep separate
// index and part counters, so a caller writes an index port first and then streams triples. For
// mode 13h the memory and DAC are cleared before the host hears of the new mode.
void Vga::SetMode(uint8_t mode) {
  mode_ = mode;
  if (mode == kGraphicsMode) {
    memory.fill(0);
    dac.fill(0);
  }
  machine_.Host().VideoMode(machine_.Now(), mode);
  machine_.Tell(ModeSet{mode});
  if (mode == kTextMode) machine_.Host().ConsoleClear();
}

uint8_t Vga::In8(uint16_t port) {
  switch (port) {
    case kInputStatusPort:
      // Bit 3 vertical retrace, bit 0 blanking.
      return machine_.InRetrace() ? static_cast<uint8_t>(kVerticalRetraceBit | 0x01) : 0x00;
    case kDacWriteIndexPort:
      return write_index_;
    case kDacReadIndexPort:
      return read_part_ == 0 ? 0x03 : 0x00;  // DAC state: reading
    case kDacDataPort: {
      const uint8_t value = dac[read_index_ * 3 + read_part_];
      if (++read_part_ == 3) {
        read_part_ = 0;
        read_index_ = static_cast<uint8_t>(read_index_ + 1);
      }
      return value;
    }
    default:
      return 0xFF;
  }
}

void Vga::Out8(uint16_t port, uint8_t value) {
  switch (port) {
    case kDacWriteIndexPort:
      write_index_ = value;
      write_part_ = 0;
      break;
    case kDacReadIndexPort:
      read_index_ = value;
      read_part_ = 0;
      break;
    case kDacDataPort:
      pending_[write_part_] = static_cast<uint8_t>(value & 0x3F);  // the DAC keeps 6 bits
      if (++write_part_ == 3) {
        // The entry changes only when its third byte arrives; a new write index drops a half-sent
        // colour.
        std::copy(pending_, pending_ + 3, dac.begin() + write_index_ * 3);
        write_part_ = 0;
        // Wraps from 255 to 0, which keeps index * 3 inside the 768 bytes.
        write_index_ = static_cast<uint8_t>(write_index_ + 1);
      }
      break;
    default:
      break;
  }
}

}  // namespace platform
