// quaxel play on a pseudo-terminal, as a listener runs it: the keys read in raw mode and the
// terminal put back as it was on every way out; Space holds the device's sound (SDL's disk
// audio writes what the device plays) and resuming goes on with the next frame; the summary
// line left in the scrollback at 40, 80 and 200 columns; Page Down and Right land where the
// timeline says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/player/module_builder.h"
#include "tests/scratch.h"
#include "tests/whole/whole.h"

namespace {

using namespace whole;
using Clock = std::chrono::steady_clock;
constexpr size_t kFade = 220;  // frames of the device's fade

// The program on a terminal of its own: what it writes there, keys typed into it, its end.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& args, const fs::path& dir, int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    tcgetattr(slave_, &before_);
    const std::string disk = (dir / "disk.raw").string();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0), dup2(slave_, 1), dup2(slave_, 2);
      for (int fd = 3; fd < 256; ++fd) close(fd);
      if (chdir(dir.c_str()) != 0) _exit(126);
      setenv("SDL_AUDIODRIVER", "disk", 1);
      setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
      std::vector<std::string> argv = {kProgram.string(), "play"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> c;
      for (std::string& a : argv) c.push_back(a.data());
      c.push_back(nullptr);
      execv(c[0], c.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  bool Started() const { return pid_ > 0; }

  void Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      ADD_FAILURE() << "cannot type into the terminal";
    }
  }
  void Signal(int number) { kill(pid_, number); }

  // Reads what is written until the condition holds or the time is up.
  bool WaitFor(const std::function<bool()>& condition, double seconds = 30) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
      if (Clock::now() > until || Ended()) return condition();
      Read(20);
    }
    return true;
  }
  bool Shows(const std::string& text) {
    return WaitFor([&] { return screen_.find(text) != std::string::npos; });
  }

  // The exit status, waiting for it.
  int Status(double seconds = 30) {
    WaitFor([&] { return Ended(); }, seconds);
    Read(0);
    return status_.value_or(-1);
  }
  const std::string& Screen() const { return screen_; }

  // The terminal's modes now against those it had before the program ran.
  bool PutBack() {
    termios now{};
    tcgetattr(slave_, &now);
    constexpr tcflag_t kModes = ICANON | ECHO | ISIG;
    return (now.c_lflag & kModes) == (before_.c_lflag & kModes) &&
           now.c_cc[VMIN] == before_.c_cc[VMIN] && now.c_cc[VTIME] == before_.c_cc[VTIME];
  }

 private:
  bool Ended() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  void Read(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    while (poll(&fd, 1, timeout_ms) == 1 && (fd.revents & POLLIN)) {
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      screen_.append(chunk, static_cast<size_t>(n));
      timeout_ms = 0;
    }
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  termios before_{};
  std::optional<int> status_;
  std::string screen_;
};

class PlayTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.Path().empty());
    dir_ = scratch_.Path();
    const std::vector<uint8_t> bytes = testing_module::SteadySong().Bytes();
    std::ofstream(dir_ / "song.mod", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir_ / "bad.mod") << "not a module";
  }
  size_t DeviceFrames() {
    std::error_code ec;
    const auto size = fs::file_size(dir_ / "disk.raw", ec);
    return ec ? 0 : static_cast<size_t>(size / 4);
  }

  testing_scratch::ScratchDirectory scratch_{"play-terminal"};
  fs::path dir_;
};

