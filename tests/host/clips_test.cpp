// Clips (--from, --to): the program run on the short show, once whole and once a clip, and
// the clip's frames, sound and trace checked against the whole run's over the clip's span,
// byte for byte; and the places that make a bad command line.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/outputs/frame_png.h"
#include "host/outputs/recorder.h"
#include "host/run/clip.h"
#include "platform/clock.h"
#include "tests/short/short_data.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(QUAXEL_BINARY_DIR) / "quaxel";
constexpr const char* kSeed = "4660";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
  int Status = -1;
  std::string Err;
};

// The program on the short show at the speed L with args, in directory dir.
Ran RunShort(const fs::path& dir, const std::string& args) {
  const std::string command = "cd '" + dir.string() + "' && '" + kProgram.string() +
                              "' --headless --speed L --seed " + kSeed + " --data '" +
                              quaxel_test::ShortDataDirectory().string() + "' " + args +
                              " </dev/null >/dev/null 2>err.txt";
  const int status = std::system(command.c_str());
  Ran ran;
  ran.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.Err = ReadFile(dir / "err.txt");
  fs::remove(dir / "err.txt");
  return ran;
}

// The places of a clip in machine time, as the program finds them.
host::ClipSpan Span(const std::string& from, const std::string& to) {
  std::optional<host::ShowPlace> f, t;
  std::string error;
  if (!from.empty()) {
    EXPECT_TRUE(host::ParseShowPlace(from, f.emplace(), error)) << error;
  }
  if (!to.empty()) {
    EXPECT_TRUE(host::ParseShowPlace(to, t.emplace(), error)) << error;
  }
  show::ShowOptions options;
  options.Machine.BootTicks = static_cast<uint32_t>(std::atoi(kSeed));
  options.DataDirectory = quaxel_test::ShortDataDirectory();
  options.Keys = {platform::Keystroke{'L', 0x26}};
  platform::Host keys;
  host::ClipSpan span;
  EXPECT_EQ(host::FindClip(options, f, t, keys, false, span, error), 0) << error;
  return span;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The machine time of a trace line, in whole cycles (its "t" has six decimals).
double LineSeconds(const std::string& line) { return std::strtod(line.c_str() + 5, nullptr); }

class Clips : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("quaxel-clips-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "whole");
    const Ran ran = RunShort(dir_ / "whole", "--frames frames --wav sound.wav --trace trace.jsonl");
    ASSERT_EQ(ran.Status, 0) << ran.Err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path Clips::dir_;

struct ClipCase {
  const char* From;  // "" for none
  const char* To;
};

class ClipOfTheShow : public Clips, public testing::WithParamInterface<ClipCase> {};

TEST_P(ClipOfTheShow, GetsTheWholeRunsFramesSoundAndTraceOverItsSpan) {
  const ClipCase c = GetParam();
  const fs::path clip = dir_ / ("clip-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
                                std::string(c.From) + "-" + c.To);
  fs::create_directories(clip);
  std::string args = "--frames frames --wav sound.wav --trace trace.jsonl";
  if (*c.From) args += std::string(" --from ") + c.From;
  if (*c.To) args += std::string(" --to ") + c.To;
  const Ran ran = RunShort(clip, args);
  ASSERT_EQ(ran.Status, 0) << ran.Err;
  const host::ClipSpan span = Span(c.From, c.To);
  const uint64_t to = span.To.value_or(UINT64_MAX);

  // The frames: exactly the whole run's refreshes that start in [from, to), the same files.
  std::set<std::string> expected, got;
  for (const auto& e : fs::directory_iterator(dir_ / "whole" / "frames")) {
    const uint64_t index = std::stoull(e.path().stem().string().substr(6));
    const uint64_t start = platform::RefreshStart(index);
    if (start >= span.From && start < to) expected.insert(e.path().filename().string());
  }
  for (const auto& e : fs::directory_iterator(clip / "frames")) got.insert(e.path().filename().string());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got, expected);
  for (const std::string& name : got) {
    EXPECT_EQ(ReadFile(clip / "frames" / name), ReadFile(dir_ / "whole" / "frames" / name)) << name;
  }

  // The sound: the whole run's frames numbered from AudioFramesBy(from) to AudioFramesBy(to).
  const std::string whole_sound = ReadFile(dir_ / "whole" / "sound.wav").substr(44);
  const std::string clip_sound = ReadFile(clip / "sound.wav").substr(44);
  const uint64_t first = platform::AudioFramesBy(span.From);
  const uint64_t end = span.To ? platform::AudioFramesBy(*span.To) : whole_sound.size() / 4;
  ASSERT_LE(end * 4, whole_sound.size());
  EXPECT_EQ(clip_sound.size(), (end - first) * 4);
  EXPECT_TRUE(clip_sound == whole_sound.substr(first * 4, (end - first) * 4));

  // The trace: the whole run's lines at the show's own times in [from, to), every one.
  const std::vector<std::string> whole = Lines(ReadFile(dir_ / "whole" / "trace.jsonl"));
  std::vector<std::string> want;
  const double from_s = static_cast<double>(span.From) / platform::kPitHz;
  const double to_s = span.To ? static_cast<double>(*span.To) / platform::kPitHz : 1e9;
  for (const std::string& line : whole) {
    const double t = LineSeconds(line);
    if (t >= from_s - 5e-7 && t < to_s - 5e-7) want.push_back(line);
  }
  EXPECT_EQ(Lines(ReadFile(clip / "trace.jsonl")), want);
  fs::remove_all(clip);
}

INSTANTIATE_TEST_SUITE_P(
    ByScenesRowsAndTimes, ClipOfTheShow,
    testing::Values(ClipCase{"tunnel", "noise"},  // by scene names
                    ClipCase{"3:58", "5:60"},     // by places of the song
                    ClipCase{"0.9", "2.25"},      // by seconds after the prompt's answer
                    ClipCase{"", "tunnel"},       // from the very start of the run
                    ClipCase{"0", "0.85"},        // from the prompt's answer
                    ClipCase{"shake", "fade"},    // up to the closing fade
                    ClipCase{"fade", ""}));       // the closing fade to the show's end

struct Picture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
};

