// The viewer's rules on a clock of the test's own: where each seek and jump lands (on a
// refresh, inside the show), quick presses queued as one target, the step back, the
// Page-Up-twice rule, and what the display shows when.
#include "viewer/viewer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/clock.h"

namespace {

using viewer::Action;
using viewer::Key;

constexpr uint64_t S(double seconds) { return static_cast<uint64_t>(seconds * platform::kPitHz); }

// A show of 45 s whose prompt is answered at 1 s, with six scenes.
viewer::ShowMap Map() {
  viewer::ShowMap map;
  map.Start = S(1);
  map.Scenes = {{"intro", S(2)}, {"tunnel", S(10)}, {"parade", S(20)},
                {"noise", S(30)}, {"shake", S(35)},  {"fade", S(40)}};
  map.End = S(46);
  return map;
}

// The refresh start at or after t.
uint64_t RefreshFrom(uint64_t t) {
  uint64_t k = platform::RefreshAt(t);
  if (platform::RefreshStart(k) < t) ++k;
  return platform::RefreshStart(k);
}

struct Fixture : testing::Test {
  viewer::Viewer v{[this] {
    ++maps;
    return Map();
  }};
  int maps = 0;
  double now = 100;  // wall seconds

  std::optional<uint64_t> Seek(Key key, double heard_s, int scene = 0) {
    const viewer::Answer a = v.Press(key, now, S(heard_s), S(heard_s), scene);
    const std::optional<uint64_t> taken = v.TakeSeek();
    if (a.What == Action::Seek) {
      EXPECT_EQ(taken, a.At);
    }
    return taken;
  }
};

// Where one key lands from a machine time heard, playing.
TEST_F(Fixture, EachSeekAndJumpLandsInsideTheShowOnARefresh) {
  struct Case {
    const char* Name;
    Key K;
    int Scene;
    double Heard;
    std::optional<uint64_t> Want;
  };
  const Case cases[] = {
      {"Right: 5 s on", Key::On, 0, 12, RefreshFrom(S(17))},
      {"Left: 5 s back", Key::Back, 0, 12, RefreshFrom(S(7))},
      {"Up: 60 s on, past the end: the closing fade", Key::OnLong, 0, 12, S(40)},
      {"Right in the fade, past the end: its start", Key::On, 0, 43, S(40)},
      {"Down: 60 s back, before the start: the prompt's answer", Key::BackLong, 0, 30, S(1)},
      {"Left at the start", Key::Back, 0, 1.5, S(1)},
      {"Up inside the show", Key::OnLong, 0, 0.2, RefreshFrom(S(60.2)) > S(46) ? S(40) : RefreshFrom(S(60.2))},
      {"3: the parade", Key::Scene, 3, 12, S(20)},
      {"6: the fade", Key::Scene, 6, 12, S(40)},
      {"7: no such scene", Key::Scene, 7, 12, std::nullopt},
      {"Page Down", Key::NextScene, 0, 12, S(20)},
      {"Page Down before the first scene", Key::NextScene, 0, 1.5, S(2)},
      {"Page Down in the last scene: nowhere", Key::NextScene, 0, 42, std::nullopt},
      {"Page Up: this scene's start", Key::ThisScene, 0, 12, S(10)},
      {"Page Up before the first scene: the start", Key::ThisScene, 0, 1.5, S(1)},
      {"Home", Key::Home, 0, 33, S(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    viewer::Viewer fresh{[] { return Map(); }};
    const viewer::Answer a = fresh.Press(c.K, now, S(c.Heard), S(c.Heard), c.Scene);
    const std::optional<uint64_t> got = fresh.TakeSeek();
    EXPECT_EQ(got, c.Want);
    EXPECT_EQ(a.What == Action::Seek, c.Want.has_value());
  }
  // The page's seek bar: a share of the show, on a refresh; its end is the closing fade.
  viewer::Viewer bar{[] { return Map(); }};
  bar.SeekShare(0.5, now);
  EXPECT_EQ(bar.TakeSeek(), RefreshFrom(S(23.5)));
  bar.SeekShare(1.0, now);
  EXPECT_EQ(bar.TakeSeek(), S(40));
  bar.SeekShare(-1, now);
  EXPECT_EQ(bar.TakeSeek(), S(1));
  // A time seek lands on a refresh's first cycle, within one refresh of the time asked.
  const uint64_t t = *Seek(Key::On, 12.3456);
  EXPECT_EQ(platform::RefreshStart(platform::RefreshAt(t)), t);
  EXPECT_GE(t, S(17.3456));
  EXPECT_LT(t, S(17.3456) + S(1.0 / 70));
}

// Quick presses queue one target, each from where the one before goes; and until a seek's
// target is heard, the next counts from it, not from the old run's clock.
TEST_F(Fixture, QuickPressesQueueOneTarget) {
  for (int i = 0; i < 3; ++i) v.Press(Key::On, now, S(12), S(12));
  const std::optional<uint64_t> target = v.TakeSeek();
  ASSERT_TRUE(target);
  EXPECT_GE(*target, S(27));
  EXPECT_LT(*target, S(27) + 3 * S(1.0 / 70));
  EXPECT_FALSE(v.TakeSeek()) << "one target for the three presses";
  // Pressed again while the machine time heard is still the old run's: on from the target.
  EXPECT_GE(*Seek(Key::On, 12), *target + S(5));
  // Two hundred Page Downs: one target, the last scene reached (then nowhere further).
  viewer::Viewer pages{[] { return Map(); }};
  for (int i = 0; i < 200; ++i) pages.Press(Key::NextScene, now, S(3), S(3));
  EXPECT_EQ(pages.TakeSeek(), S(40));
  EXPECT_FALSE(pages.TakeSeek());
  // The map is made once, when a seek first needs it.
  Seek(Key::Home, 5);
  EXPECT_EQ(maps, 1);
}

// Page Up again within a second: the scene before; later, this scene's start again.
TEST_F(Fixture, PageUpTwiceGoesToTheSceneBefore) {
  EXPECT_EQ(Seek(Key::ThisScene, 25), S(20));
  now += 0.5;
  EXPECT_EQ(Seek(Key::ThisScene, 20), S(10));
  now += 1.5;
  EXPECT_EQ(Seek(Key::ThisScene, 10.2), S(10));
  // Another key between the two: not twice.
  now += 0.1;
  v.Press(Key::Help, now, S(10.3), S(10.3));
  now += 0.1;
  EXPECT_EQ(Seek(Key::ThisScene, 10.4), S(10));
}

// Paused, Right is a step the host makes and Left a seek to the refresh before the one on
// screen; pressed quickly, each goes one further back; never before the show's start.
TEST_F(Fixture, PausedTheArrowsStepOneRefresh) {
  EXPECT_EQ(v.Press(Key::PlayPause, now, S(12), S(12)).What, Action::Pause);
  EXPECT_TRUE(v.Paused());
  EXPECT_EQ(v.Press(Key::On, now, S(12), S(12)).What, Action::Step);
  EXPECT_FALSE(v.TakeSeek()) << "a step forward is the host's clock, no replay";
  const uint64_t k = 700;  // the refresh on screen
  const uint64_t shown = platform::RefreshStart(k);
  v.Press(Key::Back, now, shown + 5000, shown);
  v.Press(Key::Back, now, shown + 5000, shown);
  EXPECT_EQ(v.TakeSeek(), platform::RefreshStart(k - 2));
  EXPECT_TRUE(v.Paused()) << "a seek keeps the pause";
  EXPECT_EQ(Seek(Key::Back, 1.001), S(1));
  EXPECT_EQ(v.Press(Key::PlayPause, now, S(12), S(12)).What, Action::Resume);
  EXPECT_FALSE(v.Paused());
}

// The display: after a key for two seconds, always while paused; the key help until asked
// away; the time from the show's start, the share seen and a mark at each scene's start.
TEST_F(Fixture, TheDisplayShowsAfterAKeyAndWhilePaused) {
  const show::Whereabouts where{"tunnel", 4, 12};
  EXPECT_FALSE(v.Show(now, S(12), where).Shown) << "nothing before a key";
  Seek(Key::On, 12);
  viewer::Overlay d = v.Show(now + 1.9, S(17), where);
  EXPECT_TRUE(d.Shown);
  EXPECT_EQ(d.Note, "+5 s");
  EXPECT_EQ(d.Scene, "2/6 tunnel");
  EXPECT_EQ(d.Place, "position 4:row 12");
  EXPECT_EQ(d.Time, "0:16.0 / 0:45.0");
  EXPECT_NEAR(d.Done, 16.0 / 45, 1e-9);
  ASSERT_EQ(d.Marks.size(), 6u);
  EXPECT_NEAR(d.Marks[2], 19.0 / 45, 1e-9);
  EXPECT_FALSE(v.Show(now + 2.1, S(17.2), where).Shown) << "gone after two seconds";

  v.Press(Key::PlayPause, now + 3, S(18), S(18));
  d = v.Show(now + 10, S(18), where);
  EXPECT_TRUE(d.Shown && d.Paused);
  EXPECT_TRUE(d.Note.empty()) << "the note goes, the pause stays";
  v.Press(Key::Help, now + 11, S(18), S(18));
  EXPECT_TRUE(v.Show(now + 20, S(18), where).Help);
  v.Press(Key::Help, now + 21, S(18), S(18));
  EXPECT_FALSE(v.Show(now + 22, S(18), where).Help);
  EXPECT_EQ(viewer::Clock(75.25), "1:15.2");
}

}  // namespace
