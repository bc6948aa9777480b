// The real-time sink: an SDL2 window and sound device, driven by the pacing clock
// (host/pacing.h): the model runs while the device's queue is below its target, the picture
// shows the newest refresh at or before what is heard, so sound and picture meet. Here:
// the window, its host keys (quit, pause, step, jumps, fullscreen, screenshot), the device.
#include "host/window/realtime.h"
// Before Xlib's headers, whose macros (Status) would clash with its names.
#include "show/show.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "host/outputs/frame_png.h"
#include "host/outputs/png.h"
#include "host/run/terminal.h"
#include "host/window/osd_font.h"
#include "host/window/pacing.h"
#include "platform/machine.h"
#include "platform/threads.h"
#include "viewer/viewer.h"
#include "video/palette.h"
// Last: SDL2's and Xlib's functions from here on are those host::sdl::Open found.
#include "host/window/sdl_calls.h"

namespace host {

namespace {

bool SdlSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  return SDL_GetRendererInfo(renderer, &info) == 0 && info.name && std::string_view(info.name) == "software";
}

// SDL's software renderer among the render drivers, or -1 (then the first that works).
int SoftwareRendererIndex() {
  for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::string_view(info.name) == "software") return i;
  }
  return -1;
}

// Whether the renderer draws on the CPU (host/window/scaling.h), asked of SDL and, for an
// OpenGL renderer, of the renderer's context.
bool RendererDrawsOnCpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  const std::string_view name(info.name);
  std::string_view gl;
  if (name.substr(0, 6) == "opengl") {
    using GetString = const unsigned char* (*)(unsigned int);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* gl_name = get_string ? get_string(0x1F01) : nullptr;  // GL_RENDERER
    if (gl_name) gl = reinterpret_cast<const char*>(gl_name);
  }
  return DrawsOnCpu(name, gl);
}

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320, kHeight = 200;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void Notice(const std::string& line) {
  std::fprintf(stderr, "quaxel: %s\n", line.c_str());
}

// ALSA writes lines of its own on standard error when it finds no card (SDL loads it when
// it looks for a sound device): its error handler is set to say nothing, and the program
// says its one line. It is the library SDL loads, if it is there at all, kept loaded.
void SayNothing(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                const char* /*format*/, ...) {}

void QuietSoundLibrary() {
  static bool done = false;
  if (done) return;
  done = true;
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
    set(SayNothing);
  }
}

// SDL without its own signal handlers: the terminal code handles SIGINT, SIGTERM, SIGHUP and SIGQUIT.
bool InitSubSystem(Uint32 flags, std::string& why) {
  if (!sdl::Open(why)) return false;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Mesa's llvmpipe (an OpenGL drawn on the CPU) starts a thread a core and hands each a
  // share of every pass: for one 320 x 200 picture a refresh, the hand-offs cost more than
  // the pixels. The window leaves llvmpipe for SDL's software renderer once it has seen it,
  // but the OpenGL context it was seen in, and a renderer the user chose with
  // SDL_RENDER_DRIVER, start with two threads (the sharp scaling at 960 x 720 on llvmpipe:
  // 76 % of a core with 15 threads, 59 % with two). A GPU's OpenGL ignores it; the user's
  // own setting stays.
  if (flags & SDL_INIT_VIDEO) setenv("LP_NUM_THREADS", "2", 0);
  if (SDL_InitSubSystem(flags) != 0) {
    why = SDL_GetError();
    return false;
  }
  return true;
}

void QuitSubSystem(Uint32 flags) {
  SDL_QuitSubSystem(flags);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

// X11: a window destroyed by another client (not closed through the window manager) makes
// every later request on it fail, and Xlib's default answer to that is to end the process
// with the terminal left as it was. Such failures are taken as the window being closed.
std::atomic<unsigned long> g_x_window{0};
std::atomic<bool> g_x_window_lost{false};
XErrorHandler g_x_previous = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  const unsigned long window = g_x_window.load();
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) && window != 0 &&
      error->resourceid == window) {
    g_x_window_lost = true;
    return 0;
  }
  return g_x_previous ? g_x_previous(display, error) : 0;
}

// The connection to the X server lost (the client killed, as `xdotool windowkill` does, or
// the server gone): Xlib's default is to print "XIO: fatal IO error" and end the process,
// finishing no output. Here Xlib marks the connection dead and returns, every later call on
// it doing nothing, and the run ends as when the window is closed.
std::atomic<bool> g_x_connection_lost{false};
int OnXConnectionError(Display* /*display*/) {
  g_x_connection_lost = true;
  return 0;
}
void OnXConnectionLost(Display* /*display*/, void* /*data*/) {
  g_x_connection_lost = true;
}

// Returns the window's X display, or nullptr when it is not on X11.
Display* WatchXWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  if (!XSync) return nullptr;  // no libX11 of its own to open (not seen with SDL on X11)
  g_x_window = info.info.x11.window;
  g_x_window_lost = false;
  XErrorHandler previous = XSetErrorHandler(OnXError);
  if (previous != OnXError) g_x_previous = previous;
  XSetIOErrorHandler(OnXConnectionError);
  XSetIOErrorExitHandler(info.info.x11.display, OnXConnectionLost, nullptr);
  return info.info.x11.display;
}

struct Frame {
  uint64_t Time = 0;
  std::array<uint8_t, platform::kFrameBytes> Pixels{};
  std::array<uint8_t, platform::kDacBytes> Dac{};
  uint8_t Position = 0, Row = 0;  // the music's place at this refresh
  bool InScene = false;
};

// The display's text at u screen pixels a letter pixel, from (x, y).
void DrawText(SDL_Renderer* renderer, int x, int y, int u, const std::string& text) {
  std::vector<SDL_Rect> rects;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t* rows = Glyph(text[i]);
    for (int row = 0; row < kGlyphH; ++row) {
      for (int col = 0; col < kGlyphW; ++col) {
        if (rows[row] & (0x10 >> col)) {
          rects.push_back({x + (static_cast<int>(i) * (kGlyphW + 1) + col) * u, y + row * u, u, u});
        }
      }
    }
  }
  if (!rects.empty()) SDL_RenderFillRects(renderer, rects.data(), static_cast<int>(rects.size()));
}

