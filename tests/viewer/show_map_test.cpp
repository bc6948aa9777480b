// The map of the scenes a viewer jumps between: the short show's scenes in order; on a show
// that cannot end it stops at the scene the show cannot leave, where it once ran for ever and
// froze the window; a replay home writes nothing the terminal holds already.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "viewer/show_map.h"
#include "tests/player/module_builder.h"
#include "tests/short/short_data.h"

namespace {

namespace fs = std::filesystem;

TEST(Jumps, AShowThatCannotEndIsMappedUpToTheSceneItCannotLeave) {
  const fs::path data = fs::temp_directory_path() / ("quaxel-jumps-" + std::to_string(getpid()));
  fs::remove_all(data);
  fs::create_directories(data);
  for (const auto& entry : fs::directory_iterator(QUAXEL_DATA_DIR)) {
    if (entry.path().filename() != "1") fs::copy_file(entry.path(), data / entry.path().filename());
  }
  // Three positions that go round: the tunnel waits for a fourth.
  testing_module::Module song;
  song.SongLength = 3;
  song.Orders = {0, 0, 0};
  song.Patterns[0] = {};
  const std::vector<uint8_t> bytes = song.Bytes();
  std::ofstream(data / "1", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  show::ShowOptions options;
  options.Machine.BootTicks = 1234;
  options.DataDirectory = data;
  options.Keys = {platform::Keystroke{'L', 0x26}};
  const viewer::ShowMap map = viewer::MapShow(options);
  ASSERT_EQ(map.Scenes.size(), 2u);
  EXPECT_EQ(map.Scenes[0].first, "intro");
  EXPECT_EQ(map.Scenes[1].first, "tunnel");
  EXPECT_GE(map.End, map.Scenes[1].second);
  fs::remove_all(data);
}

// Home replays quietly to the start of the show: the terminal shows the title, the prompt and
// the answer's echo already, so none of them is written again.
TEST(Jumps, HomeLandsAfterThePromptsAnswerAndItsEcho) {
  class TextHost : public platform::Host {
   public:
    std::string text;
    void ConsoleText(std::string_view utf8) override { text += utf8; }
  };
  show::ShowOptions options;
  options.Machine.BootTicks = 1234;
  options.DataDirectory = QUAXEL_DATA_DIR;
  options.Keys = {platform::Keystroke{'L', 0x26}};
  TextHost whole;
  ASSERT_EQ(show::Show(whole, options).Run().Status, 0);
  const viewer::ShowMap map = viewer::MapShow(options);
  options.QuietUntil = map.Start;
  TextHost host;
  ASSERT_EQ(show::Show(host, options).Run().Status, 0);
  // What the replay writes is the whole run's text from just after the echo "L\n" on.
  ASSERT_GT(whole.text.size(), host.text.size() + 2);
  const size_t cut = whole.text.size() - host.text.size();
  EXPECT_EQ(whole.text.substr(cut), host.text);
  EXPECT_EQ(whole.text.substr(cut - 2, 2), "L\n") << host.text.substr(0, 40);
}

// The map of the short show: the prompt's answer, then every scene in order, at the times
// its own trace gives them, and the exit after the last.
TEST(MapShow, ScenesOfTheShortShowInOrder) {
  show::ShowOptions options;
  options.DataDirectory = quaxel_test::ShortDataDirectory();
  options.Machine.BootTicks = 4660;
  options.Keys = {platform::Keystroke{'L', platform::ScanCodeFor('L')}};
  const viewer::ShowMap map = viewer::MapShow(options);
  std::vector<std::string> names;
  uint64_t previous = map.Start;
  for (const auto& [name, time] : map.Scenes) {
    names.push_back(name);
    EXPECT_GT(time, previous) << name;
    previous = time;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"intro", "tunnel", "parade", "noise", "shake", "fade"}));
  EXPECT_GT(map.Start, 0u);
  EXPECT_LT(map.Start, map.Scenes.front().second);
  EXPECT_GT(map.End, map.Scenes.back().second);
}

}  // namespace
