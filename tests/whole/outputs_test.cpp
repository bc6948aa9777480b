// The outputs of a whole run: the same seed gives the same frames, sound and video; the
// video is a real one (rate, size, length of picture and sound against the machine time),
// its frames are the refreshes' PNGs and its sound is the WAV's; the contact sheet's grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "tests/whole/whole.h"

namespace {

using namespace whole;

constexpr int kWidth = 320, kHeight = 240;  // the runs' --record-size

std::vector<std::string> FrameNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t RefreshStart(uint64_t k) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(k) * kPitHz * 800 * 449 / 25175000);
}

// Machine time of the first picture and of the exit, in seconds, from the trace.
struct Times {
  double Graphics = 0, Exit = 0;
};
Times ReadTimes(const fs::path& run) {
  Times times;
  for (const Event& e : ReadTrace(run / "trace.jsonl")) {
    if (e.at("event") == "mode" && e.at("mode") == "19" && times.Graphics == 0) {
      times.Graphics = std::stod(e.at("t"));
    }
    if (e.at("event") == "exit") times.Exit = std::stod(e.at("t"));
  }
  return times;
}

// The refresh that can be the video's first: the first to start at or after the mode set.
// The trace gives the time to a microsecond, so both ends of that microsecond are tried.
std::vector<uint64_t> FirstRefreshCandidates(double graphics) {
  std::vector<uint64_t> candidates;
  for (double t : {graphics - 1e-6, graphics + 1e-6}) {
    const auto cycle = static_cast<uint64_t>(std::llround(t * kPitHz));
    uint64_t k = static_cast<uint64_t>(t * kRefreshRate);
    while (k > 0 && RefreshStart(k - 1) >= cycle) --k;
    while (RefreshStart(k) < cycle) ++k;
    if (std::find(candidates.begin(), candidates.end(), k) == candidates.end())
      candidates.push_back(k);
  }
  return candidates;
}

TEST(WholeOutputs, SameSeedGivesTheSameFramesSoundAndVideo) {
  const fs::path a = RunDir("L1"), b = RunDir("L2");
  const std::vector<std::string> names = FrameNames(a / "frames");
  ASSERT_GT(names.size(), 30u);
  EXPECT_EQ(FrameNames(b / "frames"), names);
  for (const std::string& name : names) {
    ASSERT_TRUE(ReadFile(a / "frames" / name) == ReadFile(b / "frames" / name)) << name;
  }
  const std::string sound = ReadFile(a / "sound.wav");
  ASSERT_GT(sound.size(), 44u);
  EXPECT_TRUE(sound == ReadFile(b / "sound.wav")) << "the WAVs differ";
  const std::string video = ReadFile(a / "show.mp4");
  ASSERT_FALSE(video.empty());
  EXPECT_TRUE(video == ReadFile(b / "show.mp4")) << "the videos differ";
  EXPECT_TRUE(ReadFile(a / "contact.png") == ReadFile(b / "contact.png"));
  EXPECT_TRUE(ReadFile(a / "hashes.txt") == ReadFile(b / "hashes.txt")) << "the hashes differ";
}

