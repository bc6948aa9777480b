// The GF1 sound card driver: probing for the base port, reset, card memory access and
// voice programming, each as a fixed sequence of port accesses.
#include "player/card.h"

namespace player {
namespace {

using namespace platform::gf1;

// Drives the sound card by selecting a register and then writing its value through a data port.
// Detection comes first: it settles the base port and derives the port set that block uploads and
// voice calls use, while probing, reset and single-byte memory access compute their ports from the
// base each time. The voice calls share the card's one voice select and one register select, so
// each keeps its sequence together with interrupts disabled.
constexpr uint16_t kNoCard = 0x200;

uint16_t At(const Card& card, uint16_t offset) {
  return static_cast<uint16_t>(card.BasePort + offset);
}

// Register r <- v through the data high port, ports taken from the base port.
void BaseRegister8(Card& card, uint8_t reg, uint8_t value) {
  card.Machine.Out8(At(card, kRegisterSelect), reg);
  card.Machine.Out8(At(card, kDataHigh), value);
}

// Register r <- v as one 16-bit write to the data low port, ports taken from the base port.
void BaseRegister16(Card& card, uint8_t reg, uint16_t value) {
  card.Machine.Out8(At(card, kRegisterSelect), reg);
  card.Machine.Out16(At(card, kDataLow), value);
}

// The same two, through the derived ports.
void Register8(Card& card, uint8_t reg, uint8_t value) {
  card.Machine.Out8(card.Ports.RegisterSelect, reg);
  card.Machine.Out8(card.Ports.DataHigh, value);
}

void Register16(Card& card, uint8_t reg, uint16_t value) {
  card.Machine.Out8(card.Ports.RegisterSelect, reg);
  card.Machine.Out16(card.Ports.DataLow, value);
}

// Card memory address into registers 43h/44h.
void SetDramAddress(Card& card, uint32_t address) {
  // The address is split over two registers: 0x012345 puts 0x2345 in the low one and 0x01 in the
  // high one. Bits above 23 are dropped.
  BaseRegister16(card, kMemoryLow, static_cast<uint16_t>(address & 0xFFFF));
  BaseRegister8(card, kMemoryHigh, static_cast<uint8_t>((address >> 16) & 0xFF));
}

}  // namespace

// The values read are discarded; the seven port accesses themselves are the delay. The port
// follows BasePort, so during a probe the candidate is read.
void CardDelay(Card& card) {
  for (int i = 0; i < 7; ++i) card.Machine.In8(At(card, kDelayPort));
}

void PokeDram(Card& card, uint32_t address, uint8_t value) {
  SetDramAddress(card, address);
  card.Machine.Out8(At(card, kMemoryData), value);
}

uint8_t PeekDram(Card& card, uint32_t address) {
  SetDramAddress(card, address);
  return card.Machine.In8(At(card, kMemoryData));
}

// Tests one candidate by writing card memory and reading it back. BasePort is changed only for the
// test, because the helpers compute their ports from it, and is restored whatever the result;
// DetectCard stores the port that answers.
bool ProbeBase(Card& card, uint16_t port) {
  const uint16_t saved = card.BasePort;
  card.BasePort = port;
  BaseRegister8(card, kReset, 0);  // hold in reset
  CardDelay(card);
  CardDelay(card);
  BaseRegister8(card, kReset, kResetRun);
  PokeDram(card, 0x000000, 0xAA);
  // A different byte goes to a second address, so a port that merely echoes the last value written
  // does not read back as 0xAA.
  PokeDram(card, 0x000100, 0x55);
  const uint8_t r = PeekDram(card, 0x000000);
  card.BasePort = saved;
  return r == 0xAA;
}

// Tries 0x210 to 0x270 in steps of 16 and keeps the first port that answers. A base port already
// set skips the search but still gets its derived ports. If none answers, BasePort stays 0x200 and
// Ports is left as it was.
void DetectCard(Card& card) {
  if (card.BasePort == kNoCard) {
    for (uint16_t k = 1; k <= 7; ++k) {
      const uint16_t candidate = static_cast<uint16_t>(0x200 + 16 * k);
      if (ProbeBase(card, candidate)) {
        card.BasePort = candidate;
        break;
      }
    }
  }
  if (card.BasePort != kNoCard) {
    card.Ports.VoiceSelect = At(card, kVoiceSelect);
    card.Ports.RegisterSelect = At(card, kRegisterSelect);
    card.Ports.DataLow = At(card, kDataLow);
    card.Ports.DataHigh = At(card, kDataHigh);
    card.Ports.MemoryData = At(card, kMemoryData);
  }
}

void InitCard(Card& card) {
  constexpr uint8_t kRunning = kResetRun | kResetOutput | kResetIrqEnable;
  // Line output stays off through the reset and comes on only once the card is running again.
  card.Machine.Out8(At(card, kMixControl), kLineInputOff | kLineOutputOff);
  BaseRegister8(card, kReset, kResetRun);
  CardDelay(card);
  BaseRegister8(card, kReset, 0);
  CardDelay(card);
  BaseRegister8(card, kReset, kResetRun);
  CardDelay(card);
  BaseRegister8(card, kReset, kRunning);
  BaseRegister8(card, kActiveVoices, ActiveVoicesValue(14));
  CardDelay(card);
  card.Machine.Out8(At(card, kMixControl), kLineInputOff);  // line output on
  BaseRegister8(card, kReset, kRunning);
  for (uint8_t v = 1; v <= 14; ++v) {
    card.Machine.Out8(At(card, kVoiceSelect), v);
    BaseRegister8(card, kControl, kVoiceStopRequest);
    BaseRegister8(card, kRampControl, 2);  // the volume ramp's stop bit
    BaseRegister16(card, kPositionHigh, 0);
    BaseRegister16(card, kPositionLow, 0);
    BaseRegister16(card, kVolume, 0);
  }
}

// Sets the full address before each byte, so a block may cross a 64 KB boundary: after 0x00FFFF
// the next byte goes to low 0x0000, high 0x01. A count of 0 writes nothing. DetectCard must have
// filled Ports first.
void WriteDramBlock(Card& card, uint16_t count, const uint8_t* source, uint32_t& upload_address) {
  uint32_t a = upload_address;
  for (uint16_t i = 0; i < count; ++i) {
    card.Machine.Out8(card.Ports.RegisterSelect, kMemoryLow);
    card.Machine.Out16(card.Ports.DataLow, static_cast<uint16_t>(a & 0xFFFF));
    card.Machine.Out8(card.Ports.RegisterSelect, kMemoryHigh);
    // A 16-bit write: the port after data high receives 0.
    card.Machine.Out16(card.Ports.DataHigh, static_cast<uint16_t>((a >> 16) & 0xFF));
    ++a;
    card.Machine.Out8(card.Ports.MemoryData, source[i]);
  }
  upload_address += count;
}

// Voice select, register select and data form one sequence. An interrupt that programmed another
// voice in between would send the value to the wrong place. Sti runs unconditionally at the end,
// so do not call this where interrupts must stay disabled.
void SetVoiceFrequency(Card& card, uint8_t voice, uint16_t frequency) {
  card.Machine.Cli();
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  Register16(card, kFrequency, frequency);
  card.Machine.Sti();
}

void SetVoiceVolume(Card& card, uint8_t voice, uint16_t volume) {
  card.Machine.Cli();
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  Register16(card, kVolume, volume);
  card.Machine.Sti();
}

void SetVoicePan(Card& card, uint8_t voice, uint8_t pan) {
  card.Machine.Cli();
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  Register8(card, kPan, pan);
  card.Machine.Sti();
}

void SetVoicePosition(Card& card, uint8_t voice, uint32_t address) {
  card.Machine.Cli();
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  Register16(card, kPositionHigh, AddressHigh(address));
  Register16(card, kPositionLow, AddressLow(address));
  card.Machine.Sti();
}

// Loads volume, frequency and all three addresses while the voice is stopped; the final control
// write sets it running, so it must stay last.
void StartVoice(Card& card, uint8_t voice, uint8_t mode, uint32_t start, uint32_t loop_start,
                uint32_t end, uint16_t frequency, uint16_t volume) {
  card.Machine.Cli();
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  Register8(card, kControl, kVoiceStopRequest);  // stopped while it is reprogrammed
  Register16(card, kVolume, volume);
  Register16(card, kFrequency, frequency);
  Register16(card, kPositionHigh, AddressHigh(start));
  Register16(card, kPositionLow, AddressLow(start));
  Register16(card, kLoopStartHigh, AddressHigh(loop_start));
  Register16(card, kLoopStartLow, AddressLow(loop_start));
  Register16(card, kEndHigh, AddressHigh(end));
  Register16(card, kEndLow, AddressLow(end));
  Register8(card, kControl, static_cast<uint8_t>(mode & ~kVoiceStopped));  // runs
  card.Machine.Sti();
}

// Reads the voice's control value first so that its other bits survive the stop, then writes it
// twice with a delay between.
void StopVoice(Card& card, uint8_t voice) {
  card.Machine.Cli();
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  card.Machine.Out8(card.Ports.VoiceSelect, voice);
  card.Machine.Out8(card.Ports.RegisterSelect, kReadBack | kControl);
  const uint8_t control = card.Machine.In8(card.Ports.DataHigh);
  // Stopped and stop request set, end-of-sample interrupt off, the other bits kept.
  const uint8_t stopped =
      static_cast<uint8_t>((control & ~kVoiceEndIrq) | kVoiceStopped | kVoiceStopRequest);
  Register8(card, kControl, stopped);
  CardDelay(card);
  Register8(card, kControl, stopped);
  card.Machine.Sti();
  // Called after Sti because SetVoiceVolume opens its own Cli and Sti pair.
  SetVoiceVolume(card, voice, 0);
}

void SilenceVoices(Card& card) {
  for (uint8_t v = 1; v <= 14; ++v) StopVoice(card, v);
}

}  // namespace player
