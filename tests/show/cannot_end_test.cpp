// A show that cannot end: the watch on the song's row starts, and whole shows on songs that
// halt or go round before a scene's end, stopped with the status the host asked for, or run
// on as the demo would when it asked for none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "show/music_watch.h"
#include "show/show.h"
#include "tests/player/module_builder.h"

namespace {

namespace fs = std::filesystem;

// ---- the watch ----

struct Start {
  // A view into a string literal, which lives as long as the program; a start built from a
  // temporary string would leave it dangling.
  std::string_view Scene;
  uint8_t Position, Row;
};

struct WatchCase {
  // Becomes part of the test's name, so it is made of letters and digits, and no two cases of a
  // table may share it.
  std::string Name;
  std::vector<Start> Starts;
  std::string Says;  // part of the verdict; "" while the show can go on
};
void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.Name;
}

// The rows of one position from first to last, in the scene named.
std::vector<Start> Rows(std::string_view scene, uint8_t position, int first = 0, int last = 63) {
  // Both ends are included, so Rows("tunnel", 2, 0, 0) is one start: position 2, row 0.
  std::vector<Start> starts;
  for (int r = first; r <= last; ++r) starts.push_back({scene, position, static_cast<uint8_t>(r)});
  return starts;
}
std::vector<Start> Join(std::vector<std::vector<Start>> parts) {
  std::vector<Start> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, SaysWhenTheSceneCannotEnd) {
  const WatchCase& c = GetParam();
  show::MusicWatch watch;
  for (const Start& s : c.Starts) watch.RowStarted(s.Scene, s.Position, s.Row);
  if (c.Says.empty()) {
    // An empty Says needs its own check: find("") succeeds in any string, so the other branch
    // would accept a wrong verdict.
    EXPECT_EQ(watch.CannotEnd(), "");
  } else {
    EXPECT_NE(watch.CannotEnd().find(c.Says), std::string::npos) << watch.CannotEnd();
  }
}

// A turn through positions 0..2 that passes position 2 in the intro without the intro seeing
// it, as many times as asked.
std::vector<Start> MissedTurns(int turns) {
  std::vector<std::vector<Start>> parts;
  for (int k = 0; k < turns; ++k) {
    parts.push_back(Rows("intro", 0));
    parts.push_back(Rows("intro", 1));
    // Row 0 and no more of position 2, the place the intro waits for, and still under the name
    // intro: the scene has not moved on.
    parts.push_back({{"intro", 2, 0}});
  }
  parts.push_back({{"intro", 0, 0}});
  return Join(std::move(parts));
}

// The intro waits for position 2 and the tunnel for position 3. Coming back to a scene's first row
// brings the verdict at once if its end was not passed; an end passed too briefly is allowed
// kMissedTurns turns, and two more must bring the verdict.
INSTANTIATE_TEST_SUITE_P(
    Table, Watch,
    ::testing::Values(
        WatchCase{"AWholePositionPlayedOnce", Rows("intro", 0), ""},
        WatchCase{"BackToTheFirstRow", Join({Rows("intro", 0), {{"intro", 0, 0}}}),
                  "the intro scene cannot end: the song comes back to position 0 row 0 without "
                  "reaching position 2"},
        WatchCase{
            "HeldOnOneRow", {{"intro", 0, 0}, {"intro", 0, 0}}, "comes back to position 0 row 0"},
        // The tunnel begins where the intro ended; its own rows count from there.
        WatchCase{
            "ANewSceneStartsAfresh",
            Join({Rows("intro", 0), Rows("intro", 1), Rows("tunnel", 2), Rows("tunnel", 0, 0, 0)}),
            ""},
        WatchCase{"TheTunnelGoesRound",
                  Join({Rows("intro", 0), Rows("intro", 1), Rows("tunnel", 2), Rows("tunnel", 0),
                        Rows("tunnel", 1), Rows("tunnel", 2, 0, 0)}),
                  "the tunnel scene cannot end: the song comes back to position 2 row 0 without "
                  "reaching position 3"},
        WatchCase{"PastTheEndTooBrieflyGetsMoreTurns", MissedTurns(show::MusicWatch::kMissedTurns),
                  ""},
        WatchCase{"PastTheEndTooBrieflyForEver", MissedTurns(show::MusicWatch::kMissedTurns + 2),
                  "goes round through position 2 too briefly"},
        WatchCase{
            "NoSceneNoVerdict", {{"", 0, 0}, {"", 0, 0}, {"fade", 0, 0}, {"fade", 0, 0}}, ""}),
    [](const auto& info) { return info.param.Name; });

