// The real program in real time on an X server of its own (Xvfb), with SDL's X11 video and
// its disk audio: the window, what it shows against the headless frames of the same run,
// the sound against the headless WAV, machine time against wall time, the screenshot key,
// closing the window; and the runs without a sound device or a display. The runs from the
// prompt to the closing text use the short data set, whose show lasts a few seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// After the test framework: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/host/process_rig.h"
#include "tests/host/sound_match.h"
#include "tests/short/short_data.h"
#include "tests/support/sanitized.h"
#include "tests/support/x_server.h"

namespace {

using quaxel_test::CompareSound;
using quaxel_test::Frames;
using quaxel_test::SoundMatch;

namespace fs = std::filesystem;
using namespace process_rig;

const fs::path kProgram = fs::path(QUAXEL_BINARY_DIR) / "quaxel";
const fs::path kData = fs::path(QUAXEL_BINARY_DIR) / "data";
constexpr double kRefreshHz = 25175000.0 / (800.0 * 449.0);
constexpr int kSeed = 4660;
constexpr double kFramesPerSecond = 44100;

// How closely the window run keeps machine time to wall time over a span of seconds: the
// sound's lead, the picture's refresh, and the test's own late wake-ups when every core is
// busy all fit in it; a run paced by the wrong clock, or one that stalls, does not.
constexpr double kTrackingSeconds = 0.3;

// Sanitizer builds run the model several times slower: real time cannot be kept there, so
// the checks of timing and of gap-free sound are left to the plain builds.
using support::kSanitized;

// A child process: argv, environment changes, and its standard streams.
struct Launch {
  std::vector<std::string> Argv;
  std::vector<std::pair<std::string, std::string>> Set;
  std::vector<std::string> Unset;
  int In = -1, Out = -1, Err = -1;
  int ControllingTerminal = -1;  // made the child's terminal (new session)
  int Extra = -1;                // given to the child as descriptor 3
  fs::path Dir;                  // its working directory (empty: the test's)
};

pid_t Start(const Launch& l) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (l.ControllingTerminal >= 0) {
    setsid();
    ioctl(l.ControllingTerminal, TIOCSCTTY, 0);
  }
  if (l.In >= 0) dup2(l.In, 0);
  if (l.Out >= 0) dup2(l.Out, 1);
  if (l.Err >= 0) dup2(l.Err, 2);
  if (l.Extra >= 0) dup2(l.Extra, 3);
  for (int fd = 4; fd < 256; ++fd) close(fd);
  for (const auto& [k, v] : l.Set) setenv(k.c_str(), v.c_str(), 1);
  for (const auto& k : l.Unset) unsetenv(k.c_str());
  if (!l.Dir.empty() && chdir(l.Dir.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (const auto& a : l.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void Kill(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// An X server of the test's own, on the first free display.
class Xvfb {
 public:
  bool Start() {
    if (!server_.Start("1280x1024x24")) return false;
    name_ = server_.Display();
    display_ = XOpenDisplay(name_.c_str());
    // A request on a window that has gone fails the test's check, not the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return display_ != nullptr;
  }
  ~Xvfb() {
    if (display_) XCloseDisplay(display_);
  }
  const std::string& Name() const { return name_; }
  Display* X() const { return display_; }
  // The server goes away, as when the session ends (this side's connection closed first).
  void Stop() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    server_.Stop();
  }

  // The viewable top-level window whose title starts with the prefix.
  std::optional<Window> Find(const std::string& prefix) const {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
      return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::string(name).rfind(prefix, 0) == 0 &&
            XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable) {
          found = children[i];
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  std::string Title(Window w) const {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display_, w, &name) && name) title = name, XFree(name);
    return title;
  }
  std::pair<int, int> Size(Window w) const {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, w, &a);
    return {a.width, a.height};
  }
  // The window's pixels, 8-bit RGB.
  std::vector<uint8_t> Grab(Window w, int& width, int& height) const {
    std::tie(width, height) = Size(w);
    std::vector<uint8_t> rgb;
    XImage* image = XGetImage(display_, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return rgb;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        uint8_t* o = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        o[0] = static_cast<uint8_t>(p >> 16), o[1] = static_cast<uint8_t>(p >> 8),
        o[2] = static_cast<uint8_t>(p);
      }
    }
    XDestroyImage(image);
    return rgb;
  }
  // What a window manager sends when the user clicks the close button.
  void AskToClose(Window w) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }
  // Placed at the top left, so the whole window stays on the screen (and can be grabbed).
  void Resize(Window w, int width, int height) const {
    XMoveResizeWindow(display_, w, 0, 0, width, height);
    XFlush(display_);
  }
  // A key through the X server's test extension, as a keyboard would give it.
  bool Key(Window w, const std::string& keys) const {
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
    Launch l;
    l.Argv = {"xdotool", "key", keys};
    l.Set = {{"DISPLAY", name_}};
    const pid_t pid = ::Start(l);
    return WaitFor(pid, 10) == 0;
  }

