// What the real program says and the status it ends with, for the command line's mistakes and
// the inputs it cannot use: one table, each case a command, its status, the line it must say
// and what it must not.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "tests/scratch.h"
#include "tests/support/process.h"
#include "tests/whole/whole.h"

namespace {

using namespace whole;

// The size an object's counts call for (23 + 12 V + 6 F), with thousands separated.
std::string Needed(const fs::path& object) {
  const std::string bytes = ReadFile(object);
  auto u16 = [&](size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
  };
  const std::string digits = std::to_string(23 + 12 * u16(21) + 6 * u16(23));
  std::string grouped;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

// An object's counts as check says them: "288 vertices and 576 faces".
std::string Counts(const fs::path& object, const std::string& joiner = " and ") {
  const std::string bytes = ReadFile(object);
  auto u16 = [&](size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
  };
  return std::to_string(u16(21) - 1) + " vertices" + joiner + std::to_string(u16(23)) + " faces";
}

class WholeMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    // A data set with object "2" cut short; a directory with no data files; an XM module;
    // the program copied where no data set is beside it.
    fs::create_directory(dir_ / "cut");
    for (const char* name : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ja.pcx"}) {
      fs::copy_file(kData / name, dir_ / "cut" / name);
    }
    fs::resize_file(dir_ / "cut/2", 3000);
    // "2" the small "4", which sizes the arrays too small for "3".
    fs::create_directory(dir_ / "small");
    for (const char* name : {"1", "3", "4", "5", "6", "7", "8", "9", "ja.pcx"}) {
      fs::copy_file(kData / name, dir_ / "small" / name);
    }
    fs::copy_file(kData / "4", dir_ / "small/2");
    // "1" a directory and "2" a pipe: named for what they are, and check does not wait on the
    // pipe; a picture of three bytes.
    fs::create_directories(dir_ / "odd/1");
    std::ofstream(dir_ / "odd/ja.pcx") << "hi\n";
    for (const char* name : {"3", "4", "5", "6", "7", "8", "9"}) {
      fs::copy_file(kData / name, dir_ / "odd" / name);
    }
    ASSERT_EQ(mkfifo((dir_ / "odd/2").c_str(), 0600), 0);
    // A remix the show plays to its end, differently: a module of another tracker, which the
    // player does not load, and a picture cut to 100 bytes.
    fs::create_directory(dir_ / "remix");
    for (const char* name : {"2", "3", "4", "5", "6", "7", "8", "9", "ja.pcx"}) {
      fs::copy_file(kData / name, dir_ / "remix" / name);
    }
    std::ofstream(dir_ / "remix/1", std::ios::binary) << "Extended Module: a song" << std::string(400, '\0');
    fs::resize_file(dir_ / "remix/ja.pcx", 100);
    fs::create_directory(dir_ / "empty");
    // Every file a link to itself: there, and each unreadable.
    fs::create_directory(dir_ / "loops");
    for (const char* name : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ja.pcx"}) {
      fs::create_symlink(name, dir_ / "loops" / name);
    }
    std::ofstream(dir_ / "song.xm", std::ios::binary)
        << "Extended Module: a song" << std::string(400, '\0');
    fs::create_directory(dir_ / "alone");
    fs::copy_file(kProgram, dir_ / "alone/quaxel");
  }
  testing_scratch::ScratchDirectory scratch_{"messages"};
  const fs::path& dir_ = scratch_.Path();
};

