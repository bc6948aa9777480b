// Tests of the frame clock, the timer rate and the keyboard sink.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"
#include "show/frame_clock.h"

namespace {

// Checks the frame clock, its timer interrupt chain and the keyboard sink on a simulated machine
// without a sound card. Timer ticks enter through vector 8, are counted, and then pass to the
// handler that was there before installation; a frame collects the pending count and resets it to
// zero. Each test builds its own machine, so no vectors or counts carry over.
platform::MachineOptions NoCard() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

struct Previous {
  show::FrameClock* Clock = nullptr;
  std::vector<uint16_t> PendingSeen;
  static void Handler(void* context) {
    auto& p = *static_cast<Previous*>(context);
    p.PendingSeen.push_back(p.Clock->PendingTicks);
    // Signals end of interrupt to the interrupt controller; without it later ticks would stay
    // blocked and the list would stop at one value.
    p.Clock->Machine.Out8(0x20, 0x20);
  }
};

TEST(FrameClock, TickChainCountsBeforeThePreviousHandlerRuns) {
  platform::Host host;
  platform::Machine m(host, NoCard());
  show::FrameClock clock{m};
  Previous previous{&clock, {}};
  m.SetVector(8, {&Previous::Handler, &previous});
  show::InstallFrameClock(clock, show::CountTickVector(clock));
  EXPECT_EQ(m.GetVector(0x99), show::CountTickVector(clock));
  EXPECT_EQ(m.GetVector(8), show::TickChainVector(clock));
  m.Advance(65536 * 3);
  EXPECT_EQ(previous.PendingSeen, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(show::TakeFrameTicks(clock), 3);
  EXPECT_EQ(clock.FrameTicks, 3);
  EXPECT_EQ(clock.PendingTicks, 0);
  // A frame that takes its step before any new tick gets 0.
  EXPECT_EQ(show::TakeFrameTicks(clock), 0);
  show::RemoveFrameClock(clock);
  EXPECT_EQ(m.GetVector(8), (platform::Vector{&Previous::Handler, &previous}));
}

TEST(FrameClock, PendingTicksWrapModulo65536) {
  platform::Host host;
  platform::Machine m(host, NoCard());
  show::FrameClock clock{m};
  clock.PendingTicks = 65535;
  m.Int(0x99);  // nothing installed yet: no effect
  show::InstallFrameClock(clock, show::CountTickVector(clock));
  // 65535 + 1 wraps to 0; had the call before installation counted too, the result would be 1.
  m.Int(0x99);
  EXPECT_EQ(clock.PendingTicks, 0);
}

TEST(KeyboardSink, SwallowsEveryKeyAndAcknowledges) {
  platform::Host host;
  platform::Machine m(host, NoCard());
  show::FrameClock clock{m};
  const platform::Vector bios_keyboard = m.GetVector(9);
  show::InstallKeyboardSink(clock);
  for (int i = 0; i < 5; ++i) m.keyboard.Type({'x', 0x2D});
  m.Advance(100);
  EXPECT_EQ(m.bios.BufferedKeys(), 0u);
  EXPECT_FALSE(m.keyboard.Pending());
  // Nothing in service means each key's interrupt was ended, so the next one can be delivered.
  EXPECT_EQ(m.pic.InService(), 0);
  show::RestoreKeyboard(clock);
  EXPECT_EQ(m.GetVector(9), bios_keyboard);
}

}  // namespace
