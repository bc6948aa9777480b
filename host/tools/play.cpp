// `quaxel play`: a fresh machine with the card, the player prepared and started as the demo
// does it, machine time advanced until the song repeats or the time is up; a tap on the
// timer vector reports every row start.
#include "host/tools/play.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/tools/file_report.h"
#include "host/run/progress.h"
#include "host/tools/read_file.h"
#include "host/run/run.h"
#include "host/run/terminal.h"
#include "host/outputs/wav.h"
#include "platform/machine.h"
#include "player/card.h"
#include "player/playback.h"

namespace host {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uintmax_t kMaxModuleBytes = 64u << 20;

// Audio frame number of the first output frame at or after machine time t.
uint64_t FrameAt(uint64_t t) {
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(t) * platform::kAudioRate;
  return static_cast<uint64_t>((scaled + platform::kPitHz - 1) / platform::kPitHz);
}

std::string Seconds6(uint64_t cycles) {
  const uint64_t micro = (cycles * 1000000 + platform::kPitHz / 2) / platform::kPitHz;
  char text[40];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micro / 1000000),
                static_cast<unsigned long long>(micro % 1000000));
  return text;
}

// The machine's host: keeps the sound of the playback (from its start to its stop) for the
// WAV file and the audio sink, and the demo's console text.
class PlayHost : public platform::Host {
 public:
  uint64_t FirstFrame = kNever;
  uint64_t EndFrame = kNever;
  WavWriter* Wav = nullptr;
  const PlayOptions::AudioSink* AudioOut = nullptr;
  bool Failed = false;
  std::string Error;
  std::string Console;

  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    const uint64_t begin = std::max(first_frame, FirstFrame);
    const uint64_t end = std::min<uint64_t>(first_frame + frames, EndFrame);
    if (begin >= end || Failed) return;
    const int16_t* from = lr + 2 * (begin - first_frame);
    const size_t n = static_cast<size_t>(end - begin);
    if (Wav && !Wav->Write(from, n, Error)) Failed = true;
    if (AudioOut && *AudioOut) (*AudioOut)(from, n);
  }
  void ConsoleText(std::string_view utf8) override { Console.append(utf8); }
};

// Sits on the timer vector in front of the player's handler, as the demo's frame clock
// does, and looks at the player after every tick.
struct Tap {
  platform::Machine* Machine = nullptr;
  player::Player* Player = nullptr;
  PlayHost* Host = nullptr;
  platform::Vector Inner;
  uint64_t Start = 0;
  std::ostream* Timeline = nullptr;
  std::vector<bool> Seen = std::vector<bool>(256 * 64, false);
  int LoopsWanted = 1;
  int LoopsDone = 0;
  uint64_t Rows = 0;
  bool Done = false;
  bool Halted = false;
  uint64_t StopTime = kNever;

  void Stop(uint64_t t) {
    Done = true;
    StopTime = t;
    Host->EndFrame = FrameAt(t);  // nothing of what sounds after the stop
  }
};

void TapEntry(void* context) {
  Tap& tap = *static_cast<Tap*>(context);
  platform::Machine& machine = *tap.Machine;
  const player::Player& p = *tap.Player;
  const uint64_t t = machine.Now();
  const bool was_running = p.Speed != 0;
  machine.CallAsInterrupt(tap.Inner);
  if (tap.Done) return;
  if (!was_running) {
    // Command F00 froze the song for good: nothing more will change.
    tap.Halted = true;
    tap.Stop(t);
    return;
  }
  if (p.TickCounter != 1) return;  // not a row's first tick
  const size_t key = static_cast<size_t>(p.SongPosition) * 64 + (p.PatternRow & 63);
  if (tap.Seen[key]) {
    if (++tap.LoopsDone >= tap.LoopsWanted) {
      tap.Stop(t);
      return;
    }
    tap.Seen.assign(tap.Seen.size(), false);
  }
  tap.Seen[key] = true;
  ++tap.Rows;
  if (tap.Timeline) {
    *tap.Timeline << Seconds6(t - tap.Start) << ' ' << int{p.SongPosition} << ' '
                  << int{p.Song.OrderList[p.SongPosition]} << ' ' << int{p.PatternRow} << ' '
                  << int{p.Speed} << ' ' << int{p.Tempo} << '\n';
    // Its reader has gone (`| head`): the playback ends here, quietly.
    if (!*tap.Timeline) tap.Stop(t);
  }
}

