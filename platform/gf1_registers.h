// The GF1 sound card's register map, shared by the card model (platform/gf1.cpp) and its
// driver (player/card.cpp): port offsets from the base port, register numbers, and the
// split of a card address over a voice address register pair.
#pragma once

#include <cstdint>

namespace platform::gf1 {

// The card answers at base .. base + 0Fh and base + 100h .. base + 10Fh.
constexpr uint16_t kLowPortsSize = 0x10;
constexpr uint16_t kHighPorts = 0x100;

// Port offsets from the base port.
constexpr uint16_t kMixControl = 0x000;
constexpr uint16_t kDelayPort = 0x100;  // read only to wait
constexpr uint16_t kVoiceSelect = 0x102;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kDataLow = 0x104;   // the low byte of a word register, or the whole word
constexpr uint16_t kDataHigh = 0x105;  // a byte register, or the high byte of a word
constexpr uint16_t kMemoryData = 0x107;

// Register numbers: per voice (the selected one), then global.
constexpr uint8_t kControl = 0x00;  // bit 0 stopped, bit 1 stop request, bit 3 loop
constexpr uint8_t kFrequency = 0x01;
constexpr uint8_t kLoopStartHigh = 0x02;
constexpr uint8_t kLoopStartLow = 0x03;
constexpr uint8_t kEndHigh = 0x04;
constexpr uint8_t kEndLow = 0x05;
constexpr uint8_t kVolume = 0x09;
constexpr uint8_t kPositionHigh = 0x0A;
constexpr uint8_t kPositionLow = 0x0B;
constexpr uint8_t kPan = 0x0C;
constexpr uint8_t kRampControl = 0x0D;
constexpr uint8_t kActiveVoices = 0x0E;
constexpr uint8_t kMemoryLow = 0x43;   // card memory address bits 0..15
constexpr uint8_t kMemoryHigh = 0x44;  // and 16..23
constexpr uint8_t kReset = 0x4C;
// Voice register r reads back as register r + 80h.
constexpr uint8_t kReadBack = 0x80;

// Bits of a voice's control register. A voice runs while both stop bits are clear.
constexpr uint8_t kVoiceStopped = 0x01;
constexpr uint8_t kVoiceStopRequest = 0x02;
constexpr uint8_t kVoiceLoops = 0x08;
constexpr uint8_t kVoiceEndIrq = 0x20;  // an interrupt at the end, not modelled
// Bits of the reset register.
constexpr uint8_t kResetRun = 0x01;        // out of reset: the voices advance
constexpr uint8_t kResetOutput = 0x02;     // the output stage on
constexpr uint8_t kResetIrqEnable = 0x04;  // the card's interrupts, not modelled
// Bits of the mix control port.
constexpr uint8_t kLineInputOff = 0x01;
constexpr uint8_t kLineOutputOff = 0x02;
// The active voices register holds the count less one in bits 0..4, above bits 6 and 7 set.
constexpr uint8_t ActiveVoicesValue(int voices) {
  return static_cast<uint8_t>(0xC0 | ((voices - 1) & 0x1F));
}

// Registers written as 16-bit words through data low (all others are bytes at data high).
constexpr bool IsWordRegister(uint8_t reg) {
  switch (reg) {
    case kFrequency:
    case kLoopStartHigh:
    case kLoopStartLow:
    case kEndHigh:
    case kEndLow:
    case kVolume:
    case kPositionHigh:
    case kPositionLow:
    case 0x42:  // the DMA address, not modelled
    case kMemoryLow:
      return true;
    default:
      return false;
  }
}

// A card address (20 bits) over a voice address register pair: the high word holds
// address bits 19..7, the low word bits 6..0 above a 9-bit fraction.
constexpr uint16_t AddressHigh(uint32_t address) {
  return static_cast<uint16_t>((address >> 7) & 0x1FFF);
}
constexpr uint16_t AddressLow(uint32_t address, uint16_t fraction = 0) {
  return static_cast<uint16_t>(((address & 0x7F) << 9) | (fraction & 0x1FF));
}
constexpr uint32_t AddressOf(uint16_t high, uint16_t low) {
  return (static_cast<uint32_t>(high & 0x1FFF) << 7) | (low >> 9);
}
constexpr uint16_t FractionOf(uint16_t low) { return static_cast<uint16_t>(low & 0x1FF); }

}  // namespace platform::gf1
