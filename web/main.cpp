// The web host: runs the demo in a browser tab. The machine runs on the page's own thread;
// its two blocking waits (the pacing sleep and the wait for a key) yield to the browser
// through Asyncify. Everything it shows, plays and writes goes to the page (page.js).
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/run/jumps.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "show/show.h"

// The page's side. Every function reaches the host object the page gave the module.
// clang-format off
EM_JS(void, web_console_text, (double time, const char* utf8, size_t size), {
  Module.quaxelHost.consoleText(time, UTF8ToString(utf8, size));
});
EM_JS(void, web_console_clear, (double time), { Module.quaxelHost.consoleClear(time); });
EM_JS(void, web_video_mode, (double time, int mode), { Module.quaxelHost.videoMode(time, mode); });
EM_JS(void, web_refresh, (double index, double time, const uint8_t* pixels, const uint8_t* dac), {
  Module.quaxelHost.refresh(index, time, HEAPU8.slice(pixels, pixels + 64000),
                            HEAPU8.slice(dac, dac + 768));
});
EM_JS(void, web_audio, (double first_frame, const int16_t* lr, size_t frames), {
  Module.quaxelHost.audio(first_frame, HEAP16.slice(lr >> 1, (lr >> 1) + 2 * frames));
});
EM_JS(double, web_clock_frames, (double machine_frames), {
  return Module.quaxelHost.clockFrames(machine_frames);
});
EM_JS(int, web_take_key, (), { return Module.quaxelHost.takeKey(); });
EM_JS(int, web_take_jump, (), { return Module.quaxelHost.takeJump(); });
EM_JS(double, web_heard_time, (), { return Module.quaxelHost.heardTime(); });
EM_JS(void, web_jumped, (double time), { Module.quaxelHost.jumped(time); });
EM_JS(void, web_waiting_for_key, (int waiting), { Module.quaxelHost.waitingForKey(!!waiting); });
EM_JS(void, web_notice, (const char* utf8, size_t size), {
  Module.quaxelHost.notice(UTF8ToString(utf8, size));
});
EM_JS(void, web_trace, (const char* utf8, size_t size), {
  Module.quaxelHost.trace(UTF8ToString(utf8, size));
});
EM_JS(void, web_exit, (int status, double time, double audio_frames), {
  Module.quaxelHost.exit(status, time, audio_frames);
});
// clang-format on

namespace web {

namespace {

// How far the machine's sound may run ahead of what the worklet has played: enough to
// ride out a busy page. The picture waits for its sound, so the lead is never seen.
constexpr double kLeadFrames = 0.2 * platform::kAudioRate;
// The longest the machine runs without giving the page a turn, in wall milliseconds.
constexpr double kLongestSliceMs = 25;


std::optional<platform::Keystroke> TakeKey() {
  const int c = web_take_key();
  if (c < 0) return std::nullopt;
  const uint8_t character = static_cast<uint8_t>(c);
  return platform::Keystroke{character, platform::ScanCodeFor(character)};
}

class WebHost : public platform::Host {
 public:
  void SetShow(const show::Show* show, const show::ShowOptions& options) {
    show_ = show;
    options_ = options;
  }

  void ConsoleText(std::string_view utf8) override {
    web_console_text(Now(), utf8.data(), utf8.size());
  }
  void ConsoleClear() override { web_console_clear(Now()); }
  void VideoMode(uint64_t time, uint8_t mode) override {
    web_video_mode(static_cast<double>(time), mode);
  }
  void DisplayRefresh(const platform::Refresh& refresh) override {
    web_refresh(static_cast<double>(refresh.Index), static_cast<double>(refresh.Time),
                refresh.Pixels, refresh.Dac);
  }
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    web_audio(static_cast<double>(first_frame), lr, frames);
  }

