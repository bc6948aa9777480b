// A quiet replay of a headless run: the show again from its start with the same options and
// keys, seen by a sink only over a span of refreshes. The machine is deterministic, so the
// replay's pictures are the run's own; a recording uses it to encode stretches at once.
#pragma once

#include <cstdint>
#include <string>

#include "host/run/sink.h"
#include "show/show.h"

namespace host {

// Runs the show of options (its keys the run's answers), silently up to refresh first,
// hands the refreshes from first to last to sink and stops after last or at the show's end.
// Returns false with the cause when a signal stopped it or the sink failed.
bool ReplayRefreshes(const show::ShowOptions& options, uint64_t first, uint64_t last, Sink& sink,
                     std::string& error);

}  // namespace host
