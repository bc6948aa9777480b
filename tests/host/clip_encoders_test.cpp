// Clips as pictures to share, read back by ffprobe and ffmpeg (label encoders): a GIF of a
// scene (its frames, loop, duration and every picture), and recordings at another rate.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/run/clip.h"
#include "platform/clock.h"
#include "tests/media_probe.h"
#include "tests/short/short_data.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = fs::path(QUAXEL_BINARY_DIR) / "quaxel";
constexpr uint32_t kSeed = 4660;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A PNG as 8-bit RGB bytes; empty when it cannot be read.
std::string PngRgb(const fs::path& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::string rgb(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  return rgb;
}

class ClipEncoders : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quaxel-clip-encoders-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The program on the short show at the speed L; its status, standard error in err_.
  int Run(const std::string& args) {
    const std::string command = "cd '" + dir_.string() + "' && '" + kProgram.string() +
                                "' --headless --speed L --seed " + std::to_string(kSeed) + " --data '" +
                                quaxel_test::ShortDataDirectory().string() + "' " + args +
                                " </dev/null >/dev/null 2>err.txt";
    const int status = std::system(command.c_str());
    err_ = ReadFile(dir_ / "err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The refreshes a clip holds, as the program finds its places.
  static std::pair<uint64_t, uint64_t> Refreshes(const std::string& from, const std::string& to) {
    std::optional<host::ShowPlace> f, t;
    std::string error;
    host::ParseShowPlace(from, f.emplace(), error);
    host::ParseShowPlace(to, t.emplace(), error);
    show::ShowOptions options;
    options.Machine.BootTicks = kSeed;
    options.DataDirectory = quaxel_test::ShortDataDirectory();
    options.Keys = {platform::Keystroke{'L', 0x26}};
    platform::Host keys;
    host::ClipSpan span;
    EXPECT_EQ(host::FindClip(options, f, t, keys, false, span, error), 0) << error;
    return {platform::RefreshAt(span.From - 1) + 1, platform::RefreshAt(*span.To - 1)};
  }

  fs::path dir_;
  std::string err_;
};

// A GIF of a scene: one frame every two hundredths from the clip's first picture, each the
// refresh on screen then with the demo's colours exactly, for the clip's length rounded up
// to a frame, looping for ever.
TEST_F(ClipEncoders, GifOfASceneIsItsRefreshesFiftyASecondLooping) {
  ASSERT_EQ(Run("--record clip.gif --from tunnel --to parade --frames frames --frames-size 640x480"), 0) << err_;
  const auto [first, last] = Refreshes("tunnel", "parade");
  const double length = static_cast<double>(platform::RefreshStart(last + 1) - platform::RefreshStart(first)) /
                        platform::kPitHz;
  const size_t frames = static_cast<size_t>(std::ceil(length * 50 - 1e-9));

  const std::map<std::string, std::string> probe = media::Probe(dir_ / "clip.gif", "v:0");
  EXPECT_EQ(probe.at("codec_name"), "gif");
  EXPECT_EQ(probe.at("width"), "640");
  EXPECT_EQ(probe.at("height"), "480");
  EXPECT_EQ(std::stoul(probe.at("nb_read_packets")), frames);
  EXPECT_NEAR(std::stod(probe.at("duration")), static_cast<double>(frames) / 50, 1e-6);
  // Netscape's loop extension, 0: for ever.
  const std::string gif = ReadFile(dir_ / "clip.gif");
  EXPECT_NE(gif.find(std::string("NETSCAPE2.0\x03\x01\x00\x00", 16)), std::string::npos);

  const std::string decoded = media::Decode(dir_ / "clip.gif", "-f rawvideo -pix_fmt rgb24");
  constexpr size_t kFrameBytes = 640 * 480 * 3;
  ASSERT_EQ(decoded.size(), frames * kFrameBytes);
  for (size_t k = 0; k < frames; ++k) {
    const uint64_t t = platform::RefreshStart(first) + k * platform::kPitHz * 2 / 100;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(platform::RefreshAt(t)));
    const std::string want = PngRgb(dir_ / "frames" / name);
    ASSERT_EQ(want.size(), kFrameBytes) << name;
    EXPECT_TRUE(decoded.compare(k * kFrameBytes, kFrameBytes, want) == 0) << "frame " << k << ": " << name;
  }
}

// A scene as MP4 (encoded in stretches by replays of the show, headless): every refresh of
// the clip a frame, the clip's own pictures, and the sound the clip's WAV from the first.
TEST_F(ClipEncoders, MpFourOfASceneIsItsRefreshesAndSound) {
  ASSERT_EQ(Run("--record clip.mp4 --record-lossless --record-size 320x200 --from 3:56 --to noise "
                "--frames frames --wav sound.wav"),
            0)
      << err_;
  const auto [first, last] = Refreshes("3:56", "noise");
  const uint64_t frames = last - first + 1;
  EXPECT_EQ(std::stoull(media::Probe(dir_ / "clip.mp4", "v:0").at("nb_read_packets")), frames);
  const std::string decoded = media::Decode(dir_ / "clip.mp4", "-map 0:v -f rawvideo -pix_fmt rgb24");
  constexpr size_t kFrameBytes = 320 * 200 * 3;
  ASSERT_EQ(decoded.size(), frames * kFrameBytes);
  for (uint64_t k = 0; k < frames; k += 7) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(first + k));
    EXPECT_TRUE(decoded.compare(k * kFrameBytes, kFrameBytes, PngRgb(dir_ / "frames" / name)) == 0) << name;
  }
  // The clip's WAV starts at the row's start, the video at the first refresh after it.
  const std::string wav = ReadFile(dir_ / "sound.wav").substr(44);
  const std::string samples = media::Decode(dir_ / "clip.mp4", "-map 0:a -f s16le");
  ASSERT_FALSE(samples.empty());
  const size_t at = wav.find(samples.substr(0, 4 * 2000));
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at / 4, 44100 / 70 + 1u);  // within one refresh of the clip's start
  // Past the clip's end (the last refresh's span reaches beyond it) the sound is silence.
  std::string want = wav.substr(at, samples.size());
  want.resize(samples.size(), '\0');
  EXPECT_TRUE(samples == want);
}