// The intro's end is position 2, so a halt on row 5 of it is already there. The shake ends at
// position 14 row 53, and a halt on row 52 is one short. Separate watches keep the first halt out
// of the second check.
TEST(Watch, AHaltBeforeTheEndIsForEverAndOneOnItIsNot) {
  show::MusicWatch on_the_end;
  on_the_end.Halted("intro", 2, 5);
  EXPECT_EQ(on_the_end.CannotEnd(), "");
  show::MusicWatch before;
  before.Halted("shake", 14, 52);
  EXPECT_EQ(before.CannotEnd(),
            "the shake scene cannot end: the song halts (command F00) at position 14 row 52 before "
            "position 14 row 53");
}

// ---- whole shows ----

class SpeedKeyHost : public platform::Host {
 public:
  std::function<void()> on_pace;
  int paces = 0;
  // Counts before calling the hook, so a hook sees 1 or more, which lets a test use 0 for "not
  // set".
  void Pace(platform::Machine&) override {
    ++paces;
    if (on_pace) on_pace();
  }
  // Answers every wait for a key with L, the speed choice, so a show runs with nobody at the
  // keyboard.
  std::optional<platform::Keystroke> WaitKey() override { return platform::Keystroke{'L', 0x26}; }
};

// Must differ from 0, which asks for no stop, and from the 99 that the viewer's exit gives below.
constexpr int kCannotEnd = 65;

struct SongCase {
  std::string Name;
  std::function<testing_module::Module()> Song;
  std::string Says;  // part of the show's verdict
};
void PrintTo(const SongCase& c, std::ostream* os) {
  *os << c.Name;
}

// The build's data files with module "1" made from the song.
fs::path DataWith(const std::string& name, const testing_module::Module& song) {
  const fs::path dir =
      fs::temp_directory_path() / ("quaxel-cannot-end-" + name + "-" + std::to_string(getpid()));
  // The process id in the name keeps parallel runs apart; clearing the directory first drops what
  // an earlier process with the same id left.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(QUAXEL_DATA_DIR)) {
    if (entry.path().filename() != "1") fs::copy_file(entry.path(), dir / entry.path().filename());
  }
  const std::vector<uint8_t> bytes = song.Bytes();
  std::ofstream(dir / "1", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return dir;
}

testing_module::Module Positions(uint8_t length) {
  testing_module::Module m;
  m.SongLength = length;
  // Each position plays pattern 0, so a caller changes the song by changing that one pattern;
  // length 0 gives an empty order list.
  m.Orders = std::vector<uint8_t>(length, 0);
  m.Patterns[0] = {};
  return m;
}

// The show's options for a data directory, stopping a show that cannot end with status.
show::ShowOptions OptionsFor(const fs::path& data, int status) {
  show::ShowOptions options;
  options.Machine.BootTicks = 1234;
  options.DataDirectory = data;
  options.CannotEndStatus = status;
  return options;
}

class StuckShow : public ::testing::TestWithParam<SongCase> {};

