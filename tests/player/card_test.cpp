// Port-level tests of the sound card driver: every operation's accesses, in order, with
// their widths and values, against the machine's recording port bus.
#include "player/card.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace {

using platform::Machine;
using platform::MachineOptions;
using platform::PortAccess;

// One access as text: "w343:4C" a byte written, "W344:FFFF" a word written, "r347:AA" a
// byte read. Delay-port reads are "r340" with no value (it is meaningless).
std::string Format(const PortAccess& a, uint16_t delay_port) {
  char text[32];
  if (!a.Write && a.Port == delay_port) {
    std::snprintf(text, sizeof text, "r%03X", a.Port);
  } else if (a.Wide) {
    std::snprintf(text, sizeof text, "%c%03X:%04X", a.Write ? 'W' : 'R', a.Port, a.Value);
  } else {
    std::snprintf(text, sizeof text, "%c%03X:%02X", a.Write ? 'w' : 'r', a.Port, a.Value);
  }
  return text;
}

std::string Trace(const std::vector<PortAccess>& log, uint16_t delay_port = 0x340) {
  std::string out;
  for (const PortAccess& a : log) {
    if (!out.empty()) out += ' ';
    out += Format(a, delay_port);
  }
  return out;
}

// CardDelay at base 240h: seven reads of 340h.
const std::string kDelay = "r340 r340 r340 r340 r340 r340 r340";

MachineOptions WithCard(uint16_t port) {
  MachineOptions options;
  options.SoundPort = port;
  return options;
}

// A machine with a card at 240h, found and reset, and a log of what follows.
struct CardFixture : ::testing::Test {
  platform::Host host;
  Machine machine{host, WithCard(0x240)};
  player::Card card{machine, 0x200, {}};
  std::vector<PortAccess> log;

  void SetUp() override {
    player::DetectCard(card);
    player::InitCard(card);
    machine.RecordPorts(&log);
  }
  std::string Taken() {
    std::string t = Trace(log);
    log.clear();
    return t;
  }
};

// The bases that were probed: each probe starts by selecting the reset register.
std::vector<uint16_t> ProbedBases(const std::vector<PortAccess>& log) {
  std::vector<uint16_t> bases;
  for (const PortAccess& a : log) {
    if (a.Write && !a.Wide && a.Value == 0x4C && (a.Port & 0x0F) == 0x03 && a.Port >= 0x313 &&
        (bases.empty() || bases.back() != a.Port - 0x103)) {
      bases.push_back(static_cast<uint16_t>(a.Port - 0x103));
    }
  }
  return bases;
}

// Where the card sits (0: none), the bases probed in turn, and the driver's base and
// voice-select port afterwards (the other four ports follow it at 103h, 104h, 105h, 107h).
struct DetectCase {
  const char* Name;
  uint16_t CardPort;
  std::vector<uint16_t> Probed;
  uint16_t Base;
  uint16_t VoiceSelect;
};

class CardDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(CardDetect, ProbesUpToTheCardAndDerivesItsPorts) {
  const DetectCase& c = GetParam();
  platform::Host host;
  Machine machine(host, WithCard(c.CardPort));
  player::Card card{machine, 0x200, {}};
  std::vector<PortAccess> log;
  machine.RecordPorts(&log);
  player::DetectCard(card);
  EXPECT_EQ(ProbedBases(log), c.Probed);
  EXPECT_EQ(card.BasePort, c.Base);
  EXPECT_EQ(card.Ports.VoiceSelect, c.VoiceSelect);
  EXPECT_EQ(card.Ports.RegisterSelect, c.VoiceSelect + 1);
  EXPECT_EQ(card.Ports.DataLow, c.VoiceSelect + 2);
  EXPECT_EQ(card.Ports.DataHigh, c.VoiceSelect + 3);
  EXPECT_EQ(card.Ports.MemoryData, c.VoiceSelect + 5);

