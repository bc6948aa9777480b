// The real-time pacing: the sound queue, the clock, and (in the header) the refreshes
// waiting to be shown.
#include "host/window/pacing.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

constexpr double kRate = platform::kAudioRate;
constexpr double kPit = platform::kPitHz;
constexpr double kShortestSleep = 0.0001;  // shorter waits are not worth a sleep

}  // namespace

void SoundQueue::Push(const int16_t* lr, size_t frames) {
  // What was played is let go in large steps, so a push rarely moves the rest.
  if (head_ >= 65536 && head_ * 2 >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(2 * head_));
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), lr, lr + 2 * frames);
  pushed_ += frames;
}

void SoundQueue::Pull(int16_t* out, size_t frames) {
  for (size_t i = 0; i < frames; ++i) {
    int16_t* o = out + 2 * i;
    const uint64_t taken = Taken();
    if (hold_ && taken >= stop_) {
      gain_ = 0;
      o[0] = o[1] = 0;
      continue;
    }
    if (Queued() == 0) {
      o[0] = o[1] = 0;
      ++underrun_frames_;
      if (!dry_) ++underruns_;
      dry_ = true;
      continue;
    }
    // Up one step a frame after a resume; down to nothing at the last frame before a stop.
    const int target =
        hold_ ? static_cast<int>(std::min<uint64_t>(kFadeFrames, stop_ - taken - 1)) : kFadeFrames;
    gain_ = gain_ < target ? gain_ + 1 : target;
    dry_ = false;
    const int16_t* in = buffer_.data() + 2 * head_;
    o[0] = static_cast<int16_t>(in[0] * gain_ / kFadeFrames);
    o[1] = static_cast<int16_t>(in[1] * gain_ / kFadeFrames);
    ++head_;
  }
}

void SoundQueue::HoldAt(uint64_t stop) {
  hold_ = true;
  stop_ = std::max(stop, Taken() + static_cast<uint64_t>(gain_));
}

void SoundQueue::Resume() {
  hold_ = false;
}

void SoundQueue::Clear() {
  buffer_.clear();
  head_ = 0;
}

PacingClock::PacingClock(const Options& options) : options_(options) {
  margin_cycles_ = kPit / std::clamp(options.VsyncHz, 30.0, 360.0) + kRefreshCycles / 2;
  in_flight_frames_ = std::max(options.DeviceBufferFrames, 0);
  lead_s_ = HasSound() ? options.LeadSeconds : 0;
}

double PacingClock::TargetFrames() const {
  return in_flight_frames_ + margin_cycles_ / kCyclesPerSoundFrame + lead_s_ * kRate;
}

double PacingClock::MaxLatencySeconds() const {
  if (!HasSound()) return margin_cycles_ / kPit;
  return (TargetFrames() - lead_s_ * kRate + options_.MaxLeadSeconds * kRate + in_flight_frames_) /
         kRate;
}

double PacingClock::Heard(double now) const {
  const double heard = anchor_machine_ + (now - anchor_wall_) * kPit;
  return hold_machine_ ? std::min(heard, *hold_machine_) : heard;
}

// Machine time m (the end of the sound queued) is heard once the queue and the buffer in
// flight have played; silent, it is shown a margin from now.
void PacingClock::Anchor(double m, double now, double queued_frames) {
  anchored_ = true;
  anchor_wall_ = now;
  anchor_machine_ =
      HasSound() ? m - (queued_frames + in_flight_frames_) * kCyclesPerSoundFrame : m - margin_cycles_;
  device_moved_ = now;
}

