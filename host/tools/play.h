// `quaxel play`: plays a module file through the player and the card model at the player's
// own timer rate, headless, into a WAV file, a row timeline and/or an audio sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
  using AudioSink = std::function<void(const int16_t* lr, size_t frames)>;
  AudioSink AudioOut;
  // With neither a WAV nor a timeline, opens the sound device once the file is known to be
  // playable: its sink, or nothing with why set.
  std::function<AudioSink(std::string& why)> OpenDevice;
  // A progress line on the error stream; unset: when standard error is a terminal and no
  // timeline goes to one.
  std::optional<bool> Progress;
  // Width of that line; 0: the terminal's.
  int Columns = 0;
};

// The modules play reads, as the message naming a format it does not read says them.
inline constexpr const char* kPlayableForms = "MOD modules (M.K., M!K!, 6CHN, 8CHN and 15-sample)";

// A name from a module (its title, a sample's name) as it may go to a terminal: up to its
// first NUL or max characters, each byte outside printable ASCII a space (no control
// sequence of the file reaches the terminal), the spaces at both ends left out.
std::string PrintableName(std::string_view bytes, size_t max);

// The channels of a 31-sample module whose tag the player reads (M.K., M!K!: 4; 6CHN: 6;
// 8CHN: 8); 0 for any other file, which it reads as the 15-sample form when at all.
int TaggedModuleChannels(const std::vector<uint8_t>& bytes);

// What a file is when it is a tracker module of a format the player does not read ("an XM
// module (FastTracker 2)"), recognised by its signature; nothing for anything else.
std::optional<std::string> UnsupportedModuleFormat(const std::vector<uint8_t>& bytes);

// What the progress line shows; Total 0 when unknown.
struct PlayProgress {
  std::string Name;    // the file's name
  std::string Title;   // the song's title
  std::string Format;  // "M.K., 4 channels, 31 samples"
  int Position = 0, SongLength = 0, Row = 0;
  double Elapsed = 0, Total = 0;  // seconds
};

// The progress line, at most columns characters: the least useful parts left out first
// (the title, the format, the position), the name shortened last.
std::string PlayProgressLine(const PlayProgress& progress, int columns);

// Returns the exit status: 0 when the song was played; 1 when the file is not a module, of
// a format play does not read, or the loader rejects it; kExitNoInput when it cannot be
// read; kExitUnavailable when there is nothing to play to (no sound device, no --wav, no
// --timeline); kExitCantCreate or kExitIoError for the WAV file. One line on err names the
// file and the cause.
int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