TEST_P(StuckShow, IsStoppedWithTheStatusAskedAndItsReason) {
  const SongCase& c = GetParam();
  const fs::path data = DataWith(c.Name, c.Song());
  SpeedKeyHost host;
  show::Show show(host, OptionsFor(data, kCannotEnd));
  const show::ShowEnd end = show.Run();
  EXPECT_EQ(end.Status, kCannotEnd);
  EXPECT_NE(end.CannotEnd.find(c.Says), std::string::npos) << end.CannotEnd;
  fs::remove_all(data);
}

TEST_P(StuckShow, RunsOnAsTheDemoWouldWhenNoStatusIsAsked) {
  const SongCase& c = GetParam();
  const fs::path data = DataWith(c.Name + "-on", c.Song());
  SpeedKeyHost host;
  show::Show show(host, OptionsFor(data, 0));
  // The viewer closes the window a minute of machine time after the verdict.
  int stop_at = 0;
  host.on_pace = [&] {
    // The first pace that finds a verdict sets the stop 70 * 60 = 4,200 paces on: seen at pace
    // 500, it stops at 4,700. Without a verdict this hook does not end the show.
    if (stop_at == 0 && !show.CannotEnd().empty()) stop_at = host.paces + 70 * 60;
    if (stop_at != 0 && host.paces >= stop_at) throw platform::ProgramExit{99};
  };
  const show::ShowEnd end = show.Run();
  EXPECT_EQ(end.Status, 99);
  EXPECT_NE(show.CannotEnd().find(c.Says), std::string::npos) << show.CannotEnd();
  // The show was not stopped for its verdict, so the result carries no reason, though
  // show.CannotEnd() still gives one.
  EXPECT_EQ(end.CannotEnd, "");
  fs::remove_all(data);
}

// The first song halts; the others go round before a scene's end. Three positions, 0 to 2, let the
// intro end at 2, but the tunnel needs position 3, so there it is the tunnel that fails.
INSTANTIATE_TEST_SUITE_P(
    Songs, StuckShow,
    ::testing::Values(
        SongCase{"HaltsAtOnce",
                 [] {
                   testing_module::Module m = Positions(3);
                   m.Patterns[0] = {{0, 0, "--- -- F00"}};
                   return m;
                 },
                 "the intro scene cannot end: the song halts (command F00) at position 0 row 0 "
                 "before position 2"},
        SongCase{"JumpsBackToItself",
                 [] {
                   testing_module::Module m = Positions(3);
                   m.Patterns[0] = {{10, 0, "--- -- B00"}};
                   return m;
                 },
                 "the intro scene cannot end: the song comes back to position 0 row 0"},
        SongCase{"BreaksOnEveryRowOfOnePosition",
                 [] {
                   testing_module::Module m = Positions(1);
                   // D00 moves to row 0 of the next position, and with one position that is the
                   // same row again, so the song stays on row 0.
                   for (int r = 0; r < 64; ++r) m.Patterns[0].push_back({r, 0, "--- -- D00"});
                   return m;
                 },
                 "the intro scene cannot end: the song comes back to position 0 row 0"},
        SongCase{"LengthOne", [] { return Positions(1); },
                 "the intro scene cannot end: the song comes back to position 0 row 0"},
        SongCase{"LengthZero", [] { return Positions(0); },
                 "the intro scene cannot end: the song comes back to position 0 row 0"},
        SongCase{"ThreePositionsRound", [] { return Positions(3); },
                 "the tunnel scene cannot end: the song comes back to position 2 row"}),
    [](const auto& info) { return info.param.Name; });

// Guards against a false verdict: a stop is asked for, yet the unchanged data must run to its end
// with status 0. The build's own directory is used without a copy, so it must not be removed here.
TEST(StuckShow, TheDemosOwnSongEndsAsAlways) {
  SpeedKeyHost host;
  show::Show show(host, OptionsFor(QUAXEL_DATA_DIR, kCannotEnd));
  const show::ShowEnd end = show.Run();
  EXPECT_EQ(end.Status, 0);
  EXPECT_EQ(end.CannotEnd, "");
  EXPECT_EQ(show.CannotEnd(), "");
}

}  // namespace
