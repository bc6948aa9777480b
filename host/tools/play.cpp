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
#include "host/run/exit_status.h"
#include "host/run/terminal.h"
#include "host/outputs/wav.h"
#include "platform/machine.h"
#include "player/card.h"
#include "player/tables.h"
#include "player/module_format.h"
#include "player/playback.h"

namespace host {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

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

// The output gain and its limiter: the card's frames times the gain; where that would pass
// full scale the frame is turned down to fit at once, and the turning down then lets go over
// about 50 ms, so a loud stretch is made quieter rather than clipped or wrapped. At 0 dB
// (and no frame past full scale) the frames pass as they are.
class OutputLevel {
 public:
  void SetGainDb(double db) {
    db_ = db;
    gain_ = std::pow(10.0, db / 20.0);
  }
  double GainDb() const { return db_; }
  // Frames the limiter turned down, and the loudest frame before it, as a share of full
  // scale, since the last Reset.
  uint64_t Limited() const { return limited_; }
  double Loudest() const { return loudest_; }
  void Reset() {
    reduction_ = 1;
    limited_ = 0;
    loudest_ = 0;
  }

  void Apply(const int16_t* in, int16_t* out, size_t frames) {
    // 1 - e^(-1 / (50 ms x 44,100 Hz)): the limiter's release a frame.
    constexpr double kRelease = 1.0 / (0.05 * platform::kAudioRate);
    for (size_t k = 0; k < frames; ++k) {
      const double left = in[2 * k] * gain_, right = in[2 * k + 1] * gain_;
      const double peak = std::max(std::fabs(left), std::fabs(right)) / 32767.0;
      loudest_ = std::max(loudest_, peak);
      if (peak * reduction_ > 1.0) {
        reduction_ = 1.0 / peak;
        ++limited_;
      }
      out[2 * k] = Sample(left * reduction_);
      out[2 * k + 1] = Sample(right * reduction_);
      if (reduction_ < 1.0) reduction_ = std::min(1.0, reduction_ + (1.0 - reduction_) * kRelease);
    }
  }

 private:
  static int16_t Sample(double v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  }
  double db_ = 0, gain_ = 1, reduction_ = 1, loudest_ = 0;
  uint64_t limited_ = 0;
};

// The machine's host: keeps the sound of the playback (from its start, or where a seek
// landed, to its stop) for the WAV file and the audio sink, at the output level, and the
// demo's console text.
class PlayHost : public platform::Host {
 public:
  uint64_t FirstFrame = kNever;
  uint64_t EndFrame = kNever;
  WavWriter* Wav = nullptr;
  const PlayOptions::AudioSink* AudioOut = nullptr;
  OutputLevel* Level = nullptr;
  bool Failed = false;
  std::string Error;
  std::string Console;

  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    if (!Wav && !(AudioOut && *AudioOut)) return;  // nothing hears it
    const uint64_t begin = std::max(first_frame, FirstFrame);
    const uint64_t end = std::min<uint64_t>(first_frame + frames, EndFrame);
    if (begin >= end || Failed) return;
    const int16_t* from = lr + 2 * (begin - first_frame);
    const size_t n = static_cast<size_t>(end - begin);
    if (Level) {
      levelled_.resize(2 * n);
      Level->Apply(from, levelled_.data(), n);
      from = levelled_.data();
    }
    if (Wav && !Wav->Write(from, n, Error)) Failed = true;
    if (AudioOut && *AudioOut) (*AudioOut)(from, n);
  }
  void ConsoleText(std::string_view utf8) override { Console.append(utf8); }

 private:
  std::vector<int16_t> levelled_;
};

