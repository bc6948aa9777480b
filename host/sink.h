// An output of a run (a window, a sound device, a recorder): it sees every mode change,
// display refresh and block of sound, in machine-time order, and may pace the run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "platform/machine.h"

namespace host {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void VideoMode(uint64_t /*time*/, uint8_t /*mode*/) {}
  virtual void Refresh(const platform::Refresh& /*refresh*/) {}
  virtual void Audio(uint64_t /*first_frame*/, const int16_t* /*lr*/, size_t /*frames*/) {}
  // At every refresh boundary: a real-time sink sleeps here to keep machine time level
  // with wall time and pumps its events; it may type keys into the machine, or end the
  // run by throwing platform::ProgramExit.
  virtual void Pace(platform::Machine& /*machine*/) {}
  // The run has ended at machine time end_time with the given status. Returns false and
  // sets error (one line naming the output and the cause) when the output is not complete.
  virtual bool Finish(uint64_t /*end_time*/, int /*status*/, std::string& /*error*/) { return true; }
  // A failure met during the run (the run is then ended with status 74); empty if none.
  std::string Failure;
  // The viewer ended the run (Esc, Ctrl+Q, closing the window): not a failure, but not
  // the show's own end either.
  bool ViewerStopped = false;
};

}  // namespace host
