// The sound card driver: finds the GF1 card's base port, resets it, reads and writes card
// memory, and programs voices (frequency, volume, pan, addresses, start and stop).
#pragma once

#include <cstdint>

#include "platform/gf1_registers.h"
#include "platform/machine.h"

namespace player {

// The driver's state: the base port (0x200 while no card is known) and the five ports
// derived from it (the offsets alone until a card is found).
struct CardPorts {
  uint16_t VoiceSelect = platform::gf1::kVoiceSelect;
  uint16_t RegisterSelect = platform::gf1::kRegisterSelect;
  uint16_t DataLow = platform::gf1::kDataLow;
  uint16_t DataHigh = platform::gf1::kDataHigh;
  uint16_t MemoryData = platform::gf1::kMemoryData;
};

struct Card {
  platform::Machine& Machine;
  uint16_t BasePort = 0x200;
  CardPorts Ports;
};

// Voice control values for StartVoice.
constexpr uint8_t kVoiceOnce = 0;
constexpr uint8_t kVoiceLoop = platform::gf1::kVoiceLoops;

void CardDelay(Card& card);
void PokeDram(Card& card, uint32_t address, uint8_t value);
uint8_t PeekDram(Card& card, uint32_t address);
bool ProbeBase(Card& card, uint16_t port);
void DetectCard(Card& card);
void InitCard(Card& card);
// Writes count bytes from source to card memory from upload_address on, and advances
// upload_address by count.
void WriteDramBlock(Card& card, uint16_t count, const uint8_t* source, uint32_t& upload_address);
void SetVoiceFrequency(Card& card, uint8_t voice, uint16_t frequency);
void SetVoiceVolume(Card& card, uint8_t voice, uint16_t volume);
void SetVoicePan(Card& card, uint8_t voice, uint8_t pan);
void SetVoicePosition(Card& card, uint8_t voice, uint32_t address);
void StartVoice(Card& card, uint8_t voice, uint8_t mode, uint32_t start, uint32_t loop_start,
                uint32_t end, uint16_t frequency, uint16_t volume);
void StopVoice(Card& card, uint8_t voice);
void SilenceVoices(Card& card);

}  // namespace player