std::string LoadFailure(uint16_t result, size_t size) {
  switch (result) {
    case player::kLoadNoMemory:
      return "not enough memory for its patterns";
    default:
      if (size < player::kHeaderBytes) {
        return "not a module: " + std::to_string(size) +
               " bytes, shorter than a module header (1084 bytes)";
      }
      return "not a module: its order list names a pattern above 127";
  }
}

bool At(const std::vector<uint8_t>& bytes, size_t offset, std::string_view text) {
  return bytes.size() >= offset + text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

std::string Tag(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < player::kHeaderBytes) return {};
  return std::string(bytes.begin() + 1080, bytes.begin() + 1084);
}


// The song's title (bytes 0..19), only its printable characters: it goes to a terminal.
std::string Title(const std::vector<uint8_t>& bytes) {
  return PrintableName(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 20);
}

std::string FormatText(const std::vector<uint8_t>& bytes, const player::Song& song) {
  const std::string form = song.SampleCount == 15 ? std::string("15-sample") : Tag(bytes);
  return form + ", " + std::to_string(song.ChannelCount) + " channels, " +
         std::to_string(song.SampleCount) + " samples";
}

// One playback of the file on a fresh machine, from the player's start to its stop.
class Playback {
 public:
  Playback(const std::vector<uint8_t>& bytes, uint16_t sound_port) {
    platform::MachineOptions machine_options;
    machine_options.SoundPort = sound_port;
    machine_ = std::make_unique<platform::Machine>(host_, machine_options);
    machine_->dos.SetMemoryFile("1", bytes);
    player_ = std::make_unique<player::Player>(*machine_);
  }

  PlayHost& Host() { return host_; }
  platform::Machine& Machine() { return *machine_; }
  player::Player& Player() { return *player_; }
  Tap& Taps() { return tap_; }

  // The loader's verdict: empty when the song is loaded.
  std::string Load(size_t size) {
    player::Player& player = *player_;
    try {
      player::LoadSong(player, "1", false);
    } catch (const platform::ProgramExit&) {
      return "not a module, or a damaged one: its patterns or sample data end before their size "
             "(read error)";
    }
    if (!player.Loaded) return LoadFailure(player.Loader.LoadResult, size);
    return {};
  }

  void Start(const PlayOptions& options, std::ostream* timeline) {
    player::Player& player = *player_;
    player::StartSong(player);
    tap_.Machine = machine_.get();
    tap_.Player = &player;
    tap_.Host = &host_;
    tap_.Inner = machine_->dos.GetVector(8);
    // Playback starts when the timer starts counting the player's first period.
    tap_.Start = machine_->pit.NextTick() - machine_->pit.Divisor();
    tap_.Timeline = timeline;
    tap_.LoopsWanted = std::max(options.Loops, 1);
    machine_->dos.SetVector(8, platform::Vector{&TapEntry, &tap_});
    host_.FirstFrame = FrameAt(tap_.Start);
    if (options.Seconds) {
      const double cycles = std::max(0.0, *options.Seconds) * static_cast<double>(platform::kPitHz);
      limit_ = tap_.Start + static_cast<uint64_t>(std::llround(std::min(cycles, 1e18)));
    }
  }

  // A thousandth of a second further, so a stop lands close to its time (the sound after
  // the stop is cut exactly); false once the playback has ended.
  bool Step() {
    constexpr uint64_t kStep = platform::kPitHz / 1000;
    if (tap_.Done || host_.Failed) return false;
    if (PendingSignal() != 0) {
      tap_.Stop(machine_->Now());
      return false;
    }
    if (machine_->Now() >= limit_) {
      tap_.Stop(limit_);
      return false;
    }
    machine_->AdvanceTo(std::min(machine_->Now() + kStep, limit_));
    return true;
  }

  void Finish() {
    if (!tap_.Done) tap_.Stop(machine_->Now());
    machine_->RenderAudio();
    machine_->dos.SetVector(8, tap_.Inner);
    player::EndSong(*player_);
  }

  double Seconds(uint64_t time) const {
    return static_cast<double>(time - tap_.Start) / static_cast<double>(platform::kPitHz);
  }

