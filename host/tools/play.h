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

#include "platform/types.h"

namespace host {

// What a key in the terminal asks of the playback.
enum class PlayKey {
  Pause,             // Space: pause, resume
  Back,              // Left: 5 s back
  Forward,           // Right: 5 s on
  BackMinute,        // Down: 60 s back
  ForwardMinute,     // Up: 60 s on
  PreviousPosition,  // Page Up: the order position played before this one
  NextPosition,      // Page Down: the next order position
  NextFile,          // n
  PreviousFile,      // p
  Louder,            // +
  Quieter,           // -
  Quit,              // q, Esc
  Help,              // h
};

// The key of one sequence a terminal sends (a byte, or an escape sequence whole), or nothing
// for a sequence that asks nothing.
std::optional<PlayKey> PlayKeyOf(std::string_view sequence);

// The keys, one line: what `h` shows and the help lists.
extern const char* const kPlayKeysHelp;

// The output gain's default for a module of 4 channels, in dB over the card's own level: it
// puts them where other module players put them (bench/play_level.py measures it). A module
// of more channels gets less, 6 dB for twice the channels, as those players give it.
inline constexpr double kFourChannelGainDb = 10;
double DefaultGainDb(int channels);
// The gain's range and the step of + and -.
inline constexpr double kMinGainDb = -40, kMaxGainDb = 30, kGainStepDb = 1;

struct PlayOptions {
  // Played in turn (shuffled with Shuffle).
  std::vector<std::filesystem::path> Files;
  // 44.1 kHz 16-bit stereo WAV of the playback: this file for one module or, with
  // WavDirectory, one WAV a module in this directory, named after the module (a.mod: a.wav).
  std::optional<std::filesystem::path> Wav;
  bool WavDirectory = false;
  // One line per row start on the output: seconds position pattern row speed tempo.
  bool Timeline = false;
  // Stops when the song has come back this many times to a (position, row) pair it had
  // already played.
  int Loops = 1;
  // Stops after this much machine time since playback started, whichever comes first.
  std::optional<double> Seconds;
  // Base port of the card, 0 for none (silent).
  uint16_t SoundPort = platform::kDefaultSoundPort;
  // The files in an order of this seed (the same seed, the same order).
  bool Shuffle = false;
  uint64_t Seed = 0;
  // Gain over the card's output in dB; unset: DefaultGainDb of each module's channels. Sums
  // past full scale are limited, never wrapped.
  std::optional<double> GainDb;
  // Receives the playback's sound: interleaved left, right frames at 44,100 Hz.
  using AudioSink = std::function<void(const int16_t* lr, size_t frames)>;
  AudioSink AudioOut;
  // With neither a WAV nor a timeline, opens the sound device once a file is known to be
  // playable: its sink, or nothing with why set.
  std::function<AudioSink(std::string& why)> OpenDevice;
  // Holds the device's sound (true: faded out, what is queued kept) and lets it play on.
  std::function<void(bool hold)> HoldDevice;
  // The keys typed: the next one, waiting up to timeout_ms for it; nothing when none came.
  // Set: the playback is interactive (keys, seeking, pause).
  std::function<std::optional<PlayKey>(int timeout_ms)> Keys;
  // Without Keys: the keys of the terminal on standard input when it is one, which is held
  // in raw mode (no echo, single keys; Ctrl-C still a signal) while the files play and put
  // back as it was on every way out.
  bool TerminalKeys = false;
  // A progress line on the error stream; unset: when standard error is a terminal and no
  // timeline goes to one.
  std::optional<bool> Progress;
  // Width of that line; 0: the terminal's.
  int Columns = 0;
};

// A name from a module (its title, a sample's name) as it may go to a terminal: up to its
// first NUL or max characters, each byte outside printable ASCII a space (no control
// sequence of the file reaches the terminal), the spaces at both ends left out.
std::string PrintableName(std::string_view bytes, size_t max);


// What the progress line shows; Total 0 when unknown.
struct PlayProgress {
  std::string Name;    // the file's name
  std::string Title;   // the song's title
  std::string Format;  // "M.K., 4 channels, 31 samples"
  int Position = 0, SongLength = 0, Row = 0;
  double Elapsed = 0, Total = 0;  // seconds
  std::string State;              // "paused", "+10 dB": what the keys changed, when shown
};

// The progress line, at most columns characters: the least useful parts left out first (the
// format, the position), then the file name cut (down to a few characters) before the title
// goes, then the title and the percentage; the name shortened at last.
std::string PlayProgressLine(const PlayProgress& progress, int columns);

// What one channel plays: its note ("C-2", empty for none), sample (0: none) and volume 0..64.
struct ChannelActivity {
  std::string Note;
  int Sample = 0, Volume = 0;
};

// The progress line's second line: each channel's note, sample and a 4-step volume meter
// ("C-2 01 ###."), without the meters when they do not fit; empty when not even that fits.
std::string PlayChannelsLine(const std::vector<ChannelActivity>& channels, int columns);

// What stays of a file's progress line once it has ended.
struct PlaySummary {
  std::string Name, Title;
  double Played = 0;   // seconds of the song heard (a seek counts where it lands)
  std::string Ending;  // "played to its end", "skipped", "quit", "stopped by SIGINT"
  std::string Note;    // the limiter's count, when it had to act
};

// The summary line, at most columns characters: the note left out first, then the file name
// cut (down to a few characters) before the title goes, then the time.
std::string PlaySummaryLine(const PlaySummary& summary, int columns);

// The note name of a note number 1..48 ("C-1".."B-4"); empty for 0.
std::string NoteName(int note);

// Plays the files in turn and returns the exit status: 0 when every song was played (or the
// listener quit with q); for a file that cannot be played, one line names it and the cause
// and the next one plays: the status is then the first such file's: 1 when it is not a
// module, of a format play does not read, or the loader rejects it; kExitNoInput when it
// cannot be read; kExitCantCreate or kExitIoError for its WAV file. kExitUnavailable when
// there is nothing to play to (no sound device, no --wav, no --timeline); 128 + the signal
// that stopped it.
int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace host
