// The video recorder on short synthetic runs: what ffprobe and ffmpeg read back from each
// kind of file (rate, size, aspect, frames, sound), the sound's share of each frame, the
// nearest-neighbour scaling, and the failures a user meets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/outputs/encoder_plan.h"
#include "host/outputs/video_recorder.h"
#include "host/run/default_recording.h"
#include "platform/machine.h"
#include "tests/media_probe.h"
#include "tests/scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::Machine;

using media::Capture;
using media::Decode;
using media::Probe;
using media::Quote;

uint8_t Expand(uint8_t v) {
  return static_cast<uint8_t>(v << 2 | v >> 4);
}

// The synthetic run: refresh k shows blocks of 16 x 16, pixel (x, y) = x / 16 + 20 (y / 16)
// + 5k, through a fixed DAC; sound
// frame s is (37 s, -37 s) wrapped to 16 bits. The short run: refreshes 100..109 and
// 113..119 come in graphics mode, 110..112 do not (text mode); the run ends inside refresh
// 123. Sound is handed over as the machine does: up to each refresh start, before that
// refresh.
constexpr uint64_t kFirst = 100;
struct Run {
  uint64_t Frames = 24;                // refreshes from the first picture to the end
  uint64_t TextFrom = 10, TextTo = 13;  // text mode in between, from the first picture
  uint64_t PicturesEnd = 20;           // text mode from here to the end
  uint64_t EndTime() const { return platform::RefreshStart(kFirst + Frames - 1) + 10; }
  bool InGraphics(uint64_t k) const {
    const uint64_t n = k - kFirst;
    return k >= kFirst && (n < TextFrom || (n >= TextTo && n < PicturesEnd));
  }
};
constexpr uint64_t kFrames = 24;
const Run kShort;
// Long enough for three stretches of 100 frames and more.
const Run kLong{430, 150, 153, 425};

uint8_t PixelOf(uint64_t k, int x, int y) {
  return static_cast<uint8_t>(x / 16 + 20 * (y / 16) + 5 * k);
}
uint8_t DacOf(int i) {
  const int entry = i / 3, c = i % 3;
  return static_cast<uint8_t>((c == 0 ? entry : c == 1 ? entry >> 2 : entry * 7) & 63);
}
int16_t SoundOf(uint64_t s, int channel) {
  const auto v = static_cast<uint16_t>(s * 37);
  return static_cast<int16_t>(channel == 0 ? v : static_cast<uint16_t>(0 - v));
}
uint64_t SoundDue(uint64_t time) {
  return time * platform::kAudioRate / platform::kPitHz;
}

// Hands sink the pictures of the refreshes from first to last; false when it fails.
bool GiveRefreshes(const Run& run, uint64_t first, uint64_t last, host::Sink& sink) {
  std::vector<uint8_t> pixels(platform::kFrameBytes), dac(platform::kDacBytes);
  for (int i = 0; i < 768; ++i) dac[i] = DacOf(i);
  for (uint64_t k = first; k <= last; ++k) {
    if (!run.InGraphics(k)) continue;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) pixels[y * 320 + x] = PixelOf(k, x, y);
    }
    sink.Refresh({platform::RefreshStart(k), k, pixels.data(), dac.data()});
    if (!sink.Failure.empty()) return false;
  }
  return true;
}

// The run again over a span, as the show's replay gives it.
host::RefreshReplay ReplayOf(const Run& run) {
  return [run](uint64_t first, uint64_t last, host::Sink& sink, std::string& error) {
    const bool ok = GiveRefreshes(run, first, std::min(last, kFirst + run.Frames - 1), sink);
    if (!ok) error = sink.Failure;
    return ok;
  };
}

bool RecordSynthetic(host::VideoRecorder& recorder, const host::RecordOptions& options,
                     std::string& error, uint64_t refreshes = kFrames, const Run& run = kShort) {
  if (!recorder.Open(options, error)) return false;
  uint64_t sound = 0;
  auto give_sound = [&](uint64_t due) {
    while (sound < due) {
      const uint64_t n = std::min<uint64_t>(due - sound, 256);
      std::vector<int16_t> lr(2 * n);
      for (uint64_t i = 0; i < n; ++i) {
        lr[2 * i] = SoundOf(sound + i, 0);
        lr[2 * i + 1] = SoundOf(sound + i, 1);
      }
      recorder.Audio(sound, lr.data(), n);
      sound += n;
    }
  };
  for (uint64_t k = kFirst - 3; k < kFirst + refreshes; ++k) {
    give_sound(SoundDue(platform::RefreshStart(k)));
    if (k >= kFirst && !GiveRefreshes(run, k, k, recorder)) break;
  }
  give_sound(SoundDue(run.EndTime()));
  return recorder.Finish(run.EndTime(), 0, error);
}