 private:
  PlayHost host_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<player::Player> player_;
  Tap tap_;
  uint64_t limit_ = kNever;
};

// How long the playback will last: the same song played once without a card and without
// output, which is quick.
double PlaybackLength(const std::vector<uint8_t>& bytes, const PlayOptions& options) {
  Playback dry(bytes, 0);
  if (!dry.Load(bytes.size()).empty()) return 0;
  dry.Start(options, nullptr);
  while (dry.Step()) {
  }
  const uint64_t stop = dry.Taps().StopTime;
  dry.Finish();
  return stop == kNever ? 0 : dry.Seconds(stop);
}

// The longest playback a WAV file holds: its RIFF size counts the sample bytes and 36 more in
// 32 bits (4 GiB), four bytes a stereo frame.
constexpr double kWavLimitSeconds =
    static_cast<double>((0xFFFFFFFFull - 36) / 4) / platform::kAudioRate;

std::string HoursMinutesSeconds(double seconds) {
  const auto s = static_cast<long long>(seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// Empty when the playback fits in a WAV file; else why not, with what to do. The dry run
// stops just past the limit, so a song that plays for days is not played through first.
std::string WavTooLong(const std::vector<uint8_t>& bytes, const PlayOptions& options) {
  PlayOptions bounded = options;
  bounded.Seconds = std::min(options.Seconds.value_or(kWavLimitSeconds + 1), kWavLimitSeconds + 1);
  const double length = PlaybackLength(bytes, bounded);
  if (length <= kWavLimitSeconds) return {};
  const bool cut = !options.Seconds || *options.Seconds > length;
  return "the playback lasts " + std::string(cut ? "more than " : "") + HoursMinutesSeconds(length) +
         ", longer than a WAV file holds (" + HoursMinutesSeconds(kWavLimitSeconds) +
         " of 44,100 Hz 16-bit stereo, 4 GiB); --seconds " +
         std::to_string(static_cast<long long>(kWavLimitSeconds)) + " or less writes its start";
}

}  // namespace

std::string PrintableName(std::string_view bytes, size_t max) {
  std::string name;
  for (size_t k = 0; k < max && k < bytes.size() && bytes[k] != 0; ++k) {
    const auto b = static_cast<uint8_t>(bytes[k]);
    name += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : ' ';
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  return name;
}

int TaggedModuleChannels(const std::vector<uint8_t>& bytes) {
  const std::string tag = Tag(bytes);
  if (tag == "M.K." || tag == "M!K!") return 4;
  if (tag == "6CHN") return 6;
  if (tag == "8CHN") return 8;
  return 0;
}

std::optional<std::string> UnsupportedModuleFormat(const std::vector<uint8_t>& bytes) {
  struct Signature {
    size_t Offset;
    std::string_view Text;
    const char* What;
  };
  // A tag the player reads makes the file a MOD, whatever its title starts with ("MTM remix",
  // "RIFF" are titles too).
  if (TaggedModuleChannels(bytes) > 0) return std::nullopt;
  static constexpr Signature kSignatures[] = {
      {0, "Extended Module: ", "an XM module (FastTracker 2)"},
      {44, "SCRM", "an S3M module (Scream Tracker 3)"},
      {0, "IMPM", "an IT module (Impulse Tracker)"},
      {0, "MTM\x10", "an MTM module (MultiTracker)"},
      {0, "MMD0", "a MED module (MED / OctaMED)"},
      {0, "MMD1", "a MED module (OctaMED)"},
      {0, "MMD2", "a MED module (OctaMED)"},
      {0, "MMD3", "a MED module (OctaMED SoundStudio)"},
      {0, "OKTASONG", "an Oktalyzer module"},
      {0, "FAR\xFE", "a FAR module (Farandole Composer)"},
      {0, "MAS_UTrack_V00", "an ULT module (UltraTracker)"},
      {0, "DBM0", "a DBM module (DigiBooster Pro)"},
      {0, "PSM\xFE", "a PSM module (Epic MegaGames MASI)"},
      {0, "PSM ", "a PSM module (Epic MegaGames MASI)"},
      {0, "DSMF", "a DSM module (Digital Sound Interface Kit)"},
      {0, "RIFF", "a RIFF file (WAV, MIDI or DSM)"},
  };
  for (const Signature& s : kSignatures) {
    if (At(bytes, s.Offset, s.Text)) return std::string(s.What);
  }
  // Composer 669 ("if") and its Unis 669 extension ("JN"): the two bytes alone are common
  // at the start of a MOD's title, so the counts and the order list after them must fit too.
  if ((At(bytes, 0, "if") || At(bytes, 0, "JN")) && bytes.size() >= 0x1F1 && bytes[0x6E] <= 64 &&
      bytes[0x6F] <= 128) {
    bool orders_fit = true;
    for (size_t k = 0x71; k < 0xF1; ++k)
      orders_fit = orders_fit && (bytes[k] == 0xFF || bytes[k] < bytes[0x6F]);
    if (orders_fit) return std::string("a 669 module (Composer 669)");
  }
  // MOD layouts with a tag the loader does not know: it would read them as the 15-sample
  // form and play noise.
  const std::string tag = Tag(bytes);
  if (tag.size() == 4) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string channels;
    if (tag == "12CH") {
      channels = "12";
    } else if (digit(tag[0]) && tag.substr(1) == "CHN" && tag != "6CHN" && tag != "8CHN") {
      channels = tag.substr(0, 1);
    } else if (digit(tag[0]) && digit(tag[1]) && (tag.substr(2) == "CH" || tag.substr(2) == "CN")) {
      channels = tag.substr(0, 2);
    } else if (tag == "FLT4" || tag == "FLT8") {
      channels = tag.substr(3);
    } else if (tag == "CD81" || tag == "OKTA" || tag == "OCTA") {
      channels = "8";
    } else if (tag.substr(0, 3) == "TDZ" && digit(tag[3])) {
      channels = tag.substr(3);
    }
    if (!channels.empty()) {
      return "a " + channels + "-channel MOD module (tag \"" + tag + "\")";
    }
  }
  return std::nullopt;
}

std::string PlayProgressLine(const PlayProgress& progress, int columns) {
  std::string time = MinutesSeconds(progress.Elapsed);
  std::string percent;
  if (progress.Total > 0) {
    time += " / " + MinutesSeconds(progress.Total);
    const double share = std::min(1.0, progress.Elapsed / progress.Total);
    percent = std::to_string(static_cast<int>(share * 100.0)) + "%";
  }
  // The name is shortened last, after the title, the format, the position and the share.
  return FitLine({{progress.Name, 6},
                  {progress.Title.empty() ? "" : "\"" + progress.Title + "\"", 1},
                  {progress.Format, 2},
                  {"pos " + std::to_string(progress.Position) + "/" +
                       std::to_string(progress.SongLength) + " row " + std::to_string(progress.Row),
                   3},
                  {time, 5},
                  {percent, 4}},
                 columns, 0);
}

namespace {

// The module read whole and checked to be a form the player reads; 0, or the status.
int ReadModule(const PlayOptions& options, std::vector<uint8_t>& bytes, std::ostream& err) {
  const std::string name = options.File.string();
  std::string why;
  if (!ReadWholeFile(options.File, kMaxModuleBytes, bytes, why)) {
    err << "quaxel play: cannot read " << name << ": " << why << '\n';
    return kExitNoInput;
  }
  if (const std::optional<std::string> format = UnsupportedModuleFormat(bytes)) {
    err << "quaxel play: " << name << ": " << *format << " is not supported: play reads "
        << kPlayableForms << '\n';
    return 1;
  }
  return 0;
}

// Plays to the end; four times a second of the song a line on standard error, in place, cut
// to the terminal's width, when it is shown.
void PlayToTheEnd(Playback& playback, const PlayOptions& options, const std::vector<uint8_t>& bytes,
                  std::ostream& err) {
  // A timeline on the terminal is its own progress: the line would land in its rows.
  const bool progress = options.Progress.value_or(
      isatty(STDERR_FILENO) == 1 && !(options.Timeline && isatty(STDOUT_FILENO) == 1));
  const player::Player& player = playback.Player();
  PlayProgress shown;
  if (progress) {
    shown.Name = options.File.filename().string();
    shown.Title = Title(bytes);
    shown.Format = FormatText(bytes, player.Song);
    shown.SongLength = player.Song.SongLength;
    shown.Total = PlaybackLength(bytes, options);
  }
  uint64_t next_report = playback.Taps().Start;
  bool shown_once = false;
  while (playback.Step()) {
    const uint64_t now = playback.Machine().Now();
    if (!progress || now < next_report) continue;
    shown.Position = player.SongPosition;
    shown.Row = player.PatternRow;
    shown.Elapsed = playback.Seconds(now);
    // The width asked each time, so the line follows a terminal made narrower. One column
    // is left free: a line that fills the last one wraps on some terminals.
    const int columns = options.Columns > 0 ? options.Columns : TerminalColumns();
    err << '\r' << PlayProgressLine(shown, columns - 1) << "\x1b[K" << std::flush;
    shown_once = true;
    next_report += platform::kPitHz / 4;
  }
  if (shown_once) err << "\r\x1b[K" << std::flush;
  playback.Finish();
}

// How the playback ended, in one line where there is something to say; the status.
int ReportEnd(Playback& playback, const PlayOptions& options, WavWriter& wav, std::ostream& out,
              std::ostream& err) {
  const PlayHost& host = playback.Host();
  const player::Player& player = playback.Player();
  if (host.Failed) {
    err << "quaxel play: " << host.Error << '\n';
    return kExitIoError;
  }
  if (playback.Taps().Halted) {
    err << "quaxel play: " << options.File.string() << ": the song halts (command F00) at position "
        << int{player.SongPosition} << ", row " << int{player.PatternRow} << '\n';
  }
  if (options.Wav) {
    std::string error;
    if (!wav.Close(error)) {
      err << "quaxel play: " << error << '\n';
      return kExitIoError;
    }
  }
  out.flush();
  if (const int signal = PendingSignal(); signal != 0) {
    // The WAV is finished up to the stop, not removed.
    if (options.Wav) {
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, " (%.1f s of sound)",
                    static_cast<double>(wav.Frames()) / platform::kAudioRate);
      err << "quaxel play: stopped by " << SignalName(signal)
          << "; finished what was recorded so far: " << options.Wav->string() << seconds << '\n';
    }
    return 128 + signal;
  }
  return 0;
}

}  // namespace

