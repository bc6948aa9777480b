// `quaxel play`: a fresh machine with the card, the player prepared and started as the demo
// does it, machine time advanced until the song repeats or the time is up; a tap on the
// timer vector reports every row start.
#include "host/play.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "host/terminal.h"
#include "host/wav.h"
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
      static_cast<unsigned __int128>(t) * platform::Machine::kAudioRate;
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
  const std::function<void(const int16_t*, size_t)>* AudioOut = nullptr;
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
    case player::kLoadTooManyChannels:
      return "a 12-channel module (tag \"12CH\"); modules of 4, 6 or 8 channels can be played";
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

bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& why) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    why = std::filesystem::exists(path, ec) ? "not a regular file" : "no such file";
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    why = ec.message();
    return false;
  }
  if (size > kMaxModuleBytes) {
    why = "too large to be a module (" + std::to_string(size) + " bytes)";
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = errno ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    why = "read error";
    return false;
  }
  return true;
}

}  // namespace

int RunPlay(const PlayOptions& options, std::ostream& out, std::ostream& err) {
  // SIGINT and SIGTERM end the playback at its next step; a closed output makes its writes
  // fail instead of ending the program.
  Terminal terminal;
  const std::string name = options.File.string();
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadFile(options.File, bytes, why)) {
    err << "quaxel play: cannot read " << name << ": " << why << '\n';
    return 1;
  }
  const size_t size = bytes.size();

  WavWriter wav;
  if (options.Wav) {
    std::string error;
    if (!wav.Open(*options.Wav, platform::Machine::kAudioRate, 2, error)) {
      err << "quaxel play: " << error << '\n';
      return 1;
    }
  }
  if (!options.Wav && !options.Timeline && !options.AudioOut) {
    err << "quaxel play: real-time sound output is not available here; playing without output "
           "(use --wav FILE or --timeline)\n";
  }
  const bool progress = options.Progress.value_or(isatty(STDERR_FILENO) == 1);

  PlayHost host;
  host.Wav = options.Wav ? &wav : nullptr;
  host.AudioOut = &options.AudioOut;
  platform::MachineOptions machine_options;
  machine_options.SoundPort = options.SoundPort;
  platform::Machine machine(host, machine_options);
  machine.dos.SetMemoryFile("1", std::move(bytes));

  player::Player player(machine);
  player::DetectCard(player.Card);
  player::InitCard(player.Card);
  player::PrepareSong(player);
  try {
    player::LoadModule(player, "1", false);
  } catch (const platform::ProgramExit&) {
    err << "quaxel play: " << name
        << ": not a module, or a damaged one: its patterns or sample data "
        << "end before their size (read error)\n";
    return 1;
  }
  if (!player.Loaded) {
    err << "quaxel play: " << name << ": " << LoadFailure(player.Loader.LoadResult, size) << '\n';
    return 1;
  }
  player.MasterVolume = 15;
  player::StartPlayback(player);

  Tap tap;
  tap.Machine = &machine;
  tap.Player = &player;
  tap.Host = &host;
  tap.Inner = machine.dos.GetVector(8);
  // Playback starts when the timer starts counting the player's first period.
  tap.Start = machine.pit.NextTick() - machine.pit.Divisor();
  tap.Timeline = options.Timeline ? &out : nullptr;
  tap.LoopsWanted = std::max(options.Loops, 1);
  machine.dos.SetVector(8, platform::Vector{&TapEntry, &tap});
  host.FirstFrame = FrameAt(tap.Start);

  uint64_t limit = kNever;
  if (options.Seconds) {
    const double cycles = std::max(0.0, *options.Seconds) * static_cast<double>(platform::kPitHz);
    limit = tap.Start + static_cast<uint64_t>(std::llround(std::min(cycles, 1e18)));
  }

  // A thousandth of a second at a time, so a stop lands close to its time; the sound after
  // the stop is cut exactly.
  constexpr uint64_t kStep = platform::kPitHz / 1000;
  uint64_t next_report = tap.Start;
  while (!tap.Done && !host.Failed) {
    if (PendingSignal() != 0) {
      tap.Stop(machine.Now());
      break;
    }
    if (machine.Now() >= limit) {
      tap.Stop(limit);
      break;
    }
    machine.AdvanceTo(std::min(machine.Now() + kStep, limit));
    if (progress && machine.Now() >= next_report) {
      const uint64_t s = (machine.Now() - tap.Start) / platform::kPitHz;
      char line[160];
      std::snprintf(line, sizeof line,
                    "\rquaxel play: %s  position %3d  pattern %3d  row %2d  %02llu:%02llu",
                    name.c_str(), player.SongPosition, player.Song.OrderList[player.SongPosition],
                    player.PatternRow, static_cast<unsigned long long>(s / 60),
                    static_cast<unsigned long long>(s % 60));
      err << line << std::flush;
      next_report += platform::kPitHz;
    }
  }
  if (progress) err << '\n';
  if (!tap.Done) tap.Stop(machine.Now());
  machine.RenderAudio();

  machine.dos.SetVector(8, tap.Inner);
  player::StopPlayback(player);
  player::FreeSong(player);
  player::SilenceVoices(player.Card);

  if (host.Failed) {
    err << "quaxel play: " << host.Error << '\n';
    return 1;
  }
  if (tap.Halted) {
    err << "quaxel play: " << name << ": the song halts (command F00) at position "
        << int{player.SongPosition} << ", row " << int{player.PatternRow} << '\n';
  }
  if (options.Wav) {
    std::string error;
    if (!wav.Close(error)) {
      err << "quaxel play: " << error << '\n';
      return 1;
    }
  }
  out.flush();
  if (const int signal = PendingSignal(); signal != 0) {
    // The WAV is finished up to the stop, not removed.
    if (options.Wav) {
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, " (%.1f s of sound)",
                    static_cast<double>(wav.Frames()) / platform::Machine::kAudioRate);
      err << "quaxel play: stopped by " << (signal == SIGINT ? "SIGINT" : "SIGTERM")
          << "; finished what was recorded so far: " << options.Wav->string() << seconds << '\n';
    }
    return 128 + signal;
  }
  return 0;
}

}  // namespace host