std::string ExpectedFrames(const Run& run = kShort) {
  std::string rgb;
  for (uint64_t n = 0; n < run.Frames; ++n) {
    const uint64_t k = kFirst + n;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        const uint8_t p = PixelOf(k, x, y);
        for (int c = 0; c < 3; ++c)
          rgb += static_cast<char>(run.InGraphics(k) ? Expand(DacOf(3 * p + c)) : 0);
      }
    }
  }
  return rgb;
}

std::string ExpectedSound(const Run& run = kShort) {
  const uint64_t first = SoundDue(platform::RefreshStart(kFirst));
  const uint64_t given = SoundDue(run.EndTime()) - first;
  std::string bytes;
  for (uint64_t i = 0; i < host::SamplesBefore(run.Frames); ++i) {
    for (int c = 0; c < 2; ++c) {
      const auto v = static_cast<uint16_t>(i < given ? SoundOf(first + i, c) : 0);
      bytes += static_cast<char>(v & 0xFF);
      bytes += static_cast<char>(v >> 8);
    }
  }
  return bytes;
}

// The PSNR of each 320 x 200 RGB frame of got against want, in dB (99 when equal).
std::vector<double> FramePsnr(const std::string& got, const std::string& want) {
  constexpr size_t kBytes = 320 * 200 * 3;
  std::vector<double> psnr;
  for (size_t at = 0; at + kBytes <= std::min(got.size(), want.size()); at += kBytes) {
    double sum = 0;
    for (size_t i = at; i < at + kBytes; ++i) {
      const double d = static_cast<double>(static_cast<uint8_t>(got[i])) -
                       static_cast<uint8_t>(want[i]);
      sum += d * d;
    }
    const double mse = sum / kBytes;
    psnr.push_back(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
  }
  return psnr;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Names of the files left in the directory.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  testing_scratch::ScratchDirectory scratch_{"recording"};
  const fs::path& dir_ = scratch_.Path();
};

TEST(RecordingTiming, EachFrameSpanHoldsWholeSamplesWithoutDrift) {
  EXPECT_EQ(host::SamplesBefore(0), 0u);
  EXPECT_EQ(host::SamplesBefore(1), 629u);
  // 125,875 frames last 1,796 s exactly: not one sample gained or lost over that time.
  EXPECT_EQ(host::SamplesBefore(125875), 1796u * 44100u);
  EXPECT_EQ(host::SamplesBefore(10 * 125875), 10u * 1796u * 44100u);
  for (uint64_t n = 0; n < 20000; ++n) {
    const uint64_t span = host::SamplesBefore(n + 1) - host::SamplesBefore(n);
    ASSERT_TRUE(span == 629 || span == 630) << n;
    // Frame n starts where the sound stands at its time, never a whole sample away.
    const double exact = static_cast<double>(n) * 44100.0 * 1796.0 / 125875.0;
    ASSERT_LT(exact - static_cast<double>(host::SamplesBefore(n)), 1.0) << n;
  }
}

TEST(RecordingSize, ParsesEvenSizesAndRejectsTheRest) {
  struct Case {
    const char* Text;
    bool Ok;
    int W, H;
  };
  const Case cases[] = {
      {"1600x1200", true, 1600, 1200},
      {"640X480", true, 640, 480},
      {"2x2", true, 2, 2},
      {"7680x4320", true, 7680, 4320},
      {"", false, 0, 0},
      {"1600", false, 0, 0},
      {"x1200", false, 0, 0},
      {"1601x1200", false, 0, 0},
      {"1600x1201", false, 0, 0},
      {"0x0", false, 0, 0},
      {"7682x4320", false, 0, 0},
      {"16a0x1200", false, 0, 0},
      {"-2x2", false, 0, 0},
      {"16x12x3", false, 0, 0},
      {"99999999x2", false, 0, 0},
  };
  for (const Case& c : cases) {
    host::FrameSize size;
    std::string error;
    EXPECT_EQ(host::ParseFrameSize(c.Text, size, error), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(size.Width, c.W) << c.Text;
      EXPECT_EQ(size.Height, c.H) << c.Text;
    } else {
      EXPECT_EQ(error.rfind("'" + std::string(c.Text) + "'", 0), 0u) << error;
    }
  }
}

TEST(RecordingScale, EachPixelIsTheSourcePixelUnderItsCentre) {
  std::vector<uint8_t> pixels(64000), palette(768);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) pixels[y * 320 + x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  for (int i = 0; i < 256; ++i) {
    palette[3 * i] = static_cast<uint8_t>(i);
    palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
    palette[3 * i + 2] = static_cast<uint8_t>(i ^ 0x5A);
  }
  struct Case {
    int W, H;
    int BlockW, BlockH;  // whole factors: each source pixel a block of this size; else 0
  };
  for (const Case c : {Case{320, 200, 1, 1}, Case{1600, 1200, 5, 6}, Case{640, 400, 2, 2},
                       Case{320, 240, 0, 0}, Case{1000, 750, 0, 0}, Case{160, 100, 0, 0}}) {
    std::vector<uint8_t> rgb(static_cast<size_t>(c.W) * c.H * 3);
    host::ScaleFrame(pixels.data(), palette.data(), c.W, c.H, rgb.data());
    for (int y = 0; y < c.H; ++y) {
      for (int x = 0; x < c.W; ++x) {
        const int sx =
            c.BlockW ? x / c.BlockW : static_cast<int>(std::floor((x + 0.5) * 320.0 / c.W));
        const int sy =
            c.BlockH ? y / c.BlockH : static_cast<int>(std::floor((y + 0.5) * 200.0 / c.H));
        const uint8_t* want = &palette[3 * pixels[sy * 320 + sx]];
        const uint8_t* got = &rgb[(static_cast<size_t>(y) * c.W + x) * 3];
        ASSERT_TRUE(std::equal(want, want + 3, got))
            << c.W << "x" << c.H << " at " << x << "," << y;
      }
    }
  }
}

TEST(RecordingFormat, ExtensionPicksTheContainer) {
  struct Case {
    const char* File;
    bool Ok;
    const char* Muxer;
  };
  for (const Case c : {Case{"a.mp4", true, "mp4"}, Case{"dir/B.MKV", true, "matroska"},
                       Case{"c.webm", true, "webm"}, Case{"d.avi", false, ""},
                       Case{"mp4", false, ""}, Case{"e.mp4.part", false, ""}}) {
    host::RecordFormat format;
    std::string error;
    EXPECT_EQ(host::ChooseRecordFormat(c.File, false, format, error), c.Ok) << c.File;
    if (c.Ok) {
      EXPECT_EQ(format.Muxer, c.Muxer);
    } else {
      EXPECT_NE(error.find(".mp4, .mkv or .webm"), std::string::npos) << error;
    }
  }
}

// A recording in stretches takes its pictures from the replays, so the run itself need
// draw nothing; every other recording takes the run's pictures.
TEST(RecordingFormat, OnlyARecordingInStretchesTakesNoPicturesFromTheRun) {
  struct Case {
    const char* File;
    bool Lossless;
    bool Replay;
    int Stretches;
    int Rate;
    bool Pictures;
  };
  for (const Case c : {Case{"a.mp4", false, true, 4, 0, false},
                       Case{"a.mp4", true, true, 4, 0, false},
                       Case{"a.mkv", false, true, 4, 0, false},
                       Case{"a.mkv", true, true, 4, 0, true},   // FFV1: one encoder
                       Case{"a.webm", false, true, 4, 0, true},  // VP9: one encoder
                       Case{"a.mp4", false, false, 4, 0, true},  // a window's run
                       Case{"a.mp4", false, true, 1, 0, true},   // one encoder planned
                       Case{"a.mp4", false, true, 4, 25, true},  // --record-rate
                       Case{"a.avi", false, true, 4, 0, true}}) {
    host::RecordOptions options;
    options.File = c.File;
    options.Lossless = c.Lossless;
    options.Stretches = c.Stretches;
    options.Rate = c.Rate;
    if (c.Replay) {
      options.Replay = [](uint64_t, uint64_t, host::Sink&, std::string&) { return true; };
    }
    EXPECT_EQ(host::VideoRecorder(options).TakesPictures(), c.Pictures)
        << c.File << (c.Lossless ? " lossless" : "") << " replay " << c.Replay << " stretches "
        << c.Stretches << " rate " << c.Rate;
  }
}

// Every kind of file read back: the stream kinds, the exact rate where the container can
// carry it (Matroska counts in milliseconds), the size and 4:3 shape, one frame for every
// refresh from the first picture to the end of the run, the sound exactly as long as the
// frames, and, where lossless, every pixel and sample as given. Two recordings of the
// same run are the same bytes.
TEST_F(RecordingTest, EveryContainerReadsBackAsRecorded) {
  struct Case {
    const char* Ext;
    bool Lossless;
    const char* Video;
    const char* Audio;
    bool ExactPicture, ExactSound, ExactRate;
  };
  const Case cases[] = {
      {".mp4", false, "h264", "aac", false, false, true},
      {".mp4", true, "h264", "alac", true, true, true},
      {".mkv", false, "h264", "flac", false, true, false},
      {".mkv", true, "ffv1", "flac", true, true, false},
      {".webm", false, "vp9", "vorbis", false, false, false},
      {".webm", true, "vp9", "vorbis", true, false, false},
  };
  const std::string frames = ExpectedFrames();
  const std::string sound = ExpectedSound();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Ext) + (c.Lossless ? " lossless" : ""));
    std::string bytes[2];
    for (int round = 0; round < 2; ++round) {
      host::RecordOptions options;
      options.File = dir_ / (std::string("run") + std::to_string(round) + c.Ext);
      options.Size = {320, 200};
      options.Lossless = c.Lossless;
      host::VideoRecorder recorder;
      std::string error;
      ASSERT_TRUE(RecordSynthetic(recorder, options, error)) << error;
      EXPECT_EQ(recorder.FramesWritten(), kFrames);
      bytes[round] = ReadAll(options.File);
    }
    EXPECT_EQ(bytes[0], bytes[1]) << "two recordings of one run differ";
    const fs::path file = dir_ / (std::string("run0") + c.Ext);
    auto video = Probe(file, "v:0");
    auto audio = Probe(file, "a:0");
    EXPECT_EQ(video["codec_name"], c.Video);
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "200");
    // 320 x 200 shown at 4:3 (WebM keeps a display width in whole pixels: 267 for 266.7).
    const std::string sar = video["sample_aspect_ratio"];
    const size_t colon = sar.find(':');
    ASSERT_NE(colon, std::string::npos) << sar;
    EXPECT_NEAR(std::stod(sar.substr(0, colon)) / std::stod(sar.substr(colon + 1)), 5.0 / 6, 0.002)
        << sar;
    EXPECT_EQ(video["nb_read_packets"], std::to_string(kFrames));
    if (c.ExactRate) {
      EXPECT_EQ(video["r_frame_rate"], "125875/1796");
    } else {
      const std::string r = video["r_frame_rate"];
      const size_t slash = r.find('/');
      ASSERT_NE(slash, std::string::npos) << r;
      EXPECT_NEAR(std::stod(r.substr(0, slash)) / std::stod(r.substr(slash + 1)), 125875.0 / 1796,
                  1e-4);
    }
    EXPECT_EQ(audio["codec_name"], c.Audio);
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "2");
    const std::string picture = Decode(file, "-map 0:v -f rawvideo -pix_fmt rgb24");
    EXPECT_EQ(picture.size(), frames.size());
    if (c.ExactPicture) {
      EXPECT_TRUE(picture == frames) << "pixels differ";
    }
    const std::string samples = Decode(file, "-map 0:a -f s16le");
    if (c.ExactSound) {
      EXPECT_EQ(samples.size(), sound.size());
      EXPECT_TRUE(samples == sound) << "samples differ";
    } else {
      // A lossy codec works in blocks; its decoder gives the length back within one frame.
      EXPECT_NEAR(static_cast<double>(samples.size()) / 4, static_cast<double>(sound.size()) / 4,
                  630);
    }
  }
  // Only the finished files are left: the temporaries are gone.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    for (const char* r : {"run0", "run1"}) expected.push_back(std::string(r) + c.Ext);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(Left(), expected);
}