// Where each order position the song plays starts, in cycles from the playback's start, in
// the order they are played.
struct PositionStart {
  uint64_t Offset = 0;
  int Position = 0;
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
  std::vector<PositionStart>* Positions = nullptr;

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
  if (tap.Positions &&
      (tap.Positions->empty() || tap.Positions->back().Position != p.SongPosition)) {
    tap.Positions->push_back({t - tap.Start, p.SongPosition});
  }
  if (tap.Timeline) {
    *tap.Timeline << Seconds6(t - tap.Start) << ' ' << int{p.SongPosition} << ' '
                  << int{p.Song.OrderList[p.SongPosition]} << ' ' << int{p.PatternRow} << ' '
                  << int{p.Speed} << ' ' << int{p.Tempo} << '\n';
    // Its reader has gone (`| head`): the playback ends here, quietly.
    if (!*tap.Timeline) tap.Stop(t);
  }
}

// The loader's verdict in play's words: an unreadable file is told apart by its size (play
// has read the file whole, so it is not missing); any other verdict is the loader's own.
std::string LoadFailure(uint16_t result, size_t size) {
  if (result != player::kLoadUnreadable) return player::LoadResultText(result);
  if (size < player::kHeaderBytes) {
    return "not a module: " + std::to_string(size) +
           " bytes, shorter than a module header (1084 bytes)";
  }
  return "not a module: its order list names a pattern above 127";
}


// The song's title (bytes 0..19), only its printable characters: it goes to a terminal.
std::string Title(const std::vector<uint8_t>& bytes) {
  return PrintableName(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 20);
}

std::string FormatText(const std::vector<uint8_t>& bytes, const player::Song& song) {
  const std::string form = song.SampleCount == 15 ? std::string("15-sample") : player::ModuleTag(bytes);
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
      TimeUp = true;
      return false;
    }
    machine_->AdvanceTo(std::min(machine_->Now() + kStep, limit_));
    return true;
  }

  // Cycles of the song played so far.
  uint64_t Offset() const { return machine_->Now() - tap_.Start; }

  // On, quietly, to offset cycles from the start (or the song's stop, when that comes first):
  // what was played up to now goes out first, nothing of what is passed over.
  void SkipTo(uint64_t offset) {
    machine_->RenderAudio();
    const uint64_t target = tap_.Start + offset;
    host_.FirstFrame = std::max(host_.FirstFrame, FrameAt(target));
    while (!tap_.Done && machine_->Now() < target && PendingSignal() == 0) {
      if (machine_->Now() >= limit_) {
        tap_.Stop(limit_);
        TimeUp = true;
        break;
      }
      machine_->AdvanceTo(std::min({machine_->Now() + platform::kPitHz / 10, target, limit_}));
    }
  }

  // Everything played so far handed out, then no more sound from this playback.
  void Detach() {
    machine_->RenderAudio();
    host_.Wav = nullptr;
    host_.AudioOut = nullptr;
    host_.Level = nullptr;
  }

  bool TimeUp = false;  // stopped at --seconds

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

