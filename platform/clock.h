// Machine time, counted in timer input cycles: when display refreshes start, when audio
// frames fall due, and the schedule of the machine's timed events, from which every path
// that spends time learns the next cycle at which something happens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "platform/types.h"

namespace platform {

// One display refresh of VGA: 25.175 MHz / (800 x 449), about 70.086 a second. Refresh k
// starts at floor(k x kRefreshNum / kRefreshDen) cycles; its vertical retrace lasts the
// first kRetraceCycles of it.
constexpr uint64_t kRefreshNum = kPitHz * 800 * 449;
constexpr uint64_t kRefreshDen = 25175000;
constexpr uint64_t kRetraceCycles = 76;  // two of the 449 lines
// Refreshes a machine second as a fraction in lowest terms: 125,875 / 1,796 (70.086...),
// the rate of every recording.
constexpr uint64_t kRefreshRateNum = kRefreshDen / std::gcd(kRefreshDen, kRefreshNum / kPitHz);
constexpr uint64_t kRefreshRateDen =
    kRefreshNum / kPitHz / std::gcd(kRefreshDen, kRefreshNum / kPitHz);
static_assert(kRefreshRateNum == 125875 && kRefreshRateDen == 1796);

// Start time of refresh k, and the number of the refresh that contains time t.
uint64_t RefreshStart(uint64_t k);
uint64_t RefreshAt(uint64_t time);

// The sound output: stereo frames at 44,100 a second of machine time.
constexpr uint32_t kAudioRate = 44100;
// Frames due by time t: floor(t x rate / PIT rate).
uint64_t AudioFramesBy(uint64_t time);
// The first cycle at which frame number `frame` is due: ceil(frame x PIT rate / rate).
uint64_t AudioFrameDue(uint64_t frame);

// The machine's timed event sources, in the order they act when due at the same cycle.
enum class Event : size_t { TimerTick, RefreshStart };
constexpr size_t kEventSources = 2;

// When each source falls due next, and the earliest of them.
class EventSchedule {
 public:
  uint64_t Due(Event source) const { return due_[static_cast<size_t>(source)]; }
  // The earliest due time of all sources.
  uint64_t Next() const { return next_; }
  void Set(Event source, uint64_t time) {
    due_[static_cast<size_t>(source)] = time;
    next_ = due_[0];
    for (uint64_t t : due_) next_ = t < next_ ? t : next_;
  }

 private:
  std::array<uint64_t, kEventSources> due_{};
  uint64_t next_ = 0;
};

}  // namespace platform
