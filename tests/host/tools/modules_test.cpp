// Real modules, as a Debian package ships them (tecnoballz-data): each loads and plays through
// the player and the card model to the point where the song repeats.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "host/tools/play.h"

namespace {

namespace fs = std::filesystem;

const fs::path kModules = "/usr/share/games/tecnoballz/musics";

std::vector<fs::path> Modules() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kModules, ec)) {
    if (entry.path().extension() == ".mod") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Modules, PlayToTheirLoopPoint) {
  const std::vector<fs::path> files = Modules();
  if (files.empty()) GTEST_SKIP() << "no modules in " << kModules << " (install tecnoballz-data)";
  int played = 0;
  for (const fs::path& file : files) {
    host::PlayOptions options;
    options.Files = {file};
    options.Timeline = true;
    options.Seconds = 900;  // a guard: every one of them repeats long before
    options.Progress = false;
    std::ostringstream out, err;
    const int status = host::RunPlay(options, out, err);
    if (status != 0) {
      // A file the loader rejects says why in one line; none of them may crash or hang.
      EXPECT_NE(err.str().find(file.string()), std::string::npos) << err.str();
      continue;
    }
    ++played;
    const std::string timeline = out.str();
    const size_t rows = static_cast<size_t>(std::count(timeline.begin(), timeline.end(), '\n'));
    EXPECT_GT(rows, 64u) << file;
    // The last row start comes before the guard.
    const std::string last = timeline.substr(timeline.rfind('\n', timeline.size() - 2) + 1);
    EXPECT_LT(std::stod(last), 900.0) << file << ": " << last;
  }
  EXPECT_GE(played, static_cast<int>(files.size()) - 1);
}

}  // namespace
