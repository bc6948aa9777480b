// `quaxel play`: plays a module file through the player and the card model at the player's
// own timer rate, headless, into a WAV file, a row timeline and/or an audio sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

namespace host {

struct PlayOptions {
  std::filesystem::path File;
  // 44.1 kHz 16-bit stereo WAV of the playback.
  std::optional<std::filesystem::path> Wav;
  // One line per row start on the output: seconds position pattern row speed tempo.
  bool Timeline = false;
  // Stops when the song has come back this many times to a (position, row) pair it had
  // already played.
  int Loops = 1;
  // Stops after this much machine time since playback started, whichever comes first.
  std::optional<double> Seconds;
  // Base port of the card, 0 for none (silent).
  uint16_t SoundPort = 0x240;
  // Receives the playback's sound: interleaved left, right frames at 44,100 Hz.
  std::function<void(const int16_t* lr, size_t frames)> AudioOut;
  // A progress line on the error stream; unset: when standard error is a terminal.
  std::optional<bool> Progress;
};

// Returns the exit status: 0 when the song was played, 1 when the file cannot be read, is
// not a module or the loader rejects it, or the WAV file cannot be written (one line on err
// naming the file and the cause).
int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