// How long the playback will last, and where its order positions start: the same song
// played once without a card and without output, which is quick.
double PlaybackLength(const std::vector<uint8_t>& bytes, const PlayOptions& options,
                      std::vector<PositionStart>* positions = nullptr) {
  Playback dry(bytes, 0);
  if (!dry.Load(bytes.size()).empty()) return 0;
  dry.Start(options, nullptr);
  dry.Taps().Positions = positions;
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

namespace {

// The parts in at most columns characters, the first (a file name) cut before any part of
// Keep keep or more is left out: once the parts below keep are gone, whenever cutting the
// name's end (keeping min_name characters and a "~") makes the line fit, that is done; else
// the part of the lowest Keep goes and the same is tried again. FitLine's rules once only
// two parts are left.
std::string FitNameFirst(std::vector<LinePart> parts, int columns, int keep, size_t min_name) {
  if (columns < 1) return {};
  const auto width = static_cast<size_t>(columns);
  for (;;) {
    const std::string line = FitLine(parts, std::numeric_limits<int>::max());
    if (line.size() <= width) return line;
    bool below = false;
    for (size_t k = 1; k < parts.size(); ++k) below = below || (!parts[k].Text.empty() && parts[k].Keep < keep);
    std::string& name = parts.front().Text;
    const size_t excess = line.size() - width;
    if (!below && name.size() >= excess + 1 + min_name) {
      name = name.substr(0, name.size() - excess - 1) + "~";
      return FitLine(parts, columns);
    }
    LinePart* lowest = nullptr;
    size_t shown = 0;
    for (size_t k = 1; k < parts.size(); ++k) {
      if (parts[k].Text.empty()) continue;
      ++shown;
      if (!lowest || parts[k].Keep < lowest->Keep) lowest = &parts[k];
    }
    if (!lowest || shown < 2) return FitLine(parts, columns, 0);
    lowest->Text.clear();
  }
}

}  // namespace

std::string PlayProgressLine(const PlayProgress& progress, int columns) {
  std::string time = MinutesSeconds(progress.Elapsed);
  std::string percent;
  if (progress.Total > 0) {
    time += " / " + MinutesSeconds(progress.Total);
    const double share = std::min(1.0, progress.Elapsed / progress.Total);
    percent = std::to_string(static_cast<int>(share * 100.0)) + "%";
  }
  return FitNameFirst({{progress.Name, 7},
                       {progress.Title.empty() ? "" : "\"" + progress.Title + "\"", 3},
                       {progress.Format, 1},
                       {"pos " + std::to_string(progress.Position) + "/" +
                            std::to_string(progress.SongLength) + " row " +
                            std::to_string(progress.Row),
                        2},
                       {time, 6},
                       {percent, 4},
                       {progress.State, 5}},
                      columns, 3, 8);
}

double DefaultGainDb(int channels) {
  return kFourChannelGainDb - 20.0 * std::log10(std::max(channels, 1) / 4.0);
}

std::string NoteName(int note) {
  static constexpr const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                           "F#", "G-", "G#", "A-", "A#", "B-"};
  if (note < 1 || note > 48) return {};
  return kNames[(note - 1) % 12] + std::to_string((note - 1) / 12 + 1);
}

std::string PlayChannelsLine(const std::vector<ChannelActivity>& channels, int columns) {
  if (channels.empty() || columns < 1) return {};
  for (const bool meters : {true, false}) {
    std::string line;
    for (const ChannelActivity& c : channels) {
      char sample[8];
      std::snprintf(sample, sizeof sample, "%02X", std::clamp(c.Sample, 0, 255));
      std::string cell = (c.Note.empty() ? "---" : c.Note) + " " + (c.Sample ? sample : "--");
      if (meters) {
        const int steps = (std::clamp(c.Volume, 0, 64) + 15) / 16;  // any sound: one step
        cell += " " + std::string(static_cast<size_t>(steps), '#') +
                std::string(static_cast<size_t>(4 - steps), '.');
      }
      line += (line.empty() ? "" : "  ") + cell;
    }
    if (line.size() <= static_cast<size_t>(columns)) return line;
  }
  return {};
}

std::string PlaySummaryLine(const PlaySummary& summary, int columns) {
  return FitNameFirst({{summary.Name, 6},
                       {summary.Title.empty() ? "" : "\"" + summary.Title + "\"", 2},
                       {MinutesSeconds(summary.Played), 3},
                       {summary.Ending, 5},
                       {summary.Note, 1}},
                      columns, 2, 8);
}

const char* const kPlayKeysHelp =
    "keys: Space pause  Left/Right 5 s  Down/Up 60 s  PgUp/PgDn position  p/n file  "
    "-/+ volume  q quit  h help";