  // A second call probes again only while no card is known.
  log.clear();
  player::DetectCard(card);
  EXPECT_EQ(log.empty(), c.CardPort != 0);
  EXPECT_EQ(card.BasePort, c.Base);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CardDetect,
    ::testing::Values(
        // Found at 240h: nothing above it is probed, and found once is found for good.
        DetectCase{"At240h", 0x240, {0x210, 0x220, 0x230, 0x240}, 0x240, 0x342},
        DetectCase{"At210h", 0x210, {0x210}, 0x210, 0x312},
        // No card: every base fails and the ports keep their bare offsets.
        DetectCase{"None", 0, {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270}, 0x200, 0x102}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CardProbe, OneProbeHoldsResetRunsAndReadsBackAddressZero) {
  platform::Host host;
  Machine machine(host, WithCard(0x240));
  player::Card card{machine, 0x200, {}};
  std::vector<PortAccess> log;
  machine.RecordPorts(&log);
  EXPECT_TRUE(player::ProbeBase(card, 0x240));
  EXPECT_EQ(card.BasePort, 0x200);  // unchanged afterwards
  EXPECT_EQ(Trace(log), "w343:4C w345:00 " + kDelay + " " + kDelay +
                            " w343:4C w345:01"
                            " w343:43 W344:0000 w343:44 w345:00 w347:AA"
                            " w343:43 W344:0100 w343:44 w345:00 w347:55"
                            " w343:43 W344:0000 w343:44 w345:00 r347:AA");
  // The card is left with both bytes in its memory.
  card.BasePort = 0x240;
  EXPECT_EQ(player::PeekDram(card, 0x000), 0xAA);
  EXPECT_EQ(player::PeekDram(card, 0x100), 0x55);
}

TEST(CardAddress, SplitsIntoTheTwoVoiceRegisterWords) {
  struct Case {
    uint32_t address;
    uint16_t high, low;
  };
  for (const Case& c : {Case{129, 1, 512}, Case{127, 0, 127 * 512}, Case{0, 0, 0},
                        Case{0xFFFFF, 0x1FFF, 0xFE00}, Case{0x100080, 1, 0}}) {
    EXPECT_EQ(platform::gf1::AddressHigh(c.address), c.high) << c.address;
    EXPECT_EQ(platform::gf1::AddressLow(c.address), c.low) << c.address;
  }
}

TEST_F(CardFixture, InitResetsTheCardAndQuietsVoicesOneToFourteen) {
  player::Card fresh{machine, 0x200, {}};
  fresh.BasePort = 0x240;
  player::InitCard(fresh);
  std::string expected = "w240:03 w343:4C w345:01 " + kDelay + " w343:4C w345:00 " + kDelay +
                         " w343:4C w345:01 " + kDelay + " w343:4C w345:07 w343:0E w345:CD " +
                         kDelay + " w240:01 w343:4C w345:07";
  for (int v = 1; v <= 14; ++v) {
    char voice[96];
    std::snprintf(voice, sizeof voice,
                  " w342:%02X w343:00 w345:02 w343:0D w345:02 w343:0A W344:0000 w343:0B "
                  "W344:0000 w343:09 W344:0000",
                  v);
    expected += voice;
  }
  EXPECT_EQ(Taken(), expected);
}

TEST_F(CardFixture, MemoryBytesAreWrittenAndReadThroughTheAddressRegisters) {
  player::PokeDram(card, 0x0ABCDE, 0x5A);
  EXPECT_EQ(Taken(), "w343:43 W344:BCDE w343:44 w345:0A w347:5A");
  EXPECT_EQ(player::PeekDram(card, 0x0ABCDE), 0x5A);
  EXPECT_EQ(Taken(), "w343:43 W344:BCDE w343:44 w345:0A r347:5A");
}

TEST_F(CardFixture, WriteDramBlockSetsTheAddressForEveryByteAndAdvancesByCount) {
  const uint8_t bytes[2] = {0x11, 0x22};
  uint32_t upload = 0x1FFFF;
  player::WriteDramBlock(card, 2, bytes, upload);
  EXPECT_EQ(upload, 0x20001u);
  // The address's top byte goes out as a word at data high.
  EXPECT_EQ(Taken(),
            "w343:43 W344:FFFF w343:44 W345:0001 w347:11"
            " w343:43 W344:0000 w343:44 W345:0002 w347:22");
  EXPECT_EQ(player::PeekDram(card, 0x1FFFF), 0x11);
  EXPECT_EQ(player::PeekDram(card, 0x20000), 0x22);

  log.clear();
  std::vector<uint8_t> block(300, 0x7E);
  player::WriteDramBlock(card, static_cast<uint16_t>(block.size()), block.data(), upload);
  EXPECT_EQ(upload, 0x20001u + 300);
  EXPECT_EQ(log.size(), 5u * 300);
}

TEST_F(CardFixture, SingleVoiceRegistersAreOneSelectRegisterDataSequence) {
  player::SetVoiceFrequency(card, 3, 0x1234);
  EXPECT_EQ(Taken(), "w342:03 w343:01 W344:1234");
  player::SetVoiceVolume(card, 4, 0xFFF0);
  EXPECT_EQ(Taken(), "w342:04 w343:09 W344:FFF0");
  player::SetVoicePan(card, 5, 15);
  EXPECT_EQ(Taken(), "w342:05 w343:0C w345:0F");
  player::SetVoicePosition(card, 6, 129);
  EXPECT_EQ(Taken(), "w342:06 w342:06 w343:0A W344:0001 w343:0B W344:0200");
  EXPECT_TRUE(machine.InterruptsEnabled());
}

TEST_F(CardFixture, StartVoiceProgramsEveryRegisterThenRunsInTheGivenMode) {
  struct Case {
    uint8_t mode;
    const char* final_control;
  };
  for (const Case& c :
       {Case{player::kVoiceLoop, "08"}, Case{player::kVoiceOnce, "00"}, Case{0x09, "08"}}) {
    player::StartVoice(card, 2, c.mode, 129, 127, 0x12345, 0x0400, 0xEEE0);
    EXPECT_EQ(Taken(), std::string("w342:02 w343:00 w345:02 w343:09 W344:EEE0 w343:01 W344:0400"
                                   " w343:0A W344:0001 w343:0B W344:0200"
                                   " w343:02 W344:0000 w343:03 W344:FE00"
                                   " w343:04 W344:0246 w343:05 W344:8A00 w343:00 w345:") +
                           c.final_control)
        << int{c.mode};
  }
}

TEST_F(CardFixture, StopVoiceKeepsTheLoopBitClearsTheInterruptAndZeroesTheVolume) {
  // Control 28h: looping with the end-of-sample interrupt enabled, still running.
  player::StartVoice(card, 7, 0x28, 0, 0, 0x10000, 0x0400, 0xFFF0);
  log.clear();
  player::StopVoice(card, 7);
  EXPECT_EQ(Taken(), "w342:07 w342:07 w343:80 r345:28 w343:00 w345:0B " + kDelay +
                         " w343:00 w345:0B w342:07 w343:09 W344:0000");
}

TEST_F(CardFixture, SilenceVoicesStopsVoicesOneToFourteenInOrder) {
  player::SilenceVoices(card);
  std::vector<int> selected;
  for (const PortAccess& a : log) {
    if (a.Port == 0x342 && (selected.empty() || selected.back() != a.Value)) {
      selected.push_back(a.Value);
    }
  }
  EXPECT_EQ(selected, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

// Counts the card's accesses before each timer interrupt, to see where interrupts fell.
struct TickSpy {
  Machine* machine = nullptr;
  std::vector<PortAccess>* log = nullptr;
  std::vector<size_t> at;
  static void Handler(void* context) {
    auto& spy = *static_cast<TickSpy*>(context);
    size_t card_accesses = 0;
    for (const PortAccess& a : *spy.log) card_accesses += a.Port >= 0x340 ? 1 : 0;
    spy.at.push_back(card_accesses);
    spy.machine->Out8(0x20, 0x20);
  }
};

TEST_F(CardFixture, VoiceSequencesRunWithInterruptsDisabled) {
  TickSpy spy{&machine, &log, {}};
  machine.SetVector(0x08, {&TickSpy::Handler, &spy});
  machine.Out8(0x43, 0x36);
  machine.Out8(0x40, 5);  // an interrupt due about every fourth port access
  machine.Out8(0x40, 0);
  log.clear();
  spy.at.clear();
  player::StartVoice(card, 1, player::kVoiceLoop, 0, 0, 100, 0x400, 0xFFF0);
  player::StopVoice(card, 1);
  // 21 accesses of StartVoice; StopVoice's 15 with interrupts disabled, then its volume
  // write (3) after enabling them again.
  ASSERT_FALSE(spy.at.empty());
  for (size_t at : spy.at) {
    EXPECT_TRUE(at == 0 || at == 21 || at == 36 || at == 39) << at;
  }
}

}  // namespace
