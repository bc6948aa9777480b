// The real-time pacing, without SDL: the sound queue the device plays from (with its
// pause fades and underrun count), the clock that keeps machine time level with wall
// time and the sound device's position, and the refreshes waiting to be shown at the
// host's own refresh rate. Wall time is given in seconds by the caller, so a test can
// run every rule on a clock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/machine.h"
#include "platform/types.h"

namespace host {

constexpr double kCyclesPerSoundFrame =
    static_cast<double>(platform::kPitHz) / platform::kAudioRate;
constexpr double kRefreshCycles =
    static_cast<double>(platform::kRefreshNum) / platform::kRefreshDen;

// Stereo 16-bit frames on their way to the device, in the order the machine made them.
// Every frame pushed is played exactly once, in order: a pause fades the sound out over
// its next kFadeFrames frames and then holds the queue; a resume fades in from the next
// frame. Where the queue runs dry, the device gets silence and an underrun is counted.
// Not locked: the device's owner serialises Push and Pull.
class SoundQueue {
 public:
  static constexpr int kFadeFrames = 220;  // 5 ms

  void Push(const int16_t* lr, size_t frames);
  // The next frames for the device, into out (2 * frames values).
  void Pull(int16_t* out, size_t frames);
  // Holds the sound once frame stop of the stream is played (faded out just before it);
  // a stop at or before what was taken already holds at once, after a short fade.
  void HoldAt(uint64_t stop);
  void Resume();  // plays on, fading in
  void Clear();   // drops what is queued (the device is closing)

  bool Held() const { return hold_ && gain_ == 0 && Taken() >= stop_; }
  uint64_t Queued() const { return buffer_.size() / 2 - head_; }
  uint64_t Pushed() const { return pushed_; }
  uint64_t Taken() const { return pushed_ - Queued(); }
  uint64_t Underruns() const { return underruns_; }
  uint64_t UnderrunFrames() const { return underrun_frames_; }

 private:
  std::vector<int16_t> buffer_;  // frames from head_ on are queued
  size_t head_ = 0;
  uint64_t pushed_ = 0;
  uint64_t underruns_ = 0, underrun_frames_ = 0;
  bool dry_ = false;  // in a dry spell
  bool hold_ = false;
  uint64_t stop_ = 0;
  int gain_ = kFadeFrames;  // kFadeFrames: full, 0: silent
};

// The clock of a real-time run. With sound the machine time heard now follows the sound
// device: the model is run while the queue is below its target (the device's own buffer,
// one host refresh and half a machine refresh of margin, and a lead that takes a late
// wake-up); the lead grows after an underrun that a longer one would have bridged.
// Silent, the model runs a small lead ahead of the wall clock. The picture shows what is
// heard, so it is delayed by the same lead as the sound.
class PacingClock {
 public:
  struct Options {
    double VsyncHz = 60;
    int DeviceBufferFrames = 0;  // 0: no sound device
    double LeadSeconds = 0.1;    // sound queued beyond the device's buffer and the margin
    double MaxLeadSeconds = 0.5;
  };
  // What the sound queue says at one look.
  struct Device {
    uint64_t Pushed = 0, Queued = 0;
    uint64_t UnderrunFrames = 0;
  };

  explicit PacingClock(const Options& options);
  const Options& Settings() const { return options_; }
  bool Anchored() const { return anchored_; }

  // At a refresh boundary, the machine at time m. Returns the frames of silence to queue
  // before the machine's next sound (at the start only, so the queue starts full).
  uint64_t Boundary(double m, double now, const Device& device);
  // After a boundary and between sleeps: 0 when the model is to run on, otherwise the
  // seconds to wait before looking again.
  double Wait(double m, double now, const Device& device);
  // The machine time heard and shown at wall time now.
  double Heard(double now) const;
  // The machine's sound frame first_frame goes to the device as stream frame pushed.
  void SoundQueued(uint64_t first_frame, uint64_t pushed) {
    stream_offset_ = static_cast<double>(first_frame) - static_cast<double>(pushed);
  }
  // Wall time that does not count (a silent run waiting for its window to open).
  void Exclude(double seconds);
  // The device has taken nothing for a while: the run goes on by the wall clock.
  bool DeviceStalled(double now) const { return now - device_moved_ > 0.25; }

