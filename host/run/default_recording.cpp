// The main command's outputs when there is no display and none is named.
#include "host/run/default_recording.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace host {

bool ChooseDefaultRecording(RunOptions& run, bool asked_headless, std::string_view why) {
  // A run that has a display, or was asked to be headless, is left untouched, as is one that names
  // its own files.
  if (!run.Headless || asked_headless) return false;
  if (run.NamesFiles()) return false;
  run.Record = kDefaultRecording;
  run.ContactSheet = kDefaultContactSheet;
  // A speed already given is kept; otherwise the answer is filled in only where no one can type
  // it.
  if (!run.Speed && !isatty(STDIN_FILENO)) run.Speed = static_cast<uint8_t>('I');
  const std::string reason = why.empty() ? std::string() : " (" + std::string(why) + ")";
  std::fprintf(stderr, "quaxel: no display%s: recording the show to %s and %s\n", reason.c_str(),
               kDefaultRecording, kDefaultContactSheet);
  return true;
}

void ReportDefaultRecording(const RunOptions& run, int status) {
  if (status != 0) return;
  // The error code overloads report a failed lookup here instead of throwing.
  std::error_code ec;
  for (const auto* file : {&run.Record, &run.ContactSheet}) {
    // An output that is unset or not on disk is passed over silently.
    if (*file && std::filesystem::exists(**file, ec)) {
      std::fprintf(stderr, "quaxel: wrote %s\n", std::filesystem::absolute(**file, ec).c_str());
    }
  }
}

}  // namespace host
