// The progress line of a headless run and of a recording's encoding.
#include "host/run/progress_line.h"

#include <cstdio>

#include "host/outputs/ffmpeg_args.h"
#include "host/run/progress.h"
#include "platform/clock.h"
#include "platform/types.h"

namespace host {

void ProgressLine::Pace(uint64_t machine_time, const platform::Whereabouts& where) {
  // The count goes up before the test, so the first line comes at the 35th call.
  if (++pace_count_ % 35 != 0) return;
  const double machine_s = static_cast<double>(machine_time) / platform::kPitHz;
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // An empty Scene gives -1, which keeps the percentage and the expected total out of the line.
  ShowProgress progress{std::string(where.Scene), where.Position, where.Row,
                        where.Scene.empty() ? -1.0 : ShowShareDone(where.Position, where.Row),
                        wall_s, machine_s};
  Show(ShowProgressLine(progress, TerminalColumns() - 1));
}

void ProgressLine::KeepPlace(uint64_t refresh, const platform::Whereabouts& where) {
  if (!places_.empty() && places_.back().Scene == where.Scene &&
      places_.back().Position == where.Position && places_.back().Row == where.Row) {
    return;
  }
  // Appended in call order, compared only with the last one kept: the search in Recording needs
  // Refresh to ascend.
  places_.push_back(Place{refresh, std::string(where.Scene), where.Position, where.Row});
}

void ProgressLine::Recording(const RecordProgress& done) {
  if (done.Total == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // shown_ is tested first because last_shown_ holds no time until a line has been drawn; after
  // End the next call draws at once.
  if (shown_ && now - last_shown_ < std::chrono::milliseconds(250)) return;
  last_shown_ = now;
  Place place;
  for (const Place& p : places_) {
    // The last place at or before Reached counts: with places kept at 0, 100 and 250, Reached 180
    // gives the one from 100.
    if (p.Refresh > done.Reached) break;
    place = p;
  }
  const double wall_s = std::chrono::duration<double>(now - start_).count();
  const double encoded_s = static_cast<double>(done.Done) * kRecordRateDen / kRecordRateNum;
  ShowProgress progress{place.Scene, place.Position, place.Row,
                        static_cast<double>(done.Done) / static_cast<double>(done.Total), wall_s,
                        encoded_s};
  Show(ShowProgressLine(progress, TerminalColumns() - 1));
}

// The return to column one and the erase to the line's end let a shorter line replace a longer one
// without leaving its tail.
void ProgressLine::Show(const std::string& line) {
  // One column is left free: a line that fills the last one wraps on some terminals.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  shown_ = true;
}

// Repeated calls write nothing until Show has run again.
void ProgressLine::End() {
  if (shown_) std::fputs("\r\x1b[K", stderr);
  shown_ = false;
}

}  // namespace host
