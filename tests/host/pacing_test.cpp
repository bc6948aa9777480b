// The real-time pacing on a wall clock of the test's own: the sound queue's fades, holds
// and underruns; the clock against a simulated sound device (late wake-ups, pause, step,
// the silent run); the refreshes shown at other display rates.
#include "host/window/pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace host {
namespace {

constexpr double kRate = platform::kAudioRate;
constexpr double kPit = platform::kPitHz;
constexpr double kRefreshS = kRefreshCycles / kPit;

// A stereo ramp that never repeats within the test, so every frame is recognisable.
std::vector<int16_t> Numbered(size_t first, size_t frames) {
  std::vector<int16_t> lr(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    lr[2 * i] = static_cast<int16_t>((first + i) % 30000 + 1);
    lr[2 * i + 1] = static_cast<int16_t>(-lr[2 * i]);
  }
  return lr;
}

TEST(SoundQueue, EveryFrameOnceInOrderAndSilenceWhenDry) {
  SoundQueue q;
  const std::vector<int16_t> in = Numbered(0, 100000);
  q.Push(in.data(), 70000);
  std::vector<int16_t> out;
  for (size_t block : {1u, 441u, 882u, 4096u}) {
    while (out.size() / 2 + block <= 70000) {
      std::vector<int16_t> part(2 * block);
      q.Pull(part.data(), block);
      out.insert(out.end(), part.begin(), part.end());
    }
  }
  std::vector<int16_t> rest(2 * (70000 - out.size() / 2));
  q.Pull(rest.data(), rest.size() / 2);
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_EQ(out, std::vector<int16_t>(in.begin(), in.begin() + 140000));
  EXPECT_EQ(q.Underruns(), 0u);

  // Dry: silence, one dry spell however many pulls it lasts, counted frame by frame; then
  // the sound goes on.
  std::vector<int16_t> dry(2 * 500, 7);
  q.Pull(dry.data(), 500);
  EXPECT_EQ(dry, std::vector<int16_t>(1000, 0));
  q.Pull(dry.data(), 100);
  EXPECT_EQ(q.Underruns(), 1u);
  EXPECT_EQ(q.UnderrunFrames(), 600u);
  q.Push(in.data() + 140000, 10);
  std::vector<int16_t> next(20);
  q.Pull(next.data(), 10);
  EXPECT_EQ(next, std::vector<int16_t>(in.begin() + 140000, in.begin() + 140020));
  EXPECT_EQ(q.Pushed(), 70010u);
  EXPECT_EQ(q.Taken(), 70010u);
}

// A pause fades out to nothing in small steps, holds without taking a frame, and the
// resume fades in from the next frame: no frame played twice or skipped, no click.
TEST(SoundQueue, PauseFadesHoldsAndResumesWhereItStopped) {
  SoundQueue q;
  const std::vector<int16_t> loud(2 * 20000, 20000);
  q.Push(loud.data(), 20000);
  std::vector<int16_t> out(2 * 1000);
  q.Pull(out.data(), 1000);
  q.HoldAt(q.Taken() + SoundQueue::kFadeFrames);
  std::vector<int16_t> faded(2 * 3000);
  q.Pull(faded.data(), 3000);
  EXPECT_TRUE(q.Held());
  EXPECT_EQ(q.Taken(), 1000u + SoundQueue::kFadeFrames);
  int previous = 20000, largest_step = 0;
  for (size_t i = 0; i < faded.size(); i += 2) {
    largest_step = std::max(largest_step, std::abs(faded[i] - previous));
    previous = faded[i];
  }
  EXPECT_EQ(faded[2 * SoundQueue::kFadeFrames - 2], 0);  // the last frame before the stop
  EXPECT_EQ(faded.back(), 0);
  EXPECT_LE(largest_step, 20000 / SoundQueue::kFadeFrames + 1);
  EXPECT_EQ(q.Underruns(), 0u);  // holding is not running dry

  q.Resume();
  std::vector<int16_t> resumed(2 * 1000);
  q.Pull(resumed.data(), 1000);
  EXPECT_EQ(q.Taken(), 2000u + SoundQueue::kFadeFrames);
  EXPECT_LE(std::abs(resumed[0]), 20000 / SoundQueue::kFadeFrames + 1);
  for (size_t i = 2; i < resumed.size(); i += 2) EXPECT_GE(resumed[i], resumed[i - 2]);
  EXPECT_EQ(resumed.back(), 20000);

  // A step: held again at once, then exactly one refresh's frames, faded in and out.
  q.HoldAt(q.Taken());
  std::vector<int16_t> quiet(2 * 400);
  q.Pull(quiet.data(), 400);
  const uint64_t held_at = q.Taken();
  q.HoldAt(held_at + 629);
  std::vector<int16_t> step(2 * 1000);
  q.Pull(step.data(), 1000);
  EXPECT_EQ(q.Taken(), held_at + 629);
  EXPECT_EQ(step[2 * 314], 20000);  // full in the middle
  EXPECT_EQ(step[2 * 700], 0);
}

// A sound device pulling whole buffers at its own pace, a model making each refresh's
// sound at once, and the sink's loop between them, on a wall clock of the test's own.
struct SimulatedRun {
  explicit SimulatedRun(PacingClock::Options options) : clock(options), buffer(options.DeviceBufferFrames) {}

