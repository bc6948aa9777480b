// The progress line a headless run keeps on a terminal's standard error: where the show is
// while it runs, or, for a recording encoded once the run has ended, where the encoding is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/outputs/stretches.h"
#include "platform/host.h"

namespace host {

class ProgressLine {
 public:
  // Every 35th refresh boundary: the place of the refresh last handed over, the share of the
  // show behind, the time here and the show's.
  void Pace(uint64_t machine_time, const platform::Whereabouts& where);
  // Keeps the place of a refresh where it changes, for the encoding's line.
  void KeepPlace(uint64_t refresh, const platform::Whereabouts& where);
  // That encoding's line: where the recording is complete up to, its share done, the time so
  // far and the whole time at this pace, and the show's seconds encoded per second here.
  // At most four times a second.
  void Recording(const RecordProgress& done);
  // Clears the line, if one is shown (before any other line on standard error).
  void End();

 private:
  void Show(const std::string& line);
  struct Place {
    uint64_t Refresh = 0;
    std::string Scene;
    int Position = 0, Row = 0;
  };
  std::vector<Place> places_;
  bool shown_ = false;
  uint64_t pace_count_ = 0;
  std::chrono::steady_clock::time_point last_shown_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace host