TEST_F(WholeMessages, EachMistakeHasItsLineAndStatus) {
  const std::string q = kProgram.string(), data = kData.string(),
                    alone = (dir_ / "alone/quaxel").string();
  // Without a display and without a sound device: nothing may open a window or a device.
  const std::vector<std::string> no_devices = {
      "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=none"};
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Says;         // on standard error (or, for check, standard output)
    std::string NeverSays{};  // anywhere
  };
  const Case cases[] = {
      // play
      {{q, "play", "nope.mod"}, 66, "quaxel play: cannot read nope.mod: no such file\n", "ALSA"},
      {{q, "play", "song.xm"},
       1,
       "quaxel play: song.xm: an XM module (FastTracker 2) is not supported: play reads MOD "
       "modules "
       "(M.K., M!K!, 6CHN, 8CHN and 15-sample)\n"},
      {{q, "play", data + "/1"}, 69, "quaxel play: no sound device ("},
      {{q, "play", data + "/ja.pcx"},
       1,
       "quaxel play: " + data + "/ja.pcx: a PCX picture, not a module (quaxel inspect tells more)\n"},
      {{q, "play", data + "/5"},
       1,
       "quaxel play: " + data + "/5: an object of the demo, not a module (quaxel inspect tells more)\n"},
      {{q, "play", data + "/1", "--timeline", "--seconds", "1"}, 0, ""},
      {{q, "play", data + "/1", "--loops", "0"},
       64,
       "quaxel play: --loops takes a whole number of times above 0 and below 2147483647, not '0' (see "
       "quaxel play --help)\n"},
      {{q, "play", data + "/1", "--loops", "2147483647"},
       64,
       "quaxel play: --loops takes a whole number of times above 0 and below 2147483647, not "
       "'2147483647' (see quaxel play --help)\n"},
      // check
      {{q, "check", "cut"},
       1,
       "2      FAIL  object: file is 3,000 bytes; its counts need " + Needed(dir_ / "cut/2") +
           "; the show stops with \"Runtime error 100 at 0C38:0078.\"\n3      ok    object: "},
      {{q, "check", "small"},
       1,
       "3      FAIL  object: " + Counts(kData / "3") + ", more than \"2\" makes room for (" +
           Counts(kData / "4", ", ") +
           "); the show stops with \"Runtime error 201 at "},
      {{q, "check", "odd"},
       1,
       "1      WARN  module: cannot be read: a directory, not a file; the show runs silent\n"
       "2      FAIL  object: cannot be read: not a regular file; the show stops with \"Runtime error 005 at "},
      {{q, "check", "odd"},
       1,
       "ja.pcx WARN  picture: 3 bytes, shorter than the 128-byte header: not 8 bits per pixel; "
       "the show runs without the logo\n"},
      // A remix with warnings plays: check says how, status 0, and the show runs to its end.
      {{q, "check", "remix"},
       0,
       "1      WARN  module: an XM module (FastTracker 2) is not supported: the demo reads MOD modules "
       "(M.K., M!K!, 6CHN, 8CHN and 15-sample); the show runs silent\n"},
      {{q, "check", "remix"},
       0,
       "ja.pcx WARN  picture: 320 x 50, 8 bits, no palette marker; file is 100 bytes, nothing where "
       "the show draws the logo: the show runs without the logo\n"},
      {{q, "--headless", "--speed", "L", "--data", "remix", "--trace", "/dev/null"},
       0,
       "quaxel: module \"1\" could not be loaded: the show runs in silence\n"},
      {{q, "--headless", "--speed", "L", "--data", "cut", "--trace", "/dev/null"},
       100,
       "Runtime error 100 at 0C38:0078."},
      {{q, "check", "empty"},
       66,
       "quaxel check: empty is not a data set: it has none of the files 1 (the module), 2..9 (the "
       "objects) and ja.pcx (the picture)\n"},
      {{q, "check", "loops"}, 1, "2      FAIL  object: cannot be read: Too many levels of symbolic links"},
      {{alone, "check"},
       66,
       "quaxel check: no data files found (looked in " + (dir_ / "alone/data").string()},
      // inspect
      {{q, "inspect", data + "/1", "--frame", "0,0,0", "--png", "out.png"},
       64,
       "quaxel inspect: --frame, --cone and --choose apply to objects; " + data +
           "/1 is not one\n"},
      // the data directory, before any output is announced
      {{alone, "--speed", "L"},
       66,
       "quaxel: no data files found (looked in " + (dir_ / "alone/data").string() + " and " +
           (dir_ / "share/quaxel").string() + "); name their directory with --data DIR\n",
       "recording"},
      {{q, "--data", "/nonexistent"},
       66,
       "quaxel: data directory /nonexistent does not exist",
       "recording"},
      // the show stops on a data file: the demo's own report, the file and the check to run
      {{q, "--headless", "--speed", "L", "--data", "cut"},
       100,
       "quaxel: the demo stopped with Runtime error 100 at 0C38:0078. (status 100) reading \"2\"; "
       "run quaxel check cut for the details\n"},
      {{q, "--headless", "--speed", "L", "--data", (dir_ / "odd").string() + "/"},
       5,
       "quaxel: the demo stopped with Runtime error 005 at 0C38:0010. (status 5) reading \"2\"; "
       "run quaxel check " + (dir_ / "odd").string() + "/ for the details\n"},
      // outputs
      {{q, "--headless", "--speed", "L", "--record", "a.avi"},
       64,
       "a.avi: --record writes .mp4, .mkv or .webm files"},
      {{q, "--headless", "--speed", "L", "--seed", "1"},
       0,
       "quaxel: the show ran headless for 0:",
       "\n\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (size_t k = 1; k < c.Args.size(); ++k) shown += " " + c.Args[k];
    SCOPED_TRACE(shown);
    const Result r = RunProgram(c.Args, dir_, no_devices);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    const std::string& said = c.Args[1] == "check" && c.Status != 66 ? r.Out : r.Err;
    EXPECT_NE(said.find(c.Says), std::string::npos) << said;
    if (!c.NeverSays.empty()) {
      EXPECT_EQ(r.Err.find(c.NeverSays), std::string::npos) << r.Err;
    }
    // Nothing was written where the program ran, apart from what was there.
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    EXPECT_FALSE(fs::exists(dir_ / "a.avi"));
    EXPECT_FALSE(fs::exists(dir_ / "quaxel.mp4"));
  }
  // The checked data set: all ten files in one pass.
  const Result check = RunProgram({q, "check", "cut"}, dir_);
  EXPECT_EQ(std::count(check.Out.begin(), check.Out.end(), '\n'), 10) << check.Out;
}