std::optional<PlayKey> PlayKeyOf(std::string_view sequence) {
  struct Binding {
    std::string_view Sequence;
    PlayKey Key;
  };
  // Arrows and pages as terminals send them, in their normal and their application modes.
  static constexpr Binding kBindings[] = {
      {" ", PlayKey::Pause},           {"\x1b[D", PlayKey::Back},
      {"\x1bOD", PlayKey::Back},       {"\x1b[C", PlayKey::Forward},
      {"\x1bOC", PlayKey::Forward},    {"\x1b[B", PlayKey::BackMinute},
      {"\x1bOB", PlayKey::BackMinute}, {"\x1b[A", PlayKey::ForwardMinute},
      {"\x1bOA", PlayKey::ForwardMinute}, {"\x1b[5~", PlayKey::PreviousPosition},
      {"\x1b[6~", PlayKey::NextPosition}, {"n", PlayKey::NextFile},
      {"N", PlayKey::NextFile},        {"p", PlayKey::PreviousFile},
      {"P", PlayKey::PreviousFile},    {"+", PlayKey::Louder},
      {"=", PlayKey::Louder},          {"-", PlayKey::Quieter},
      {"_", PlayKey::Quieter},         {"q", PlayKey::Quit},
      {"Q", PlayKey::Quit},            {"\x1b", PlayKey::Quit},
      {"h", PlayKey::Help},            {"H", PlayKey::Help},
      {"?", PlayKey::Help},
  };
  for (const Binding& b : kBindings) {
    if (b.Sequence == sequence) return b.Key;
  }
  return std::nullopt;
}