  PacingClock::Device Device() const { return {queue.Pushed(), queue.Queued(), queue.UnderrunFrames()}; }

  void Advance(double seconds) {
    const double until = now + seconds;
    while (buffer > 0 && next_pull <= until) {
      now = next_pull;
      std::vector<int16_t> out(2 * static_cast<size_t>(buffer));
      queue.Pull(out.data(), static_cast<size_t>(buffer));
      heard_sound.insert(heard_sound.end(), out.begin(), out.end());
      next_pull += buffer / kRate;
    }
    now = until;
  }

  // One refresh boundary, reached late seconds late (the host was not woken), the clock's
  // waits, then one refresh of the model.
  void Refresh(double late = 0) {
    Advance(late);
    const uint64_t silence = clock.Boundary(m, now, Device());
    if (silence > 0) {
      const std::vector<int16_t> zero(2 * silence, 0);
      queue.Push(zero.data(), silence);
    }
    for (double wait; (wait = clock.Wait(m, now, Device())) > 0;) {
      Advance(wait);
      lag_worst = std::max(lag_worst, std::abs(clock.Heard(now) - DevicePosition()) / kPit);
    }
    m += kRefreshCycles;
    const auto made = static_cast<size_t>(m / kCyclesPerSoundFrame);
    if (buffer > 0) {
      clock.SoundQueued(frames_made, queue.Pushed());
      const std::vector<int16_t> lr = Numbered(frames_made, made - frames_made);
      queue.Push(lr.data(), lr.size() / 2);
    }
    frames_made = made;
  }
  void Refreshes(double seconds) {
    for (const double until = now + seconds; now < until;) Refresh();
  }

  // The machine time the device is playing: what it took, less what is left of the buffer
  // in flight (held, the device plays nothing).
  double DevicePosition() const {
    const double played_of_buffer = queue.Held() ? buffer : (now - (next_pull - buffer / kRate)) * kRate;
    const double machine_frames = static_cast<double>(queue.Taken()) - buffer + played_of_buffer -
                                  (static_cast<double>(queue.Pushed()) - static_cast<double>(frames_made));
    return machine_frames * kCyclesPerSoundFrame;
  }