  // Keeps the machine's sound level with the audio clock (or the wall clock when the page
  // plays no sound): sleeps while it is more than the lead ahead. Keys typed on the page
  // go to the emulated keyboard here, as they would reach a PC's keyboard controller.
  void Pace(platform::Machine& machine) override {
    while (std::optional<platform::Keystroke> key = TakeKey()) machine.keyboard.Type(*key);
    if (jumped_) {
      // Landed in the text before the show: no mode change came in the quiet replay, so
      // the page is told, and shows the text rather than the last picture.
      jumped_ = false;
      if (machine.vga.Mode() != 0x13) web_video_mode(static_cast<double>(machine.Now()), machine.vga.Mode());
    }
    const double made = static_cast<double>(machine.AudioFramesOut());
    bool slept = false;
    for (;;) {
      // Asked for here too while the machine waits (paused, the clock stands still).
      if (const int jump = web_take_jump(); jump != kNoJump) Jump(jump);
      const double ahead = made - web_clock_frames(made);
      if (ahead <= kLeadFrames) break;
      const double ms = (ahead - kLeadFrames) * 1000.0 / platform::kAudioRate;
      emscripten_sleep(static_cast<unsigned>(ms < 1 ? 1 : ms > 40 ? 40 : ms));
      slept = true;
    }
    // A machine that is behind runs flat out, but the page still gets its turns.
    if (slept || emscripten_get_now() - slice_start_ms_ > kLongestSliceMs) {
      if (!slept) emscripten_sleep(0);
      slice_start_ms_ = emscripten_get_now();
    }
  }

  std::optional<platform::Keystroke> WaitKey() override {
    web_waiting_for_key(1);
    std::optional<platform::Keystroke> key;
    while (!(key = TakeKey())) emscripten_sleep(20);
    web_waiting_for_key(0);
    slice_start_ms_ = emscripten_get_now();
    return key;
  }

  void Notice(std::string_view line) override { web_notice(line.data(), line.size()); }

  // The same JSON lines as the desktop's trace file.
  void Trace(uint64_t time, std::string_view fields) override {
    char t[40];
    std::snprintf(t, sizeof t, "{\"t\":%.6f,", static_cast<double>(time) / platform::kPitHz);
    std::string line = t;
    line.append(fields);
    line += '}';
    web_trace(line.data(), line.size());
  }

 private:
  double Now() const {
    const platform::Machine* machine = show_ ? show_->Machine() : nullptr;
    return machine ? static_cast<double>(machine->Now()) : 0;
  }

  // A jump the page asked for (2: the start of the show; 1, 0, -1: the next scene, this
  // one's start, the one before): the show is replayed quietly to there (see host/jumps.h).
  static constexpr int kNoJump = -100;
  void Jump(int jump) {
    if (!map_) {
      show::ShowOptions same = options_;
      same.Keys = show_->KeysGiven();
      map_ = host::MapShow(same);
    }
    // Never from before where the last jump went, which is heard only a moment after it
    // (so Page Down pressed twice quickly goes two scenes on).
    const auto heard = std::max(static_cast<uint64_t>(std::max(web_heard_time(), 0.0)), landed_);
    const std::optional<uint64_t> target = host::JumpTarget(*map_, heard, jump == 2 ? 0 : jump, jump == 2);
    if (!target) return;
    landed_ = *target;
    web_jumped(static_cast<double>(*target));
    jumped_ = true;
    throw show::Restart{*target};
  }

  const show::Show* show_ = nullptr;
  show::ShowOptions options_;
  std::optional<host::ShowMap> map_;
  uint64_t landed_ = 0;  // the machine time the last jump went to
  bool jumped_ = false;  // a jump was made: the next pace is the replayed machine's
  double slice_start_ms_ = 0;
};

// The page passes its options as arguments: the BIOS time of day at boot in ticks (which
// seeds the demo's random numbers), the frames the emulated PC composes a second (0: one
// a refresh) and the sound card's base port (0: none).
platform::MachineOptions ParseOptions(int argc, char** argv) {
  platform::MachineOptions options;
  if (argc > 1) options.BootTicks = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  if (argc > 2) options.FramesPerSecond = std::strtod(argv[2], nullptr);
  if (argc > 3) options.SoundPort = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 0));
  if (options.BootTicks >= platform::Bios::kTicksPerDay) options.BootTicks = 0;
  if (!(options.FramesPerSecond >= 0 && options.FramesPerSecond <= 1000))
    options.FramesPerSecond = 0;
  return options;
}

}  // namespace

}  // namespace web

int main(int argc, char** argv) {
  web::WebHost host;
  show::ShowOptions options;
  options.Machine = web::ParseOptions(argc, argv);
  options.DataDirectory = "/data";  // the page put the data files it could fetch here
  show::Show show(host, options);
  host.SetShow(&show, options);
  const show::ShowEnd end = show.Run();
  web_exit(end.Status, static_cast<double>(end.Time), static_cast<double>(end.AudioFrames));
  return end.Status;
}