 private:
  support::XServer server_;  // ended after the destructor has closed the connection
  std::string name_;
  Display* display_ = nullptr;
};

// An 8-bit RGB picture from a PNG file (indexed pictures expanded).
bool ReadPng(const fs::path& path, std::vector<uint8_t>& rgb, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// IHDR width, height, colour type; pHYs x, y (0 when absent).
struct PngHeader {
  uint32_t Width = 0, Height = 0;
  int ColourType = -1;
  uint32_t PhysX = 0, PhysY = 0;
};
PngHeader ReadPngHeader(const fs::path& path) {
  const std::string b = ReadText(path);
  auto be32 = [&](size_t at) {
    return at + 4 <= b.size()
               ? uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
                     uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3])
               : 0u;
  };
  PngHeader h;
  if (b.size() < 33) return h;
  h.Width = be32(16), h.Height = be32(20), h.ColourType = uint8_t(b[25]);
  const size_t phys = b.find("pHYs");
  if (phys != std::string::npos) h.PhysX = be32(phys + 4), h.PhysY = be32(phys + 8);
  return h;
}

// The picture's place in the window as the sharp scaling puts it: the largest 4:3 area.
struct Area {
  int X, Y, W, H;
};
Area FourByThree(int w, int h) {
  if (w * 3 <= h * 4) return {0, (h - (w * 3 + 2) / 4) / 2, w, (w * 3 + 2) / 4};
  return {(w - (h * 4 + 1) / 3) / 2, 0, (h * 4 + 1) / 3, h};
}

// Mean difference (0..255) between a 320 x 200 frame and the window picture in area a,
// sampled at the centre of each frame pixel.
double FrameDifference(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& shot,
                       int shot_w, const Area& a) {
  double sum = 0;
  for (int y = 0; y < 200; ++y) {
    const int sy = a.Y + static_cast<int>((y + 0.5) * a.H / 200);
    for (int x = 0; x < 320; ++x) {
      const int sx = a.X + static_cast<int>((x + 0.5) * a.W / 320);
      for (int c = 0; c < 3; ++c) {
        sum += std::abs(int(frame[(static_cast<size_t>(y) * 320 + x) * 3 + c]) -
                        int(shot[(static_cast<size_t>(sy) * shot_w + sx) * 3 + c]));
      }
    }
  }
  return sum / (320.0 * 200 * 3);
}