// A run recorded in stretches, each by its own encoder fed by a replay, reads back as one
// recording: every frame once and in order at the exact rate with no gap at the joins
// (lossless: the pixels of the run recorded in one piece), the sound whole and in step, the
// colours tagged as converted, and nothing left beside the file.
TEST_F(RecordingTest, StretchesJoinIntoOneRecordingOfEveryFrame) {
  struct Case {
    const char* Ext;
    bool Lossless;
    const char* Audio;
    bool ExactSound;
  };
  const Case cases[] = {
      {".mp4", true, "alac", true},
      {".mp4", false, "aac", false},
      {".mkv", false, "flac", true},
  };
  const std::string frames = ExpectedFrames(kLong);
  const std::string sound = ExpectedSound(kLong);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Ext) + (c.Lossless ? " lossless" : ""));
    std::vector<std::string> pictures;
    for (int stretches : {1, 3}) {
      SCOPED_TRACE(std::to_string(stretches) + " stretches");
      host::RecordOptions options;
      options.File = dir_ / ("run" + std::to_string(stretches) + c.Ext);
      // Lossy at twice the size, so that each pixel is a block of its own colour in 4:2:0.
      options.Size = c.Lossless ? host::FrameSize{320, 200} : host::FrameSize{640, 400};
      options.Lossless = c.Lossless;
      options.Stretches = stretches;
      // Each refresh is replayed to one stretch alone (two a worker here): a replay goes
      // quietly up to its stretch and ends with it.
      std::atomic<uint64_t> replayed{0};
      options.Replay = [&replayed](uint64_t first, uint64_t last, host::Sink& sink,
                                   std::string& why) {
        replayed += std::min(last, kFirst + kLong.Frames - 1) - first + 1;
        return ReplayOf(kLong)(first, last, sink, why);
      };
      uint64_t last_done = 0;
      options.Progress = [&](const host::RecordProgress& p) {
        EXPECT_EQ(p.Total, kLong.Frames);
        EXPECT_GE(p.Done, last_done);
        EXPECT_LE(p.Done, p.Total);
        EXPECT_LE(p.Reached, kFirst + p.Done);
        last_done = p.Done;
      };
      host::VideoRecorder recorder;
      std::string error;
      ASSERT_TRUE(RecordSynthetic(recorder, options, error, kLong.Frames, kLong)) << error;
      EXPECT_EQ(recorder.FramesWritten(), kLong.Frames);
      if (stretches > 1) {
        EXPECT_EQ(last_done, kLong.Frames);
        EXPECT_EQ(replayed, kLong.Frames);
        EXPECT_EQ(host::StretchCount(kLong.Frames, stretches), 2u * stretches);
      }
      auto video = Probe(options.File, "v:0");
      auto audio = Probe(options.File, "a:0");
      EXPECT_EQ(video["codec_name"], "h264");
      EXPECT_EQ(video["nb_read_packets"], std::to_string(kLong.Frames));
      if (c.Ext == std::string(".mp4")) {
        EXPECT_EQ(video["r_frame_rate"], "125875/1796");
        EXPECT_EQ(video["avg_frame_rate"], "125875/1796") << "a gap or overlap at a join";
      }
      if (!c.Lossless) {
        EXPECT_EQ(video["color_primaries"], "bt709");
        EXPECT_EQ(video["color_transfer"], "bt709");
        EXPECT_EQ(video["color_space"], "bt709");
        EXPECT_EQ(video["color_range"], "tv");
      }
      EXPECT_EQ(audio["codec_name"], c.Audio);
      const std::string picture =
          Decode(options.File, "-map 0:v -vf scale=320:200:flags=neighbor -f rawvideo -pix_fmt rgb24");
      ASSERT_EQ(picture.size(), frames.size());
      if (c.Lossless) {
        EXPECT_TRUE(picture == frames) << "pixels differ";
      } else {
        const std::vector<double> psnr = FramePsnr(picture, frames);
        const double worst = *std::min_element(psnr.begin(), psnr.end());
        EXPECT_GE(worst, 38.0) << "frame " << std::min_element(psnr.begin(), psnr.end()) - psnr.begin();
      }
      pictures.push_back(picture);
      const std::string samples = Decode(options.File, "-map 0:a -f s16le");
      if (c.ExactSound) {
        EXPECT_TRUE(samples == sound) << "samples differ";
      } else {
        // AAC gives back whole blocks of 1,024 frames.
        EXPECT_NEAR(static_cast<double>(samples.size()) / 4, static_cast<double>(sound.size()) / 4,
                    1024);
      }
    }
    if (c.Lossless) {
      EXPECT_TRUE(pictures[0] == pictures[1]);
    }
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    for (const char* r : {"run1", "run3"}) expected.push_back(std::string(r) + c.Ext);
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(Left(), expected);
}