  PacingClock clock;
  SoundQueue queue;
  int buffer;
  double now = 100, next_pull = 100.001;  // the device starts just after the run
  double m = 0;
  size_t frames_made = 0;
  double lag_worst = 0;
  std::vector<int16_t> heard_sound;
};

PacingClock::Options WithSound() {
  PacingClock::Options o;
  o.VsyncHz = 60;
  o.DeviceBufferFrames = 882;
  return o;
}

TEST(PacingClock, MachineTimeKeepsLevelWithWallTimeAndTheDevice) {
  SimulatedRun run(WithSound());
  run.Refreshes(0.5);
  run.lag_worst = 0;
  const double m0 = run.m, t0 = run.now;
  run.Refreshes(20);
  EXPECT_NEAR((run.m - m0) / kPit / (run.now - t0), 1.0, 0.002);
  // What is heard (and shown) is within a refresh of the device's own position, and a
  // latency behind the model: the device's buffer, the margin and the lead.
  EXPECT_LT(run.lag_worst, kRefreshS);
  const double latency = (run.m - run.clock.Heard(run.now)) / kPit;
  EXPECT_GT(latency, run.clock.LeadSeconds());
  EXPECT_LT(latency, run.clock.MaxLatencySeconds());
  EXPECT_EQ(run.queue.Underruns(), 0u);
  EXPECT_EQ(run.clock.Restarts(), 0u);
}

// A wake-up late by less than the lead starves nothing; a longer one is an underrun once,
// after which the lead has grown to bridge it; a very long one (a wait for a key) does not
// grow the lead.
TEST(PacingClock, LateWakeUpsAndTheAdaptiveLead) {
  SimulatedRun run(WithSound());
  run.Refreshes(1);
  const uint64_t before = run.queue.Underruns();  // the device's start, before any sound
  EXPECT_GE(run.clock.LeadSeconds(), 0.1);
  run.Refresh(0.08);
  run.Refreshes(1);
  EXPECT_EQ(run.queue.Underruns(), before);

  run.Refresh(0.25);
  run.Refreshes(1);
  EXPECT_EQ(run.queue.Underruns(), before + 1);
  EXPECT_EQ(run.clock.Restarts(), 1u);
  EXPECT_GT(run.clock.LeadSeconds(), 0.2);
  run.Refresh(0.25);
  run.Refreshes(1);
  EXPECT_EQ(run.queue.Underruns(), before + 1);

  const double grown = run.clock.LeadSeconds();
  run.Refresh(5);
  run.Refreshes(1);
  EXPECT_EQ(run.clock.Restarts(), 2u);
  EXPECT_EQ(run.clock.LeadSeconds(), grown);
  // After each restart the clock is back with the device.
  run.lag_worst = 0;
  run.Refreshes(2);
  EXPECT_LT(run.lag_worst, kRefreshS);
}

// Paused: the clock holds where the sound has faded out, the model does not run, the
// device gets silence; a step is exactly one refresh; the resume goes on from there.
TEST(PacingClock, PauseHoldsStepAdvancesOneRefreshResumeGoesOn) {
  SimulatedRun run(WithSound());
  run.Refreshes(2);
  const uint64_t stop = run.clock.Pause(run.now, run.Device());
  run.queue.HoldAt(stop);
  const double m_paused = run.m;
  const size_t sound_before = run.heard_sound.size();
  for (int i = 0; i < 300; ++i) {
    const double wait = run.clock.Wait(run.m, run.now, run.Device());
    ASSERT_GT(wait, 0);  // the model is not run
    run.Advance(wait);
  }
  EXPECT_EQ(run.m, m_paused);
  EXPECT_TRUE(run.queue.Held());
  const double held = run.clock.Heard(run.now);
  run.Advance(1);
  EXPECT_EQ(run.clock.Heard(run.now), held);
  // The last second the device played was silence.
  const size_t second = 2 * static_cast<size_t>(kRate);
  ASSERT_GT(run.heard_sound.size(), sound_before + second);
  for (size_t i = run.heard_sound.size() - second; i < run.heard_sound.size(); ++i)
    ASSERT_EQ(run.heard_sound[i], 0);

  const uint64_t taken = run.queue.Taken();
  run.queue.HoldAt(run.clock.Step(run.now));
  run.Advance(0.2);
  EXPECT_NEAR(run.clock.Heard(run.now), held + kRefreshCycles, 1e-6);
  EXPECT_NEAR(static_cast<double>(run.queue.Taken() - taken), kRefreshCycles / kCyclesPerSoundFrame, 1.0);

  run.clock.Resume(run.now);
  run.queue.Resume();
  run.lag_worst = 0;
  const double t0 = run.now, h0 = run.clock.Heard(run.now);
  run.Refreshes(3);
  EXPECT_NEAR((run.clock.Heard(run.now) - h0) / kPit, run.now - t0, 0.05);
  EXPECT_EQ(run.queue.Underruns(), 0u);
  EXPECT_EQ(run.clock.Restarts(), 0u);
}

TEST(PacingClock, SilentRunKeepsAMarginAheadOfTheWallClock) {
  PacingClock::Options o;
  o.VsyncHz = 144;
  SimulatedRun run(o);
  run.Refreshes(0.2);
  const double m0 = run.m, t0 = run.now;
  run.Refreshes(10);
  EXPECT_NEAR((run.m - m0) / kPit, run.now - t0, kRefreshS);
  const double ahead = (run.m - run.clock.Heard(run.now)) / kPit;
  EXPECT_GT(ahead, 0);
  EXPECT_LE(ahead, run.clock.MaxLatencySeconds() + kRefreshS + 1e-6);
  // A model held up for a second starts again from where it is, not racing to catch up.
  run.Refresh(1.0);
  run.Refresh();
  EXPECT_EQ(run.clock.Restarts(), 1u);
  const double m1 = run.m, t1 = run.now;
  run.Refreshes(1);
  EXPECT_NEAR((run.m - m1) / kPit, run.now - t1, kRefreshS);
  // Paused, machine time stands still; a step is one refresh.
  run.clock.Pause(run.now, run.Device());
  const double held = run.clock.Heard(run.now);
  run.Advance(2);
  EXPECT_EQ(run.clock.Heard(run.now), held);
  run.clock.Step(run.now);
  run.Advance(1);
  EXPECT_NEAR(run.clock.Heard(run.now), held + kRefreshCycles, 1e-6);
}

struct Shown {
  uint64_t Time = 0;
};

// At each host refresh the newest due refresh is shown: on a 60 Hz display about 60 of
// every 70, never two skipped in a row; on 144 Hz every one, once.
TEST(PresentQueue, MachineRefreshesOnOtherDisplayRates) {
  for (const double display_hz : {60.0, 75.0, 144.0}) {
    SCOPED_TRACE(display_hz);
    PresentQueue<Shown> frames;
    frames.SetLatency(0.2);
    uint64_t next_refresh = 0;
    int refresh_index = 0;
    std::vector<int> shown;
    for (int vsync = 0; vsync < 10 * display_hz; ++vsync) {
      const double heard = vsync / display_hz * kPit;
      // The model runs ahead: the refreshes of the next 0.1 s are waiting.
      while (static_cast<double>(next_refresh) <= heard + 0.1 * kPit) {
        frames.Push(next_refresh).Time = next_refresh;
        next_refresh = static_cast<uint64_t>(++refresh_index * kRefreshCycles);
      }
      if (frames.TakeDue(heard)) {
        shown.push_back(static_cast<int>(std::lround(static_cast<double>(frames.Shown()->Time) / kRefreshCycles)));
        EXPECT_LE(static_cast<double>(frames.Shown()->Time), heard);
        EXPECT_GT(static_cast<double>(frames.Shown()->Time) + kRefreshCycles, heard);
      }
    }
    const double machine_hz = kPit / kRefreshCycles;
    const double expect_shown = 10 * std::min(display_hz, machine_hz);
    EXPECT_NEAR(static_cast<double>(shown.size()), expect_shown, 2);
    for (size_t i = 1; i < shown.size(); ++i) {
      ASSERT_GE(shown[i] - shown[i - 1], 1);
      ASSERT_LE(shown[i] - shown[i - 1], display_hz < machine_hz ? 2 : 1);
    }
    EXPECT_EQ(frames.ShownCount(), shown.size());
  }
}

}  // namespace
}  // namespace host