int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err) {
  // SIGINT, SIGTERM, SIGHUP and SIGQUIT end the playback at its next step; a closed output makes
  // its writes fail instead of ending the program.
  Terminal terminal;
  const std::string name = options.File.string();
  std::vector<uint8_t> bytes;
  if (const int status = ReadModule(options, bytes, err); status != 0) return status;

  // The song is checked before anything is opened for it.
  Playback playback(bytes, options.SoundPort);
  std::string why = playback.Load(bytes.size());
  if (!why.empty()) {
    // The demo's other data files are named for what they are.
    switch (DetectKind(options.File, bytes)) {
      case FileKind::Object:
        why = "an object of the demo, not a module (quaxel inspect tells more)";
        break;
      case FileKind::Picture:
        why = "a PCX picture, not a module (quaxel inspect tells more)";
        break;
      default:
        break;
    }
    err << "quaxel play: " << name << ": " << why << '\n';
    return 1;
  }
  PlayOptions::AudioSink audio_out = options.AudioOut;
  std::string no_device = "none was offered";
  if (!options.Wav && !options.Timeline && !audio_out && options.OpenDevice) {
    audio_out = options.OpenDevice(no_device);
  }
  if (!options.Wav && !options.Timeline && !audio_out) {
    err << "quaxel play: no sound device (" << no_device << ")"
        << " to play " << name
        << " on; --wav FILE writes it to a file, --timeline lists its rows\n";
    return kExitUnavailable;
  }
  WavWriter wav;
  if (options.Wav) {
    why = WavTooLong(bytes, options);
    if (!why.empty()) {
      err << "quaxel play: " << name << ": " << why << '\n';
      return kExitCantCreate;
    }
    std::string error;
    if (!wav.Open(*options.Wav, platform::kAudioRate, 2, error)) {
      err << "quaxel play: " << error << '\n';
      return kExitCantCreate;
    }
  }
  PlayHost& host = playback.Host();
  host.Wav = options.Wav ? &wav : nullptr;
  host.AudioOut = &audio_out;
  playback.Start(options, options.Timeline ? &out : nullptr);
  PlayToTheEnd(playback, options, bytes, err);
  return ReportEnd(playback, options, wav, out, err);
}

}  // namespace host
