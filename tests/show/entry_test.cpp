// The show's one entry: a whole run, a run kept quiet up to a machine time, a restart from
// the host (with the keys it typed replayed where it typed them) and a skip ahead on the same
// machine, each giving the host exactly what the full run gives from that time on, and no
// console text twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "show/show.h"

namespace {

// What a host was given: every refresh as its time and picture, the sound, the text, and
// the mode changes, and how often it was asked for a key.
struct Seen {
  std::vector<uint64_t> Times;
  std::vector<size_t> Pictures;
  std::vector<int16_t> Sound;
  uint64_t FirstSoundFrame = 0;
  std::string Text;
  std::string LastText;  // the last console write
  std::vector<uint8_t> Modes;
  int KeyWaits = 0;
};

class RecordingHost : public platform::Host {
 public:
  Seen seen;
  std::function<void(platform::Machine&)> on_pace;

  void ConsoleText(std::string_view utf8) override {
    seen.Text += utf8;
    seen.LastText = utf8;
  }
  void VideoMode(uint64_t, uint8_t mode) override { seen.Modes.push_back(mode); }
  void DisplayRefresh(const platform::Refresh& r) override {
    seen.Times.push_back(r.Time);
    std::string bytes(reinterpret_cast<const char*>(r.Pixels), platform::kFrameBytes);
    bytes.append(reinterpret_cast<const char*>(r.Dac), platform::kDacBytes);
    seen.Pictures.push_back(std::hash<std::string>{}(bytes));
  }
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    if (seen.Sound.empty()) seen.FirstSoundFrame = first_frame;
    ASSERT_EQ(first_frame, seen.FirstSoundFrame + seen.Sound.size() / 2);
    seen.Sound.insert(seen.Sound.end(), lr, lr + 2 * frames);
  }
  void Pace(platform::Machine& machine) override {
    if (on_pace) on_pace(machine);
  }
  std::optional<platform::Keystroke> WaitKey() override {
    ++seen.KeyWaits;
    return platform::Keystroke{'L', 0x26};
  }
};

show::ShowOptions Options() {
  show::ShowOptions options;
  options.Machine.BootTicks = 1234;
  options.DataDirectory = QUAXEL_DATA_DIR;
  return options;
}

// The full run's refreshes and sound from refresh `from` on.
void ExpectTailOf(const Seen& full, const Seen& part, size_t from) {
  ASSERT_LT(from, full.Times.size());
  ASSERT_FALSE(part.Times.empty());
  EXPECT_EQ(part.Times.front(), full.Times[from]);
  EXPECT_TRUE(std::vector<uint64_t>(full.Times.begin() + static_cast<long>(from),
                                    full.Times.end()) == part.Times);
  EXPECT_TRUE(std::vector<size_t>(full.Pictures.begin() + static_cast<long>(from),
                                  full.Pictures.end()) == part.Pictures);
  ASSERT_GE(part.FirstSoundFrame, full.FirstSoundFrame);
  const size_t skip = 2 * static_cast<size_t>(part.FirstSoundFrame - full.FirstSoundFrame);
  ASSERT_LT(skip, full.Sound.size());
  EXPECT_TRUE(std::vector<int16_t>(full.Sound.begin() + static_cast<long>(skip),
                                   full.Sound.end()) == part.Sound);
}

TEST(ShowEntry, QuietRunGivesTheHostTheFullRunFromItsTimeOn) {
  RecordingHost full_host;
  show::Show full(full_host, Options());
  const show::ShowEnd end = full.Run();
  EXPECT_EQ(end.Status, 0);
  const Seen& all = full_host.seen;
  ASSERT_GT(all.Times.size(), 2000u);
  EXPECT_EQ(end.AudioFrames, all.FirstSoundFrame + all.Sound.size() / 2);

  const size_t from = all.Times.size() / 2;
  show::ShowOptions options = Options();
  options.QuietUntil = all.Times[from];
  RecordingHost quiet_host;
  show::Show quiet(quiet_host, options);
  const show::ShowEnd quiet_end = quiet.Run();
  EXPECT_EQ(quiet_end.Status, 0);
  EXPECT_EQ(quiet_end.Time, end.Time);
  ExpectTailOf(all, quiet_host.seen, from);
  // The sound starts at the quiet time's sample; the title and prompt are not shown again,
  // the graphics mode held back is given once, then the text mode of the end.
  EXPECT_EQ(quiet_host.seen.FirstSoundFrame,
            static_cast<uint64_t>(static_cast<unsigned __int128>(all.Times[from]) * 44100 /
                                  platform::kPitHz));
  EXPECT_EQ(quiet_host.seen.Text.find("QU4XeL"), std::string::npos);
  EXPECT_NE(quiet_host.seen.Text.find("hEllO d00dz"), std::string::npos);
  EXPECT_EQ(quiet_host.seen.Modes, (std::vector<uint8_t>{0x13, 0x03}));
}