// The comparison itself, on made-up streams: each way of going wrong is told apart.
TEST(SoundComparison, TellsWhatCameInPlaceOfTheMachinesSound) {
  std::vector<uint32_t> want(44100, 0);
  for (size_t i = 4410; i < want.size(); ++i) want[i] = static_cast<uint32_t>(i * 2654435761u) | 1;
  auto edit = [&](size_t at, size_t remove, std::vector<uint32_t> insert) {
    std::vector<uint32_t> got(1000, 0);  // the device's start
    got.insert(got.end(), want.begin(), want.begin() + static_cast<std::ptrdiff_t>(at));
    got.insert(got.end(), insert.begin(), insert.end());
    got.insert(got.end(), want.begin() + static_cast<std::ptrdiff_t>(at + remove), want.end());
    got.insert(got.end(), 500, 0);  // the device's end
    return CompareSound(want, got);
  };
  const size_t all = want.size() - 4410;
  const SoundMatch same = edit(0, 0, {});
  EXPECT_EQ(same.Same, all);
  EXPECT_EQ(same.GotStart - same.WantStart, 1000u);
  EXPECT_EQ(same.Gaps, 0u);
  EXPECT_EQ(same.Fault, "");
  const SoundMatch gaps = edit(20000, 0, std::vector<uint32_t>(441, 0));
  EXPECT_EQ(gaps.Same, all);
  EXPECT_EQ(gaps.Gaps, 1u);
  EXPECT_EQ(gaps.GapFrames, 441u);
  EXPECT_EQ(gaps.Fault, "");

  const struct {
    size_t Remove;
    std::vector<uint32_t> Insert;
    std::string Fault;
  } faults[] = {
      {441, std::vector<uint32_t>(441, 0),
       "10 ms of silence, then the machine's sound where it was: 10 ms of it replaced"},
      {882, {}, "the machine's sound 20 ms further on: some left out"},
      {0, std::vector<uint32_t>(want.begin() + 19000, want.begin() + 20000),
       "the machine's sound 22 ms further back: some repeated"},
      {100, std::vector<uint32_t>(100, 7), "other sound than the machine's"},
  };
  for (const auto& c : faults) {
    const SoundMatch m = edit(20000, c.Remove, c.Insert);
    EXPECT_EQ(m.Same, 20000 - m.WantStart) << c.Fault;
    EXPECT_EQ(m.Fault, c.Fault);
  }
}

class RealtimeRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kData / "1")) GTEST_SKIP() << "no data files in " << kData;
    if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
    dir_ = fs::temp_directory_path() / ("quaxel-realtime-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(x_.Start()) << "Xvfb did not start";
  }
  void TearDown() override {
    Kill(program_);
    CloseTerminal();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // The same show headless: the sound as a WAV, the console text, and with frames_until
  // the refreshes as PNG files up to that machine time (the run is then stopped there).
  void Headless(std::optional<double> frames_until) {
    Launch l;
    l.Argv = {kProgram, "--headless",          "--speed", "L",
              "--seed", std::to_string(kSeed), "--data",  data_,
              "--wav",  dir_ / "headless.wav"};
    if (frames_until) {
      fs::create_directories(dir_ / "frames");
      l.Argv.insert(l.Argv.end(), {"--frames", dir_ / "frames"});
    }
    l.In = open("/dev/null", O_RDONLY);
    l.Out = open((dir_ / "headless.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    l.Err = open((dir_ / "headless.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = Start(l);
    close(l.In), close(l.Out), close(l.Err);
    const auto start = Clock::now();
    if (frames_until) {
      const int last = static_cast<int>(*frames_until * kRefreshHz) + 1;
      while (!fs::exists(FramePath(last)) && Since(start) < 90 && !WaitFor(pid, 0)) Sleep(0.1);
      kill(pid, SIGINT);
    }
    ASSERT_TRUE(WaitFor(pid, 90)) << ReadText(dir_ / "headless.log");
  }
  fs::path FramePath(int index) const {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", index);
    return dir_ / "frames" / name;
  }

  // The program in real time, on a terminal of its own (so its restoring can be seen).
  void Realtime(std::vector<std::string> extra,
                std::vector<std::pair<std::string, std::string>> env) {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    Launch l;
    l.Argv = {kProgram, "--speed", "L",       "--seed",           std::to_string(kSeed),
              "--data", data_,     "--trace", dir_ / "trace.json"};
    l.Argv.insert(l.Argv.end(), extra.begin(), extra.end());
    // Under AddressSanitizer: the libraries SDL loads for X11 and D-Bus keep a few blocks to
    // the end and are unloaded before the leak check, which could not tell them apart.
    const char* asan = std::getenv("ASAN_OPTIONS");
    l.Set = {{"DISPLAY", x_.Name()},
             {"SDL_VIDEODRIVER", "x11"},
             {"QUAXEL_REALTIME_STATS", "1"},  // the pacing's counts, restarts among them
             {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
    l.Set.insert(l.Set.end(), env.begin(), env.end());
    l.Unset = {"WAYLAND_DISPLAY"};
    l.In = l.Out = slave_;
    l.ControllingTerminal = slave_;
    l.Err = open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    started_ = Clock::now();
    program_ = Start(l);
    close(l.Err);
    drain_ = std::thread([this, fd = master_] {
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0)
        terminal_.append(chunk, static_cast<size_t>(n));
    });
  }
  // Waits for the program's end; returns its status (-1 if it went on running).
  int Ended(double seconds) {
    const std::optional<int> status = WaitFor(program_, seconds);
    if (status) program_ = -1;
    termios after{};
    tcgetattr(slave_, &after);
    restored_ = after.c_lflag == before_.c_lflag && after.c_iflag == before_.c_iflag;
    CloseTerminal();
    return status.value_or(-1);
  }
  void CloseTerminal() {
    if (slave_ >= 0) close(slave_);
    if (drain_.joinable()) drain_.join();
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
  }
  // The window once it is set up: its title names the timer rate from the first refresh on.
  std::optional<Window> WaitForWindow(double seconds) {
    const auto start = Clock::now();
    while (Since(start) < seconds) {
      if (auto w = x_.Find("QUAXEL 3 - ")) return w;
      Sleep(0.01);
    }
    return std::nullopt;
  }
  // Runs with every file output, then kills the window's client or stops the server.
  void LoseTheXConnection(bool server_gone) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out / "frames");
    Realtime({"--scale", "1", "--record", out / "w.mp4", "--wav", out / "w.wav", "--frames",
              out / "frames", "--contact-sheet", out / "c.png"},
             {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir_ / "disk.raw"}});
    const auto window = WaitForWindow(30);
    ASSERT_TRUE(window) << Stderr();
    Sleep(1);
    if (server_gone) {
      x_.Stop();
    } else {
      XKillClient(x_.X(), *window);
      XFlush(x_.X());
    }
    EXPECT_EQ(Ended(30), 0) << Stderr();
    EXPECT_TRUE(restored_);
    EXPECT_NE(Stderr().find("connection to the X server was lost"), std::string::npos) << Stderr();
    EXPECT_NE(ReadText(dir_ / "trace.json").find("\"event\":\"exit\",\"status\":0,\"stopped\":\"viewer\""),
              std::string::npos);
    std::error_code ec;
    EXPECT_GT(fs::file_size(out / "w.mp4", ec), 0u);
    EXPECT_GT(fs::file_size(out / "w.wav", ec), 44u);
    EXPECT_GT(fs::file_size(out / "c.png", ec), 0u);
    EXPECT_FALSE(fs::is_empty(out / "frames", ec));
    for (const auto& entry : fs::directory_iterator(out)) {
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
  }
  std::string Stderr() const { return ReadText(dir_ / "stderr.txt"); }

  // The headless refresh that best matches the window picture, near the expected time.
  // The picture may be behind by up to latency seconds: the window shows what is heard.
  void ExpectShows(const std::vector<uint8_t>& shot, int shot_w, const Area& area, double expected,
                   double latency) {
    size_t lit = 0;
    for (size_t i = 0; i + 2 < shot.size(); i += 3)
      lit += (shot[i] | shot[i + 1] | shot[i + 2]) != 0;
    ASSERT_GT(lit, shot.size() / 3 / 50) << "the window picture is (nearly) black";
    double best = 1e9;
    int best_index = -1;
    const int first = std::max(1, static_cast<int>((expected - latency - 0.6) * kRefreshHz));
    for (int k = first; k <= static_cast<int>((expected + 0.6) * kRefreshHz); ++k) {
      std::vector<uint8_t> frame;
      int w = 0, h = 0;
      if (!ReadPng(FramePath(k), frame, w, h) || w != 320 || h != 200) continue;
      const double d = FrameDifference(frame, shot, shot_w, area);
      if (d < best) best = d, best_index = k;
    }
    ASSERT_GE(best_index, 0) << "no headless frames near " << expected << " s";
    EXPECT_LT(best, 1.0) << "the window picture matches no headless frame near " << expected
                         << " s";
    EXPECT_GE(best_index / kRefreshHz, expected - latency - 0.25)
        << "best match: refresh " << best_index << ", latency " << latency << " s";
    EXPECT_LE(best_index / kRefreshHz, expected + 0.25) << "best match: refresh " << best_index;
  }
  // From the sound being made to its being heard, as the program's pacing line tells it at
  // the end of the run: its lead (which grows after the device ran dry) and about 70 ms of
  // device buffers, one vsync and half a refresh.
  double Latency() const {
    const std::string err = Stderr();
    const size_t at = err.find("; lead ");
    return at == std::string::npos ? 0.2 : std::strtod(err.c_str() + at + 7, nullptr) / 1000 + 0.07;
  }

  // The sound the device got is the headless sound frame for frame, from the first sound
  // on (what comes before is the device's start: silence of its own length), for at least
  // the given seconds; with whole, up to the end of the headless run's sound. A gap where
  // the device ran dry (a machine too busy to wake the program in time) is told by the
  // program's restarts, and makes its lead longer: a few such gaps at the most.
  void ExpectSameSound(const fs::path& disk, double at_least_seconds, bool whole = false) {
    const std::string wav = ReadText(dir_ / "headless.wav");
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::vector<uint32_t> want = Frames(wav, data + 8);
    const std::vector<uint32_t> got = Frames(ReadText(disk), 0);
    const SoundMatch m = CompareSound(want, got);
    ASSERT_LT(m.WantStart, want.size()) << "the headless run is silent";
    ASSERT_LT(m.GotStart, got.size()) << "the device got only silence";
    EXPECT_NEAR(
        (static_cast<double>(m.GotStart) - static_cast<double>(m.WantStart)) / kFramesPerSecond,
        0.0, 1.0)
        << "the device's start";
    EXPECT_GT(m.Same, static_cast<size_t>(kFramesPerSecond * at_least_seconds)) << m.Fault;
    if (whole) {
      EXPECT_EQ(m.WantStart + m.Same, want.size())
          << "the device got the sound up to "
          << static_cast<double>(m.WantStart + m.Same) / kFramesPerSecond << " s of "
          << static_cast<double>(want.size()) / kFramesPerSecond << " s";
    }
    if (kSanitized) return;
    EXPECT_EQ(m.Fault, "") << "the sound differs " << static_cast<double>(m.Same) / kFramesPerSecond
                           << " s after it starts";
    const std::string err = Stderr();
    const size_t at = err.find(" restarts; ");
    ASSERT_NE(at, std::string::npos) << "no restart count: " << err;
    const size_t restarts = std::strtoul(err.c_str() + err.rfind(' ', at - 1) + 1, nullptr, 10);
    EXPECT_LE(m.Gaps, restarts) << "gaps of silence the program did not see";
    EXPECT_LE(m.Gaps, 4u) << m.GapFrames * 1000 / 44100 << " ms of silence in " << m.Gaps
                          << " gaps: the lead did not grow";
    if (m.Gaps > 0) {
      std::printf("the device ran dry %zu times, %zu ms in all (%zu restarts)\n", m.Gaps,
                  m.GapFrames * 1000 / 44100, restarts);
    }
  }

  fs::path dir_;
  fs::path data_ = kData;  // the data set of both runs
  Xvfb x_;
  pid_t program_ = -1;
  int master_ = -1, slave_ = -1;
  termios before_{};
  bool restored_ = false;
  std::string terminal_;  // what the program wrote on its terminal (read once it has ended)
  std::thread drain_;
  Clock::time_point started_;
};

TEST_F(RealtimeRun, WindowPictureSoundAndTimeMatchTheHeadlessRun) {
  const fs::path disk = dir_ / "disk.raw";
  Realtime(
      {"--scale", "2", "--capture-dir", dir_},
      {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk}, {"SDL_DISKAUDIODELAY", "20"}});
  const auto window = WaitForWindow(30);
  ASSERT_TRUE(window) << Stderr();
  const auto shown = Clock::now();
  EXPECT_EQ(x_.Size(*window), std::make_pair(640, 480));       // --scale 2: 4:3 at 640 x 480
  EXPECT_EQ(x_.Title(*window), "QUAXEL 3 - 145.65 Hz timer");  // 1,193,182 / 8,192

  // Two pictures while the show runs: at the starting size, and widened (letterboxed).
  Sleep(3);
  int w = 0, h = 0;
  const double first_at = Since(shown);
  const std::vector<uint8_t> first = x_.Grab(*window, w, h);
  ASSERT_EQ(first.size(), size_t{640 * 480 * 3});
  x_.Resize(*window, 1000, 480);
  Sleep(1.5);
  int wide_w = 0, wide_h = 0;
  const double wide_at = Since(shown);
  const std::vector<uint8_t> wide = x_.Grab(*window, wide_w, wide_h);
  ASSERT_EQ(wide.size(), size_t{1000 * 480 * 3});
  ASSERT_TRUE(x_.Key(*window, "F12"));
  Sleep(10 - Since(shown));
  const double closed_at = Since(shown);
  x_.AskToClose(*window);
  const int status = Ended(15);
  EXPECT_EQ(status, 0) << Stderr();
  EXPECT_TRUE(restored_) << "the terminal was not put back";
  EXPECT_FALSE(x_.Find("QUAXEL 3"));

  // Machine time against wall time, from the window's appearing to its closing.
  const std::string trace = ReadText(dir_ / "trace.json");
  const double mode_time = TraceTime(trace, "\"mode\":19");
  const double exit_time = TraceTime(trace, "\"event\":\"exit\"");
  ASSERT_GT(mode_time, 0) << trace;
  if (!kSanitized) {
    EXPECT_NEAR(exit_time - mode_time, closed_at, kTrackingSeconds)
        << "machine " << exit_time - mode_time << " s, wall " << closed_at << " s";
  }

  // F12: the frame as it is (5:6 pixels recorded) and as seen at 1600 x 1200.
  const PngHeader raw = ReadPngHeader(dir_ / "quaxel-0001.png");
  EXPECT_EQ(raw.Width, 320u);
  EXPECT_EQ(raw.Height, 200u);
  EXPECT_EQ(raw.ColourType, 3);
  // The pixel shape is recorded: 5 to 6 (as the PNG writer of the host puts it).
  // Pixels 1.2 times as tall as wide: six across for every five down.
  EXPECT_GT(raw.PhysY, 0u);
  EXPECT_EQ(raw.PhysX * 5, raw.PhysY * 6);
  const PngHeader big = ReadPngHeader(dir_ / "quaxel-0001-1600x1200.png");
  EXPECT_EQ(big.Width, 1600u);
  EXPECT_EQ(big.Height, 1200u);
  EXPECT_EQ(big.ColourType, 2);
  EXPECT_NE(Stderr().find("quaxel: screenshot"), std::string::npos) << Stderr();
  // Xvfb has no GPU: its OpenGL is drawn on the CPU, so the window takes SDL's software
  // renderer and makes the filtered scaling itself (unless a renderer was asked for).
  if (!std::getenv("SDL_RENDER_DRIVER")) {
    EXPECT_NE(Stderr().find("renderer software, filtered scaling on the CPU"), std::string::npos)
        << Stderr();
  }

  Headless(exit_time + 1);
  ASSERT_FALSE(HasFatalFailure());
  // The picture is what the headless run shows at the same machine time (the window shows
  // what is heard, a sound lead behind the model).
  ExpectShows(first, w, FourByThree(640, 480), mode_time + first_at, Latency());
  ExpectShows(wide, wide_w, FourByThree(1000, 480), mode_time + wide_at, Latency());
  for (int y = 0; y < 480; y += 7) {
    for (int x : {0, 60, 170, 830, 940, 999}) {
      const uint8_t* p = &wide[(static_cast<size_t>(y) * 1000 + x) * 3];
      ASSERT_EQ(p[0] | p[1] | p[2], 0) << "not black at " << x << "," << y;
    }
  }

  ExpectSameSound(disk, 3);
}

