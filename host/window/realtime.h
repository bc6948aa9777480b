// The real-time outputs: the window (SDL2) that shows the refreshes at the host's vsync
// and the sound device that plays the run as it goes, with machine time kept level with
// wall time; and the sound device alone for `quaxel play`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/outputs/frame_png.h"
#include "host/run/sink.h"
#include "host/window/realtime_options.h"
#include "host/window/scaling.h"
#include "platform/types.h"
#include "show/show.h"

namespace host {

// Whether a window can be opened: DISPLAY or WAYLAND_DISPLAY is set and SDL's video
// starts. Otherwise why names the cause.
bool DisplayAvailable(std::string& why);

// The window and the sound device as one sink of the run. A missing sound device is said
// in one line on standard error; the run then stays in real time by the wall clock.
std::unique_ptr<Sink> MakeRealtimeSink(const RealtimeOptions& options);

// The PC key (character and set-1 scan code) of a key pressed in the window, from SDL's
// scan code and key code; nothing for keys the machine does not get (the host's own keys
// F11 and F12, and keys without a PC code here).
std::optional<platform::Keystroke> PcKeyFor(int sdl_scancode, int sdl_keycode, bool shift);

class AudioDevice;

// The sound device alone, paced by its own queue: Write blocks while the device holds
// more than its lead. For playing a module in real time.
class PlaybackAudio {
 public:
  PlaybackAudio();
  ~PlaybackAudio();
  PlaybackAudio(const PlaybackAudio&) = delete;
  PlaybackAudio& operator=(const PlaybackAudio&) = delete;
  // Returns false with why when there is no sound device.
  bool Open(int buffer_frames, std::string& why);
  // Queues the frames; waits while more than three device buffers are queued, unless held.
  void Write(const int16_t* lr, size_t frames);
  // Held: the sound fades out over 5 ms and stops, what is queued is kept; let go: it fades
  // in and plays on from the frame where it stopped.
  void Hold(bool hold);
  // Waits until everything written has been played (at most a second); held, only for the
  // fade to end.
  void Drain();

 private:
  std::unique_ptr<AudioDevice> device_;
  bool held_ = false;
};

}  // namespace host
