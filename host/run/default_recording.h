// The main command's outputs when it is headless only for want of a display and no output
// is named: a recording and a contact sheet of the show in the current directory.
#pragma once

#include <string_view>

#include "host/run/run.h"

namespace host {

// The main command's recording when no window can open and no output was named.
constexpr const char* kDefaultRecording = "quaxel.mp4";
constexpr const char* kDefaultContactSheet = "quaxel-contact.png";

// When the run is headless only because there is no display (not asked with --headless)
// and no output is named, records the show to the two files above in the current
// directory, answering the prompt with I when standard input is not a terminal and no
// speed is given. Says so on standard error, with why there is no display, and returns
// true when it does.
bool ChooseDefaultRecording(RunOptions& run, bool asked_headless, std::string_view why = {});
// After such a run: the paths of the files written, on standard error.
void ReportDefaultRecording(const RunOptions& run, int status);

}  // namespace host
