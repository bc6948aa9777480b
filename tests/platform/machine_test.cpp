// Tests of the PC model: clock and interrupts, PIC, PIT, keyboard and BIOS, VGA ports,
// DOS files and the run-time error report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "tests/support/console_host.h"

namespace {

using platform::Machine;
using platform::MachineOptions;

MachineOptions NoCard() {
  MachineOptions options;
  options.SoundPort = 0;
  return options;
}

struct Counter {
  Machine* machine = nullptr;
  std::vector<uint64_t> times;
  bool acknowledge = true;
  static void Handler(void* context) {
    auto& c = *static_cast<Counter*>(context);
    c.times.push_back(c.machine->Now());
    if (c.acknowledge) c.machine->Out8(0x20, 0x20);
  }
};

TEST(Interrupts, TimerTicksEveryDivisorCyclesWhileTheFlagIsSet) {
  platform::Host host;
  Machine m(host, NoCard());
  Counter counter{&m, {}};
  m.SetVector(8, {&Counter::Handler, &counter});
  m.Out8(0x43, 0x36);
  m.Out8(0x40, 0x00);
  const uint64_t start = m.Now();  // the count is loaded by the high byte's write
  m.Out8(0x40, 0x10);              // divisor 4096
  m.Advance(4096 * 3);
  ASSERT_EQ(counter.times.size(), 3u);
  EXPECT_EQ(counter.times[0], start + 4096);
  EXPECT_EQ(counter.times[1], start + 2 * 4096);

  // With the flag cleared the request waits (one request, edges in between are lost).
  m.Cli();
  m.Advance(4096 * 3);
  EXPECT_EQ(counter.times.size(), 3u);
  m.Sti();
  EXPECT_EQ(counter.times.size(), 4u);
}

TEST(Interrupts, ATestCanForceATickAtAChosenPortAccess) {
  platform::Host host;
  Machine m(host, NoCard());
  Counter counter{&m, {}};
  m.SetVector(8, {&Counter::Handler, &counter});
  m.ForceTickAtPortAccess(3);
  m.In8(0x250);
  m.In8(0x250);
  EXPECT_TRUE(counter.times.empty());
  m.In8(0x250);  // the tick comes at the end of the third access, before the fourth
  ASSERT_EQ(counter.times.size(), 1u);
  const uint64_t at = counter.times[0];
  m.In8(0x250);
  EXPECT_EQ(counter.times.size(), 1u);  // once only
  // The timer's schedule is untouched: its own first tick still comes at 65,536.
  m.AdvanceTo(65536);
  ASSERT_EQ(counter.times.size(), 2u);
  EXPECT_EQ(counter.times[1], 65536u);
  EXPECT_LT(at, 65536u);

  // With the flag cleared the forced tick waits like any other, and 0 cancels one.
  m.Cli();
  m.ForceTickAtPortAccess(1);
  m.In8(0x250);
  EXPECT_EQ(counter.times.size(), 2u);
  m.Sti();
  EXPECT_EQ(counter.times.size(), 3u);
  m.ForceTickAtPortAccess(1);
  m.ForceTickAtPortAccess(0);
  m.In8(0x250);
  EXPECT_EQ(counter.times.size(), 3u);
}

TEST(Interrupts, ProgramTimerWritesTheModeByteThenLowThenHigh) {
  platform::Host host;
  Machine m(host, NoCard());
  std::vector<platform::PortAccess> log;
  m.RecordPorts(&log);
  platform::ProgramTimer(m, 0x6000);
  m.RecordPorts(nullptr);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Port, 0x43);
  EXPECT_EQ(log[0].Value, 0x36);
  EXPECT_EQ(log[1].Port, 0x40);
  EXPECT_EQ(log[1].Value, 0x00);
  EXPECT_EQ(log[2].Value, 0x60);
  EXPECT_EQ(m.pit.Divisor(), 0x6000u);
  EXPECT_TRUE(m.InterruptsEnabled());
}