int TextWidth(const std::string& text, int u) {
  return static_cast<int>(text.size()) * (kGlyphW + 1) * u;
}

// The on-screen display over a picture of w x h pixels: the lines and the bar at the foot,
// the pause sign, the key help in the middle.
void DrawDisplay(SDL_Renderer* renderer, int w, int h, const viewer::Overlay& d) {
  const int u = std::max(1, h / 300);
  const int line = (kGlyphH + 3) * u, margin = 3 * u;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  if (d.Shown) {
    const int top = h - 3 * line - 4 * u;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 170);
    const SDL_Rect panel{0, top, w, h - top};
    SDL_RenderFillRect(renderer, &panel);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    DrawText(renderer, margin, top + u, u, d.Note);
    std::string where = d.Scene;
    if (!d.Place.empty()) where += (where.empty() ? "" : "   ") + d.Place;
    DrawText(renderer, margin, top + u + line, u, where);
    DrawText(renderer, w - margin - TextWidth(d.Time, u), top + u + line, u, d.Time);
    // The bar: what has been seen, and a mark at each scene's start.
    const int bar_y = top + u + 2 * line + 2 * u, bar_w = w - 2 * margin;
    SDL_SetRenderDrawColor(renderer, 110, 110, 110, 255);
    const SDL_Rect bar{margin, bar_y, bar_w, u};
    SDL_RenderFillRect(renderer, &bar);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    const SDL_Rect seen{margin, bar_y, static_cast<int>(bar_w * d.Done), u};
    SDL_RenderFillRect(renderer, &seen);
    for (double mark : d.Marks) {
      const SDL_Rect tick{margin + static_cast<int>(bar_w * mark), bar_y - u, u, 3 * u};
      SDL_RenderFillRect(renderer, &tick);
    }
  }
  if (d.Paused) {
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 220);
    const int s = 4 * line;
    const SDL_Rect left{w - margin - s, margin, s / 3, s}, right{w - margin - s / 3, margin, s / 3, s};
    SDL_RenderFillRect(renderer, &left);
    SDL_RenderFillRect(renderer, &right);
  }
  if (d.Help) {
    const auto keys = viewer::KeyHelp();
    size_t key_chars = 0, chars = 0;
    for (const auto& [key, what] : keys) key_chars = std::max(key_chars, key.size());
    for (const auto& [key, what] : keys) chars = std::max(chars, key_chars + 2 + what.size());
    int hu = u;
    while (hu > 1 && TextWidth(std::string(chars + 4, ' '), hu) > w) --hu;
    const int hl = (kGlyphH + 3) * hu;
    const int pw = TextWidth(std::string(chars + 4, ' '), hu), ph = hl * static_cast<int>(keys.size() + 3);
    const SDL_Rect panel{(w - pw) / 2, (h - ph) / 2, pw, ph};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 200);
    SDL_RenderFillRect(renderer, &panel);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    const int x = panel.x + TextWidth("  ", hu);
    DrawText(renderer, x, panel.y + hl, hu, "Keys");
    for (size_t i = 0; i < keys.size(); ++i) {
      const int y = panel.y + hl * static_cast<int>(i + 2);
      DrawText(renderer, x, y, hu, keys[i].first);
      DrawText(renderer, x + TextWidth(std::string(key_chars + 2, ' '), hu), y, hu, keys[i].second);
    }
  }
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

// quaxel-NNNN.png (indexed: 320 x 200 with 5:6 pixels, or raw_size scaled nearest-neighbour)
// and quaxel-NNNN-1600x1200.png (each pixel 5 x 6), NNNN the first number not taken in the
// directory.
void WriteCapture(const std::filesystem::path& directory, PictureSize raw_size, const Frame& frame) {
  // Both names taken by creating them, new and never through a link: a name that is there
  // in any form (a dangling link too) is not free, and nothing is written outside the
  // directory.
  auto create_new = [](const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
    return fd >= 0 ? 0 : errno;
  };
  std::filesystem::path raw, big;
  int code = EEXIST;
  for (int n = 1; n < 100000 && code == EEXIST; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "quaxel-%04d", n);
    raw = directory / (std::string(name) + ".png");
    big = directory / (std::string(name) + "-1600x1200.png");
    code = create_new(raw);
    if (code != 0) continue;
    code = create_new(big);
    if (code != 0) unlink(raw.c_str());
  }
  if (code != 0) {
    Notice("screenshot not saved: cannot create " + raw.string() + ": " + std::strerror(code));
    return;
  }
  uint8_t palette[platform::kDacBytes];
  video::ExpandDac(frame.Dac.data(), palette);
  std::string error;
  if (!WriteFramePng(raw, raw_size, frame.Pixels.data(), frame.Dac.data(), error)) {
    unlink(raw.c_str()), unlink(big.c_str());
    Notice("screenshot not saved: " + error);
    return;
  }
  constexpr int kBigW = 1600, kBigH = 1200;
  std::vector<uint8_t> rgb(static_cast<size_t>(kBigW) * kBigH * 3);
  for (int y = 0; y < kBigH; ++y) {
    const uint8_t* row = frame.Pixels.data() + static_cast<size_t>(y / 6) * kWidth;
    uint8_t* out = rgb.data() + static_cast<size_t>(y) * kBigW * 3;
    for (int x = 0; x < kBigW; ++x) {
      const uint8_t* c = palette + 3 * row[x / 5];
      out[3 * x] = c[0], out[3 * x + 1] = c[1], out[3 * x + 2] = c[2];
    }
  }
  if (!WritePngRgb(big, kBigW, kBigH, rgb.data(), error)) {
    unlink(big.c_str());
    Notice("screenshot not saved: " + error);
    return;
  }
  Notice("screenshot " + raw.string() + ", " + big.string());
}

}  // namespace