// Space: the device's sound fades out and stops (it gets silence); Space again: it fades in
// and goes on with the frame after the last one it played, as the WAV of the song has them.
TEST_F(PlayTerminal, PauseHoldsTheDevicesSoundAndResumingGoesOnWithTheNextFrame) {
  OnTerminal run({"song.mod"}, dir_, 100);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor([&] { return DeviceFrames() > 44100; })) << run.Screen();
  run.Type(" ");
  ASSERT_TRUE(run.Shows("paused")) << run.Screen();
  const size_t paused_at = DeviceFrames();
  ASSERT_TRUE(run.WaitFor([&] { return DeviceFrames() > paused_at + 44100; }));
  run.Type(" ");
  const size_t resumed_at = DeviceFrames();
  ASSERT_TRUE(run.WaitFor([&] { return DeviceFrames() > resumed_at + 44100; }));
  run.Type("q");
  EXPECT_EQ(run.Status(), 0) << run.Screen();
  EXPECT_TRUE(run.PutBack());

  const Result wav = RunProgram({kProgram.string(), "play", "song.mod", "--wav", "song.wav"}, dir_);
  ASSERT_EQ(wav.Status, 0) << wav.Err;
  const std::string want_bytes = ReadFile(dir_ / "song.wav");
  const std::string got_bytes = ReadFile(dir_ / "disk.raw");
  auto frames = [](const std::string& bytes, size_t from) {
    std::vector<uint32_t> f((bytes.size() - from) / 4);
    std::memcpy(f.data(), bytes.data() + from, f.size() * 4);
    return f;
  };
  const std::vector<uint32_t> want = frames(want_bytes, 44), got = frames(got_bytes, 0);
  size_t w = 0, g = 0;
  while (w < want.size() && want[w] == 0) ++w;
  while (g < got.size() && got[g] == 0) ++g;
  // Up to the pause frame for frame; where the device ran dry (a machine too busy to wake
  // the program in time) silence came between, and the sound went on where it stopped.
  for (;;) {
    while (w < want.size() && g < got.size() && want[w] == got[g]) ++w, ++g;
    size_t resumes = g;
    while (resumes < got.size() && got[resumes] == 0) ++resumes;
    constexpr size_t kProbe = 2048;
    if (resumes == g || resumes + kProbe > got.size() || w + kProbe > want.size() ||
        !std::equal(got.begin() + static_cast<long>(resumes),
                    got.begin() + static_cast<long>(resumes + kProbe), want.begin() + static_cast<long>(w))) {
      break;
    }
    g = resumes;
  }
  ASSERT_GT(g + kFade + 44100, paused_at) << "the sound differs before the pause";
  // The fade: each frame the song's, quieter.
  auto quieter = [](uint32_t a, uint32_t b) {
    const auto l = [](uint32_t x) { return std::abs(static_cast<int>(static_cast<int16_t>(x & 0xFFFF))); };
    const auto r = [](uint32_t x) { return std::abs(static_cast<int>(static_cast<int16_t>(x >> 16))); };
    return l(a) <= l(b) && r(a) <= r(b);
  };
  for (size_t k = 0; k < kFade && g + k < got.size(); ++k) {
    EXPECT_TRUE(quieter(got[g + k], want[w + k])) << k;
  }
  g += kFade;
  const size_t silent_from = g;
  while (g < got.size() && got[g] == 0) ++g;
  EXPECT_GT(g - silent_from, size_t{44100}) << "less than a second of silence while paused";
  // The fade in, and from its end the song's next frames: none lost, none repeated.
  const size_t next = w + kFade;
  ASSERT_LT(next + 2 * kFade + 22050, want.size());
  EXPECT_TRUE(std::equal(want.begin() + static_cast<long>(next + kFade),
                         want.begin() + static_cast<long>(next + kFade + 22050),
                         got.begin() + static_cast<long>(g - 1 + kFade)) ||
              std::equal(want.begin() + static_cast<long>(next + kFade),
                         want.begin() + static_cast<long>(next + kFade + 22050),
                         got.begin() + static_cast<long>(g + kFade)))
      << "the sound after the pause is not the song's next";
}

// Page Down and Right typed on the terminal: the device's sound jumps from where it was to
// the first row of the next position, as the timeline has it, and then 5 s on; nothing else
// of the song is left out or repeated (silence where the device ran dry is let through).
TEST_F(PlayTerminal, SeeksOnTheTerminalLandWhereTheTimelineSays) {
  OnTerminal run({"song.mod"}, dir_, 100);
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor([&] { return DeviceFrames() > 44100; })) << run.Screen();
  run.Type("\x1b[6~");
  ASSERT_TRUE(run.Shows("pos 1/4")) << run.Screen();
  const size_t later = DeviceFrames();
  ASSERT_TRUE(run.WaitFor([&] { return DeviceFrames() > later + 44100; }));
  run.Type("\x1b[C");
  const size_t last = DeviceFrames();
  ASSERT_TRUE(run.WaitFor([&] { return DeviceFrames() > last + 44100; }));
  run.Type("q");
  EXPECT_EQ(run.Status(), 0) << run.Screen();
  EXPECT_TRUE(run.PutBack());

  const Result wav = RunProgram({kProgram.string(), "play", "song.mod", "--wav", "song.wav"}, dir_);
  ASSERT_EQ(wav.Status, 0) << wav.Err;
  const Result timeline = RunProgram({kProgram.string(), "play", "song.mod", "--timeline"}, dir_);
  ASSERT_EQ(timeline.Status, 0) << timeline.Err;
  double position_one = 0;
  std::istringstream lines(timeline.Out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    double seconds = 0;
    int position = 0;
    in >> seconds >> position;
    if (position == 1) {
      position_one = seconds;
      break;
    }
  }
  ASSERT_GT(position_one, 0);
  const std::string want_bytes = ReadFile(dir_ / "song.wav"), got_bytes = ReadFile(dir_ / "disk.raw");
  std::vector<uint32_t> want((want_bytes.size() - 44) / 4), got(got_bytes.size() / 4);
  std::memcpy(want.data(), want_bytes.data() + 44, want.size() * 4);
  std::memcpy(got.data(), got_bytes.data(), got.size() * 4);
  // The jumps in the device's sound: where in the song it left off and where it went on.
  std::vector<std::pair<long, long>> jumps;
  size_t w = 0, g = 0;
  while (w < want.size() && want[w] == 0) ++w;
  while (g < got.size() && got[g] == 0) ++g;
  constexpr size_t kProbe = 2048;
  for (;;) {
    while (w < want.size() && g < got.size() && want[w] == got[g]) ++w, ++g;
    while (g < got.size() && got[g] == 0) ++g;  // the device ran dry, or the end
    if (g + kProbe > got.size()) break;
    const auto found = std::search(want.begin(), want.end(), got.begin() + static_cast<long>(g),
                                   got.begin() + static_cast<long>(g + kProbe));
    ASSERT_NE(found, want.end()) << "other sound than the song's at device frame " << g;
    const long to = found - want.begin();
    if (to != static_cast<long>(w)) jumps.emplace_back(static_cast<long>(w), to);
    w = static_cast<size_t>(to);
  }
  ASSERT_EQ(jumps.size(), 2u);
  EXPECT_NEAR(jumps[0].second, position_one * 44100, 1.5);
  EXPECT_NEAR(jumps[1].second - jumps[1].first, 5 * 44100, 1.5);
}

