// An output of a run (a window, a sound device, a recorder, a file): it sees every mode
// change, display refresh, block of sound and event of the show, in machine-time order, and may
// pace the run. The run's host feeds every sink from the one driver loop, and starts,
// finishes and discards them all in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/machine.h"

namespace host {

class Sink {
 public:
  virtual ~Sink() = default;
  // Creates what the sink writes, once every option of the run has been checked. Returns
  // false with one line naming the output and the cause.
  virtual bool Start(std::string& /*error*/) { return true; }
  virtual void VideoMode(uint64_t /*time*/, uint8_t /*mode*/) {}
  virtual void Refresh(const platform::Refresh& /*refresh*/) {}
  // Work on one refresh that needs nothing but its pixels and DAC and this sink's settings
  // (a hash, a PNG's compression): run on the show's drawing threads, several refreshes at
  // once, before that refresh's Refresh, which gets the result in refresh.Work.
  virtual std::shared_ptr<const void> Prepare(const platform::Refresh& /*refresh*/) const {
    return nullptr;
  }
  // Prepare for count refreshes at once, work[i] for refreshes[i] (a sink may make their
  // work side by side).
  virtual void PrepareTogether(const platform::Refresh* refreshes, size_t count,
                               std::shared_ptr<const void>* work) const {
    for (size_t i = 0; i < count; ++i) work[i] = Prepare(refreshes[i]);
  }
  // False: this sink never looks at a refresh's pixels or DAC (its refreshes may come
  // without them). A run in which no sink takes them draws nothing.
  virtual bool TakesPictures() const { return true; }
  // False: this sink never looks at the sound's samples (its blocks may come silent). A run
  // in which no sink takes them mixes nothing: the card's voices move as if mixed.
  virtual bool TakesSound() const { return true; }
  virtual void Audio(uint64_t /*first_frame*/, const int16_t* /*lr*/, size_t /*frames*/) {}
  // One of the show's facts (platform/events.h).
  virtual void Happened(uint64_t /*time*/, const platform::ShowEvent& /*event*/) {}
  // At every refresh boundary: a real-time sink sleeps here to keep machine time level
  // with wall time and pumps its events; it may type keys into the machine, or end the
  // run by throwing platform::ProgramExit.
  virtual void Pace(platform::Machine& /*machine*/) {}
  // The run has ended at machine time end_time with the given status. Returns false and
  // sets error (one line naming the output and the cause) when the output is not complete;
  // what it made is then gone.
  virtual bool Finish(uint64_t /*end_time*/, int /*status*/, std::string& /*error*/) { return true; }
  // The run did not start, or this output failed: removes what the sink made (never what
  // was there before) and stops writing.
  virtual void Discard() {}
  // What this output keeps when the run ends now, for the line that ends a run cut short
  // (e.g. "sound.wav (5.2 s of sound)"); empty for a sink that keeps nothing.
  virtual std::string Kept() const { return {}; }
  // A failure met during the run (the run then ends at the next refresh boundary with
  // status 74, the sink fed no more); empty if none.
  std::string Failure;
  // The exit status of this sink's failure (in the run, or from Finish), when neither the
  // run nor a signal gives one: 0 for 74; 73 for an output that could not be made at all
  // (a broken ffmpeg found only as the run ends).
  int FailureStatus = 0;
};

}  // namespace host