// The sound device at 44,100 Hz 16-bit stereo (SDL converts to whatever the device plays),
// pulling from a sound queue of ours: so every frame is played once, pauses fade, and
// underruns are counted.
class AudioDevice {
 public:
  ~AudioDevice() { Close(); }

  bool Open(int buffer_frames, std::string& why) {
    QuietSoundLibrary();
    if (!InitSubSystem(SDL_INIT_AUDIO, why)) return false;
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(platform::kAudioRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(std::clamp(buffer_frames, 64, 32768));
    want.callback = [](void* self, Uint8* out, int bytes) {
      static_cast<AudioDevice*>(self)->queue_.Pull(reinterpret_cast<int16_t*>(out),
                                                    static_cast<size_t>(bytes) / 4);
    };
    want.userdata = this;
    SDL_AudioSpec have{};
    id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id_ == 0) {
      why = SDL_GetError();
      Close();
      return false;
    }
    buffer_frames_ = have.samples;
    SDL_PauseAudioDevice(id_, 0);
    return true;
  }
  void Close() {
    if (id_ != 0) SDL_CloseAudioDevice(id_);
    id_ = 0;
    if (subsystem_) QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }

  int BufferFrames() const { return buffer_frames_; }
  // The queue as the clock sees it, at one look.
  PacingClock::Device State() {
    Locked lock(id_);
    return {queue_.Pushed(), queue_.Queued(), queue_.UnderrunFrames()};
  }
  size_t Queued() {
    Locked lock(id_);
    return queue_.Queued();
  }
  void Queue(const int16_t* lr, size_t frames) {
    Locked lock(id_);
    queue_.Push(lr, frames);
  }
  void QueueSilence(size_t frames) {
    const std::vector<int16_t> zero(2 * frames, 0);
    Queue(zero.data(), frames);
  }
  void HoldAt(uint64_t stop) {
    Locked lock(id_);
    queue_.HoldAt(stop);
  }
  void Resume() {
    Locked lock(id_);
    queue_.Resume();
  }
  void Clear() {
    Locked lock(id_);
    queue_.Clear();
  }
  // Waits until the queue is empty and its last buffer played, for at most the given time.
  void Drain(double seconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
    while (Queued() > 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(
        std::chrono::duration<double>(2.0 * buffer_frames_ / platform::kAudioRate));
  }

 private:
  // The device's callback does not run while this is held.
  struct Locked {
    explicit Locked(SDL_AudioDeviceID id) : id(id) { SDL_LockAudioDevice(id); }
    ~Locked() { SDL_UnlockAudioDevice(id); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    SDL_AudioDeviceID id;
  };

  SDL_AudioDeviceID id_ = 0;
  bool subsystem_ = false;
  int buffer_frames_ = 0;
  SoundQueue queue_;
};

namespace {

class RealtimeSink : public Sink {
 public:
  explicit RealtimeSink(const RealtimeOptions& options)
      : options_(options), viewer_([this] { return AwaitMap(); }) {
    std::string why;
    video_ = InitSubSystem(SDL_INIT_VIDEO, why);
    if (!video_) Notice("no window (" + why + "): the show runs without a picture");
    auto device = std::make_unique<AudioDevice>();
    if (device->Open(options.AudioBuffer, why)) {
      audio_ = std::move(device);
    } else {
      Notice("no sound device (" + why + "): the show runs silent");
    }
    PacingClock::Options pacing;
    SDL_DisplayMode mode;
    if (video_ && SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) {
      pacing.VsyncHz = mode.refresh_rate;
    }
    if (audio_) pacing.DeviceBufferFrames = audio_->BufferFrames();
    clock_.emplace(pacing);
    frames_.SetLatency(clock_->MaxLatencySeconds());
    // The window is made now, hidden, and shown when graphics mode begins: making it can
    // take a while on a busy machine, and then the sound is not yet playing.
    if (video_) OpenWindow();
    stats_ = std::getenv("QUAXEL_REALTIME_STATS") != nullptr;
  }

  ~RealtimeSink() override {
    map_cancel_ = true;
    Shut(false);
  }

  void VideoMode(uint64_t time, uint8_t mode) override {
    if (jumping_) Rejoin();
    if (mode == 0x13) {
      StartMap();
      close_pending_ = false;
      text_mode_ = false;
      if (!window_ && video_) OpenWindow();
      if (window_ && !visible_) Stalled([&] { ShowWindow(); });
    } else if (rejoined_) {
      text_mode_ = true;  // a jump back to the text before the show: the window stays
    } else if (visible_) {
      close_pending_ = true;  // when what is heard reaches the mode change
      close_time_ = static_cast<double>(time);
    }
  }

  void Refresh(const platform::Refresh& refresh) override {
    if (jumping_) Rejoin();
    if (!visible_) return;
    Frame& frame = frames_.Push(refresh.Time);
    std::copy(refresh.Pixels, refresh.Pixels + platform::kFrameBytes, frame.Pixels.begin());
    std::copy(refresh.Dac, refresh.Dac + platform::kDacBytes, frame.Dac.begin());
    const platform::Whereabouts& where = refresh.Where;
    frame.Position = where.Position, frame.Row = where.Row, frame.InScene = !where.Scene.empty();
  }

  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    if (jumping_) Rejoin();
    if (!audio_ || closed_) return;
    // The queue starts with its lead of silence before the first sound, after a jump too.
    if (!clock_->Anchored()) {
      const double m = static_cast<double>(first_frame) * kCyclesPerSoundFrame;
      audio_->QueueSilence(clock_->Boundary(m, WallNow(), audio_->State()));
    }
    const PacingClock::Device device = audio_->State();
    // Sound a stalled device never took is dropped rather than kept without end.
    if (clock_->DeviceStalled(WallNow()) && device.Queued > 2 * platform::kAudioRate)
      audio_->Clear();
    clock_->SoundQueued(first_frame, device.Pushed);
    audio_->Queue(lr, frames);
  }

  // With sound, the model runs while the device's queue is below its target and the
  // clock only times the picture; silent, the model runs a lead ahead of the clock.
  void Pace(platform::Machine& machine) override {
    if (closed_) throw platform::ProgramExit{0, platform::StoppedBy::Viewer};
    if (paces_ > 0) model_s_ += Seconds(Clock::now() - left_);
    if (jumping_) Rejoin();
    const double m = static_cast<double>(machine.Now());
    const uint64_t silence = clock_->Boundary(m, WallNow(), DeviceState());
    if (silence > 0 && audio_) audio_->QueueSilence(silence);
    if (rejoined_ && machine.vga.Mode() != 0x13) {
      // A jump back to the text before the show: the window stays as it is (its size,
      // fullscreen), blank, and the run plays on into graphics mode again (held paused,
      // there would be nothing to see to go on from).
      resume_paused_ = false;
      if (viewer_.Paused()) viewer_.SetPaused(false, WallNow());
      frames_.Clear();
      text_mode_ = true;
    }
    rejoined_ = false;
    if (resume_paused_) {
      // Paused before the jump: held at its first refresh, with that refresh's sound.
      resume_paused_ = false;
      // Half a refresh on: the refresh that starts at this boundary and no other.
      clock_->HoldAt(m + kRefreshCycles / 2);
      if (audio_) {
        audio_->HoldAt(DeviceState().Pushed +
                       static_cast<uint64_t>(std::llround(kRefreshCycles / 2 / kCyclesPerSoundFrame)));
      }
    }
    ++paces_;
    if (visible_) SetTitle(machine.pit.Divisor());
    // The picture is drawn only while the model is ahead, so a present that waits for the
    // host's vsync never holds the model back.
    for (;;) {
      if (int signal = PendingSignal()) throw platform::ProgramExit{128 + signal};
      if (PumpEvents(machine)) break;  // a seek forward: the machine runs on to it at once
      if (map_future_.valid() && !viewer_.Map() &&
          map_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        viewer_.SetMap(map_future_.get());
      }
      const double now = WallNow();
      if (visible_) NoteDisplay(now);
      const double heard = clock_->Heard(now);
      if (close_pending_ && heard >= close_time_) CloseWindow();
      double wait = clock_->Wait(m, now, DeviceState());
      if (wait <= 0) break;
      if (visible_ && ShowDue(heard)) continue;
      if (visible_ && frames_.Next()) {
        wait = std::min(wait, (*frames_.Next() - heard) / platform::kPitHz);
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(std::max(wait, 0.0)));
    }
    left_ = Clock::now();
  }

  bool Finish(uint64_t /*end_time*/, int status, std::string& /*error*/) override {
    Shut(status == 0 && !closed_);
    map_cancel_ = true;  // a map still being made is not waited for to its end
    if (stats_) {
      // One line for whoever tunes the pacing: counts, and where the wall time went.
      std::fprintf(
          stderr,
          "quaxel: real time: %llu refreshes, %llu shown, %llu skipped, %llu restarts; lead %.1f "
          "ms; model %.2f s, drawing %.2f s, presenting %.2f s; %llu jumps, the longest %.0f ms; "
          "renderer %s, filtered scaling %s\n",
          static_cast<unsigned long long>(paces_),
          static_cast<unsigned long long>(frames_.ShownCount()),
          static_cast<unsigned long long>(frames_.Skipped()),
          static_cast<unsigned long long>(clock_->Restarts()), clock_->LeadSeconds() * 1000.0,
          model_s_, draw_s_, present_s_, static_cast<unsigned long long>(jumps_),
          jump_longest_s_ * 1000.0, renderer_name_.empty() ? "none" : renderer_name_.c_str(),
          cpu_scaling_ ? "on the CPU" : "by the renderer");
    }
    return true;
  }

 private:
  static double WallNow() { return Seconds(Clock::now().time_since_epoch()); }
  PacingClock::Device DeviceState() const {
    return audio_ ? audio_->State() : PacingClock::Device{};
  }

  // Time spent here (opening the window) is taken out of a silent run's clock. With sound
  // the device plays on from its lead meanwhile, and the clock follows it.
  template <typename F>
  void Stalled(F&& f) {
    const Clock::time_point start = Clock::now();
    f();
    if (!audio_) clock_->Exclude(Seconds(Clock::now() - start));
  }

  void OpenWindow() {
    Stalled([&] {
      int scale = options_.Scale;
      if (scale <= 0) {
        SDL_Rect usable;
        scale = 2;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
          scale = std::max(1, std::min(usable.w * 9 / 10 / 320, usable.h * 9 / 10 / 240));
        }
      }
      Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
      if (options_.Fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
      window_ = SDL_CreateWindow("QUAXEL 3", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 320 * scale, 240 * scale, flags);
      if (!window_) {
        Notice(std::string("no window (") + SDL_GetError() + "): the show runs without a picture");
        video_ = false;
        return;
      }
      windowed_w_ = 320 * scale;
      windowed_h_ = 240 * scale;
      SDL_SetWindowMinimumSize(window_, 160, 120);
      renderer_ =
          SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
      if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
      cpu_scaling_ = renderer_ && RendererDrawsOnCpu(renderer_);
      if (cpu_scaling_ && !SdlSoftware(renderer_) && !std::getenv("SDL_RENDER_DRIVER")) {
        // An OpenGL drawn on the CPU: SDL's own software renderer instead, which puts the
        // picture into the window's image as it is (X11's shared memory), with no pass of
        // a GL pipeline and no GL threads; the user's choice of renderer stays.
        SDL_DestroyRenderer(renderer_);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the window's own image, not a texture
        renderer_ = SDL_CreateRenderer(window_, SoftwareRendererIndex(), SDL_RENDERER_SOFTWARE);
        if (!renderer_) {
          renderer_ =
              SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        }
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
      }
      if (renderer_) {
        SDL_RendererInfo info;
        renderer_name_ = SDL_GetRendererInfo(renderer_, &info) == 0 && info.name ? info.name : "";
      }
      if (renderer_) {
        source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                    SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
      }
      if (!renderer_ || !source_) {
        Notice(std::string("no window (") + SDL_GetError() + "): the show runs without a picture");
        DestroyWindow();
        video_ = false;
        return;
      }
      SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
      x_display_ = WatchXWindow(window_);
      if (x_display_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    });
  }

  void ShowWindow() {
    SDL_ShowWindow(window_);
    visible_ = true;
    if (options_.Fullscreen) SDL_ShowCursor(SDL_DISABLE);
    title_divisor_ = 0;
    Draw(nullptr);
  }

  void DestroyWindow() {
    if (g_x_connection_lost) {
      // Nothing is left to destroy on a server that is gone, and Xlib would wait without end
      // for its answer: the window's memory goes with the process.
      filtered_ = nullptr, prescaled_ = nullptr, source_ = nullptr, renderer_ = nullptr, window_ = nullptr;
      filtered_valid_ = false;
      x_display_ = nullptr;
      visible_ = false;
      return;
    }
    if (filtered_) SDL_DestroyTexture(filtered_);
    if (prescaled_) SDL_DestroyTexture(prescaled_);
    if (source_) SDL_DestroyTexture(source_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    // The failures of destroying a window that is gone arrive while the handler is ours.
    if (x_display_ && !g_x_connection_lost) XSync(x_display_, False);
    x_display_ = nullptr;
    g_x_window = 0;  // its DestroyNotify, still to come, is of a window we closed
    filtered_ = nullptr, prescaled_ = nullptr, source_ = nullptr, renderer_ = nullptr, window_ = nullptr;
    visible_ = false;
    prescaled_w_ = prescaled_h_ = filtered_w_ = filtered_h_ = 0;
    filtered_valid_ = false;
  }

  void CloseWindow() {
    DestroyWindow();
    close_pending_ = false;
    frames_.Clear();
    SDL_ShowCursor(SDL_ENABLE);
  }

  // The timer's rate, and while a host key is in use what it did and what comes next.
  void SetTitle(uint32_t divisor) {
    const bool paused = clock_->Paused();
    const bool noted = Clock::now() < note_until_;
    if (divisor == title_divisor_ && paused == title_paused_ && noted == title_noted_) return;
    title_divisor_ = divisor;
    title_paused_ = paused;
    title_noted_ = noted;
    const std::string jumped = noted ? " - " + viewer_.Show(WallNow(), 0, {}).Note : "";
    char title[200];
    std::snprintf(title, sizeof title, "QUAXEL 3 - %.2f Hz timer%s%s",
                  static_cast<double>(platform::kPitHz) / divisor, jumped.c_str(),
                  paused ? " - paused (Space: go on, Right: one refresh, F1: keys, Esc: quit)" : "");
    SDL_SetWindowTitle(window_, title);
  }

  // Shows the newest refresh that is due, if it is not on screen yet (or the window needs
  // drawing again); returns whether it drew.
  bool ShowDue(double heard) {
    if (!frames_.TakeDue(heard) && !dirty_) return false;
    Draw(frames_.Shown());
    return true;
  }

  void Draw(const Frame* frame) {
    if (g_x_window_lost || g_x_connection_lost) return;  // nothing more is drawn into a window that has gone
    const auto draw_start = Clock::now();
    dirty_ = false;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (frame && !text_mode_) {
      uint8_t rgb[platform::kDacBytes];
      video::ExpandDac(frame->Dac.data(), rgb);
      uint32_t colour[256];
      uint8_t bytes[256][4];  // each colour's ARGB8888 texel as it lies in memory
      for (int i = 0; i < 256; ++i) {
        colour[i] = 0xFF000000u | uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 |
                    rgb[3 * i + 2];
        std::memcpy(bytes[i], &colour[i], 4);
      }
      const Placement p = PlacePicture(w, h, options_.Scaling);
      const SDL_Rect dest{p.X, p.Y, p.W, p.H};
      void* texels = nullptr;
      int pitch = 0;
      if (p.Linear && cpu_scaling_ && Filtered(p.W, p.H)) {
        // A renderer that draws on the CPU: the whole filtered scaling is made here, and
        // the renderer only copies it 1:1.
        // At the slower speeds the demo composes a new picture only every few refreshes:
        // a refresh with the picture and palette of the one filtered last keeps the texture.
        filter_.Place(p);
        const bool same = filtered_valid_ && frame->Pixels == filtered_pixels_ && frame->Dac == filtered_dac_;
        if (!same && SDL_LockTexture(filtered_, nullptr, &texels, &pitch) == 0) {
          filter_.Filter(frame->Pixels.data(), bytes, static_cast<uint8_t*>(texels), pitch);
          SDL_UnlockTexture(filtered_);
          filtered_pixels_ = frame->Pixels, filtered_dac_ = frame->Dac, filtered_valid_ = true;
        }
        SDL_RenderCopy(renderer_, filtered_, nullptr, &dest);
      } else {
        if (SDL_LockTexture(source_, nullptr, &texels, &pitch) == 0) {
          for (int y = 0; y < kHeight; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(texels) +
                                                        static_cast<ptrdiff_t>(y) * pitch);
            const uint8_t* in = frame->Pixels.data() + static_cast<size_t>(y) * kWidth;
            for (int x = 0; x < kWidth; ++x) row[x] = colour[in[x]];
          }
          SDL_UnlockTexture(source_);
        }
        SDL_Texture* from = source_;
        if (p.Linear && Prescaled(kWidth * p.PrescaleX, kHeight * p.PrescaleY)) {
          SDL_SetRenderTarget(renderer_, prescaled_);
          SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
          SDL_SetRenderTarget(renderer_, nullptr);
          from = prescaled_;
        }
        SDL_RenderCopy(renderer_, from, nullptr, &dest);
      }
    }
    // Over the picture on screen only: the frame kept for a screenshot is the machine's.
    if (options_.Osd || drawn_.Help) DrawDisplay(renderer_, w, h, drawn_);
    const auto present_start = Clock::now();
    SDL_RenderPresent(renderer_);
    draw_s_ += Seconds(present_start - draw_start);
    present_s_ += Seconds(Clock::now() - present_start);
  }

  // The intermediate picture of the sharp scaling, made when its size changes; false when
  // the renderer cannot draw into a texture (the picture is then scaled in one step).
  bool Prescaled(int w, int h) {
    if (prescaled_ && prescaled_w_ == w && prescaled_h_ == h) return true;
    if (prescaled_) SDL_DestroyTexture(prescaled_);
    prescaled_ = nullptr;
    prescaled_w_ = prescaled_h_ = 0;
    if (!SDL_RenderTargetSupported(renderer_)) return false;
    prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!prescaled_) return false;
    SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
    prescaled_w_ = w, prescaled_h_ = h;
    return true;
  }

  // The picture filtered on the CPU at the size it is drawn, made when that size changes;
  // false when the renderer cannot make a texture that large (the renderer's passes then
  // scale it).
  bool Filtered(int w, int h) {
    if (filtered_w_ == w && filtered_h_ == h) return filtered_ != nullptr;  // made, or refused
    if (filtered_) SDL_DestroyTexture(filtered_);
    filtered_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    filtered_w_ = w, filtered_h_ = h;
    filtered_valid_ = false;
    if (!filtered_) return false;
    SDL_SetTextureScaleMode(filtered_, SDL_ScaleModeNearest);
    return true;
  }

  // Every event waiting; the seeks they asked for are carried out once, together, at the
  // end. Returns true when the run skips ahead on the same machine.
  bool PumpEvents(platform::Machine& machine) {
    if (!video_) return false;
    if (window_ && g_x_connection_lost) {
      Notice("the window's connection to the X server was lost: the run ends as when the window is closed");
      Quit();
    }
    if (window_ && g_x_window_lost) Quit();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT:
          Quit();
          break;
        case SDL_WINDOWEVENT:
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) Quit();
          if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
              e.window.event == SDL_WINDOWEVENT_EXPOSED ||
              e.window.event == SDL_WINDOWEVENT_RESTORED) {
            dirty_ = true;
          }
          break;
        case SDL_KEYDOWN:
          Key(e.key, machine);
          break;
        case SDL_SYSWMEVENT:
          // The X server says the window is gone before any request on it fails.
          if (e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
              e.syswm.msg->msg.x11.event.type == DestroyNotify &&
              e.syswm.msg->msg.x11.event.xdestroywindow.window == g_x_window.load()) {
            Quit();
          }
          break;
        default:
          break;
      }
    }
    const std::optional<uint64_t> target = viewer_.TakeSeek();
    if (!target) return false;
    return Seek(*target, machine);
  }

  [[noreturn]] void Quit() {
    closed_ = true;
    throw platform::ProgramExit{0, platform::StoppedBy::Viewer};
  }

  void Key(const SDL_KeyboardEvent& key, platform::Machine& machine) {
    const SDL_Scancode sc = key.keysym.scancode;
    const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    if (sc == SDL_SCANCODE_F11 ||
        (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER))) {
      if (!key.repeat && visible_) ToggleFullscreen();
      return;
    }
    if (sc == SDL_SCANCODE_F12) {
      if (!key.repeat && frames_.Shown()) Capture();
      return;
    }
    if (alt && sc == SDL_SCANCODE_F4) Quit();  // when no window manager takes it first
    if (alt) return;                           // other Alt combinations belong to the desktop
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    if (sc == SDL_SCANCODE_ESCAPE || (ctrl && sc == SDL_SCANCODE_Q)) Quit();
    if (const std::optional<std::pair<viewer::Key, int>> v = ViewerKey(sc)) {
      // Held down, the seeks and steps repeat; the others wait for the next press.
      const bool repeats = v->first == viewer::Key::Back || v->first == viewer::Key::On ||
                           v->first == viewer::Key::BackLong || v->first == viewer::Key::OnLong;
      if (!key.repeat || repeats) Carry(viewer_.Press(v->first, WallNow(), Heard(), Shown(), v->second));
      return;
    }
    const auto pc = PcKeyFor(sc, key.keysym.sym, (key.keysym.mod & KMOD_SHIFT) != 0);
    if (pc) machine.keyboard.Type(*pc);
  }

  // The window's keys of the viewer; the others go to the machine.
  std::optional<std::pair<viewer::Key, int>> ViewerKey(SDL_Scancode sc) const {
    const bool seeks = static_cast<bool>(options_.SameShow);
    switch (sc) {
      case SDL_SCANCODE_SPACE:
      case SDL_SCANCODE_PAUSE:
        return std::make_pair(viewer::Key::PlayPause, 0);
      case SDL_SCANCODE_F1:
      case SDL_SCANCODE_H:
        return std::make_pair(viewer::Key::Help, 0);
      case SDL_SCANCODE_RIGHT:
        return std::make_pair(viewer::Key::On, 0);
      default:
        break;
    }
    // A run that records one unbroken run has no seeks: these keys do nothing then.
    switch (sc) {
      case SDL_SCANCODE_LEFT:
        return std::make_pair(viewer::Key::Back, 0);
      case SDL_SCANCODE_DOWN:
        return std::make_pair(viewer::Key::BackLong, 0);
      case SDL_SCANCODE_UP:
        return std::make_pair(viewer::Key::OnLong, 0);
      case SDL_SCANCODE_PAGEDOWN:
        return std::make_pair(viewer::Key::NextScene, 0);
      case SDL_SCANCODE_PAGEUP:
        return std::make_pair(viewer::Key::ThisScene, 0);
      case SDL_SCANCODE_HOME:
        return std::make_pair(viewer::Key::Home, 0);
      default:
        if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_6 && seeks) {
          return std::make_pair(viewer::Key::Scene, static_cast<int>(sc - SDL_SCANCODE_1) + 1);
        }
        return std::nullopt;
    }
  }

  // The machine time heard now, and that of the refresh on screen.
  uint64_t Heard() const { return static_cast<uint64_t>(std::max(clock_->Heard(WallNow()), 0.0)); }
  uint64_t Shown() const { return frames_.Shown() ? frames_.Shown()->Time : Heard(); }

  // What the viewer answered, carried out (a seek waits for the end of the events).
  void Carry(const viewer::Answer& answer) {
    switch (answer.What) {
      case viewer::Action::Pause:
      case viewer::Action::Resume:
        TogglePause();
        break;
      case viewer::Action::Step:
        StepOneRefresh();
        break;
      case viewer::Action::Seek:
        if (!options_.SameShow) viewer_.TakeSeek();  // nowhere to go: the run is one unbroken one
        break;
      default:
        break;
    }
    dirty_ = true;
  }

  // The display as it is now: drawn again when what it shows has changed.
  void NoteDisplay(double now) {
    show::Whereabouts where;
    const Frame* frame = frames_.Shown();
    if (frame && frame->InScene) where = show::Whereabouts{"scene", frame->Position, frame->Row};
    viewer::Overlay d = viewer_.Show(now, Heard(), where);
    if (!d.Shown) d.Time.clear(), d.Place.clear();
    if (d.Shown != drawn_.Shown || d.Paused != drawn_.Paused || d.Help != drawn_.Help || d.Note != drawn_.Note ||
        d.Time != drawn_.Time || d.Place != drawn_.Place || d.Scene != drawn_.Scene) {
      dirty_ = true;
    }
    drawn_ = std::move(d);
  }

  // The map of the run, made on a thread of its own from the first graphics mode on.
  void StartMap() {
    if (map_future_.valid() || viewer_.Map() || !options_.SameShow) return;
    [[maybe_unused]] const platform::SignalsBlockedHere blocked;  // the map's thread takes no signal
    map_future_ = std::async(std::launch::async,
                             [this, same = options_.SameShow()] { return viewer::MapShow(same, [this] { return !map_cancel_; }); });
  }
  viewer::ShowMap AwaitMap() {
    StartMap();
    return map_future_.valid() ? map_future_.get() : viewer::ShowMap{};
  }

  // Paused, machine time stands still: the model is not run, the sound fades out and the
  // picture holds where it stops. Resumed, both go on from there.
  void TogglePause() {
    const double now = WallNow();
    if (!clock_->Paused()) {
      const uint64_t stop = clock_->Pause(now, DeviceState());
      if (audio_) audio_->HoldAt(stop);
    } else {
      clock_->Resume(now);
      if (audio_) audio_->Resume();
    }
    SetTitle(title_divisor_);
  }

  void StepOneRefresh() {
    const uint64_t stop = clock_->Step(WallNow());
    if (audio_) audio_->HoldAt(stop);
  }

  // A seek the viewer asked for: on ahead on the same machine when it is further than the
  // machine has run, otherwise the show replayed to there from its start.
  bool Seek(uint64_t target, platform::Machine& machine) {
    jumping_ = true;
    jump_asked_ = Clock::now();
    title_divisor_ = 0;
    if (target > machine.Now() && options_.SkipTo) {
      options_.SkipTo(target);
      return true;
    }
    throw show::Restart{target};
  }

  // After a jump the machine is another one, further on or back: what was queued for
  // the old one goes, and the clock starts again (held, if the run was paused).
  void Rejoin() {
    jumping_ = false;
    const double took = Seconds(Clock::now() - jump_asked_);
    jump_longest_s_ = std::max(jump_longest_s_, took);
    ++jumps_;
    note_until_ = Clock::now() + std::chrono::seconds(2);
    title_divisor_ = 0;  // the title says where the jump went
    const bool paused = clock_->Paused();
    if (audio_) audio_->Clear();
    frames_.Clear();
    PacingClock::Options options = clock_->Settings();
    clock_.emplace(options);
    if (paused) resume_paused_ = true;
    rejoined_ = true;
    text_mode_ = false;
    dirty_ = true;
  }

  void ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    if (!full) {
      SDL_GetWindowSize(window_, &windowed_w_, &windowed_h_);
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
      SDL_ShowCursor(SDL_DISABLE);
    } else {
      SDL_SetWindowFullscreen(window_, 0);
      SDL_SetWindowSize(window_, windowed_w_, windowed_h_);
      SDL_ShowCursor(SDL_ENABLE);
    }
    dirty_ = true;
  }

  // The picture on screen goes to the files in a thread of its own, so the show goes on.
  void Capture() {
    if (capture_.joinable()) capture_.join();
    auto frame = std::make_shared<Frame>(*frames_.Shown());
    capture_ = platform::StartQuietThread(
        [directory = options_.CaptureDirectory, size = options_.RawShotSize, frame] {
          WriteCapture(directory, size, *frame);
        });
  }

  // Everything closed; the sound played to its end first when the run ended by itself.
  void Shut(bool drain) {
    if (capture_.joinable()) capture_.join();
    if (window_) CloseWindow();
    if (audio_) {
      if (drain) {
        audio_->Drain(1.0);
      } else {
        audio_->Clear();
      }
      audio_.reset();
    }
    if (video_ && !g_x_connection_lost) QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
  }

  RealtimeOptions options_;
  bool video_ = false;
  std::unique_ptr<AudioDevice> audio_;
  bool closed_ = false;
  bool stats_ = false;

  std::optional<PacingClock> clock_;

  // The window.
  SDL_Window* window_ = nullptr;
  bool visible_ = false;  // shown (graphics mode); made hidden before
  Display* x_display_ = nullptr;  // when the window is on X11
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* source_ = nullptr;
  SDL_Texture* prescaled_ = nullptr;
  int prescaled_w_ = 0, prescaled_h_ = 0;
  SDL_Texture* filtered_ = nullptr;  // the filtered scaling made on the CPU
  int filtered_w_ = 0, filtered_h_ = 0;
  bool filtered_valid_ = false;  // filtered_ holds the filtered picture of these:
  std::array<uint8_t, platform::kFrameBytes> filtered_pixels_{};
  std::array<uint8_t, platform::kDacBytes> filtered_dac_{};
  SharpFilter filter_;
  bool cpu_scaling_ = false;  // the renderer draws on the CPU: the filtered scaling is made here
  std::string renderer_name_;  // SDL's name of the renderer in use
  int windowed_w_ = 0, windowed_h_ = 0;
  uint32_t title_divisor_ = 0;
  bool title_paused_ = false;
  bool title_noted_ = false;
  Clock::time_point jump_asked_{}, note_until_{};
  double jump_longest_s_ = 0;
  uint64_t jumps_ = 0;
  bool jumping_ = false;        // a jump was asked: the next boundary is the replayed machine's
  bool resume_paused_ = false;  // paused before the jump: paused again once the clock runs
  bool rejoined_ = false;       // a jump landed: the next boundary looks at the mode it landed in
  bool text_mode_ = false;      // back in the text before the show: the window shows nothing
  viewer::Viewer viewer_;
  std::future<viewer::ShowMap> map_future_;
  std::atomic<bool> map_cancel_{false};
  viewer::Overlay drawn_;       // what the display showed when last drawn
  bool dirty_ = false;
  bool close_pending_ = false;
  double close_time_ = 0;
  PresentQueue<Frame> frames_;
  std::thread capture_;

  double draw_s_ = 0, present_s_ = 0, model_s_ = 0;  // wall time spent in each
  Clock::time_point left_{};                         // when the last Pace returned
  uint64_t paces_ = 0;
};

}  // namespace

