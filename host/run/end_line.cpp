// The wording of a run's end for its outputs.
#include "host/run/end_line.h"

#include <cstdio>

#include "host/run/exit_status.h"
#include "host/run/terminal.h"
#include "platform/types.h"

namespace host {

namespace {

std::string SecondsAt(uint64_t time) {
  char at[64];
  std::snprintf(at, sizeof at, "%.1f s", static_cast<double>(time) / platform::kPitHz);
  return at;
}

}  // namespace

int OutputsEndStatus(const OutputsEnd& outputs, const show::ShowEnd& end, int signal,
                     std::string& line) {
  int status = end.Status;
  line.clear();
  const std::string& kept = outputs.Kept;
  if (!outputs.Failure.empty()) {
    if (kept.empty()) {
      line = outputs.Failure;
    } else if (outputs.CutShort || (signal != 0 && end.Status == 128 + signal)) {
      line = outputs.Failure + "; kept what was written up to " + SecondsAt(end.Time) +
             ", cut short: " + kept;
    } else {
      line = outputs.Failure + "; the other outputs are complete: " + kept;
    }
    // A signal after the run's end (while the recording is encoded) ends it as one during it.
    if (status == 0) status = signal != 0 ? 128 + signal : outputs.Status ? outputs.Status : kExitIoError;
  } else if (signal != 0 && status == 128 + signal && !kept.empty()) {
    // After a stop by a signal the outputs are finished up to the stop, not removed.
    line = std::string("stopped by ") + SignalName(signal) +
           "; finished what was recorded so far: " + kept;
  } else if (!end.CannotEnd.empty()) {
    // Kept as a stop by a signal keeps them: what was written up to the stop.
    line = end.CannotEnd + "; stopped at " + SecondsAt(end.Time) +
           (kept.empty() ? std::string() : ", kept what was written, cut short: " + kept);
  }
  return status;
}

}  // namespace host