// Every way out puts the terminal back as it was, with the status and the summary line.
TEST_F(PlayTerminal, EveryWayOutPutsTheTerminalBack) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::function<void(OnTerminal&)> Do;
    int Status;
    const char* Says;
  };
  const Case cases[] = {
      {"q", {"song.mod"}, [](OnTerminal& t) { t.Type("q"); }, 0, "quit"},
      {"Esc", {"song.mod"}, [](OnTerminal& t) { t.Type("\x1b"); }, 0, "quit"},
      {"Ctrl-C", {"song.mod"}, [](OnTerminal& t) { t.Type("\x03"); }, 130, "stopped by SIGINT"},
      {"SIGTERM", {"song.mod"}, [](OnTerminal& t) { t.Signal(SIGTERM); }, 143, "stopped by SIGTERM"},
      {"the last file's end", {"song.mod", "--seconds", "1.5"}, [](OnTerminal&) {}, 0,
       "--seconds reached"},
      {"n to a refused file, the last", {"song.mod", "bad.mod"}, [](OnTerminal& t) { t.Type("n"); }, 1,
       "1 of 2 files could not be played"},
      {"q while paused", {"song.mod"}, [](OnTerminal& t) { t.Type(" "), t.Shows("paused"), t.Type("q"); },
       0, "quit"},
      {"h, then q", {"song.mod"}, [](OnTerminal& t) { t.Type("h"), t.Shows("keys: Space"), t.Type("q"); },
       0, "keys: Space pause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OnTerminal run(c.Args, dir_, 100);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.Shows("song.mod  \"test module\"")) << run.Screen();
    c.Do(run);
    EXPECT_EQ(run.Status(), c.Status) << run.Screen();
    EXPECT_NE(run.Screen().find(c.Says), std::string::npos) << run.Screen();
    EXPECT_TRUE(run.PutBack());
  }
}

// The summary a file leaves in the scrollback fits the terminal's width, less the last
// column; where it is narrow the name is cut before the title goes.
TEST_F(PlayTerminal, SummaryLineAtFortyEightyAndTwoHundredColumns) {
  fs::copy_file(dir_ / "song.mod", dir_ / "a_module_with_a_rather_long_name.mod");
  struct Case {
    int Columns;
    const char* Summary;
  };
  const Case cases[] = {
      {200, "a_module_with_a_rather_long_name.mod  \"test module\"  00:02  --seconds reached"},
      {80, "a_module_with_a_rather_long_name.mod  \"test module\"  00:02  --seconds reached"},
      {40, "a_module_wit~  00:02  --seconds reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    OnTerminal run({"a_module_with_a_rather_long_name.mod", "--seconds", "2", "--wav", "out.wav"}, dir_,
                   c.Columns);
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Status(), 0) << run.Screen();
    const std::string& screen = run.Screen();
    const size_t end = screen.rfind("\x1b[K\r\n");
    ASSERT_NE(end, std::string::npos) << screen;
    const size_t start = screen.rfind('\r', end - 1) + 1;
    const std::string summary = screen.substr(start, end - start);
    EXPECT_EQ(summary, c.Summary);
    EXPECT_LT(summary.size(), static_cast<size_t>(c.Columns));
  }
}

}  // namespace