bool DisplayAvailable(std::string& why) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    why = "DISPLAY and WAYLAND_DISPLAY are not set";
    return false;
  }
  // Only the drivers of the display named, so an unreachable one is not probed through
  // every other (whose libraries talk on standard error); SDL_VIDEODRIVER still decides.
  const bool on_wayland = wayland && *wayland;
  if (!sdl::Open(why)) {
    why = "SDL2 cannot be opened: " + why;
    return false;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, on_wayland ? "wayland,x11" : "x11");
  if (!InitSubSystem(SDL_INIT_VIDEO, why)) {
    why = (on_wayland ? "WAYLAND_DISPLAY=" + std::string(wayland) : "DISPLAY=" + std::string(x11)) +
          " cannot be reached: " + why;
    return false;
  }
  // A driver that draws into memory (offscreen, dummy) shows no one anything.
  static constexpr const char* kShown[] = {"x11",   "wayland", "kmsdrm",  "cocoa",   "windows", "winrt",
                                           "uikit", "android", "RPI",     "vivante", "directfb"};
  const char* driver = SDL_GetCurrentVideoDriver();
  bool shown = false;
  for (const char* name : kShown) shown = shown || (driver && SDL_strcasecmp(driver, name) == 0);
  if (!shown) {
    why = std::string("SDL's video driver '") + (driver ? driver : "") + "' shows nothing on a screen";
  }
  QuitSubSystem(SDL_INIT_VIDEO);
  return shown;
}