uint64_t PacingClock::Boundary(double m, double now, const Device& device) {
  if (!anchored_) {
    // The queue starts at its target, topped up with silence.
    const double queued = static_cast<double>(device.Queued);
    const double silence = HasSound() ? std::max(TargetFrames() - queued, 0.0) : 0.0;
    Anchor(m, now, queued + std::floor(silence));
    underrun_frames_seen_ = device.UnderrunFrames;
    device_taken_ = device.Pushed - device.Queued;
    return static_cast<uint64_t>(silence);
  }
  if (HasSound()) {
    if (device.UnderrunFrames > underrun_frames_seen_) {
      // The device ran dry: the clock starts again from what it holds now. A dry spell
      // that more lead would have bridged makes the lead longer; a long one (a wait for
      // a key, a suspended machine) does not.
      const double missing_s =
          static_cast<double>(device.UnderrunFrames - underrun_frames_seen_) / kRate;
      underrun_frames_seen_ = device.UnderrunFrames;
      ++restarts_;
      if (missing_s <= options_.MaxLeadSeconds) {
        lead_s_ = std::min(options_.MaxLeadSeconds, std::max(lead_s_ * 1.5, lead_s_ + 2 * missing_s));
      }
      if (!paused_) Anchor(m, now, static_cast<double>(device.Queued));
    }
  } else if (!paused_ && m < Heard(now) - kRefreshCycles) {
    ++restarts_;  // the model fell behind the clock: start again from here
    Anchor(m, now, 0);
  }
  FollowDevice(now, device);
  return 0;
}

// Pulls the clock toward the sound device's own position (the frames it has taken, less
// the buffer in flight), a little at every refresh: the position moves in steps of whole
// device buffers, the clock smoothly.
void PacingClock::FollowDevice(double now, const Device& device) {
  if (!HasSound()) return;
  const uint64_t taken = device.Pushed - device.Queued;
  if (taken != device_taken_) device_taken_ = taken, device_moved_ = now;
  if (DeviceStalled(now) || paused_) return;
  const double position = StreamToMachine(static_cast<double>(taken) - in_flight_frames_);
  anchor_machine_ += (position - Heard(now)) * 0.02;
}

double PacingClock::Wait(double m, double now, const Device& device) {
  if (HasSound()) {
    const uint64_t taken = device.Pushed - device.Queued;
    if (taken != device_taken_) device_taken_ = taken, device_moved_ = now;
  }
  if (paused_ && hold_machine_) {
    if (m < *hold_machine_) return 0;  // the machine has to reach the point held at
    if (Heard(now) >= *hold_machine_) return 0.005;
  }
  if (HasSound() && !DeviceStalled(now)) {
    const double over = (static_cast<double>(device.Queued) - TargetFrames()) / kRate;
    return over < kShortestSleep ? 0 : std::min(over, 0.002);
  }
  const double lead =
      HasSound() ? (TargetFrames() + in_flight_frames_) * kCyclesPerSoundFrame : margin_cycles_;
  const double over = (m - Heard(now) - lead) / kPit;
  return over < kShortestSleep ? 0 : std::min(over, 0.004);
}

void PacingClock::Exclude(double seconds) {
  anchor_wall_ += seconds;
  device_moved_ += seconds;
}

uint64_t PacingClock::Pause(double now, const Device& device) {
  if (paused_) return 0;
  paused_ = true;
  if (!HasSound() || DeviceStalled(now)) {
    hold_machine_ = Heard(now);
    return 0;
  }
  // The sound fades out over the frames the device takes next; the picture holds when
  // what is heard reaches that point.
  const double stop = static_cast<double>(device.Pushed - device.Queued) + SoundQueue::kFadeFrames;
  hold_machine_ = StreamToMachine(stop);
  return static_cast<uint64_t>(stop);
}

uint64_t PacingClock::Step(double now) {
  if (!paused_ || !hold_machine_) return 0;
  const double from = *hold_machine_;
  hold_machine_ = from + kRefreshCycles;
  anchor_machine_ = from - in_flight_frames_ * kCyclesPerSoundFrame;
  anchor_wall_ = now;
  device_moved_ = now;
  return static_cast<uint64_t>(std::llround(*hold_machine_ / kCyclesPerSoundFrame - stream_offset_));
}

void PacingClock::Resume(double now) {
  if (!paused_) return;
  paused_ = false;
  if (hold_machine_) {
    // The sound goes on from where it stopped once the buffer in flight has played.
    anchor_machine_ = *hold_machine_ - in_flight_frames_ * kCyclesPerSoundFrame;
    anchor_wall_ = now;
  }
  hold_machine_.reset();
  device_moved_ = now;
}

}  // namespace host