// Every mistake on the command line is one line, status 64, in the program's words: the
// option and what it takes, or the nearest command or option to a slip, and the help of the
// command it was made in.
TEST(WholeCommandLine, EachMistakeIsOneLineNamingTheOptionAndItsHelp) {
  struct Case {
    std::vector<std::string> Args;
    std::string Says;
  };
  const Case cases[] = {
      {{"--seed", "-1"}, "quaxel: --seed takes a whole number, 0 or more, not '-1' (see quaxel --help)"},
      {{"--seed", "12x"}, "quaxel: --seed takes a whole number, 0 or more, not '12x' (see quaxel --help)"},
      {{"--speed"}, "quaxel: --speed needs L, I, T or enter (see quaxel --help)"},
      {{"--speed", "fast"}, "quaxel: --speed takes L, I, T or enter, not 'fast' (see quaxel --help)"},
      {{"--speed", "L", "--speed", "I"},
       "quaxel: --speed is given more than once; it takes one value (see quaxel --help)"},
      {{"--scaling", "smooth"},
       "quaxel: --scaling takes sharp, integer or nearest, not 'smooth' (see quaxel --help)"},
      {{"--scale", "20"}, "quaxel: --scale takes a whole number from 1 to 16, not '20' (see quaxel --help)"},
      {{"--trace"}, "quaxel: --trace needs a file name (see quaxel --help)"},
      {{"--record-size"}, "quaxel: --record-size needs a size WIDTHxHEIGHT (see quaxel --help)"},
      {{"--frames", ""}, "quaxel: --frames takes a directory, not '' (see quaxel --help)"},
      {{"--sound-port"},
       "quaxel: --sound-port needs PORT (base port of the sound card: 0x210..0x270 (default 0x240)) "
       "(see quaxel --help)"},
      {{"plya", "x"}, "quaxel: no command 'plya'; did you mean play? (see quaxel --help)"},
      {{"chek"}, "quaxel: no command 'chek'; did you mean check? (see quaxel --help)"},
      {{"demo"}, "quaxel: no command 'demo'; the commands are play, inspect and check (see quaxel --help)"},
      {{"--sped", "L"}, "quaxel: no option --sped; did you mean --speed? (see quaxel --help)"},
      {{"--x"}, "quaxel: no option --x (see quaxel --help)"},
      {{"play"}, "quaxel play: needs FILE, the module files (see quaxel play --help)"},
      {{"play", "a.mod", "b.mod", "--wav", "x.wav"},
       "quaxel play: --wav x.wav takes one module, not 2; --wav DIR/ writes one WAV a module"},
      {{"play", "a.mod", "--gain", "31"},
       "quaxel play: --gain takes a number of dB from -40 to 30, not '31' (see quaxel play --help)"},
      {{"play", "--lops", "2", "a.mod"},
       "quaxel play: no option --lops; did you mean --loops? (see quaxel play --help)"},
      {{"play", "a.mod", "--speed", "L"},
       "quaxel play: --speed is an option of quaxel itself, not of play (see quaxel play --help)"},
      {{"play", "a.mod", "--seconds", "nan"},
       "quaxel play: --seconds takes a number of seconds above 0 and below 1000000000, not 'nan' (see "
       "quaxel play --help)"},
      {{"play", "a.mod", "--seconds", "1e9"},
       "quaxel play: --seconds takes a number of seconds above 0 and below 1000000000, not '1e9' (see "
       "quaxel play --help)"},
      {{"inspect"},
       "quaxel inspect: needs FILE, an object, picture or module file (see quaxel inspect --help)"},
      {{"inspect", "2", "--distance", "far"},
       "quaxel inspect: --distance takes a whole number, not 'far' (see quaxel inspect --help)"},
      {{"check", "a", "b"}, "quaxel check: unexpected argument 'b' (see quaxel check --help)"},
      {{"--completion"}, "quaxel: --completion takes bash or zsh"},
      {{"--completion", "fish"}, "quaxel: --completion takes bash or zsh, not 'fish'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kProgram.string()};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    std::string shown;
    for (const std::string& a : c.Args) shown += " " + a;
    SCOPED_TRACE(shown);
    const Result r = RunProgram(argv, fs::temp_directory_path());
    EXPECT_EQ(r.Status, 64);
    EXPECT_EQ(r.Err, c.Says + "\n");
    EXPECT_EQ(r.Out, "");
  }
}

// --help names every value for what it is (FILE, DIR, N, WxH, the words it takes), never
// the parser's TEXT, INT or FLOAT, for the program and each of its commands.
TEST(WholeCommandLine, HelpNamesEveryValue) {
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{}, {"play"}, {"inspect"}, {"check"}}) {
    std::vector<std::string> argv = {kProgram.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.push_back("--help");
    const Result help = RunProgram(argv, fs::temp_directory_path());
    ASSERT_EQ(help.Status, 0) << help.Err;
    for (const char* word : {" TEXT", " INT", " UINT", " FLOAT"}) {
      EXPECT_EQ(help.Out.find(word), std::string::npos) << word << " in\n" << help.Out;
    }
  }
  const std::string help = RunProgram({kProgram.string(), "--help"}, fs::temp_directory_path()).Out;
  for (const char* entry : {"--data DIR ", "--trace FILE ", "--seed N ", "--record-size WxH ",
                            "--speed {L,I,T,enter} ", "--scaling {sharp,integer,nearest}"}) {
    EXPECT_NE(help.find(entry), std::string::npos) << entry;
  }
}