std::unique_ptr<Sink> MakeRealtimeSink(const RealtimeOptions& options) {
  return std::make_unique<RealtimeSink>(options);
}

std::optional<platform::Keystroke> PcKeyFor(int sdl_scancode, int sdl_keycode, bool shift) {
  // Set-1 make codes of the letters A..Z by their place on the keyboard.
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  uint8_t scan = 0;
  uint8_t c = 0;
  if (sdl_scancode >= SDL_SCANCODE_A && sdl_scancode <= SDL_SCANCODE_Z) {
    scan = kLetters[sdl_scancode - SDL_SCANCODE_A];
  } else if (sdl_scancode >= SDL_SCANCODE_1 && sdl_scancode <= SDL_SCANCODE_0) {
    scan = static_cast<uint8_t>(0x02 + (sdl_scancode - SDL_SCANCODE_1));
  } else if (sdl_scancode >= SDL_SCANCODE_F1 && sdl_scancode <= SDL_SCANCODE_F10) {
    return platform::Keystroke{0, static_cast<uint8_t>(0x3B + (sdl_scancode - SDL_SCANCODE_F1))};
  } else {
    switch (sdl_scancode) {
      case SDL_SCANCODE_RETURN:
      case SDL_SCANCODE_KP_ENTER:
        return platform::Keystroke{13, 0x1C};
      case SDL_SCANCODE_ESCAPE:
        return platform::Keystroke{27, 0x01};
      case SDL_SCANCODE_SPACE:
        return platform::Keystroke{' ', 0x39};
      case SDL_SCANCODE_BACKSPACE:
        return platform::Keystroke{8, 0x0E};
      case SDL_SCANCODE_TAB:
        return platform::Keystroke{9, 0x0F};
      default:
        return std::nullopt;
    }
  }
  // The character comes from the keyboard layout (the key code), the scan code from the
  // key's place.
  if (sdl_keycode >= 'a' && sdl_keycode <= 'z') {
    c = static_cast<uint8_t>(shift ? sdl_keycode - 32 : sdl_keycode);
  } else if (sdl_keycode >= 32 && sdl_keycode < 127) {
    c = static_cast<uint8_t>(sdl_keycode);
  }
  return platform::Keystroke{c, scan};
}

PlaybackAudio::PlaybackAudio() = default;
PlaybackAudio::~PlaybackAudio() = default;

bool PlaybackAudio::Open(int buffer_frames, std::string& why) {
  auto device = std::make_unique<AudioDevice>();
  if (!device->Open(buffer_frames, why)) return false;
  device_ = std::move(device);
  return true;
}

void PlaybackAudio::Write(const int16_t* lr, size_t frames) {
  if (!device_) return;
  device_->Queue(lr, frames);
  const size_t high = 3 * static_cast<size_t>(device_->BufferFrames());
  while (!held_ && device_->Queued() > high) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void PlaybackAudio::Hold(bool hold) {
  if (!device_ || hold == held_) return;
  held_ = hold;
  if (hold) {
    device_->HoldAt(0);  // after the fade from what is playing now
  } else {
    device_->Resume();
  }
}

void PlaybackAudio::Drain() {
  if (!device_) return;
  device_->Drain(held_ ? 0.0 : 1.0);
}

}  // namespace host
