// Every output of a run fed as one: each sink gets every mode change, refresh, block of
// sound and event in machine-time order, in the order the sinks were given; a failed sink is
// fed no more, and its failure ends the run at the next refresh boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/run/sink.h"
#include "platform/host.h"
#include "platform/machine.h"

namespace host {

// How the outputs ended: the first failure (empty if none), whether it came during the run
// (which it cut short), and what the others kept ("a, b").
struct OutputsEnd {
  std::string Failure;
  int Status = 0;  // the failed sink's FailureStatus
  bool CutShort = false;
  std::string Kept;
};

class SinkFanOut {
 public:
  // Creates every output, in order; when one cannot be, removes what the others made.
  bool Start(std::vector<std::unique_ptr<Sink>> sinks, std::string& error);
  // A sink that needs no start (the window).
  void Add(std::unique_ptr<Sink> sink) { sinks_.push_back(std::move(sink)); }

  void VideoMode(uint64_t time, uint8_t mode);
  // Each sink gets its own share of what Prepare made.
  void Refresh(const platform::Refresh& refresh);
  // Each sink's own work, in the order of the sinks (any thread: touches only the sinks'
  // const Prepare).
  std::shared_ptr<const void> Prepare(const platform::Refresh& refresh) const;
  // The same for count refreshes at once, work[i] for refreshes[i].
  void PrepareTogether(const platform::Refresh* refreshes, size_t count,
                       std::shared_ptr<const void>* work) const;
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames);
  void Happened(uint64_t time, const platform::ShowEvent& event);
  // At a refresh boundary: a failed output ends the run here (ProgramExit with 74), not in
  // the middle of a step; else every sink paces.
  void Pace(platform::Machine& machine);
  // The one end of every output: a failed one is discarded (only what the program made),
  // the others finished at end_time with status.
  OutputsEnd Finish(uint64_t end_time, int status);

 private:
  std::vector<std::unique_ptr<Sink>> sinks_;
};

}  // namespace host
