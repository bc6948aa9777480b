// The show's one entry: a whole run, a run kept quiet up to a machine time, and a restart
// from the host, each giving the host exactly what the full run gives from that time on.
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

}  // namespace