Picture ReadPng(const fs::path& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&image, p.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.Width = static_cast<int>(image.width);
  picture.Height = static_cast<int>(image.height);
  picture.Rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.Rgb.data(), 0, nullptr)) picture = {};
  return picture;
}

// --frames-size: every frame the raw one scaled nearest-neighbour, each pixel the raw pixel
// under its centre; the default stays the raw picture.
TEST_F(Clips, FramesSizeIsTheRawFrameScaledNearestNeighbour) {
  for (const char* size : {"640x480", "1280x960", "500x301"}) {
    const fs::path dir = dir_ / (std::string("size-") + size);
    fs::create_directories(dir);
    const Ran ran = RunShort(dir, std::string("--frames frames --frame-step 97 --frames-size ") + size);
    ASSERT_EQ(ran.Status, 0) << ran.Err;
    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir / "frames")) {
      const Picture big = ReadPng(e.path());
      const Picture raw = ReadPng(dir_ / "whole" / "frames" / e.path().filename());
      ASSERT_EQ(raw.Width, 320);
      ASSERT_EQ(big.Width, std::atoi(size)) << e.path();
      ASSERT_EQ(big.Height, std::atoi(std::strchr(size, 'x') + 1));
      for (int y = 0; y < big.Height; ++y) {
        const int sy = (2 * y + 1) * 200 / (2 * big.Height);
        for (int x = 0; x < big.Width; ++x) {
          const int sx = (2 * x + 1) * 320 / (2 * big.Width);
          const uint8_t* want = &raw.Rgb[(static_cast<size_t>(sy) * 320 + sx) * 3];
          const uint8_t* got = &big.Rgb[(static_cast<size_t>(y) * big.Width + x) * 3];
          ASSERT_TRUE(std::equal(want, want + 3, got)) << e.path() << " at " << x << "," << y;
        }
      }
      ++checked;
    }
    EXPECT_GE(checked, 4) << size;
  }
}

// The tag of a frame's pixel shape shows every size at 4:3.
TEST(FramesSize, PixelAspectShowsThePictureAtFourToThree) {
  const struct {
    int W, H, Ax, Ay;
  } cases[] = {{320, 200, 5, 6}, {640, 480, 1, 1}, {1280, 960, 1, 1}, {640, 400, 5, 6}, {320, 240, 1, 1}, {400, 400, 4, 3}};
  for (const auto& c : cases) {
    int ax = 0, ay = 0;
    host::PixelAspect(c.W, c.H, ax, ay);
    EXPECT_EQ(ax, c.Ax) << c.W << "x" << c.H;
    EXPECT_EQ(ay, c.Ay) << c.W << "x" << c.H;
  }
}

