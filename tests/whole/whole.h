// Helpers of the whole-show tests: running the real program, reading its files back (the
// trace's JSON lines, PNG pictures, WAV sound) and asking ffprobe and ffmpeg about videos.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/media_probe.h"
#include "tests/support/process.h"

namespace whole {

namespace fs = std::filesystem;

inline const fs::path kProgram = QUAXEL_BINARY_DIR "/quaxel";
inline const fs::path kData = QUAXEL_BINARY_DIR "/data";
inline const fs::path kRuns = QUAXEL_WHOLE_RUNS;

// 125,875 / 1,796 refreshes a second; the timer's input clock.
constexpr double kRefreshRate = 125875.0 / 1796.0;
constexpr uint64_t kPitHz = 1193182;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using support::Result;

// Runs argv[0] with the rest as arguments in directory cwd, standard input from /dev/null;
// env holds NAME=VALUE settings added to the environment.
inline Result RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                         const std::vector<std::string>& env = {}) {
  return support::RunToEnd(argv, cwd, env);
}

using media::Capture;
using media::Quote;

// One event of a trace: its fields as the text between the separators (strings unquoted).
using Event = std::map<std::string, std::string>;

inline std::vector<Event> ReadTrace(const fs::path& p) {
  std::vector<Event> events;
  std::istringstream lines(ReadFile(p));
  std::string line;
  while (std::getline(lines, line)) {
    Event e;
    size_t at = 1;
    while (at < line.size()) {
      const size_t key_start = line.find('"', at);
      if (key_start == std::string::npos) break;
      const size_t key_end = line.find('"', key_start + 1);
      std::string value;
      size_t v = key_end + 2;
      if (line[v] == '"') {
        const size_t close = line.find('"', v + 1);
        value = line.substr(v + 1, close - v - 1);
        at = close + 2;
      } else {
        size_t end = line.find_first_of(",}", v);
        value = line.substr(v, end - v);
        at = end + 1;
      }
      e[line.substr(key_start + 1, key_end - key_start - 1)] = value;
    }
    events.push_back(e);
  }
  return events;
}

// A PNG as 8-bit RGB.
struct Picture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  const uint8_t* At(int x, int y) const { return &Rgb[(static_cast<size_t>(y) * Width + x) * 3]; }
};

inline std::optional<Picture> ReadPng(const fs::path& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Picture picture;
  picture.Width = static_cast<int>(image.width);
  picture.Height = static_cast<int>(image.height);
  picture.Rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.Rgb.data(), 0, nullptr)) return std::nullopt;
  return picture;
}

// ffprobe's key=value lines for one stream ("v:0" or "a:0").
using media::Probe;

// The directory of one shared run of the show (made by the test fixtures).
inline fs::path RunDir(const std::string& name) {
  return kRuns / name;
}

}  // namespace whole