// A recording for video sites at 60 frames a second: exactly 60, each frame the refresh on
// screen at k / 60 s after the first picture, for the clip's length rounded up to a frame,
// and the sound the WAV's own samples from the first picture, as long as the frames.
TEST_F(ClipEncoders, SixtyFramesASecondAreTheRefreshesOnScreenWithTheSoundInStep) {
  ASSERT_EQ(Run("--record clip.mp4 --record-rate 60 --record-lossless --record-size 320x200 "
                "--from tunnel --to noise --frames frames --wav sound.wav"),
            0)
      << err_;
  const auto [first, last] = Refreshes("tunnel", "noise");
  const uint64_t start = platform::RefreshStart(first);
  const uint64_t length = platform::RefreshStart(last + 1) - start;
  const uint64_t frames = (length * 60 + platform::kPitHz - 1) / platform::kPitHz;
  const std::map<std::string, std::string> probe = media::Probe(dir_ / "clip.mp4", "v:0");
  EXPECT_EQ(probe.at("r_frame_rate"), "60/1");
  EXPECT_EQ(probe.at("avg_frame_rate"), "60/1");
  EXPECT_EQ(std::stoull(probe.at("nb_read_packets")), frames);
  EXPECT_NEAR(std::stod(probe.at("duration")), static_cast<double>(frames) / 60, 1e-6);

  const std::string decoded = media::Decode(dir_ / "clip.mp4", "-map 0:v -f rawvideo -pix_fmt rgb24");
  constexpr size_t kFrameBytes = 320 * 200 * 3;
  ASSERT_EQ(decoded.size(), frames * kFrameBytes);
  std::set<uint64_t> shown;
  for (uint64_t k = 0; k < frames; ++k) {
    const uint64_t t = start + k * platform::kPitHz / 60;  // a refresh starts on a whole cycle
    const uint64_t index = platform::RefreshAt(t);
    shown.insert(index);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(index));
    const std::string want = PngRgb(dir_ / "frames" / name);
    ASSERT_EQ(want.size(), kFrameBytes) << name;
    EXPECT_TRUE(decoded.compare(k * kFrameBytes, kFrameBytes, want) == 0) << "frame " << k << ": " << name;
  }
  // About one refresh in seven is not shown.
  EXPECT_NEAR(static_cast<double>(shown.size()), static_cast<double>(last - first + 1) * 60 / 70.086, 2);

  // The sound: the clip's WAV from the first picture's start, frames x 44,100 / 60 samples.
  const std::string wav = ReadFile(dir_ / "sound.wav").substr(44);
  const std::string samples = media::Decode(dir_ / "clip.mp4", "-map 0:a -f s16le");
  EXPECT_EQ(samples.size(), frames * 44100 / 60 * 4);
  const std::optional<uint64_t> from = [] {
    std::optional<host::ShowPlace> f;
    std::string error;
    host::ParseShowPlace("tunnel", f.emplace(), error);
    show::ShowOptions options;
    options.Machine.BootTicks = kSeed;
    options.DataDirectory = quaxel_test::ShortDataDirectory();
    options.Keys = {platform::Keystroke{'L', 0x26}};
    platform::Host keys;
    host::ClipSpan span;
    host::FindClip(options, f, std::nullopt, keys, false, span, error);
    return std::optional<uint64_t>(span.From);
  }();
  const uint64_t offset = platform::AudioFramesBy(start) - platform::AudioFramesBy(*from);
  std::string want = wav.substr(offset * 4, samples.size());
  want.resize(samples.size(), '\0');  // past the clip's end: silence
  EXPECT_TRUE(samples == want) << "the recording's sound is not the WAV's from its first picture";
}

uint32_t Be32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(k)]);
  return v;
}

