// The web host: runs the demo in a browser tab. The machine runs on the page's own thread;
// its two blocking waits (the pacing sleep and the wait for a key) yield to the browser
// through Asyncify. Everything it shows, plays and writes goes to the page (page.js).
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "show/data_set.h"
#include "show/show.h"
#include "viewer/viewer.h"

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
EM_JS(int, web_take_viewer_key, (), { return Module.quaxelHost.takeViewerKey(); });
EM_JS(double, web_heard_time, (), { return Module.quaxelHost.heardTime(); });
EM_JS(double, web_shown_time, (), { return Module.quaxelHost.shownTime(); });
EM_JS(void, web_jumped, (double time), { Module.quaxelHost.jumped(time); });
EM_JS(void, web_viewer_answer, (int action), { Module.quaxelHost.viewerAnswer(action); });
EM_JS(int, web_want_map, (), { return Module.quaxelHost.wantMap() ? 1 : 0; });
EM_JS(void, web_keys, (const char* json, size_t size), { Module.quaxelHost.keys(JSON.parse(UTF8ToString(json, size))); });
EM_JS(void, web_overlay, (const char* json, size_t size), {
  Module.quaxelHost.overlay(JSON.parse(UTF8ToString(json, size)));
});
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
  void SetShow(show::Show* show, const show::ShowOptions& options) {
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
    // The music's place at each refresh still to be shown, for the display.
    const show::Whereabouts where = show_ ? show_->Where() : show::Whereabouts{};
    places_.push_back(Place{refresh.Time, !where.Scene.empty(), where.Position, where.Row});
    while (places_.size() > 256) places_.pop_front();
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
    if (ViewerKeys(machine)) return;  // a seek forward: the machine runs on to it at once
    if (jumped_) {
      // Landed in the text before the show: no mode change came in the quiet replay, so
      // the page is told, and shows the text rather than the last picture.
      jumped_ = false;
      if (machine.vga.Mode() != 0x13) {
        web_video_mode(static_cast<double>(machine.Now()), machine.vga.Mode());
        // Held there, there would be nothing to see to go on from: the show plays on.
        if (viewer_.Paused()) {
          viewer_.SetPaused(false, emscripten_get_now() / 1000);
          web_viewer_answer(static_cast<int>(viewer::Action::Resume));
        }
      }
    }
    const double made = static_cast<double>(machine.AudioFramesOut());
    bool slept = false;
    for (;;) {
      // Asked for here too while the machine waits (paused, the clock stands still).
      if (ViewerKeys(machine)) return;
      Overlay();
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
  void Happened(uint64_t time, const platform::ShowEvent& event) override {
    const std::string line = platform::TraceLine(time, event);
    if (!line.empty()) web_trace(line.data(), line.size());
  }

 private:
  double Now() const {
    const platform::Machine* machine = show_ ? show_->Machine() : nullptr;
    return machine ? static_cast<double>(machine->Now()) : 0;
  }

  // The viewer's keys the page took (see page.js: viewerKeys), each answered by the viewer;
  // what the page is to do goes back to it, and the seeks asked meanwhile are made once, at
  // the end: on the same machine when ahead of it, or by replaying the show to there.
  // Returns true when the machine is to run on quietly to a seek's target.
  bool ViewerKeys(platform::Machine& machine) {
    bool any = false;
    for (int code; (code = web_take_viewer_key()) >= 0;) {
      any = true;
      const double now = emscripten_get_now() / 1000;
      viewer::Answer answer;
      if (code >= kShareCode) {
        answer = viewer_.SeekShare((code - kShareCode) / 10000.0, now);
      } else {
        const viewer::Key key = static_cast<viewer::Key>(code % 16);
        answer = viewer_.Press(key, now, Heard(), Shown(), code / 16);
      }
      if (answer.What != viewer::Action::Seek) web_viewer_answer(static_cast<int>(answer.What));
    }
    // The page's controls show the scenes: the map is made when they first appear.
    if (!viewer_.Map() && web_want_map()) viewer_.NeedMap();
    if (any) Overlay();
    const std::optional<uint64_t> target = viewer_.TakeSeek();
    if (!target) return false;
    web_jumped(static_cast<double>(*target));
    jumped_ = true;
    if (*target > machine.Now()) {
      show_->SkipTo(*target);
      return true;
    }
    throw show::Restart{*target};
  }

  uint64_t Heard() const { return static_cast<uint64_t>(std::max(web_heard_time(), 0.0)); }
  uint64_t Shown() const {
    const double shown = web_shown_time();
    return shown >= 0 ? static_cast<uint64_t>(shown) : Heard();
  }

  // The display's content, sent to the page when it changed.
  void Overlay() {
    const uint64_t shown = Shown();
    show::Whereabouts where;
    for (const Place& p : places_) {
      if (p.Time > shown) break;
      where = p.InScene ? show::Whereabouts{"scene", p.Position, p.Row} : show::Whereabouts{};
    }
    const viewer::Overlay d = viewer_.Show(emscripten_get_now() / 1000, shown, where);
    std::string json = "{\"shown\":" + std::string(d.Shown ? "true" : "false") +
                       ",\"paused\":" + (d.Paused ? "true" : "false") + ",\"help\":" + (d.Help ? "true" : "false") +
                       ",\"scene\":\"" + d.Scene + "\",\"place\":\"" + d.Place + "\",\"time\":\"" + d.Time +
                       "\",\"note\":\"" + d.Note + "\",\"done\":" + Share(d.Done) + ",\"marks\":[";
    for (size_t i = 0; i < d.Marks.size(); ++i) json += (i ? "," : "") + Share(d.Marks[i]);
    json += "]}";
    if (json == overlay_) return;
    overlay_ = json;
    web_overlay(json.data(), json.size());
  }

  static std::string Share(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", share);
    return text;
  }

  // Page codes: a viewer::Key, plus 16 x the scene number for Key::Scene; from kShareCode on,
  // a seek to (code - kShareCode) / 10000 of the show.
  static constexpr int kShareCode = 1000;

  struct Place {
    uint64_t Time = 0;
    bool InScene = false;
    uint8_t Position = 0, Row = 0;
  };

  // The map of the run, made when the viewer first needs it; the page gets its turns meanwhile.
  viewer::ShowMap MakeMap() {
    show::ShowOptions same = options_;
    same.Keys = show_->KeysGiven();
    same.Typed = show_->KeysTyped();
    double slice = emscripten_get_now();
    return viewer::MapShow(same, [&slice] {
      if (emscripten_get_now() - slice > kLongestSliceMs) {
        emscripten_sleep(0);
        slice = emscripten_get_now();
      }
      return true;
    });
  }

  show::Show* show_ = nullptr;
  show::ShowOptions options_;
  viewer::Viewer viewer_{[this] { return MakeMap(); }};
  std::deque<Place> places_;
  std::string overlay_;  // the display's content last sent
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

// What the page needs to know of the machine before it starts it, so that the page keeps no
// copies: the sound's frame rate, the timer's input clock, the default sound port, the data set's file names (the
// files it fetches into the data directory), as one JSON object.
extern "C" EMSCRIPTEN_KEEPALIVE const char* quaxel_page_facts() {
  static const std::string facts = [] {
    std::string json = "{\"audioRate\":" + std::to_string(platform::kAudioRate) +
                       ",\"pitHz\":" + std::to_string(platform::kPitHz) +
                       ",\"soundPort\":" + std::to_string(platform::kDefaultSoundPort) +
                       ",\"dataFiles\":[";
    for (size_t k = 0; k < show::kDataSetSize; ++k) {
      json += (k ? ",\"" : "\"") + std::string(show::kDataSet[k].Name) + "\"";
    }
    return json + "]}";
  }();
  return facts.c_str();
}

// The machine's time of day at boot, in timer ticks, for a local time in whole seconds.
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t quaxel_boot_ticks(uint32_t seconds) {
  return platform::Bios::TicksAtSecond(seconds);
}

int main(int argc, char** argv) {
  // The viewer's keys, for the page's list and its key help.
  std::string keys = "[";
  for (const auto& [key, what] : viewer::KeyHelp()) {
    keys += (keys.size() > 1 ? ",[\"" : "[\"") + key + "\",\"" + what + "\"]";
  }
  keys += "]";
  web_keys(keys.data(), keys.size());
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