// Runs the program with its standard output and error on a terminal of the given width;
// returns all it wrote there, nothing when no terminal can be had.
std::optional<std::string> OnTerminal(const std::vector<std::string>& argv, const fs::path& cwd, int columns) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::nullopt;
  close(master), close(slave);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  const std::string directory = cwd.string();
  // In the child, on its terminal: only calls that are safe after a fork.
  support::ChildProcess child(argv, support::Wiring::Terminal, false, [&] {
    ioctl(0, TIOCSWINSZ, &size);
    if (chdir(directory.c_str()) != 0) _exit(126);
  });
  child.Wait(std::chrono::minutes(5));
  return child.Output();
}

// play's progress line on a terminal: rewritten in place within the width, left at the end
// as the file's summary (name, title, time played, how it ended), and kept out of a timeline
// that goes to the same terminal.
TEST(WholeTerminal, PlaysProgressLineFitsTheWidthAndStaysOutOfATimeline) {
  const std::string q = kProgram.string(), song = (kData / "1").string();
  const testing_scratch::ScratchDirectory scratch("terminal");
  const fs::path& dir = scratch.Path();
  ASSERT_FALSE(dir.empty());
  const std::string wav = (dir / "song.wav").string();
  const std::optional<std::string> run =
      OnTerminal({q, "play", "--wav", wav, "--seconds", "2", song}, dir, 60);
  if (!run) GTEST_SKIP() << "no pseudo-terminal here";
  const std::string& rendering = *run;
  EXPECT_NE(rendering.find("\r1  "), std::string::npos) << rendering;
  EXPECT_NE(rendering.find("00:02 / 00:02  100%"), std::string::npos) << rendering;
  const size_t last = rendering.rfind('\r', rendering.size() - 3);
  EXPECT_EQ(rendering.substr(last), "\r1  \"quaxel 3\"  00:02  --seconds reached\x1b[K\r\n");
  for (size_t at = 0; (at = rendering.find('\r', at)) != std::string::npos; ++at) {
    if (rendering[at + 1] == '\n') continue;
    const size_t end = rendering.find('\x1b', at);
    EXPECT_LT(end - at - 1, 60u) << rendering.substr(at, end - at);
  }

  const std::string timeline =
      OnTerminal({q, "play", "--timeline", "--seconds", "1", song}, dir, 80).value_or("");
  EXPECT_EQ(timeline.find('\x1b'), std::string::npos) << timeline;
  EXPECT_EQ(timeline.rfind("0.019999 0 0 0 6 125\r\n", 0), 0u) << timeline;
}

}  // namespace