TEST(Interrupts, AnIrqInServiceBlocksUntilItsEndOfInterrupt) {
  platform::Host host;
  Machine m(host, NoCard());
  Counter counter{&m, {}};
  counter.acknowledge = false;
  m.SetVector(8, {&Counter::Handler, &counter});
  m.Advance(65536 * 3);
  EXPECT_EQ(counter.times.size(), 1u);  // still in service: later ticks are held back
  EXPECT_EQ(m.pic.InService(), 1);
  m.Out8(0x20, 0x20);  // the pending tick comes right after the end of interrupt
  EXPECT_EQ(counter.times.size(), 2u);
}

TEST(Interrupts, HandlersRunWithTheFlagClearedAndRestoreIt) {
  platform::Host host;
  Machine m(host, NoCard());
  static bool seen_flag;
  seen_flag = true;
  m.SetVector(0x99, {[](void*) { seen_flag = false; }, nullptr});
  m.SetVector(0x98, {[](void* c) { seen_flag = static_cast<Machine*>(c)->InterruptsEnabled(); }, &m});
  m.Int(0x98);
  EXPECT_FALSE(seen_flag);
  EXPECT_TRUE(m.InterruptsEnabled());
  // A far call as an interrupt keeps the flag as it is for the call.
  m.CallAsInterrupt(m.GetVector(0x98));
  EXPECT_TRUE(seen_flag);
}

TEST(Ports, EachAccessCostsOneMicrosecondAndTheEmptyBusReadsFF) {
  platform::Host host;
  Machine m(host, NoCard());
  m.Cli();  // no BIOS clock ticks in between
  const uint64_t start = m.Now();
  for (int i = 0; i < 1000000; ++i) EXPECT_EQ(m.In8(0x250), 0xFF);
  EXPECT_EQ(m.Now() - start, platform::kPitHz);
}

TEST(Vga, DacWritesAndReadsAutoIncrementAfterThreeTransfers) {
  platform::Host host;
  Machine m(host, NoCard());
  m.Out8(0x3C8, 10);
  for (uint8_t v : {1, 2, 3, 4, 5, 6}) m.Out8(0x3C9, v);
  m.Out8(0x3C7, 10);
  std::vector<int> read;
  for (int i = 0; i < 6; ++i) read.push_back(m.In8(0x3C9));
  EXPECT_EQ(read, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m.vga.dac[33], 4);
}

// A timer tick and a refresh that fall due at the same cycle act in the schedule's order:
// the tick raises IRQ 0 first, the refresh is shown (the host paces) with the request
// pending, and the interrupt is delivered after both, at that cycle. The same holds
// whichever path spends the time: a long advance or port accesses one by one.
TEST(Clock, ATickAndARefreshAtTheSameCycleActInTheScheduleOrder) {
  struct PaceHost : platform::Host {
    std::vector<uint64_t> paced;
    std::vector<bool> tick_pending;
    void Pace(Machine& m) override {
      paced.push_back(m.Now());
      tick_pending.push_back((m.pic.Requests() & 1) != 0);
    }
  };
  for (bool by_ports : {false, true}) {
    SCOPED_TRACE(by_ports);
    PaceHost host;
    Machine m(host, NoCard());
    Counter counter{&m, {}};
    m.SetVector(8, {&Counter::Handler, &counter});
    // The count loads at the high byte's write, two accesses in: a divisor that ends
    // there makes the first tick fall on refresh 1.
    platform::Host quiet;
    Machine probe(quiet, NoCard());
    probe.Out8(0x43, 0x36);
    probe.Out8(0x40, 0x00);
    const uint64_t divisor = platform::RefreshStart(1) - probe.Now();
    m.Out8(0x43, 0x36);
    m.Out8(0x40, static_cast<uint8_t>(divisor & 0xFF));
    m.Out8(0x40, static_cast<uint8_t>(divisor >> 8));
    ASSERT_EQ(m.pit.NextTick(), platform::RefreshStart(1));
    if (by_ports) {
      while (m.Now() <= platform::RefreshStart(1)) m.In8(0x250);
    } else {
      m.AdvanceTo(platform::RefreshStart(1) + 1);
    }
    ASSERT_EQ(host.paced.size(), 1u);
    EXPECT_EQ(host.paced[0], platform::RefreshStart(1));
    EXPECT_TRUE(host.tick_pending[0]);
    ASSERT_EQ(counter.times.size(), 1u);
    EXPECT_EQ(counter.times[0], platform::RefreshStart(1));
  }
}