TEST(ShowEntry, TheLastTextIsTheClosingTextInOneWriteOfNineteenLines) {
  RecordingHost host;
  show::Show show(host, Options());
  ASSERT_EQ(show.Run().Status, 0);
  const std::string& text = host.seen.LastText;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 19u) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lines[0], "hEllO d00dz");
  // The code page's characters reach the host as UTF-8: e with diaeresis, a with diaeresis,
  // the bullet operator between the greetings.
  EXPECT_NE(lines[1].find("c0d\u00eb by"), std::string::npos) << lines[1];
  EXPECT_NE(lines[6].find("qU\u00e4LiTY"), std::string::npos) << lines[6];
  size_t bullets = 0;
  for (size_t at = 0; (at = lines[11].find("\u2219", at)) != std::string::npos; at += 3) ++bullets;
  EXPECT_EQ(bullets, 5u) << lines[11];
  for (size_t n = 15; n < 19; ++n) EXPECT_EQ(lines[n], "") << "line " << n + 1;
}

TEST(ShowEntry, RestartReplaysToItsTimeWithTheKeysGivenBefore) {
  RecordingHost full_host;
  show::Show full(full_host, Options());
  full.Run();
  const Seen& all = full_host.seen;
  const size_t from = all.Times.size() / 3;

  // Well after that time, the host asks to go back to it, once.
  RecordingHost host;
  bool restarted = false;
  const uint64_t back_to = all.Times[from];
  host.on_pace = [&](platform::Machine& machine) {
    if (!restarted && machine.Now() > back_to + platform::kPitHz * 5) {
      restarted = true;
      host.seen = Seen{};
      host.seen.KeyWaits = 1;
      throw show::Restart{back_to};
    }
  };
  show::Show show(host, Options());
  EXPECT_EQ(show.Run().Status, 0);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(host.seen.KeyWaits, 1);  // the replay answered the prompt with the key given
  ExpectTailOf(all, host.seen, from);
}

// Keys the host types during the show (costing the machine a few cycles each) are typed
// again where they were by a restart's replay: after it the run is the unbroken one.
TEST(ShowEntry, RestartTypesTheKeysTypedBeforeWhereTheyWere) {
  // The same keys at the same refreshes, whichever run: 'a' at every fifth refresh from 3 s
  // to 20 s.
  const auto typing = [](platform::Machine& machine) {
    const uint64_t t = machine.Now();
    if (t > 3 * platform::kPitHz && t < 20 * platform::kPitHz && platform::RefreshAt(t) % 5 == 0) {
      machine.keyboard.Type(platform::Keystroke{'a', 0x1E});
    }
  };
  RecordingHost full_host;
  full_host.on_pace = typing;
  show::Show full(full_host, Options());
  full.Run();
  const Seen& all = full_host.seen;
  EXPECT_GT(full.KeysTyped().size(), 100u);
  RecordingHost plain_host;
  show::Show(plain_host, Options()).Run();
  EXPECT_FALSE(plain_host.seen.Times == all.Times && plain_host.seen.Sound == all.Sound)
      << "the keys typed changed nothing: the test shows nothing";

  const size_t from = all.Times.size() / 3;  // inside the stretch of typing
  const uint64_t back_to = all.Times[from];
  ASSERT_LT(back_to, 20 * platform::kPitHz);
  RecordingHost host;
  bool restarted = false;
  host.on_pace = [&](platform::Machine& machine) {
    if (!restarted && machine.Now() > 25 * platform::kPitHz) {
      restarted = true;
      host.seen = Seen{};
      throw show::Restart{back_to};
    }
    typing(machine);
  };
  show::Show show(host, Options());
  EXPECT_EQ(show.Run().Status, 0);
  ASSERT_TRUE(restarted);
  ExpectTailOf(all, host.seen, from);
  EXPECT_EQ(show.KeysTyped().size(), full.KeysTyped().size());
}

// A restart back to the start writes no console text the host has already: the module
// loader's line and the rest come once, as in the unbroken run.
TEST(ShowEntry, RestartWritesNoTextTheHostHasAlready) {
  RecordingHost full_host;
  show::Show(full_host, Options()).Run();
  RecordingHost host;
  bool restarted = false;
  host.on_pace = [&](platform::Machine& machine) {
    if (!restarted && machine.Now() > 10 * platform::kPitHz) {
      restarted = true;
      const std::string text = host.seen.Text;  // the terminal keeps its text
      host.seen = Seen{};
      host.seen.Text = text;
      throw show::Restart{1};
    }
  };
  show::Show show(host, Options());
  EXPECT_EQ(show.Run().Status, 0);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(host.seen.Text, full_host.seen.Text);
}

// A skip ahead from the host's Pace: the same machine goes on quietly, and the host gets the
// unbroken run from the first refresh at or after the time it asked.
TEST(ShowEntry, SkipToGoesOnQuietlyOnTheSameMachine) {
  RecordingHost full_host;
  show::Show full(full_host, Options());
  full.Run();
  const Seen& all = full_host.seen;
  const uint64_t at = all.Times[all.Times.size() / 4], to = all.Times[all.Times.size() / 2];
  RecordingHost host;
  show::Show* running = nullptr;
  bool skipped = false;
  host.on_pace = [&](platform::Machine& machine) {
    if (!skipped && machine.Now() >= at) {
      skipped = true;
      host.seen = Seen{};
      running->SkipTo(to);
    }
  };
  show::Show show(host, Options());
  running = &show;
  EXPECT_EQ(show.Run().Status, 0);
  ASSERT_TRUE(skipped);
  ExpectTailOf(all, host.seen, all.Times.size() / 2);
}

}  // namespace
