// Encoding in stretches: once a headless run has ended, the recording is cut into
// stretches of refreshes, each encoded by an ffmpeg of its own into an MP4 of its own, fed
// by a replay of the run of its own (each worker takes several stretches in turn, spread
// over the show), as many at once as the computer holds; the stretches are then joined
// without re-encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/run/sink.h"

namespace host {

// Replays the run from its start, silently up to refresh first, hands every refresh from
// first to last to sink and stops after last (or at the run's end, if that comes first).
// Returns false with the cause when the replay does not get there (a signal stops it).
using RefreshReplay =
    std::function<bool(uint64_t first, uint64_t last, Sink& sink, std::string& error)>;

// How far a recording in stretches has got, for a progress line.
struct RecordProgress {
  uint64_t Done = 0;     // frames encoded
  uint64_t Total = 0;    // frames of the recording
  uint64_t Reached = 0;  // every refresh before this one is encoded
};

// How many stretches a recording of total frames is cut into for workers encoders at once,
// and the most there can be for any length.
uint64_t StretchCount(uint64_t total, int workers);
uint64_t MostStretches(int workers);

struct StretchJob {
  std::string Ffmpeg;  // the program found
  // The encoder's arguments for the stretch written into a part.
  std::function<std::vector<std::string>(const std::filesystem::path& part)> Args;
  uint64_t First = 0, Last = 0;             // the recording's refreshes
  int Workers = 1;                          // encoders at once
  std::vector<std::filesystem::path> Parts;  // one file a stretch, created already
  RefreshReplay Replay;
  std::function<void(const RecordProgress&)> Progress;
  int Since = 0;  // a signal after this count (StopCount) stops the encoding
};

// Encodes the refreshes First..Last into job.Parts.size() stretches, each into its part.
// Returns false with the first stretch's failure; one failing, or a stop, ends the others
// at once.
bool EncodeInStretches(const StretchJob& job, std::string& error);

}  // namespace host