  // Pause: the clock runs on to the point where the sound fades out, and holds there.
  // Returns the stream frame the sound queue is to hold at (with a device).
  uint64_t Pause(double now, const Device& device);
  // One machine refresh further, then holding again; returns the new hold frame.
  uint64_t Step(double now);
  void Resume(double now);
  // Paused with the clock held at machine time m (a jump made while paused).
  void HoldAt(double m) {
    paused_ = true;
    hold_machine_ = m;
  }
  bool Paused() const { return paused_; }

  double LeadSeconds() const { return lead_s_; }
  // The longest the picture can lag the model: the queue at its largest target and the
  // buffer in flight (silent: the margin).
  double MaxLatencySeconds() const;
  uint64_t Restarts() const { return restarts_; }

 private:
  bool HasSound() const { return in_flight_frames_ > 0; }
  double TargetFrames() const;
  void Anchor(double m, double now, double queued_frames);
  void FollowDevice(double now, const Device& device);
  double StreamToMachine(double frame) const { return (frame + stream_offset_) * kCyclesPerSoundFrame; }

  Options options_;
  double margin_cycles_ = 0;  // a host refresh and half a machine refresh
  double in_flight_frames_ = 0;
  double lead_s_ = 0;

  bool anchored_ = false;
  double anchor_wall_ = 0, anchor_machine_ = 0;
  double stream_offset_ = 0;  // machine sound frame = device stream frame + this
  uint64_t device_taken_ = 0;
  double device_moved_ = 0;
  uint64_t underrun_frames_seen_ = 0;
  uint64_t restarts_ = 0;

  bool paused_ = false;
  std::optional<double> hold_machine_;  // the clock stops there
};

// Refreshes waiting to be shown, oldest first: at each host refresh the newest one that
// is due is shown and those before it are skipped, so 70.086 refreshes a second come out
// evenly on any display rate. Enough wait to cover the clock's latency; beyond that the
// oldest goes (the display lags). Frames are reused.
template <typename Frame>
class PresentQueue {
 public:
  // Room for the refreshes of that many seconds, and a few more.
  void SetLatency(double seconds) {
    capacity_ = static_cast<size_t>(seconds * platform::kRefreshDen / platform::kRefreshNum *
                                    platform::kPitHz) + 8;
  }

  // A frame to fill for the refresh at machine time time.
  Frame& Push(uint64_t time) {
    std::unique_ptr<Frame> frame;
    if (pending_.size() >= capacity_) {
      frame = std::move(pending_.front());
      pending_.pop_front();
      ++skipped_;
    } else if (!spare_.empty()) {
      frame = std::move(spare_.back());
      spare_.pop_back();
    } else {
      frame = std::make_unique<Frame>();
    }
    frame->Time = time;
    pending_.push_back(std::move(frame));
    return *pending_.back();
  }
  // Makes the newest refresh due at machine time heard the one shown; whether it changed.
  bool TakeDue(double heard) {
    bool fresh = false;
    while (!pending_.empty() && static_cast<double>(pending_.front()->Time) <= heard) {
      if (shown_) spare_.push_back(std::move(shown_));
      shown_ = std::move(pending_.front());
      pending_.pop_front();
      if (fresh) ++skipped_;
      fresh = true;
    }
    if (fresh) ++shown_count_;
    return fresh;
  }
  // The machine time of the next refresh waiting, if any.
  std::optional<double> Next() const {
    if (pending_.empty()) return std::nullopt;
    return static_cast<double>(pending_.front()->Time);
  }
  const Frame* Shown() const { return shown_.get(); }
  void Clear() {
    while (!pending_.empty()) {
      spare_.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
  }
  uint64_t ShownCount() const { return shown_count_; }
  uint64_t Skipped() const { return skipped_; }

 private:
  std::deque<std::unique_ptr<Frame>> pending_;
  std::vector<std::unique_ptr<Frame>> spare_;
  std::unique_ptr<Frame> shown_;
  size_t capacity_ = 16;
  uint64_t shown_count_ = 0, skipped_ = 0;
};

}  // namespace host