TEST_F(RealtimeRun, WithoutSoundDeviceTheShowRunsSilentInRealTime) {
  Realtime({"--scale", "1"}, {{"SDL_AUDIODRIVER", "no-such-driver"}});
  const auto window = WaitForWindow(30);
  ASSERT_TRUE(window) << Stderr();
  EXPECT_EQ(x_.Size(*window), std::make_pair(320, 240));
  const auto shown = Clock::now();
  Sleep(5);
  const double closed_at = Since(shown);
  ASSERT_TRUE(x_.Key(*window, "alt+F4"));
  EXPECT_EQ(Ended(15), 0) << Stderr();
  EXPECT_TRUE(restored_);
  const std::string err = Stderr();
  EXPECT_NE(err.find("quaxel: no sound device ("), std::string::npos) << err;
  const std::string trace = ReadText(dir_ / "trace.json");
  const double machine = TraceTime(trace, "\"event\":\"exit\"") - TraceTime(trace, "\"mode\":19");
  if (!kSanitized) {
    EXPECT_NEAR(machine, closed_at, kTrackingSeconds)
        << "machine " << machine << " s, wall " << closed_at << " s";
  }
}

TEST_F(RealtimeRun, WindowDestroyedByAnotherClientEndsTheRunCleanly) {
  Realtime({"--scale", "1"},
           {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir_ / "disk.raw"}});
  const auto window = WaitForWindow(30);
  ASSERT_TRUE(window) << Stderr();
  Sleep(1);
  XDestroyWindow(x_.X(), *window);
  XFlush(x_.X());
  EXPECT_EQ(Ended(15), 0) << Stderr();
  EXPECT_TRUE(restored_);
}