TEST(Vga, RetraceBitIsSetAtTheStartOfEachRefresh) {
  platform::Host host;
  Machine m(host, NoCard());
  // 70.086 refreshes a machine second.
  EXPECT_EQ(platform::RefreshAt(platform::kPitHz), 70u);
  EXPECT_EQ(platform::RefreshStart(1), 17024u);
  m.AdvanceTo(platform::RefreshStart(5) + 10);
  EXPECT_TRUE(m.InRetrace());
  EXPECT_EQ(m.In8(0x3DA) & 8, 8);
  m.AdvanceTo(platform::RefreshStart(5) + 200);
  EXPECT_EQ(m.In8(0x3DA) & 8, 0);
}

struct KeyHost : platform::Host {
  std::vector<platform::Keystroke> keys;
  size_t next = 0;
  std::optional<platform::Keystroke> WaitKey() override {
    if (next == keys.size()) return std::nullopt;
    return keys[next++];
  }
};

TEST(Bios, KeysPassThroughTheControllerAndTheBiosBuffer) {
  KeyHost host;
  host.keys = {{'l', 0x26}, {0, 0x3B}};
  Machine m(host, NoCard());
  auto k = m.bios.ReadKey();
  EXPECT_EQ(k.Char, 'l');
  EXPECT_EQ(k.Scan, 0x26);
  k = m.bios.ReadKey();
  EXPECT_EQ(k.Char, 0);
  EXPECT_EQ(k.Scan, 0x3B);
  // No key can come: the wait ends the program instead of hanging.
  EXPECT_THROW(m.bios.ReadKey(), platform::ProgramExit);
}

TEST(Bios, TypeAheadFillsTheBufferAndTheFlushEmptiesIt) {
  platform::Host host;
  Machine m(host, NoCard());
  for (int i = 0; i < 20; ++i) m.keyboard.Type({'a', 0x1E});
  m.Advance(1000);
  EXPECT_EQ(m.bios.BufferedKeys(), platform::Bios::kBufferSize);
  EXPECT_FALSE(m.dos.FlushAndDirectInput().has_value());
  EXPECT_EQ(m.bios.BufferedKeys(), 0u);
}

TEST(Dos, TimeOfDayFollowsTheBiosTicks) {
  platform::Host host;
  MachineOptions options = NoCard();
  options.BootTicks = 18 * 3600 + 0;  // about 59 minutes
  Machine m(host, options);
  auto t = m.dos.GetTime();
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Minute, 59);
  m.Advance(65536ull * 1000);  // a thousand BIOS ticks
  EXPECT_EQ(m.bios.TickCount(), 18u * 3600 + 1000);
}

TEST(Dos, FilesAreOpenedByPlainNameInsideTheDataDirectoryOnly) {
  platform::Host host;
  Machine m(host, NoCard());
  const auto dir = std::filesystem::temp_directory_path() / "quaxel-dos-test";
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "1", std::ios::binary) << "abc";
  m.dos.SetDataDirectory(dir);
  uint16_t error = 0;
  auto file = m.dos.Open("1", error);
  ASSERT_TRUE(file);
  uint8_t buf[8];
  EXPECT_EQ(file->Read(buf, 8), 3u);
  EXPECT_FALSE(m.dos.Open("2", error));
  EXPECT_EQ(error, platform::kDosFileNotFound);
  EXPECT_FALSE(m.dos.Open("../quaxel-dos-test/1", error));
  EXPECT_FALSE(m.dos.Open("sub", error));
  EXPECT_EQ(error, platform::kDosAccessDenied);
  std::filesystem::remove_all(dir);
}