// A line for every refresh from the first picture to the exit: consecutive numbers, each
// at its refresh's start, and two 16-digit hashes; the picture changes as the show goes.
TEST(WholeOutputs, FrameHashesHaveALineForEveryRefresh) {
  const fs::path run = RunDir("L1");
  std::istringstream in(ReadFile(run / "hashes.txt"));
  const Times times = ReadTimes(run);
  uint64_t expected = 0, lines = 0;
  std::set<std::string> pictures;
  for (std::string line; std::getline(in, line); ++lines) {
    std::istringstream fields(line);
    uint64_t index = 0;
    double t = 0;
    std::string picture, dac, rest;
    ASSERT_TRUE(fields >> index >> t >> picture >> dac) << line;
    EXPECT_FALSE(fields >> rest) << line;
    if (lines == 0) expected = index;
    ASSERT_EQ(index, expected++) << line;
    EXPECT_NEAR(t, static_cast<double>(RefreshStart(index)) / kPitHz, 1e-6) << line;
    EXPECT_EQ(picture.size(), 16u);
    EXPECT_EQ(dac.size(), 16u);
    EXPECT_EQ(picture.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
    pictures.insert(picture);
  }
  ASSERT_GT(lines, 1000u);
  EXPECT_GT(pictures.size(), lines / 2);
  EXPECT_NEAR(static_cast<double>(RefreshStart(expected - 1)) / kPitHz, times.Exit, 0.05);
}

TEST(WholeOutputs, VideoHasTheRefreshRateSizeAndLengthOfTheShow) {
  const fs::path run = RunDir("L1");
  const Times times = ReadTimes(run);
  ASSERT_GT(times.Exit, times.Graphics);
  auto video = Probe(run / "show.mp4", "v:0");
  auto audio = Probe(run / "show.mp4", "a:0");
  EXPECT_EQ(video["r_frame_rate"], "125875/1796");
  EXPECT_EQ(video["width"], std::to_string(kWidth));
  EXPECT_EQ(video["height"], std::to_string(kHeight));
  const uint64_t frames = std::stoull(video["nb_read_packets"]);
  const double length = static_cast<double>(frames) / kRefreshRate;
  // From the first picture to the exit: the last frame may run on past the exit.
  EXPECT_NEAR(length, times.Exit - times.Graphics, 1 / kRefreshRate);
  EXPECT_EQ(audio["sample_rate"], "44100");
  EXPECT_EQ(audio["channels"], "2");
  // The sound is exactly as long as the frames' spans, to the sample.
  const std::string samples =
      Capture("ffmpeg -v error -i " + Quote(run / "show.mp4") + " -map 0:a -f s16le -");
  EXPECT_EQ(samples.size() / 4, frames * 44100 * 1796 / 125875);
}

TEST(WholeOutputs, VideoSoundIsTheWavFromTheFirstPicture) {
  const fs::path run = RunDir("L1");
  const std::string wav = ReadFile(run / "sound.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(36, 4), "data");
  const std::string pcm = wav.substr(44);
  // The WAV holds the whole run's sound, from machine time 0 to the exit.
  const Times times = ReadTimes(run);
  EXPECT_NEAR(static_cast<double>(pcm.size() / 4), times.Exit * 44100, 1.0);
  const std::string samples =
      Capture("ffmpeg -v error -i " + Quote(run / "show.mp4") + " -map 0:a -f s16le -");
  ASSERT_FALSE(samples.empty());
  bool matched = false;
  for (uint64_t k : FirstRefreshCandidates(times.Graphics)) {
    const uint64_t first =
        static_cast<uint64_t>(static_cast<unsigned __int128>(RefreshStart(k)) * 44100 / kPitHz);
    std::string expected = pcm.substr(std::min<size_t>(first * 4, pcm.size()), samples.size());
    expected.resize(samples.size(), '\0');  // past the exit: silence
    matched = matched || expected == samples;
  }
  EXPECT_TRUE(matched) << "the video's sound is not the WAV's from the first picture on";
}

TEST(WholeOutputs, VideoFramesAreTheRefreshesPictures) {
  const fs::path run = RunDir("L1");
  const Times times = ReadTimes(run);
  const std::vector<std::string> names = FrameNames(run / "frames");
  ASSERT_GT(names.size(), 30u);
  // Three refreshes across the show, each pulled out of the video by its time.
  for (size_t pick : {names.size() / 5, names.size() / 2, names.size() * 4 / 5}) {
    const std::string& name = names[pick];
    SCOPED_TRACE(name);
    const uint64_t refresh = std::stoull(name.substr(6, 6));  // frame-NNNNNN.png
    const std::optional<Picture> png = ReadPng(run / "frames" / name);
    ASSERT_TRUE(png);
    ASSERT_EQ(png->Width, 320);
    ASSERT_EQ(png->Height, 200);
    // The PNG scaled as the recording is: each pixel the source pixel under its centre.
    std::string expected;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = png->At(x * 320 / kWidth, static_cast<int>((y + 0.5) * 200 / kHeight));
        expected.append(reinterpret_cast<const char*>(p), 3);
      }
    }
    bool matched = false;
    for (uint64_t first : FirstRefreshCandidates(times.Graphics)) {
      // ffmpeg gives the first frame that starts at or after the time asked: ask half a
      // frame before the start of the refresh's frame.
      const double t = (static_cast<double>(refresh - first) - 0.5) / kRefreshRate;
      char at[32];
      std::snprintf(at, sizeof at, "%.6f", t);
      const std::string frame = Capture("ffmpeg -v error -i " + Quote(run / "show.mp4") + " -ss " +
                                        at + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
      ASSERT_EQ(frame.size(), expected.size());
      matched = matched || frame == expected;
    }
    EXPECT_TRUE(matched) << "the video's frame at this refresh's time is not its picture";
  }
}

TEST(WholeOutputs, ContactSheetIsAnEightBySixGridWithLabels) {
  const std::optional<Picture> sheet = ReadPng(RunDir("L1") / "contact.png");
  ASSERT_TRUE(sheet);
  constexpr int kColumns = 8, kRows = 6, kCellW = 160, kCellH = 120, kLabel = 10, kGap = 4;
  ASSERT_EQ(sheet->Width, kColumns * (kCellW + kGap) + kGap);
  ASSERT_EQ(sheet->Height, kRows * (kCellH + kLabel + kGap) + kGap);
  auto grey = [](const uint8_t* p, int v) { return p[0] == v && p[1] == v && p[2] == v; };
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      SCOPED_TRACE(std::to_string(column) + "," + std::to_string(row));
      const int x0 = kGap + column * (kCellW + kGap), y0 = kGap + row * (kCellH + kLabel + kGap);
      // The gaps around the cell are the background.
      for (int y = y0; y < y0 + kCellH; ++y) ASSERT_TRUE(grey(sheet->At(x0 - 1, y), 24));
      for (int x = x0; x < x0 + kCellW; ++x) ASSERT_TRUE(grey(sheet->At(x, y0 - 1), 24));
      // The label strip under the picture has text in it, and nothing else.
      int text = 0;
      for (int y = y0 + kCellH; y < y0 + kCellH + kLabel; ++y) {
        for (int x = x0; x < x0 + kCellW; ++x) {
          const uint8_t* p = sheet->At(x, y);
          ASSERT_TRUE(grey(p, 24) || grey(p, 230));
          text += grey(p, 230);
        }
      }
      EXPECT_GT(text, 40);
    }
  }
}

}  // namespace
