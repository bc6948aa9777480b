// The window's host keys, on an X server of the test's own (Xvfb) with the short data set:
// pause holds the picture and gives the device silence, and the sound goes on exactly
// where it stopped; Page Down reaches the next scene's first refresh, which is the
// headless run's, and Right steps one refresh; Esc ends the run with status 0 and the
// trace says the viewer stopped it. Also: an unreachable display records instead, and no
// line of ALSA's own reaches standard error without a sound card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/process_rig.h"
#include "tests/short/short_data.h"
#include "tests/support/shell.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace process_rig;
using support::Capture;

const fs::path kProgram = fs::path(QUAXEL_BINARY_DIR) / "quaxel";
constexpr double kRefreshHz = 25175000.0 / (800.0 * 449.0);
constexpr int kSeed = 4660;
constexpr int kFade = 220;  // frames of a pause's fade

// A child with its standard error in a file and the environment changed as given.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& set,
            const fs::path& err, const fs::path& cwd = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(in, 0), dup2(out, 1), dup2(e, 2);
  for (int fd = 3; fd < 256; ++fd) close(fd);
  for (const auto& [k, v] : set) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
  // Under AddressSanitizer: the libraries SDL loads for X11 and D-Bus keep a few blocks to
  // the end and are unloaded before the leak check, which could not tell them apart.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Stereo frames as one 32-bit value each, from raw 16-bit samples.
std::vector<uint32_t> Frames(const std::string& bytes, size_t from) {
  std::vector<uint32_t> f((bytes.size() - std::min(from, bytes.size())) / 4);
  if (!f.empty()) std::memcpy(f.data(), bytes.data() + from, f.size() * 4);
  return f;
}