// A stretch's encoder that fails ends the recording with its cause; nothing is left.
TEST_F(RecordingTest, FailingStretchLeavesNothing) {
  const fs::path fake = dir_ / "ffmpeg";
  {
    // Starts as ffmpeg would, then fails on the stretches' MP4s alone.
    std::ofstream script(fake);
    script << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -movie_timescale ] && "
              "{ echo 'No space left on device' >&2; exit 1; }; done\nexec ffmpeg \"$@\"\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  fs::create_directory(dir_ / "out");
  host::RecordOptions options;
  options.File = dir_ / "out" / "show.mp4";
  options.Size = {320, 200};
  options.Ffmpeg = fake.string();
  options.Stretches = 3;
  options.Replay = ReplayOf(kLong);
  host::VideoRecorder recorder;
  std::string error;
  EXPECT_FALSE(RecordSynthetic(recorder, options, error, kLong.Frames, kLong));
  EXPECT_NE(error.find("show.mp4: ffmpeg failed: No space left on device; nothing was written"),
            std::string::npos)
      << error;
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
}

// Files that happen to have the names a recording is made under are neither overwritten
// nor removed, whether the recording is kept or fails, in one piece or in stretches.
TEST_F(RecordingTest, FilesInTheWayOfTheTemporaryNamesAreLeftAlone) {
  const std::string pid = std::to_string(getpid());
  std::vector<std::string> in_the_way;
  for (const char* suffix : {".part", ".video.part", ".sound.part", ".list.part", ".audio.part", ".00.part"}) {
    in_the_way.push_back(std::string("show.mkv") + suffix);
    in_the_way.push_back("show.mkv." + pid + suffix);
  }
  for (const std::string& name : in_the_way) std::ofstream(dir_ / name) << "keep " << name;
  for (int stretches : {1, 3}) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(stretches) + (fails ? " stretches, failing" : " stretches"));
      host::RecordOptions options;
      options.File = dir_ / "show.mkv";
      options.Size = {320, 200};
      options.Stretches = stretches;
      options.Replay = ReplayOf(kLong);
      host::VideoRecorder recorder;
      std::string error;
      EXPECT_EQ(RecordSynthetic(recorder, options, error, fails ? 0 : kLong.Frames, kLong), !fails)
          << error;
      std::vector<std::string> expected = in_the_way;
      if (!fails) expected.push_back("show.mkv");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Left(), expected);
      fs::remove(options.File);
    }
  }
  for (const std::string& name : in_the_way) EXPECT_EQ(ReadAll(dir_ / name), "keep " + name);
}