namespace {

// The keys of the terminal on standard input, which is put in raw mode.
std::function<std::optional<PlayKey>(int timeout_ms)> TerminalPlayKeys(Terminal& terminal) {
  terminal.EnterRaw();
  return [&terminal](int timeout_ms) -> std::optional<PlayKey> {
    const std::optional<uint8_t> first = terminal.ReadPendingByte(timeout_ms);
    if (!first) return std::nullopt;
    std::string sequence(1, static_cast<char>(*first));
    if (*first == 0x1b) {
      // The rest of an escape sequence comes at once; Esc alone has nothing after it. A
      // sequence ends with a letter or '~'.
      while (sequence.size() < 8) {
        const std::optional<uint8_t> next = terminal.ReadPendingByte(40);
        if (!next) break;
        sequence += static_cast<char>(*next);
        const char c = static_cast<char>(*next);
        if (sequence.size() > 2 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~'))
          break;
      }
    }
    return PlayKeyOf(sequence);
  };
}

namespace fs = std::filesystem;

// The module read whole and checked to be a form the player reads; 0, or the status.
int ReadModule(const fs::path& file, std::vector<uint8_t>& bytes, std::ostream& err) {
  const std::string name = file.string();
  std::string why;
  if (!ReadWholeFile(file, kMaxDataFileBytes, bytes, why)) {
    err << "quaxel play: cannot read " << name << ": " << why << '\n';
    return kExitNoInput;
  }
  if (const std::optional<std::string> format = player::UnsupportedModuleFormat(bytes)) {
    err << "quaxel play: " << name << ": " << *format << " is not supported: play reads "
        << player::kPlayableForms << '\n';
    return 1;
  }
  return 0;
}

// A repeatable order of n files for a seed: Fisher-Yates on SplitMix64, the same on every
// standard library.
std::vector<size_t> ShuffledOrder(size_t n, uint64_t seed) {
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  uint64_t state = seed;
  auto next = [&state]() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (size_t k = n; k > 1; --k) std::swap(order[k - 1], order[next() % k]);
  return order;
}

enum class Ending { End, NextFile, PreviousFile, Quit, Signal, Failed };

struct FileOutcome {
  Ending How = Ending::End;
  int Status = 0;
};

std::string Decibels(double db) {
  char text[24];
  std::snprintf(text, sizeof text, "%+.0f dB", db);
  return text;
}

// The files played in turn, with what they share: the sound device, the output level, the
// keys and the progress lines.
class Session {
 public:
  Session(const PlayOptions& options, std::function<std::optional<PlayKey>(int)> keys,
          std::ostream& out, std::ostream& err)
      : options_(options), keys_(std::move(keys)), out_(out), err_(err),
        audio_out_(options.AudioOut) {
    // A timeline on the terminal is its own progress: the line would land in its rows.
    progress_ = options.Progress.value_or(isatty(STDERR_FILENO) == 1 &&
                                          !(options.Timeline && isatty(STDOUT_FILENO) == 1));
  }

  int Run() {
    const size_t n = options_.Files.size();
    std::vector<size_t> files(n);
    for (size_t k = 0; k < n; ++k) files[k] = k;
    if (options_.Shuffle) files = ShuffledOrder(n, options_.Seed);
    std::vector<bool> failed(n, false);
    int first_failure = 0;
    for (size_t k = 0; k < n;) {
      const FileOutcome outcome = PlayFile(options_.Files[files[k]]);
      switch (outcome.How) {
        case Ending::Failed:
          if (first_failure == 0) first_failure = outcome.Status;
          failed[files[k]] = true;
          if (outcome.Status == kExitUnavailable) return outcome.Status;  // nothing to play to
          ++k;
          break;
        case Ending::Signal:
          return outcome.Status;
        case Ending::Quit:
          k = n;
          break;
        case Ending::PreviousFile:
          k = k > 0 ? k - 1 : 0;
          break;
        default:
          ++k;
          break;
      }
    }
    const auto count = static_cast<size_t>(std::count(failed.begin(), failed.end(), true));
    if (count > 0 && n > 1) {
      err_ << "quaxel play: " << count << " of " << n << " files could not be played\n";
    }
    return first_failure;
  }

 private:
  FileOutcome PlayFile(const fs::path& file);
  void Seek(std::unique_ptr<Playback>& playback, const std::vector<uint8_t>& bytes,
            uint64_t offset);
  void Attach(Playback& playback) {
    PlayHost& host = playback.Host();
    host.Wav = wav_open_ ? &wav_ : nullptr;
    host.AudioOut = &audio_out_;
    host.Level = &level_;
  }
  void Hold(bool hold) {
    if (options_.HoldDevice && audio_out_) options_.HoldDevice(hold);
  }
  void ShowStatus(Playback& playback, PlayProgress& shown);
  void EndStatus(const PlaySummary& summary);

  const PlayOptions& options_;
  std::function<std::optional<PlayKey>(int)> keys_;
  std::ostream& out_;
  std::ostream& err_;
  OutputLevel level_;
  PlayOptions::AudioSink audio_out_;
  bool device_asked_ = false;
  std::string no_device_ = "none was offered";
  bool progress_ = false;
  bool shown_ = false;      // a progress line is on the terminal
  bool two_lines_ = false;  // and the channels' line under it
  WavWriter wav_;
  bool wav_open_ = false;
  double base_gain_ = 0, gain_offset_ = 0;
};

void Session::ShowStatus(Playback& playback, PlayProgress& shown) {
  const player::Player& player = playback.Player();
  shown.Position = player.SongPosition;
  shown.Row = player.PatternRow;
  shown.Elapsed = static_cast<double>(playback.Offset()) / platform::kPitHz;
  // The width asked each time, so the lines follow a terminal made narrower. One column is
  // left free: a line that fills the last one wraps on some terminals.
  const int columns = (options_.Columns > 0 ? options_.Columns : TerminalColumns()) - 1;
  std::vector<ChannelActivity> channels;
  for (int c = 0; c < player.Song.ChannelCount && c < static_cast<int>(player.Channels.size());
       ++c) {
    const player::ChannelState& state = player.Channels[static_cast<size_t>(c)];
    // A channel no note has sounded on yet has no sample.
    const int note = state.Sample == 0   ? 0
                     : state.Note != 0   ? state.Note
                     : state.Period != 0 ? player::NoteOfPeriod(state.Period)
                                         : 0;
    channels.push_back({NoteName(note), state.Sample, state.Period != 0 ? state.Volume : 0});
  }
  const std::string second = PlayChannelsLine(channels, columns);
  err_ << '\r' << PlayProgressLine(shown, columns) << "\x1b[K";
  if (!second.empty() || two_lines_) {
    // Under the first line; the cursor goes back to the first line's start.
    err_ << "\n\r" << second << "\x1b[K\x1b[A\r";
    two_lines_ = true;
  }
  err_ << std::flush;
  shown_ = true;
}

void Session::EndStatus(const PlaySummary& summary) {
  if (!progress_) return;
  const int columns = (options_.Columns > 0 ? options_.Columns : TerminalColumns()) - 1;
  // The summary in place of the first line, stays in the scrollback; the second is cleared.
  err_ << '\r' << PlaySummaryLine(summary, columns) << "\x1b[K\n" << (two_lines_ ? "\r\x1b[K" : "")
       << std::flush;
  shown_ = two_lines_ = false;
}

// To offset cycles from the song's start: on from here, or replayed quietly from the start
// when it lies behind (the machine is deterministic: the song sounds there as it would
// have); either way exactly the sound from that point on.
void Session::Seek(std::unique_ptr<Playback>& playback, const std::vector<uint8_t>& bytes,
                   uint64_t offset) {
  if (offset >= playback->Offset()) {
    playback->SkipTo(offset);
    return;
  }
  playback->Detach();
  playback->Finish();
  auto fresh = std::make_unique<Playback>(bytes, options_.SoundPort);
  fresh->Load(bytes.size());
  Attach(*fresh);
  fresh->Start(options_, nullptr);
  fresh->SkipTo(offset);
  playback = std::move(fresh);
}

FileOutcome Session::PlayFile(const fs::path& file) {
  const std::string name = file.string();
  std::vector<uint8_t> bytes;
  if (const int status = ReadModule(file, bytes, err_); status != 0) return {Ending::Failed, status};

  // The song is checked before anything is opened for it.
  auto playback = std::make_unique<Playback>(bytes, options_.SoundPort);
  std::string why = playback->Load(bytes.size());
  if (!why.empty()) {
    // The demo's other data files are named for what they are.
    switch (DetectKind(file, bytes)) {
      case FileKind::Object:
        why = "an object of the demo, not a module (quaxel inspect tells more)";
        break;
      case FileKind::Picture:
        why = "a PCX picture, not a module (quaxel inspect tells more)";
        break;
      default:
        break;
    }
    err_ << "quaxel play: " << name << ": " << why << '\n';
    return {Ending::Failed, 1};
  }
  if (!options_.Wav && !options_.Timeline && !audio_out_ && options_.OpenDevice && !device_asked_) {
    device_asked_ = true;
    audio_out_ = options_.OpenDevice(no_device_);
  }
  if (!options_.Wav && !options_.Timeline && !audio_out_) {
    err_ << "quaxel play: no sound device (" << no_device_ << ")"
         << " to play " << name
         << " on; --wav FILE writes it to a file, --timeline lists its rows\n";
    return {Ending::Failed, kExitUnavailable};
  }
  std::optional<fs::path> wav_path;
  if (options_.Wav) {
    wav_path = options_.WavDirectory ? *options_.Wav / file.filename().replace_extension(".wav")
                                     : *options_.Wav;
    why = WavTooLong(bytes, options_);
    if (!why.empty()) {
      err_ << "quaxel play: " << name << ": " << why << '\n';
      return {Ending::Failed, kExitCantCreate};
    }
    std::string error;
    if (!wav_.Open(*wav_path, platform::kAudioRate, 2, error)) {
      err_ << "quaxel play: " << error << '\n';
      return {Ending::Failed, kExitCantCreate};
    }
    wav_open_ = true;
  }
  level_.Reset();
  base_gain_ = options_.GainDb.value_or(DefaultGainDb(playback->Player().Song.ChannelCount));
  level_.SetGainDb(std::clamp(base_gain_ + gain_offset_, kMinGainDb, kMaxGainDb));
  Attach(*playback);
  playback->Start(options_, options_.Timeline ? &out_ : nullptr);

  const bool keys = static_cast<bool>(keys_);
  PlayProgress shown;
  std::vector<PositionStart> positions;
  double length = 0;
  if (progress_ || keys) {
    length = PlaybackLength(bytes, options_, &positions);
    const player::Player& player = playback->Player();
    shown.Name = file.filename().string();
    shown.Title = Title(bytes);
    shown.Format = FormatText(bytes, player.Song);
    shown.SongLength = player.Song.SongLength;
    shown.Total = length;
  }
  auto state = [&](bool paused) {
    std::string text = paused ? "paused" : "";
    if (gain_offset_ != 0) text += (text.empty() ? "" : "  ") + Decibels(level_.GainDb());
    return text;
  };
  const uint64_t second = platform::kPitHz;
  uint64_t next_report = 0, next_key = 0;
  bool paused = false;
  Ending how = Ending::End;
  for (bool playing = true; playing;) {
    if (keys && (paused || playback->Offset() >= next_key)) {
      next_key = playback->Offset() + second / 50;
      const std::optional<PlayKey> key = keys_(paused ? 50 : 0);
      if (key) {
        const uint64_t now = playback->Offset();
        switch (*key) {
          case PlayKey::Pause:
            paused = !paused;
            if (paused) playback->Machine().RenderAudio();  // up to here, then it holds
            Hold(paused);
            break;
          case PlayKey::Back:
          case PlayKey::BackMinute: {
            const uint64_t by = (*key == PlayKey::Back ? 5 : 60) * second;
            Seek(playback, bytes, now > by ? now - by : 0);
            break;
          }
          case PlayKey::Forward:
          case PlayKey::ForwardMinute:
            Seek(playback, bytes, now + (*key == PlayKey::Forward ? 5 : 60) * second);
            break;
          case PlayKey::PreviousPosition: {
            // The position played before the one playing now; the song's start from its first.
            size_t current = 0;
            while (current + 1 < positions.size() && positions[current + 1].Offset <= now) ++current;
            Seek(playback, bytes, current > 0 ? positions[current - 1].Offset : 0);
            break;
          }
          case PlayKey::NextPosition: {
            auto next = std::find_if(positions.begin(), positions.end(),
                                     [now](const PositionStart& p) { return p.Offset > now; });
            // After the last position: the song's end.
            Seek(playback, bytes,
                 next != positions.end() ? next->Offset : kNever / 2);
            break;
          }
          case PlayKey::NextFile:
            how = Ending::NextFile;
            playing = false;
            break;
          case PlayKey::PreviousFile:
            how = Ending::PreviousFile;
            playing = false;
            break;
          case PlayKey::Louder:
          case PlayKey::Quieter:
            // The change stays for the files after this one.
            gain_offset_ = std::clamp(
                gain_offset_ + (*key == PlayKey::Louder ? kGainStepDb : -kGainStepDb),
                kMinGainDb - base_gain_, kMaxGainDb - base_gain_);
            level_.SetGainDb(base_gain_ + gain_offset_);
            break;
          case PlayKey::Quit:
            how = Ending::Quit;
            playing = false;
            break;
          case PlayKey::Help:
            err_ << "\r" << kPlayKeysHelp << "\x1b[K\n" << std::flush;
            if (two_lines_) err_ << "\r\x1b[K" << std::flush;
            two_lines_ = false;
            break;
        }
        // A seek back moved the song's time: the next look and line count from where it is.
        next_key = playback->Offset() + second / 50;
        next_report = playback->Offset() + second / 4;
        shown.State = state(paused);
        if (progress_ && playing) ShowStatus(*playback, shown);
        continue;
      }
    }
    if (!playing) break;
    if (paused) {
      if (PendingSignal() != 0) break;
      continue;
    }
    if (!playback->Step()) break;
    if (progress_ && playback->Offset() >= next_report) {
      ShowStatus(*playback, shown);
      next_report += second / 4;
      if (next_report < playback->Offset()) next_report = playback->Offset() + second / 4;
    }
  }
  // Paused, the next file plays on; quitting, the sound stays held.
  if (paused && how != Ending::Quit) Hold(false);
  // Left by a key: the sound up to here, not the frame the stop of its voices falls in.
  if (how != Ending::End) playback->Detach();
  // The device fades out now rather than after what it has queued.
  if (how == Ending::Quit) Hold(true);
  const uint64_t played = playback->Offset();
  playback->Finish();

  // How the playback ended, in one line where there is something to say.
  FileOutcome outcome{how, 0};
  const PlayHost& host = playback->Host();
  const player::Player& player = playback->Player();
  std::string failure;
  if (host.Failed) {
    failure = host.Error;
  } else if (wav_open_) {
    std::string error;
    if (!wav_.Close(error)) failure = error;
  }
  wav_open_ = false;
  const int signal = PendingSignal();
  PlaySummary summary;
  summary.Name = file.filename().string();
  summary.Title = Title(bytes);
  summary.Played = static_cast<double>(played) / platform::kPitHz;
  switch (how) {
    case Ending::NextFile:
      summary.Ending = "skipped";
      break;
    case Ending::PreviousFile:
      summary.Ending = "back to the file before";
      break;
    case Ending::Quit:
      summary.Ending = "quit";
      break;
    default:
      summary.Ending = playback->Taps().Halted ? "halted (F00)"
                       : playback->TimeUp     ? "--seconds reached"
                                              : "played to its end";
      break;
  }
  if (signal != 0) summary.Ending = std::string("stopped by ") + SignalName(signal);
  if (!failure.empty()) summary.Ending = "not written";
  std::string limited;
  if (level_.Limited() > 0) {
    char text[160];
    const double fits = level_.GainDb() + 20.0 * std::log10(1.0 / level_.Loudest());
    std::snprintf(text, sizeof text, "limited %llu frames (%.1f ms) at %s; --gain %.1f fits",
                  static_cast<unsigned long long>(level_.Limited()),
                  1000.0 * static_cast<double>(level_.Limited()) / platform::kAudioRate,
                  Decibels(level_.GainDb()).c_str(), std::floor(fits * 10) / 10);
    limited = text;
    summary.Note = limited;
  }
  if (shown_) EndStatus(summary);
  if (!failure.empty()) {
    err_ << "quaxel play: " << failure << '\n';
    return {Ending::Failed, kExitIoError};
  }
  if (playback->Taps().Halted) {
    err_ << "quaxel play: " << name << ": the song halts (command F00) at position "
         << int{player.SongPosition} << ", row " << int{player.PatternRow} << '\n';
  }
  // On a terminal the summary said it.
  if (!limited.empty() && !progress_) err_ << "quaxel play: " << name << ": " << limited << '\n';
  out_.flush();
  if (signal != 0) {
    // The WAV is finished up to the stop, not removed.
    if (wav_path) {
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, " (%.1f s of sound)",
                    static_cast<double>(wav_.Frames()) / platform::kAudioRate);
      err_ << "quaxel play: stopped by " << SignalName(signal)
           << "; finished what was recorded so far: " << wav_path->string() << seconds << '\n';
    }
    return {Ending::Signal, 128 + signal};
  }
  return outcome;
}

}  // namespace

int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err) {
  // SIGINT, SIGTERM, SIGHUP and SIGQUIT end the playback at its next step; a closed output
  // makes its writes fail instead of ending the program. The caller's terminal (raw for the
  // keys) is put back by its own Terminal.
  Terminal terminal;
  std::function<std::optional<PlayKey>(int)> keys = options.Keys;
  if (!keys && options.TerminalKeys && terminal.InputIsTerminal()) keys = TerminalPlayKeys(terminal);
  Session session(options, std::move(keys), out, err);
  return session.Run();
}

}  // namespace host