// An animated PNG of a scene: every refresh a frame, lossless, each lasting the refresh's
// time as nearly as 16-bit fractions say (533/37356 s, 1.4e-9 s off), looping for ever.
TEST_F(ClipEncoders, ApngOfASceneIsEveryRefreshExactlyLooping) {
  ASSERT_EQ(Run("--record clip.apng --record-size 320x200 --from tunnel --to parade --frames frames"), 0) << err_;
  const auto [first, last] = Refreshes("tunnel", "parade");
  const std::string png = ReadFile(dir_ / "clip.apng");
  std::set<std::pair<uint32_t, uint32_t>> delays;
  uint32_t frames = 0, plays = 1;
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t size = Be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "acTL") frames = Be32(png, at + 8), plays = Be32(png, at + 12);
    if (type == "fcTL") delays.insert({Be32(png, at + 28) >> 16, Be32(png, at + 28) & 0xFFFF});
    at += 12 + size;
  }
  EXPECT_EQ(frames, last - first + 1);
  EXPECT_EQ(plays, 0u);
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_NEAR(static_cast<double>(delays.begin()->first) / delays.begin()->second, 1796.0 / 125875, 1e-8);
  const std::string decoded = media::Decode(dir_ / "clip.apng", "-f rawvideo -pix_fmt rgb24");
  constexpr size_t kFrameBytes = 320 * 200 * 3;
  ASSERT_EQ(decoded.size(), frames * kFrameBytes);
  for (uint64_t k = 0; k < frames; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(first + k));
    EXPECT_TRUE(decoded.compare(k * kFrameBytes, kFrameBytes, PngRgb(dir_ / "frames" / name)) == 0) << name;
  }
}

// An animated WebP of a scene: lossless, looping, its frame times in milliseconds adding up
// to the clip's length (libwebp joins identical frames into one that lasts as long).
TEST_F(ClipEncoders, WebpOfASceneLastsTheClipLooping) {
  if (media::Capture("ffmpeg -hide_banner -encoders 2>/dev/null").find("libwebp_anim") == std::string::npos) {
    GTEST_SKIP() << "this ffmpeg has no libwebp_anim";
  }
  ASSERT_EQ(Run("--record clip.webp --from tunnel --to parade"), 0) << err_;
  const auto [first, last] = Refreshes("tunnel", "parade");
  const std::string webp = ReadFile(dir_ / "clip.webp");
  ASSERT_EQ(webp.substr(8, 4), "WEBP");
  int loops = -1;
  uint64_t total_ms = 0, frames = 0;
  for (size_t at = 12; at + 8 <= webp.size();) {
    const std::string type = webp.substr(at, 4);
    const uint32_t size = Le(webp, at + 4, 4);
    if (type == "VP8X") {  // the canvas: 640x480 by default
      EXPECT_EQ(Le(webp, at + 8 + 4, 3) + 1, 640u);
      EXPECT_EQ(Le(webp, at + 8 + 7, 3) + 1, 480u);
    }
    if (type == "ANIM") loops = static_cast<int>(Le(webp, at + 12, 2));
    if (type == "ANMF") {
      total_ms += Le(webp, at + 8 + 12, 3);
      ++frames;
    }
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(loops, 0);
  EXPECT_GE(frames, 2u);
  EXPECT_LE(frames, last - first + 1);
  const double length_ms = static_cast<double>(platform::RefreshStart(last + 1) - platform::RefreshStart(first)) *
                           1000 / platform::kPitHz;
  EXPECT_NEAR(static_cast<double>(total_ms), length_ms, 1.0);
}

// The sizes by name: 4k the 4:3 picture filling a 4K video's height, 1080p an HD one's.
TEST_F(ClipEncoders, SizePresetsAreTheFourThreePicturesOfFourKAndHd) {
  ASSERT_EQ(Run("--record hd.mp4 --record-size 1080p --from shake --to 13:58"), 0) << err_;
  std::map<std::string, std::string> probe = media::Probe(dir_ / "hd.mp4", "v:0");
  EXPECT_EQ(probe.at("width") + "x" + probe.at("height"), "1440x1080");
  ASSERT_EQ(Run("--record 4k.gif --record-size 4K --from shake --to 13:58"), 0) << err_;
  probe = media::Probe(dir_ / "4k.gif", "v:0");
  EXPECT_EQ(probe.at("width") + "x" + probe.at("height"), "2880x2160");
}

// A GIF of the whole show is refused only past 1280x960, saying the size it would have.
TEST_F(ClipEncoders, AWholeShowGifIsRefusedOnlyWhenHuge) {
  EXPECT_EQ(Run("--record show.gif --record-size 2880x2160"), 64);
  EXPECT_NE(err_.find("would be about 543 MB"), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(dir_ / "show.gif"));
  EXPECT_EQ(Run("--record show.gif --record-size 320x240"), 0) << err_;
  EXPECT_EQ(media::Probe(dir_ / "show.gif", "v:0").at("width"), "320");
}

}  // namespace