// A video named through a link is written where the link leads (made there when new), and
// the link stays.
TEST_F(RecordingTest, ALinkIsFollowedAndStays) {
  fs::create_directory(dir_ / "videos");
  std::ofstream(dir_ / "videos" / "old.mkv") << "old";
  fs::create_symlink("videos/old.mkv", dir_ / "old.mkv");
  fs::create_symlink("videos/new.mkv", dir_ / "new.mkv");
  for (const char* name : {"old.mkv", "new.mkv"}) {
    SCOPED_TRACE(name);
    host::RecordOptions options;
    options.File = dir_ / name;
    options.Size = {320, 200};
    host::VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(RecordSynthetic(recorder, options, error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir_ / name));
    EXPECT_EQ(Probe(dir_ / "videos" / name, "v:0")["nb_read_packets"], std::to_string(kFrames));
  }
  EXPECT_EQ(Left(), (std::vector<std::string>{"new.mkv", "old.mkv", "videos"}));
}

TEST_F(RecordingTest, OpenSaysWhyItCannotRecord) {
  fs::create_directory(dir_ / "video.mp4");
  struct Case {
    fs::path File;
    const char* Ffmpeg;
    const char* Says;
  };
  const Case cases[] = {
      {dir_ / "missing" / "x.mp4", "ffmpeg", "no such directory"},
      {dir_ / "x.avi", "ffmpeg", ".mp4, .mkv or .webm"},
      {dir_ / "x.mp4", "quaxel-test-no-such-program", "the package ffmpeg installs it"},
      {dir_ / "x.mp4", "/nonexistent/ffmpeg", "not installed"},
      {dir_ / "video.mp4", "ffmpeg", "is a directory"},
  };
  for (const Case& c : cases) {
    host::RecordOptions options;
    options.File = c.File;
    options.Ffmpeg = c.Ffmpeg;
    host::VideoRecorder recorder;
    std::string error;
    EXPECT_FALSE(recorder.Open(options, error)) << c.File;
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  EXPECT_EQ(Left(), std::vector<std::string>{"video.mp4"});
}

TEST_F(RecordingTest, FailingFfmpegIsReportedWithItsLastLineAndLeavesNothing) {
  const fs::path tools = dir_ / "tools";
  fs::create_directory(tools);
  const fs::path fake = tools / "ffmpeg";
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\necho 'some banner' >&2\necho \"Unknown encoder 'libx264'\" >&2\nexit 1\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  host::RecordOptions options;
  options.File = out / "show.mp4";
  options.Size = {320, 200};
  options.Ffmpeg = fake.string();
  host::VideoRecorder recorder;
  std::string error;
  EXPECT_FALSE(RecordSynthetic(recorder, options, error));
  EXPECT_NE(error.find("show.mp4: ffmpeg failed: Unknown encoder 'libx264'; nothing was written"),
            std::string::npos)
      << error;
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(RecordingTest, RunWithoutAPictureWritesNothing) {
  host::RecordOptions options;
  options.File = dir_ / "show.mkv";
  options.Size = {320, 200};
  host::VideoRecorder recorder;
  std::string error;
  EXPECT_FALSE(RecordSynthetic(recorder, options, error, /*refreshes=*/0));
  EXPECT_NE(error.find("before its first picture; nothing was written"), std::string::npos)
      << error;
  EXPECT_TRUE(Left().empty());
}

TEST(RecordingDefault, OnlyAHeadlessRunWithoutDisplayAndOutputsRecords) {
  struct Case {
    bool Headless, Asked, Wav;
    std::optional<uint8_t> Speed;
    bool Records;
    bool Hashes = false;  // --frame-hashes, an output named as much as the others
  };
  const Case cases[] = {
      {true, false, false, std::nullopt, true},    // no display, nothing named
      {true, false, false, 'T', true},             // the speed given stays
      {true, true, false, std::nullopt, false},    // --headless: just runs
      {false, false, false, std::nullopt, false},  // a window
      {true, false, true, std::nullopt, false},    // an output named
      {true, false, false, std::nullopt, false, true},  // the frame hashes alone
  };
  for (const Case& c : cases) {
    host::RunOptions run;
    run.Headless = c.Headless;
    run.Speed = c.Speed;
    if (c.Wav) run.Wav = "a.wav";
    if (c.Hashes) run.FrameHashes = "hashes.txt";
    EXPECT_EQ(host::ChooseDefaultRecording(run, c.Asked), c.Records);
    EXPECT_EQ(run.Record.has_value(), c.Records);
    EXPECT_EQ(run.ContactSheet.has_value(), c.Records);
    if (!c.Records) continue;
    EXPECT_EQ(*run.Record, "quaxel.mp4");
    EXPECT_EQ(*run.ContactSheet, "quaxel-contact.png");
    if (c.Speed) {
      EXPECT_EQ(run.Speed, c.Speed);
    } else if (!isatty(STDIN_FILENO)) {
      EXPECT_EQ(run.Speed, std::optional<uint8_t>('I'));
    }
  }
}

}  // namespace

// The memory the encoders may take, read from a /proc and cgroup tree laid out as the
// kernel does: half the machine's available memory, and three quarters of what a cgroup
// limit (v2 memory.max, v1 memory.limit_in_bytes, the lowest on the way up) leaves once
// its reclaimable cache counts as free.
TEST(RecordingMemory, TheControlGroupsLimitBoundsTheEncoders) {
  const testing_scratch::ScratchDirectory scratch("recording-memory");
  const fs::path proc = scratch.Path() / "proc", cg = scratch.Path() / "cg";
  constexpr uint64_t kGiB = uint64_t{1} << 30, kMiB = uint64_t{1} << 20;
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  write(proc / "meminfo", "MemTotal:       24000000 kB\nMemAvailable:   22000000 kB\n");
  // Nothing but the machine: half its available memory.
  EXPECT_EQ(host::MemoryForEncoders(proc), 22000000ull * 1024 / 2);
  // v2: a 4 GiB limit on the parent, none on the process's own group, 600 MiB in use of
  // which 100 MiB is cache.
  write(proc / "self" / "cgroup", "0::/box/run\n");
  write(proc / "self" / "mountinfo",
        "30 25 0:26 / " + cg.string() + " rw,nosuid - cgroup2 cgroup2 rw\n");
  write(cg / "box" / "memory.max", std::to_string(4 * kGiB) + "\n");
  write(cg / "box" / "memory.current", std::to_string(600 * kMiB) + "\n");
  write(cg / "box" / "memory.stat", "anon 1\ninactive_file " + std::to_string(100 * kMiB) + "\n");
  write(cg / "box" / "run" / "memory.max", "max\n");
  EXPECT_EQ(host::MemoryForEncoders(proc), (4 * kGiB - 500 * kMiB) / 4 * 3);
  // v1: the memory controller's own hierarchy, "no limit" as a huge number at the top.
  write(proc / "self" / "cgroup", "5:cpu:/\n4:memory:/job\n");
  write(proc / "self" / "mountinfo",
        "40 25 0:35 / " + (cg / "v1").string() + " rw - cgroup cgroup rw,memory\n");
  write(cg / "v1" / "memory.limit_in_bytes", "9223372036854771712\n");
  write(cg / "v1" / "job" / "memory.limit_in_bytes", std::to_string(2 * kGiB) + "\n");
  write(cg / "v1" / "job" / "memory.usage_in_bytes", std::to_string(kGiB) + "\n");
  EXPECT_EQ(host::MemoryForEncoders(proc), kGiB / 4 * 3);
}

// How many encoders at once, with how many threads each, for two sizes at a 4 GiB limit
// (three quarters of it theirs) on 15 cores; and a size of which not even one encoder fits.
TEST(RecordingMemory, EncodersAreSizedToThePictureAndTheMemory) {
  constexpr uint64_t kBudget = (uint64_t{4} << 30) / 4 * 3;
  struct Case {
    host::FrameSize Size;
    int Most;
    bool Fits;
    int Stretches, Threads;
  } cases[] = {
      {{1600, 1200}, 15, true, 12, 1},  // 12 x 250 MB
      {{3840, 2880}, 15, true, 1, 15},  // one encoder, threads as many as fit
      {{3840, 2880}, 1, true, 1, 15},   // in a window, the same one encoder
      {{320, 240}, 15, true, 15, 1},
      {{7680, 4320}, 15, false, 0, 0},  // 3.4 GB for one encoder of one thread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size.Width) + "x" + std::to_string(c.Size.Height));
    host::EncoderPlan plan;
    std::string error;
    ASSERT_EQ(host::PlanEncoders(c.Size, 15, c.Most, kBudget, plan, error), c.Fits) << error;
    if (!c.Fits) {
      EXPECT_NE(error.find("recording at 7680x4320 needs about 3.4 GB of memory"), std::string::npos)
          << error;
      continue;
    }
    EXPECT_EQ(plan.Stretches, c.Stretches);
    EXPECT_EQ(plan.ThreadsPerEncoder, c.Threads);
    EXPECT_LE(plan.Bytes, kBudget);
  }
  // Memory to spare: one encoder a core, as before any limit.
  host::EncoderPlan plan;
  std::string error;
  ASSERT_TRUE(host::PlanEncoders({1600, 1200}, 15, 15, 0, plan, error));
  EXPECT_EQ(plan.Stretches, 15);
}

// The recorder never runs more encoders at once than it was given, each with the threads
// it was given: a counting fake ffmpeg notes each stretch encoder's start (once it has its
// first frame: an encoder holds its memory from then on; the next one's ffmpeg may start
// while the one before ends) and end.
TEST_F(RecordingTest, RunsAtMostThePlannedEncodersAtOnce) {
  const fs::path fake = dir_ / "ffmpeg", log = dir_ / "encoders.log";
  {
    std::ofstream script(fake);
    script << "#!/bin/sh\nlog='" << log.string() << "'\nthreads=0; prev=\n"
              "for a in \"$@\"; do [ \"$prev\" = -threads ] && threads=$a; prev=$a; done\n"
              "case \"$*\" in *-movie_timescale*) { head -c " << host::kSourceBytes
           << " > \"$log.$$\"; echo \"start $threads\" >> \"$log\"; cat \"$log.$$\" -; rm \"$log.$$\"; }"
              " | ffmpeg \"$@\"; rc=$?; echo end >> \"$log\"; exit $rc ;; esac\nexec ffmpeg \"$@\"\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  const ::Run run{900, 850, 853, 895};
  for (const int planned : {2, 4}) {
    SCOPED_TRACE(planned);
    fs::remove(log);
    fs::create_directory(dir_ / "out");
    host::RecordOptions options;
    options.File = dir_ / "out" / "show.mp4";
    options.Size = {320, 200};
    options.Ffmpeg = fake.string();
    options.Stretches = planned;
    options.ThreadsPerEncoder = 8 / planned;
    options.Replay = ReplayOf(run);
    host::VideoRecorder recorder;
    std::string error;
    ASSERT_TRUE(RecordSynthetic(recorder, options, error, run.Frames, run)) << error;
    std::ifstream lines(log);
    std::string word;
    int running = 0, most = 0, started = 0;
    while (lines >> word) {
      if (word == "start") {
        int threads = 0;
        lines >> threads;
        EXPECT_EQ(threads, 8 / planned);
        ++started;
        most = std::max(most, ++running);
      } else {
        --running;
      }
    }
    EXPECT_EQ(static_cast<uint64_t>(started), host::StretchCount(run.Frames, planned));
    EXPECT_LE(most, planned);
    EXPECT_GE(most, 1);
    fs::remove_all(dir_ / "out");
  }
}