// The connection to the X server lost, by the window's client being killed (as `xdotool
// windowkill` does) or by the server going away, is the window closing: every file output
// is finished, nothing of the program's own is left, and the run ends as a viewer's stop.
// F12 takes names by creating them: a dangling link planted under the next name is not
// written through (nothing appears where it points); the screenshot takes the name after.
TEST_F(RealtimeRun, ScreenshotNeverFollowsALinkInTheCaptureDirectory) {
  const fs::path shots = dir_ / "shots";
  fs::create_directories(shots);
  fs::create_symlink(dir_ / "elsewhere.png", shots / "quaxel-0001.png");
  Realtime({"--scale", "1", "--capture-dir", shots},
           {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir_ / "disk.raw"}});
  const auto window = WaitForWindow(30);
  ASSERT_TRUE(window) << Stderr();
  Sleep(1);
  ASSERT_TRUE(x_.Key(*window, "F12"));
  const auto asked = Clock::now();
  while (Stderr().find("quaxel: screenshot") == std::string::npos && Since(asked) < 30) Sleep(0.1);
  x_.AskToClose(*window);
  EXPECT_EQ(Ended(15), 0) << Stderr();
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.png"));
  EXPECT_TRUE(fs::is_symlink(shots / "quaxel-0001.png"));
  EXPECT_EQ(ReadPngHeader(shots / "quaxel-0002.png").Width, 320u) << Stderr();
  EXPECT_TRUE(fs::exists(shots / "quaxel-0002-1600x1200.png"));
}