class Keys : public testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xdotool") || !OnPath("import")) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick";
    dir_ = fs::temp_directory_path() / ("quaxel-keys-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // An X server of our own (kept as it is when its last client goes, so a second run
    // in one test finds it ready), its screen large enough for a 1600 x 1200 window (5 x 6
    // whole pixels, drawn without filtering, so each frame pixel can be read back).
    ASSERT_TRUE(x_.Start("1600x1200x24", /*keep=*/true)) << "Xvfb did not start";
    display_ = x_.Display();
  }
  void TearDown() override {
    for (pid_t pid : {program_, wm_}) {
      if (pid > 0) kill(pid, SIGTERM), WaitFor(pid, 5), kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
    x_.Stop();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // The program in real time with the short data set, its sound through SDL's disk driver.
  void Start(std::vector<std::string> extra) {
    std::vector<std::string> argv = {kProgram, "--speed", "L", "--seed", std::to_string(kSeed), "--no-osd",
                                     "--data", quaxel_test::ShortDataDirectory(), "--trace", dir_ / "trace.json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    program_ = Spawn(argv,
                     {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"},
                      {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir_ / "disk.raw"},
                      {"SDL_DISKAUDIODELAY", "20"}},
                     dir_ / "stderr.txt");
    AwaitWindow(30);
  }
  // The program's shown window into window_ (empty if none comes within seconds).
  void AwaitWindow(double seconds) {
    window_.clear();
    const auto start = Clock::now();
    while (window_.empty() && std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      window_ = Capture("DISPLAY=" + display_ + " xdotool search --onlyvisible --name '^QUAXEL 3 - ' 2>/dev/null | head -1");
      while (!window_.empty() && window_.back() == '\n') window_.pop_back();
      if (window_.empty()) Sleep(0.02);
    }
  }
  bool Key(const std::string& key) {
    return std::system(("DISPLAY=" + display_ + " xdotool key --window " + window_ + " " + key + " 2>/dev/null").c_str()) == 0;
  }
  std::string Title() {
    std::string t = Capture("DISPLAY=" + display_ + " xdotool getwindowname " + window_ + " 2>/dev/null");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // The window's picture read back as 320 x 200 RGB (the centre of each 5 x 6 block).
  std::string Picture() {
    const std::string rgb = Capture("DISPLAY=" + display_ + " import -window " + window_ + " -depth 8 rgb:- 2>/dev/null");
    if (rgb.size() != size_t{1600} * 1200 * 3) return {};
    std::string small(size_t{320} * 200 * 3, '\0');
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x)
        std::memcpy(&small[(size_t(y) * 320 + x) * 3], &rgb[(size_t(y * 6 + 3) * 1600 + x * 5 + 2) * 3], 3);
    return small;
  }
  // The picture once it is another than before (a key's answer drawn), or as it is after a while.
  std::string ChangedPicture(const std::string& before, double seconds = 5) {
    const auto start = Clock::now();
    std::string now = Picture();
    while (now == before && Since(start) < seconds) {
      Sleep(0.05);
      now = Picture();
    }
    return now;
  }
  // The same show headless: its sound, its trace and (with frames) every refresh.
  void Headless(bool frames) {
    std::string command = kProgram.string() + " --headless --speed L --seed " + std::to_string(kSeed) + " --data " +
                          quaxel_test::ShortDataDirectory().string() + " --wav " + (dir_ / "headless.wav").string() +
                          " --trace " + (dir_ / "headless.json").string();
    if (frames) {
      fs::create_directories(dir_ / "frames");
      command += " --frames " + (dir_ / "frames").string();
    }
    int status = -1;
    Capture(command + " </dev/null >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
  }
  std::string HeadlessFrame(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", index);
    return Capture("convert " + (dir_ / "frames" / name).string() + " -depth 8 rgb:- 2>/dev/null");
  }
  // The headless refresh equal to the picture, looked for around the expected index; -1 if none.
  int MatchingFrame(const std::string& picture, int expected) {
    for (int k = std::max(1, expected - 3); k <= expected + 3; ++k) {
      if (HeadlessFrame(k) == picture) return k;
    }
    return -1;
  }
  // The picture is the headless run's first refresh of the scene; returns its number.
  int ExpectFirstRefreshOf(const std::string& scene, const std::string& picture) {
    const double start = TraceTime(ReadText(dir_ / "headless.json"), "\"scene\":\"" + scene + "\"");
    EXPECT_GT(start, 0) << "no scene " << scene;
    EXPECT_FALSE(picture.empty()) << "the window could not be read";
    const int expected = static_cast<int>(start * kRefreshHz) + 1;
    const int k = MatchingFrame(picture, expected);
    EXPECT_GE(k, 0) << "the picture is no headless refresh near " << expected;
    EXPECT_GE(k / kRefreshHz, start) << "refresh " << k << " is before the scene's start";
    EXPECT_LT((k - 1) / kRefreshHz, start + 1 / kRefreshHz) << "refresh " << k << " is not the scene's first";
    return k;
  }
  int Ended(double seconds) {
    const std::optional<int> status = WaitFor(program_, seconds);
    if (status) program_ = -1;
    return status.value_or(-1);
  }
  std::string Stderr() const { return ReadText(dir_ / "stderr.txt"); }

  fs::path dir_;
  std::string display_, window_;
  support::XServer x_;
  pid_t program_ = -1, wm_ = -1;
};

// Paused, the picture holds and the device gets silence; resumed, the sound goes on at
// the next sample: every sample once, the fades aside. Esc ends the run.
TEST_F(Keys, PauseHoldsPictureAndSoundThenGoesOnExactly) {
  Start({"--scale", "5"});
  ASSERT_FALSE(window_.empty()) << Stderr();
  Sleep(1.2);
  ASSERT_TRUE(Key("space"));
  Sleep(0.5);
  EXPECT_NE(Title().find("paused"), std::string::npos) << Title();
  const std::string held = Picture();
  const auto sound_then = fs::file_size(dir_ / "disk.raw");
  Sleep(1.0);
  EXPECT_EQ(Picture(), held) << "the picture moved while paused";
  EXPECT_GT(fs::file_size(dir_ / "disk.raw"), sound_then + 44100 * 4 / 2) << "the device stopped taking sound";
  ASSERT_TRUE(Key("space"));
  Sleep(1.0);
  Key("Escape");  // the window may be gone before the key is let go, which xdotool reports
  EXPECT_EQ(Ended(15), 0) << Stderr();
  const std::string trace = ReadText(dir_ / "trace.json");
  EXPECT_NE(trace.find("\"event\":\"exit\",\"status\":0,\"stopped\":\"viewer\""), std::string::npos) << trace;
  EXPECT_EQ(trace.find("\"mode\":3"), std::string::npos) << "the show went on to its end";

  Headless(false);
  ASSERT_FALSE(HasFatalFailure());
  const std::string wav = ReadText(dir_ / "headless.wav");
  const std::vector<uint32_t> want = Frames(wav, wav.find("data") + 8), got = Frames(ReadText(dir_ / "disk.raw"), 0);
  size_t w = 0, g = 0;
  while (w < want.size() && want[w] == 0) ++w;
  while (g < got.size() && got[g] == 0) ++g;
  ASSERT_LT(g, got.size()) << "the device got only silence";
  // Up to the pause, sample for sample; silence where the device ran dry (a machine too busy
  // to wake the program in time), after which the sound goes on where it stopped, is let
  // through.
  for (;;) {
    while (w < want.size() && g < got.size() && want[w] == got[g]) ++w, ++g;
    size_t resumes = g;
    while (resumes < got.size() && got[resumes] == 0) ++resumes;
    constexpr size_t kProbe = 2048;
    if (resumes == g || resumes + kProbe > got.size() || w + kProbe > want.size() ||
        !std::equal(got.begin() + static_cast<long>(resumes), got.begin() + static_cast<long>(resumes + kProbe),
                    want.begin() + static_cast<long>(w))) {
      break;
    }
    g = resumes;
  }
  ASSERT_GT(g + kFade, sound_then / 4 - 44100) << "the sound differs before the pause";
  // The fade, then silence for the length of the pause.
  g += kFade;
  const size_t silent_from = g;
  while (g < got.size() && got[g] == 0) ++g;
  EXPECT_GT(g - silent_from, size_t{44100}) << "less than a second of silence while paused";
  // The fade in, and from there the sound the machine made next: nothing lost or repeated.
  const size_t resume_at = w + 2 * kFade;
  ASSERT_LT(resume_at + 22050, want.size());
  size_t found = 0;
  for (size_t at = silent_from; at + 22050 < got.size() && found == 0; ++at) {
    if (got[at] == want[resume_at] &&
        std::equal(want.begin() + static_cast<long>(resume_at), want.begin() + static_cast<long>(resume_at) + 22050,
                   got.begin() + static_cast<long>(at))) {
      found = at;
    }
  }
  ASSERT_NE(found, 0u) << "the sound after the pause is not the machine's next";
  EXPECT_LE(found, g + kFade) << "silence or other sound after the fade in";
}

// A jump while paused shows the next scene's first refresh, the same as the headless run
// at that machine time; Right shows the one after it.
TEST_F(Keys, PageDownReachesTheNextSceneExactlyAndRightStepsOneRefresh) {
  Start({"--scale", "5"});
  ASSERT_FALSE(window_.empty()) << Stderr();
  Sleep(0.3);
  ASSERT_TRUE(Key("space"));
  Sleep(0.3);
  ASSERT_TRUE(Key("Next"));
  Sleep(1.5);
  const std::string first = Picture();
  ASSERT_TRUE(Key("Right"));
  Sleep(0.5);
  const std::string second = Picture();
  Key("ctrl+q");
  EXPECT_EQ(Ended(15), 0) << Stderr();

  Headless(true);
  ASSERT_FALSE(HasFatalFailure());
  const int k = ExpectFirstRefreshOf("tunnel", first);
  EXPECT_EQ(HeadlessFrame(k + 1), second) << "Right did not show the next refresh";
}

// Jumps pressed one after another, paused: the picture is the first refresh of the scene
// reached. Keys pressed quickly go from where the last jump went, though that is not yet
// heard; Page Up twice within a second goes to the scene before the one under way.
struct JumpCase {
  const char* Name;
  std::vector<std::pair<std::string, double>> Keys;  // xdotool keys, then seconds to wait
  const char* Scene;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.Name; }

class SceneJumps : public Keys, public testing::WithParamInterface<JumpCase> {};

TEST_P(SceneJumps, LandOnTheFirstRefreshOfTheScene) {
  Start({"--scale", "5"});
  ASSERT_FALSE(window_.empty()) << Stderr();
  Sleep(0.3);  // the intro is seen
  ASSERT_TRUE(Key("space"));
  for (const auto& [keys, wait] : GetParam().Keys) {
    ASSERT_TRUE(Key(keys));
    Sleep(wait);
  }
  const std::string shown = Picture();
  Key("Escape");
  EXPECT_EQ(Ended(15), 0) << Stderr();
  Headless(true);
  ASSERT_FALSE(HasFatalFailure());
  ExpectFirstRefreshOf(GetParam().Scene, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SceneJumps,
    testing::Values(JumpCase{"PageDownTwiceQuickly", {{"--delay 20 Next Next", 1.5}}, "parade"},
                    JumpCase{"PageUpRightAfterPageDown", {{"--delay 20 Next Prior", 1.5}}, "tunnel"},
                    JumpCase{"PageUpTwice", {{"Next", 1.0}, {"Next", 1.0}, {"--delay 300 Prior Prior", 1.5}}, "tunnel"},
                    JumpCase{"KeyThreeIsTheParade", {{"3", 1.5}}, "parade"},
                    JumpCase{"KeySixIsTheFade", {{"6", 1.5}}, "fade"},
                    JumpCase{"KeyFourAfterSixGoesBack", {{"6", 1.0}, {"4", 1.5}}, "noise"},
                    JumpCase{"UpPastTheEndIsTheFade", {{"Up", 1.5}}, "fade"},
                    // Quick presses queue one target: the last scene, reached at once.
                    JumpCase{"TwoHundredPageDowns", {{"--delay 1 " + [] {
                                                        std::string keys;
                                                        for (int i = 0; i < 200; ++i) keys += i ? " Next" : "Next";
                                                        return keys;
                                                      }(), 2.0}},
                             "fade"}),
    [](const testing::TestParamInfo<JumpCase>& p) { return std::string(p.param.Name); });

// Paused, after keys were typed into the machine, 2 goes to the tunnel's first refresh; Right
// steps on and Left steps back one refresh: each step back replays the show (the keys too)
// and shows the very refresh seen before, the headless run's at that machine time.
TEST_F(Keys, LeftPausedStepsBackOneRefreshExactlyAfterKeysTyped) {
  Start({"--scale", "5"});
  ASSERT_FALSE(window_.empty()) << Stderr();
  Sleep(0.3);
  ASSERT_TRUE(Key("space"));
  ASSERT_TRUE(Key("--delay 30 a b c d e f g"));  // to the machine's keyboard
  Sleep(0.3);
  ASSERT_TRUE(Key("2"));
  Sleep(1.5);
  // Two refreshes on and two back, each picture as it is once the key is answered (the
  // demo may present one frame over two refreshes, so a step may change nothing to see).
  std::vector<std::string> seen = {Picture()};
  for (const char* key : {"Right", "Right", "Left", "Left"}) {
    ASSERT_TRUE(Key(key));
    Sleep(key[0] == 'L' ? 1.5 : 0.6);
    seen.push_back(Picture());
  }
  Key("Escape");
  EXPECT_EQ(Ended(15), 0) << Stderr();
  Headless(true);
  ASSERT_FALSE(HasFatalFailure());
  const int k = ExpectFirstRefreshOf("tunnel", seen[0]);
  EXPECT_TRUE(HeadlessFrame(k + 1) == seen[1]) << "Right is not the headless refresh after";
  EXPECT_TRUE(HeadlessFrame(k + 2) == seen[2]) << "Right twice is not the headless refresh two on";
  EXPECT_TRUE(HeadlessFrame(k + 1) == seen[3]) << "Left is not the headless refresh before";
  EXPECT_TRUE(HeadlessFrame(k) == seen[4]) << "Left twice is not the scene's first refresh again";
}

// F1 lays the key help over the picture, and takes it away again: the picture as it was.
TEST_F(Keys, F1ShowsTheKeysAndTakesThemAway) {
  Start({"--scale", "5"});
  ASSERT_FALSE(window_.empty()) << Stderr();
  Sleep(0.5);
  ASSERT_TRUE(Key("space"));
  Sleep(0.5);
  const std::string held = Picture();
  ASSERT_TRUE(Key("F1"));
  const std::string help = ChangedPicture(held);
  ASSERT_TRUE(Key("F1"));
  const std::string after = ChangedPicture(help);
  Key("Escape");
  EXPECT_EQ(Ended(15), 0) << Stderr();
  EXPECT_FALSE(help == held) << "F1 showed nothing";
  EXPECT_TRUE(after == held) << "the second F1 did not give the picture back as it was";
}

// Home goes back to the text before the show, playing or paused, in the same window: made
// fullscreen before, it stays the one window at the screen's size, and the show comes into
// graphics mode again in it.
class HomeKey : public Keys, public testing::WithParamInterface<bool> {};

TEST_P(HomeKey, KeepsTheSameWindowAtItsSize) {
  if (!OnPath("matchbox-window-manager")) GTEST_SKIP() << "needs matchbox-window-manager (fullscreen needs a window manager)";
  wm_ = Spawn({"matchbox-window-manager", "-use_titlebar", "no"}, {{"DISPLAY", display_}}, dir_ / "wm.txt");
  Start({"--scale", "1"});
  ASSERT_FALSE(window_.empty()) << Stderr();
  const std::string window = window_;
  ASSERT_TRUE(Key("F11"));
  const auto size = [&] {
    const std::string g = Capture("DISPLAY=" + display_ + " xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
    const size_t w = g.find("WIDTH="), h = g.find("HEIGHT=");
    return w == std::string::npos || h == std::string::npos
               ? std::string()
               : std::to_string(std::atoi(g.c_str() + w + 6)) + "x" + std::to_string(std::atoi(g.c_str() + h + 7));
  };
  const auto start = Clock::now();
  while (size() != "1600x1200" && Since(start) < 15) Sleep(0.05);
  ASSERT_EQ(size(), "1600x1200") << "F11 did not make the window fullscreen";
  if (GetParam()) {
    ASSERT_TRUE(Key("space"));
  }
  ASSERT_TRUE(Key("Home"));
  // All the while the window is the same one, shown, at its size; the show comes into
  // graphics mode again (a second mode 19 in the trace, which the run writes across the jump).
  const auto asked = Clock::now();
  while (Since(asked) < 2.5) {
    AwaitWindow(1);
    ASSERT_EQ(window_, window) << "another window, or none, after Home";
    ASSERT_EQ(size(), "1600x1200") << "the window lost its size";
    Sleep(0.05);
  }
  Key("Escape");
  EXPECT_EQ(Ended(15), 0) << Stderr();
  const std::string trace = ReadText(dir_ / "trace.json");
  const size_t first = trace.find("\"mode\":19");
  ASSERT_NE(first, std::string::npos) << trace;
  EXPECT_NE(trace.find("\"mode\":19", first + 1), std::string::npos) << "graphics mode did not come again:\n" << trace;
}

INSTANTIATE_TEST_SUITE_P(PlayingOrPaused, HomeKey, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Paused" : "Playing"; });

// DISPLAY names a server that is not there: no display, and the show is recorded.
TEST_F(Keys, UnreachableDisplayRecordsInstead) {
  if (!OnPath("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  int free_display = 90;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free_display))) ++free_display;
  program_ = Spawn({kProgram, "--seed", std::to_string(kSeed), "--data", quaxel_test::ShortDataDirectory()},
                   {{"DISPLAY", ":" + std::to_string(free_display)}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}},
                   dir_ / "stderr.txt", dir_);
  EXPECT_EQ(Ended(120), 0) << Stderr();
  const std::string err = Stderr();
  EXPECT_EQ(err.rfind("quaxel: no display", 0), 0u) << err;
  EXPECT_NE(err.find("DISPLAY=:" + std::to_string(free_display) + " cannot be reached"), std::string::npos)
      << "the line does not say why there is no display: " << err;
  EXPECT_GT(fs::file_size(dir_ / "quaxel.mp4"), 1000u);
  EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
}

// Without a sound card the one line is the program's own.
TEST_F(Keys, NoSoundCardGivesOneLineOfOurOwn) {
  if (fs::exists("/proc/asound/cards") && ReadText("/proc/asound/cards").find("[") != std::string::npos)
    GTEST_SKIP() << "this machine has a sound card";
  program_ = Spawn({kProgram, "--speed", "L", "--seed", std::to_string(kSeed), "--data", quaxel_test::ShortDataDirectory(),
                    "--scale", "1"},
                   {{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"SDL_AUDIODRIVER", "alsa"}}, dir_ / "stderr.txt");
  EXPECT_EQ(Ended(60), 0) << Stderr();
  const std::string err = Stderr();
  EXPECT_NE(err.find("quaxel: no sound device ("), std::string::npos) << err;
  EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
}

}  // namespace
