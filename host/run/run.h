// Running the demo on the host: the options of the main command and the run itself (the terminal, and every output as a sink of the one driver loop).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/outputs/frame_png.h"
#include "host/run/clip.h"
#include "host/run/exit_status.h"
#include "host/run/sink.h"
#include "host/window/realtime_options.h"
#include "platform/events.h"
#include "platform/types.h"

namespace host {

struct RunOptions {
  std::optional<uint8_t> Speed;  // the key to answer the prompt with: L, I, T (any case) or 13
  std::filesystem::path DataDirectory;
  std::optional<uint32_t> Seed;  // BIOS tick count at boot
  double FramesPerSecond = 0;
  bool Headless = false;
  uint16_t SoundPort = platform::kDefaultSoundPort;  // 0: no card
  std::optional<std::filesystem::path> Frames;
  int FrameStep = 1;
  PictureSize FramesSize;  // of --frames and the window's raw screenshot
  std::optional<std::filesystem::path> Trace;
  std::optional<std::filesystem::path> Wav;
  std::optional<std::filesystem::path> ContactSheet;
  std::optional<std::filesystem::path> FrameHashes;
  // Threads that draw the frames of a headless run beside the machine's (0: the machine's
  // own); unset: one for every other core.
  std::optional<int> DrawThreads;
  std::optional<std::filesystem::path> Record;
  std::string RecordSize;  // empty: the format's own (1600x1200 a video, 640x480 a GIF)
  bool RecordLossless = false;
  int RecordRate = 0;  // frames a second of --record; 0: the refresh rate (a GIF: 50)
  // The clip of the show the outputs get: from this place (else the run's start) to that
  // one (else the show's end).
  std::optional<ShowPlace> From, To;
  RealtimeOptions Realtime;  // the window and the sound device, when not headless
  // Makes the window and the sound device as one sink of the run (the window's room gives
  // it: host/window/realtime.h); needed unless Headless.
  std::function<std::unique_ptr<Sink>(const RealtimeOptions&)> MakeWindow;

  // Files that record the show as one unbroken run: a recording, the sound, frames, the
  // contact sheet (the viewer's seeks are off with them).
  bool RecordsOneRun() const { return Record || Wav || Frames || ContactSheet; }
  // Any file output at all: those, the trace and the frame hashes.
  bool NamesFiles() const { return RecordsOneRun() || Trace || FrameHashes; }
};

// Runs the whole demo; returns the exit status.
int RunDemoProgram(const RunOptions& options);

// The line that ends a run the demo stopped with a run-time error: its own report, the
// status, the data file it was reading and the check that tells what is wrong with it.
std::string RunTimeErrorLine(const platform::RunTimeError& error, int status,
                             const std::filesystem::path& data);

// Where the data files are when no directory is named: beside the program (the build
// tree's data/) or in the installed share/quaxel. Empty when neither holds them, with
// looked saying where it looked.
std::filesystem::path DefaultDataDirectory(std::string& looked);

// 0 when the data directory can be read; otherwise one line on stderr and kExitNoInput.
int CheckDataDirectory(const std::filesystem::path& directory);

}  // namespace host