TEST_F(RealtimeRun, ClientKilledFinishesEveryOutput) {
  LoseTheXConnection(false);
}
TEST_F(RealtimeRun, ServerGoneFinishesEveryOutput) {
  LoseTheXConnection(true);
}

// The window comes with graphics mode and goes when text mode returns, while the closing
// text stays on the terminal, which is left as it was found; the device gets all of the
// show's sound.
TEST_F(RealtimeRun, WholeShowWindowComesAndGoesWithGraphicsMode) {
  data_ = quaxel_test::ShortDataDirectory();
  const fs::path disk = dir_ / "disk.raw";
  Realtime({"--scale", "1"}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", disk}});
  ASSERT_TRUE(WaitForWindow(30)) << Stderr();
  const auto shown = Clock::now();
  while (x_.Find("QUAXEL 3") && Since(shown) < 60) Sleep(0.01);
  const double gone_at = Since(shown);
  ASSERT_FALSE(x_.Find("QUAXEL 3")) << "the window stayed";
  EXPECT_EQ(Ended(30), 0) << Stderr();
  EXPECT_TRUE(restored_);
  const std::string trace = ReadText(dir_ / "trace.json");
  const double graphics = TraceTime(trace, "\"mode\":19}"), text = TraceTime(trace, "\"mode\":3}");
  ASSERT_GT(text, graphics) << trace;
  if (!kSanitized) {
    EXPECT_NEAR(gone_at, text - graphics, kTrackingSeconds)
        << "graphics mode for " << text - graphics << " s of machine time, the window for "
        << gone_at << " s";
  }

  Headless(std::nullopt);
  std::string shown_text;
  for (size_t i = 0; i < terminal_.size(); ++i) {
    if (terminal_.compare(i, 7, "\x1b[H\x1b[2J") == 0) {
      i += 6;  // the terminal is cleared when text mode is set
    } else if (terminal_[i] != '\r') {
      shown_text += terminal_[i];
    }
  }
  EXPECT_EQ(shown_text, ReadText(dir_ / "headless.out"));
  ExpectSameSound(disk, 5, true);
}

// Without a display the run is headless: it says so, runs the short show to its end and
// writes the sound it was asked for, and nothing else in its working directory.
TEST_F(RealtimeRun, WithoutDisplayTheRunIsHeadless) {
  data_ = quaxel_test::ShortDataDirectory();
  fs::create_directories(dir_ / "cwd");
  Launch l;
  l.Argv = {kProgram,           "--speed", "L",     "--seed",         std::to_string(kSeed),
            "--data",           data_,     "--wav", dir_ / "out.wav", "--trace",
            dir_ / "trace.json"};
  l.Unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  l.Dir = dir_ / "cwd";
  l.In = open("/dev/null", O_RDONLY);
  l.Out = open("/dev/null", O_WRONLY);
  l.Err = open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  program_ = Start(l);
  close(l.In), close(l.Out), close(l.Err);
  const std::optional<int> status = WaitFor(program_, 120);
  ASSERT_EQ(status, 0) << Stderr();
  program_ = -1;
  const std::string err = Stderr();
  EXPECT_EQ(
      err.rfind("quaxel: no display (DISPLAY and WAYLAND_DISPLAY are not set): running headless\n",
                0),
      0u)
      << err;
  // The sound of the whole run, to its exit.
  const double exit_time = TraceTime(ReadText(dir_ / "trace.json"), "\"event\":\"exit\"");
  const std::string wav = ReadText(dir_ / "out.wav");
  const size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_NEAR(static_cast<double>(Frames(wav, data + 8).size()) / kFramesPerSecond, exit_time,
              1 / kRefreshHz);
  EXPECT_TRUE(fs::is_empty(dir_ / "cwd"));
}

}  // namespace