using TextHost = support::ConsoleHost;

TEST(Dos, RunTimeErrorReportsAndEndsWithItsCode) {
  TextHost host;
  Machine m(host, NoCard());
  try {
    m.dos.RunTimeError(100, 0x0001'02ABu, "2", "too short");
    FAIL();
  } catch (const platform::ProgramExit& e) {
    EXPECT_EQ(e.Status, 100);
  }
  // The console has the runtime's own line; the host gets the same facts typed.
  EXPECT_EQ(host.text, "Runtime error 100 at 0001:02AB.\n");
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_EQ(host.errors[0].Code, 100);
  EXPECT_EQ(host.errors[0].Place, 0x0001'02ABu);
  EXPECT_EQ(host.errors[0].File, "2");
  EXPECT_EQ(host.errors[0].Cause, "too short");
  EXPECT_EQ(platform::RunTimeErrorReport(host.errors[0].Code, host.errors[0].Place) + "\n", host.text);
}

// The trace's lines, as the golden traces and whole runs have them.
TEST(Events, TraceLinesAreTheTracesJson) {
  using namespace platform;
  EXPECT_EQ(TraceLine(kPitHz, ModeSet{0x13}), R"({"t":1.000000,"event":"mode","mode":19})");
  EXPECT_EQ(TraceLine(0, TimerSet{65536}), R"({"t":0.000000,"event":"timer","divisor":65536})");
  EXPECT_EQ(TraceLine(3, PromptAnswered{"enter"}), R"({"t":0.000003,"event":"prompt","key":"enter"})");
  EXPECT_EQ(TraceLine(0, SceneStarted{"intro", 1, 63}),
            R"({"t":0.000000,"event":"scene","scene":"intro","position":1,"row":63})");
  EXPECT_EQ(TraceLine(0, Exited{2, StoppedBy::Program}), R"({"t":0.000000,"event":"exit","status":2})");
  EXPECT_EQ(TraceLine(0, Exited{0, StoppedBy::Viewer}),
            R"({"t":0.000000,"event":"exit","status":0,"stopped":"viewer"})");
  EXPECT_EQ(TraceLine(0, SceneStarted{"a\"b\\\n", 0, 0}),
            R"({"t":0.000000,"event":"scene","scene":"a\"b\\\u000a","position":0,"row":0})");
  // The run-time error is the exit's status and the console's report, not a line of its own.
  EXPECT_EQ(TraceLine(0, RunTimeError{100, 0, "2", ""}), "");
}

TEST(Dos, ConsoleTextIsCodePage437) {
  EXPECT_EQ(platform::Cp437ToUtf8("w\x84nt c0d\x89 \xF9"), "w\u00e4nt c0d\u00eb \u2219");
}

TEST(Random, IsThePortableGeneratorWithItsMapping) {
  platform::Random r;
  r.Seed(0);
  EXPECT_EQ(r.Next(100), 0);  // seed 1
  r.Seed(12345);
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(r.Next(640));
  platform::Random again;
  again.Seed(12345);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(again.Next(640), got[static_cast<size_t>(i)]);
  for (int v : got) EXPECT_LT(v, 640);
}

}  // namespace

namespace {

TEST(Keyboard, ScanCodesOfTheKeysTheHostsCanType) {
  const std::vector<std::pair<uint8_t, uint8_t>> cases = {
      {'L', 0x26}, {'l', 0x26}, {'I', 0x17}, {'t', 0x14}, {'q', 0x10}, {'m', 0x32},
      {'1', 0x02}, {'0', 0x0B}, {13, 0x1C}, {27, 0x01}, {' ', 0x39}, {'?', 0x00}};
  for (const auto& [character, scan] : cases) {
    EXPECT_EQ(platform::ScanCodeFor(character), scan) << static_cast<int>(character);
  }
}

}  // namespace
