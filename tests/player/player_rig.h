// Test support: a machine with a card at 240h and a player loaded from an in-memory module,
// driven one timer interrupt at a time, with the card's voice register writes decoded from
// the recording port bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_builder.h"
#include "platform/machine.h"
#include "player/playback.h"

namespace testing_player {

// A register write to a voice (or, for registers 43h/44h, the card memory address).
struct VoiceWrite {
  uint8_t Voice;
  uint8_t Register;
  uint16_t Value;
};

// Card registers by number.
constexpr uint8_t kControl = 0x00, kFrequency = 0x01, kVolume = 0x09, kPositionHigh = 0x0A,
                  kPositionLow = 0x0B, kPan = 0x0C;

// Card ports of the card at 240h.
constexpr uint16_t kVoiceSelect = 0x342, kRegisterSelect = 0x343, kDataLow = 0x344,
                   kDataHigh = 0x345, kMemoryData = 0x347;

inline std::vector<VoiceWrite> DecodeVoiceWrites(const std::vector<platform::PortAccess>& log) {
  std::vector<VoiceWrite> writes;
  uint8_t voice = 0, reg = 0;
  for (const platform::PortAccess& a : log) {
    if (!a.Write) continue;
    if (a.Port == kVoiceSelect) voice = static_cast<uint8_t>(a.Value);
    if (a.Port == kRegisterSelect) reg = static_cast<uint8_t>(a.Value);
    if (a.Port == kDataLow || a.Port == kDataHigh) writes.push_back({voice, reg, a.Value});
  }
  return writes;
}

// Card memory writes (address, byte), in order, decoded from the same log.
inline std::vector<std::pair<uint32_t, uint8_t>> DecodeMemoryWrites(
    const std::vector<platform::PortAccess>& log) {
  std::vector<std::pair<uint32_t, uint8_t>> writes;
  uint8_t reg = 0;
  uint32_t address = 0;
  for (const platform::PortAccess& a : log) {
    if (!a.Write) continue;
    if (a.Port == kRegisterSelect) reg = static_cast<uint8_t>(a.Value);
    if (a.Port == kDataLow && reg == 0x43) address = (address & 0xFF0000) | a.Value;
    if (a.Port == kDataHigh && reg == 0x44)
      address = (address & 0xFFFF) | (uint32_t{a.Value & 0xFFu} << 16);
    if (a.Port == kMemoryData) writes.push_back({address, static_cast<uint8_t>(a.Value)});
  }
  return writes;
}

// Values written to one register of one voice, in order.
inline std::vector<uint16_t> Values(const std::vector<VoiceWrite>& writes, uint8_t voice,
                                    uint8_t reg) {
  std::vector<uint16_t> values;
  for (const VoiceWrite& w : writes) {
    if (w.Voice == voice && w.Register == reg) values.push_back(w.Value);
  }
  return values;
}

// How often a voice was started: the final control write of a start is 0 or 8.
inline int Starts(const std::vector<VoiceWrite>& writes, uint8_t voice) {
  int n = 0;
  for (uint16_t v : Values(writes, voice, kControl)) n += (v == 0 || v == 8) ? 1 : 0;
  return n;
}

// The card frequency word of a period, computed here independently of the player.
inline uint16_t Frequency(uint32_t period) {
  return static_cast<uint16_t>(586580935u / (period * 7056u));
}

class ConsoleHost : public platform::Host {
 public:
  std::string Text;
  void ConsoleText(std::string_view utf8) override { Text.append(utf8); }
};

// Samples most tests use: 1 plain (64 bytes, volume 64), 2 looped over all its 64 bytes
// (volume 40), 3 plain (32 bytes, volume 48).
inline std::vector<testing_module::Sample> DefaultSamples() {
  return {{32, 0, 64, 0, 0, {}}, {32, 0, 40, 0, 32, {}}, {16, 0, 48, 0, 0, {}}};
}

struct Rig {
  ConsoleHost host;
  platform::Machine machine{host, platform::MachineOptions{}};
  player::Player player{machine};
  std::vector<platform::PortAccess> log;

  // Detects and resets the card, prepares the player and loads the module as file "1".
  void Load(const std::vector<uint8_t>& bytes) {
    machine.dos.SetMemoryFile("1", bytes);
    player::LoadSong(player, "1", false);
  }
  void Load(const testing_module::Module& module) { Load(module.Bytes()); }
  void Start() {
    player::StartSong(player);
  }
  // Loads and starts a one-pattern song with the given cells and the default samples.
  void Play(std::vector<testing_module::Cell> cells, std::string tag = "M.K.") {
    testing_module::Module module;
    module.Tag = std::move(tag);
    module.Samples = DefaultSamples();
    module.Patterns[0] = std::move(cells);
    Load(module);
    Start();
  }
  // One timer interrupt.
  void Tick() { machine.AdvanceTo(machine.pit.NextTick()); }
  void Ticks(int n) {
    for (int k = 0; k < n; ++k) Tick();
  }
  // One timer interrupt, returning the voice writes it made.
  std::vector<VoiceWrite> TickWrites() {
    log.clear();
    machine.RecordPorts(&log);
    Tick();
    machine.RecordPorts(nullptr);
    return DecodeVoiceWrites(log);
  }
  const player::ChannelState& Channel(int i) const { return player.Channels[i]; }
  uint8_t PeekCard(uint32_t address) { return player::PeekDram(player.Card, address); }
};

}  // namespace testing_player
