// Tests of the screen operations: frame copies and clears, retrace waits, DAC entries.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "video/screen.h"

namespace {

platform::MachineOptions NoCard() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

TEST(Screen, CopyFrameAtAnOffsetKeepsTheBytesBeforeAndDropsThePastTheWindow) {
  platform::Host host;
  platform::Machine m(host, NoCard());
  video::BackBuffer back;
  for (size_t i = 0; i < platform::kFrameBytes; ++i) back.Bytes[i] = static_cast<uint8_t>(i % 251 + 1);
  m.vga.memory.fill(0xEE);
  video::CopyFrame(m, back.Bytes, m.vga.memory, 639);
  EXPECT_EQ(m.vga.memory[10223], 0xEE);
  EXPECT_EQ(m.vga.memory[10224], back.Bytes[0]);
  EXPECT_EQ(m.vga.memory[65535], back.Bytes[55311]);
  m.vga.memory.fill(0xEE);
  video::CopyFrame(m, back.Bytes, m.vga.memory, 0);
  EXPECT_EQ(m.vga.memory[63999], back.Bytes[63999]);
  EXPECT_EQ(m.vga.memory[64000], 0xEE);
}

TEST(Screen, ClearFrameLeavesTheMargin) {
  video::BackBuffer back;
  back.Bytes.fill(7);
  video::ClearFrame(back);
  EXPECT_EQ(back.Bytes[63999], 0);
  EXPECT_EQ(back.Bytes[64000], 7);
  EXPECT_EQ(back.Bytes[65534], 7);
}

TEST(Screen, WaitRetraceEndsAtTheEndOfTheNextRetrace) {
  platform::Host host;
  platform::Machine m(host, NoCard());
  m.Advance(1000);  // past the retrace of refresh 0
  video::WaitRetrace(m);
  const uint64_t first = m.Now();
  EXPECT_GE(first, platform::RefreshStart(1) + platform::kRetraceCycles);
  EXPECT_LE(first, platform::RefreshStart(1) + platform::kRetraceCycles + 2);
  video::WaitRetrace(m);
  const uint64_t second = m.Now();
  EXPECT_NEAR(static_cast<double>(second - first), 17024.5, 2.0);
}

TEST(Screen, DacEntryReadsBackWhatWasWritten) {
  platform::Host host;
  platform::Machine m(host, NoCard());
  video::SetDacColour(m, 200, 63, 0, 31);
  uint8_t r, g, b;
  video::GetDacColour(m, 200, r, g, b);
  EXPECT_EQ(r, 63);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 31);
  EXPECT_TRUE(m.InterruptsEnabled());
}

TEST(Screen, PresentsArePacedOnePerRefresh) {
  platform::Host host;
  platform::Machine m(host, NoCard());
  video::BackBuffer back;
  video::CopyFrame(m, back.Bytes, m.vga.memory);
  const uint64_t first = m.Now();
  video::CopyFrame(m, back.Bytes, m.vga.memory);
  EXPECT_EQ(m.Now(), platform::RefreshStart(platform::RefreshAt(first) + 1));
  // A copy into the back buffer is no present and takes no time.
  const uint64_t now = m.Now();
  video::CopyFrame(m, m.vga.memory, back.Bytes);
  EXPECT_EQ(m.Now(), now);
}

}  // namespace

namespace {

// The counted-at-once polling must give exactly what reading the port one by one gives.
TEST(Screen, WaitRetraceCountsItsReadsExactlyAsAPollingLoop) {
  platform::Host host_a, host_b;
  platform::MachineOptions options;
  options.SoundPort = 0;
  platform::Machine fast(host_a, options), slow(host_b, options);
  std::vector<platform::PortAccess> log;
  slow.RecordPorts(&log);  // a recording bus reads one by one
  for (platform::Machine* m : {&fast, &slow}) {
    m->Out8(0x43, 0x36);
    m->Out8(0x40, 0x37);
    m->Out8(0x40, 0x1D);  // a fast timer, so ticks fall inside the waits
  }
  for (int i = 0; i < 20; ++i) {
    video::WaitRetrace(fast);
    video::WaitRetrace(slow);
    ASSERT_EQ(fast.Now(), slow.Now()) << "wait " << i;
    fast.Advance(static_cast<uint64_t>(i) * 997);
    slow.Advance(static_cast<uint64_t>(i) * 997);
  }
  EXPECT_EQ(fast.bios.TickCount(), slow.bios.TickCount());
}

}  // namespace