// A clip's contact sheet labels its frames with the whole run's times: counted from the
// origin it is given (the whole run's first picture), not from the clip's first frame.
TEST(ClipContactSheet, LabelsCountFromTheOriginGiven) {
  const fs::path dir = fs::temp_directory_path() / ("quaxel-clip-sheet-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> pixels(platform::kFrameBytes), dac(platform::kDacBytes, 20);
  auto sheet = [&](const char* name, std::optional<uint64_t> origin) {
    host::ContactSheetSink sink(dir / name);
    sink.SetOrigin(origin);
    for (uint64_t k = 500; k < 548; ++k) {
      std::fill(pixels.begin(), pixels.end(), static_cast<uint8_t>(k));
      sink.Refresh(platform::Refresh{platform::RefreshStart(k), k, pixels.data(), dac.data()});
    }
    std::string error;
    EXPECT_TRUE(sink.Finish(platform::RefreshStart(548), 0, error)) << error;
    return ReadFile(dir / name);
  };
  const std::string own = sheet("own.png", std::nullopt), first = sheet("first.png", 500),
                    show = sheet("show.png", 70);
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(own, first);  // the first frame seen is the origin by default
  EXPECT_NE(own, show);   // 6.1 s later in the show's own time
  fs::remove_all(dir);
}

// A scene's start is its trace event's time, a song place the start of its row, and seconds
// count from just after the prompt's answer.
TEST_F(Clips, PlacesAreTheShowsOwnTimes) {
  const std::vector<std::string> trace = Lines(ReadFile(dir_ / "whole" / "trace.jsonl"));
  auto event_time = [&](const std::string& needle) {
    for (const std::string& line : trace) {
      if (line.find(needle) != std::string::npos) return LineSeconds(line);
    }
    return -1.0;
  };
  const double prompt = event_time("\"event\":\"prompt\"");
  const double parade = event_time("\"scene\":\"parade\"");
  auto seconds = [](uint64_t t) { return static_cast<double>(t) / platform::kPitHz; };
  EXPECT_NEAR(seconds(Span("parade", "").From), parade, 1e-6);
  // The parade starts as the song comes to its row 3:56, which starts a moment later.
  const uint64_t row = Span("3:56", "").From, scene = Span("parade", "").From;
  EXPECT_GE(row, scene);
  EXPECT_LT(row, scene + platform::kPitHz / 10);
  EXPECT_LT(Span("3:58", "").From, Span("3:59", "").From);
  EXPECT_NEAR(seconds(Span("2.5", "").From), prompt + 2.5, 2e-6);
  EXPECT_EQ(Span("0", "").From, Span("", "0").To);
}

// Without --speed the prompt is asked by the run that finds the places: it is shown once,
// whether the clip starts after it or at the run's start, and its answer is the clip's.
TEST_F(Clips, ThePromptIsShownOnceAndAnsweredOnce) {
  for (const char* places : {"--to tunnel", "--from tunnel --to parade"}) {
    const fs::path dir = dir_ / "prompt";
    fs::create_directories(dir);
    const std::string command = "cd '" + dir.string() + "' && printf 'L\\n' | '" + kProgram.string() +
                                "' --headless --seed " + kSeed + " --data '" +
                                quaxel_test::ShortDataDirectory().string() + "' --trace trace.jsonl " + places +
                                " >out.txt 2>err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << places << ": " << ReadFile(dir / "err.txt");
    const std::string out = ReadFile(dir / "out.txt");
    size_t prompts = 0;
    for (size_t at = out.find("dEm0 ?"); at != std::string::npos; at = out.find("dEm0 ?", at + 1)) ++prompts;
    EXPECT_EQ(prompts, 1u) << places << ": " << out;
    // The same clip as with --speed L.
    const Ran ran = RunShort(dir, std::string("--trace speed.jsonl ") + places);
    ASSERT_EQ(ran.Status, 0) << ran.Err;
    EXPECT_EQ(ReadFile(dir / "trace.jsonl"), ReadFile(dir / "speed.jsonl")) << places;
    fs::remove_all(dir);
  }
}

// Places the show never reaches, --to not after --from and places that are not places: a
// bad command line (64) said in one line before the run, nothing made.
TEST_F(Clips, BadPlacesAreABadCommandLineBeforeTheRun) {
  const struct {
    const char* Args;
    const char* Says;
  } cases[] = {
      {"--from tunel", "is not a place of the show"},
      {"--from -1", "is not a place of the show"},
      {"--from 1e3", "is not a place of the show"},
      {"--from nan", "is not a place of the show"},
      {"--to ''", "is not a place of the show"},
      {"--from 3:64", "is not a song place POS:ROW"},
      {"--from 256:0", "is not a song place POS:ROW"},
      {"--from :5", "is not a song place POS:ROW"},
      {"--from 99", "the show ends 7."},
      {"--to 99", "the show ends 7."},
      {"--from 2:0", "never plays position 2 row 0"},
      {"--from noise --to tunnel", "is not after --from noise"},
      {"--from fade --to fade", "is not after --from fade"},
      {"--from 2 --to 1.5", "is not after --from 2"},
  };
  const fs::path dir = dir_ / "bad";
  fs::create_directories(dir);
  for (const auto& c : cases) {
    const Ran ran = RunShort(dir, std::string("--wav sound.wav --frames frames ") + c.Args);
    EXPECT_EQ(ran.Status, 64) << c.Args;
    EXPECT_NE(ran.Err.find(c.Says), std::string::npos) << c.Args << ": " << ran.Err;
    EXPECT_EQ(std::count(ran.Err.begin(), ran.Err.end(), '\n'), 1) << c.Args << ": " << ran.Err;
    EXPECT_TRUE(fs::is_empty(dir)) << c.Args;
  }
}

}  // namespace
