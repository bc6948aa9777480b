// The wording of a run's end for its outputs: a failed output, the ones kept, a stop by a
// signal, a show that could not end.
#pragma once

#include <string>

#include "host/run/sink_fan_out.h"
#include "show/show.h"

namespace host {

// The run's status once its outputs have ended, given the signal that is pending (0: none);
// line is the one line for standard error, or empty when there is nothing to say. A failed
// output turns a run that ended well into 74 (or the signal's status, when one came while
// the recording was being finished).
int OutputsEndStatus(const OutputsEnd& outputs, const show::ShowEnd& end, int signal,
                     std::string& line);

}  // namespace host
