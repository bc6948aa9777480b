// quaxel play and its WAV writer: the row timeline and where it stops, the WAV file's
// header and length, the audio hook, and one clear line for every file it cannot play.
#include "host/tools/play.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/outputs/wav.h"
#include "tests/player/module_builder.h"
#include "player/module_format.h"

namespace {

using testing_module::Module;
namespace fs = std::filesystem;

class PlayTest : public ::testing::Test {
 protected:
  fs::path dir_;
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quaxel-play-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  int Run(host::PlayOptions options, std::string& out, std::string& err) {
    options.Progress = false;
    std::ostringstream o, e;
    const int status = host::RunPlay(options, o, e);
    out = o.str();
    err = e.str();
    return status;
  }
};

// Position 0: speed 1, then a jump to position 1; position 1: speed 2, tempo 150 on its row
// 1, and a jump back to position 0 on row 2, where the song repeats.
Module JumpingSong() {
  Module module;
  module.SongLength = 2;
  module.Orders = {0, 1};
  module.Samples = {{200, 0, 64, 0, 200, {}}};
  module.Patterns[0] = {{0, 0, "428 01 F01"}, {1, 0, "--- -- B01"}};
  module.Patterns[1] = {{0, 0, "--- -- F02"}, {1, 0, "--- -- F96"}, {2, 0, "--- -- B00"}};
  return module;
}

std::string Seconds(uint64_t ticks) {
  const uint64_t micro = (ticks * 23863 * 1000000 + 1193182 / 2) / 1193182;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micro / 1000000),
                static_cast<unsigned long long>(micro % 1000000));
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(PlayTest, TimelineUntilTheSongRepeats) {
  host::PlayOptions options;
  options.Files = {Write("song.mod", JumpingSong().Bytes())};
  options.Timeline = true;
  std::string out, err;
  ASSERT_EQ(Run(options, out, err), 0) << err;
  EXPECT_EQ(err, "");
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0], Seconds(1) + " 0 0 0 1 125");
  EXPECT_EQ(lines[1], Seconds(2) + " 0 0 1 1 125");
  EXPECT_EQ(lines[2], Seconds(3) + " 1 1 0 2 125");
  EXPECT_EQ(lines[3], Seconds(5) + " 1 1 1 2 150");
  EXPECT_EQ(lines[4].substr(lines[4].find(' ')), " 1 1 2 2 150");

  // Twice round: the loop point row starts the second pass.
  options.Loops = 2;
  options.SoundPort = 0;  // no card: the same timeline, silent
  ASSERT_EQ(Run(options, out, err), 0) << err;
  const auto twice = Lines(out);
  ASSERT_EQ(twice.size(), 10u) << out;
  EXPECT_EQ(twice[5].substr(twice[5].find(' ')), " 0 0 0 1 150");
}

TEST_F(PlayTest, WavOfAGivenTime) {
  host::PlayOptions options;
  options.Files = {Write("song.mod", JumpingSong().Bytes())};
  options.Wav = dir_ / "out.wav";
  options.Seconds = 0.05;
  options.Loops = 100;
  size_t hooked = 0;
  options.AudioOut = [&](const int16_t*, size_t frames) { hooked += frames; };
  std::string out, err;
  ASSERT_EQ(Run(options, out, err), 0) << err;
  EXPECT_EQ(out, "");

  std::ifstream in(*options.Wav, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  auto u32 = [&](size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
  };
  auto u16 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8; };
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);
  EXPECT_EQ(u16(22), 2);
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u32(28), 176400u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  const uint32_t data = u32(40);
  EXPECT_EQ(u32(4), 36 + data);
  EXPECT_EQ(bytes.size(), 44u + data);
  // 0.05 s at 44,100 frames a second, to the frame.
  EXPECT_NEAR(data / 4.0, 2205.0, 1.0);
  EXPECT_EQ(hooked, data / 4);
  // The note sounds from the first row on (20 ms in).
  bool sound = false;
  for (size_t k = 44 + 4 * 1000; k < bytes.size(); ++k) sound = sound || bytes[k] != 0;
  EXPECT_TRUE(sound);
}

TEST_F(PlayTest, FilesItCannotPlay) {
  Module twelve;
  twelve.Tag = "12CH";
  Module high_order;
  high_order.Orders = {200};
  std::vector<uint8_t> orders = high_order.Bytes();
  orders.resize(1084);  // the header is all the loader reads
  std::vector<uint8_t> truncated = JumpingSong().Bytes();
  truncated.resize(1084 + 1500);
  struct Case {
    std::string Name;
    std::vector<uint8_t> Bytes;
    std::string Why;
  };
  const Case cases[] = {
      {"twelve.mod", twelve.Bytes(),
       "a 12-channel MOD module (tag \"12CH\") is not supported: play reads MOD modules"},
      {"short.mod", std::vector<uint8_t>(100, 7),
       "not a module: 100 bytes, shorter than a module header"},
      {"orders.mod", orders, "its order list names a pattern above 127"},
      {"cut.mod", truncated, "end before their size (read error)"},
  };
  for (const Case& c : cases) {
    host::PlayOptions options;
    options.Files = {Write(c.Name, c.Bytes)};
    options.Timeline = true;
    std::string out, err;
    EXPECT_EQ(Run(options, out, err), 1) << c.Name;
    EXPECT_EQ(out, "") << c.Name;
    EXPECT_NE(err.find(options.Files[0].string() + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(c.Why), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  host::PlayOptions missing;
  missing.Files = {dir_ / "none.mod"};
  std::string out, err;
  EXPECT_EQ(Run(missing, out, err), 66);
  EXPECT_EQ(err, "quaxel play: cannot read " + missing.Files[0].string() + ": no such file\n");
}

// Other trackers' formats are named by their signatures, not misread as a damaged MOD.
TEST_F(PlayTest, FormatsItDoesNotReadAreNamed) {
  auto file = [](size_t offset, std::string_view signature, size_t size = 2000) {
    std::vector<uint8_t> bytes(size, 0);
    std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(offset));
    return bytes;
  };
  struct Case {
    std::vector<uint8_t> Bytes;
    const char* Says;  // empty: a MOD, read as one
  };
  // Composer 669: 2 samples, 1 pattern, the order list 0 then ends.
  std::vector<uint8_t> six_six_nine = file(0, "if");
  six_six_nine[0x6E] = 2;
  six_six_nine[0x6F] = 1;
  std::fill(six_six_nine.begin() + 0x72, six_six_nine.begin() + 0xF1, 0xFF);
  std::vector<uint8_t> unis = six_six_nine;
  unis[0] = 'J', unis[1] = 'N';
  const Case cases[] = {
      {unis, "a 669 module (Composer 669)"},
      {file(0, "Extended Module: song"), "an XM module (FastTracker 2)"},
      {file(44, "SCRM"), "an S3M module (Scream Tracker 3)"},
      {file(0, "IMPM"), "an IT module (Impulse Tracker)"},
      {file(0, "MTM\x10"), "an MTM module (MultiTracker)"},
      {six_six_nine, "a 669 module (Composer 669)"},
      {file(0, "MMD1"), "a MED module (OctaMED)"},
      {file(0, "OKTASONG"), "an Oktalyzer module"},
      {file(1080, "FLT4"), "a 4-channel MOD module (tag \"FLT4\")"},
      {file(1080, "4CHN"), "a 4-channel MOD module (tag \"4CHN\")"},
      {file(1080, "16CH"), "a 16-channel MOD module (tag \"16CH\")"},
      {file(1080, "M.K."), ""},
      {file(0, "if only", 1084), ""},  // a 15-sample MOD's title, its counts no 669's
      {file(1080, "8CHN"), ""},
  };
  // MODs whose titles start as other formats' signatures do.
  for (std::string_view title : {"MTM remix", "RIFF raff", "IMPM", "OKTASONG", "MMD0", "PSM "}) {
    std::vector<uint8_t> mod = file(1080, "M.K.");
    std::copy(title.begin(), title.end(), mod.begin());
    EXPECT_EQ(player::UnsupportedModuleFormat(mod), std::nullopt) << title;
  }
  EXPECT_EQ(player::UnsupportedModuleFormat(file(0, "MTM title", 1084)), std::nullopt);
  for (const Case& c : cases) {
    const std::optional<std::string> format = player::UnsupportedModuleFormat(c.Bytes);
    EXPECT_EQ(format.value_or(""), c.Says);
  }
  six_six_nine[0x6E] = 200;  // no 669 has that many samples
  EXPECT_EQ(player::UnsupportedModuleFormat(six_six_nine), std::nullopt);

  host::PlayOptions options;
  options.Files = {Write("song.xm", cases[1].Bytes)};
  std::string out, err;
  EXPECT_EQ(Run(options, out, err), 1);
  EXPECT_EQ(err, "quaxel play: " + options.Files[0].string() +
                     ": an XM module (FastTracker 2) is not supported: play reads MOD modules "
                     "(M.K., M!K!, 6CHN, 8CHN and 15-sample)\n");
}

// With nothing to play to, play says so and ends with 69 (unavailable); the file is checked
// first, and --wav or --timeline need no device.
TEST_F(PlayTest, NoSoundDeviceIsUnavailable) {
  host::PlayOptions options;
  options.Files = {Write("song.mod", JumpingSong().Bytes())};
  bool asked = false;
  options.OpenDevice = [&](std::string& why) -> host::PlayOptions::AudioSink {
    asked = true;
    why = "no audio hardware";
    return {};
  };
  std::string out, err;
  EXPECT_EQ(Run(options, out, err), 69);
  EXPECT_TRUE(asked);
  EXPECT_EQ(err, "quaxel play: no sound device (no audio hardware) to play " +
                     options.Files[0].string() +
                     " on; --wav FILE writes it to a file, --timeline lists its rows\n");

  options.Files = {Write("short.mod", std::vector<uint8_t>(100, 7))};
  asked = false;
  EXPECT_EQ(Run(options, out, err), 1);
  EXPECT_FALSE(asked);

  options.Files = {dir_ / "song.mod"};
  options.Timeline = true;
  EXPECT_EQ(Run(options, out, err), 0) << err;
  EXPECT_FALSE(asked);
}

// The progress line fits the width it is given: the least useful parts go first, then the
// file name is cut before the title goes, whenever that is enough.
TEST(PlayProgressLine, FitsTheWidth) {
  host::PlayProgress p;
  p.Name = "space_debris.mod";
  p.Title = "space debris";
  p.Format = "M.K., 4 channels, 31 samples";
  p.Position = 5;
  p.SongLength = 42;
  p.Row = 12;
  p.Elapsed = 83.5;
  p.Total = 334;
  struct Case {
    int Columns;
    std::string Line;
  };
  const Case cases[] = {
      {200,
       "space_debris.mod  \"space debris\"  M.K., 4 channels, 31 samples  pos 5/42 row 12  "
       "01:23 / 05:34  25%"},
      {98, "space_debris.mod  \"space debris\"  pos 5/42 row 12  01:23 / 05:34  25%"},
      {60, "space_debris.mod  \"space debris\"  01:23 / 05:34  25%"},
      {50, "space_debris.~  \"space debris\"  01:23 / 05:34  25%"},
      {84, "space_debris.mod  \"space debris\"  pos 5/42 row 12  01:23 / 05:34  25%"},
      {59, "space_debris.mod  \"space debris\"  01:23 / 05:34  25%"},
      {40, "space_debris.mod  01:23 / 05:34  25%"},
      {33, "space_debris~  01:23 / 05:34  25%"},
      {25, "space_deb~  01:23 / 05:34"},
  };
  for (const Case& c : cases) {
    const std::string line = host::PlayProgressLine(p, c.Columns);
    EXPECT_EQ(line, c.Line) << c.Columns;
    EXPECT_LE(line.size(), static_cast<size_t>(c.Columns));
  }
  p.State = "paused";
  EXPECT_EQ(host::PlayProgressLine(p, 48), "space_debris.mod  01:23 / 05:34  25%  paused");
  p.State.clear();
  p.Total = 0;  // unknown: no total and no percentage
  EXPECT_EQ(host::PlayProgressLine(p, 40), "space_debris.mod  \"space debris\"  01:23");
}

// What stays in the scrollback once a file has ended, at the widths of common terminals.
TEST(PlaySummaryLine, CutsTheNameBeforeTheTitleAndFitsTheWidth) {
  host::PlaySummary s;
  s.Name = "the_long_file_name_of_a_module.mod";
  s.Title = "space debris";
  s.Played = 83.5;
  s.Ending = "played to its end";
  s.Note = "limited 37 frames (0.8 ms) at +10 dB; --gain 9.2 fits";
  struct Case {
    int Columns;
    std::string Line;
  };
  const Case cases[] = {
      {200,
       "the_long_file_name_of_a_module.mod  \"space debris\"  01:23  played to its end  "
       "limited 37 frames (0.8 ms) at +10 dB; --gain 9.2 fits"},
      {80, "the_long_file_name_of_a_module.mod  \"space debris\"  01:23  played to its end"},
      {60, "the_long_file_nam~  \"space debris\"  01:23  played to its end"},
      {40, "the_long_file~  01:23  played to its end"},
  };
  for (const Case& c : cases) {
    const std::string line = host::PlaySummaryLine(s, c.Columns);
    EXPECT_EQ(line, c.Line) << c.Columns;
    EXPECT_LE(line.size(), static_cast<size_t>(c.Columns));
  }
}

// Each channel's note, sample and volume; without the meters, then not at all, when narrow.
TEST(PlayChannelsLine, ShowsEachChannelWhereItFits) {
  EXPECT_EQ(host::NoteName(1), "C-1");
  EXPECT_EQ(host::NoteName(13), "C-2");
  EXPECT_EQ(host::NoteName(48), "B-4");
  EXPECT_EQ(host::NoteName(0), "");
  const std::vector<host::ChannelActivity> four = {
      {"C-2", 1, 64}, {"A#1", 31, 20}, {"", 0, 0}, {"G-3", 2, 1}};
  EXPECT_EQ(host::PlayChannelsLine(four, 80), "C-2 01 ####  A#1 1F ##..  --- -- ....  G-3 02 #...");
  EXPECT_EQ(host::PlayChannelsLine(four, 40), "C-2 01  A#1 1F  --- --  G-3 02");
  EXPECT_EQ(host::PlayChannelsLine(four, 29), "");
  EXPECT_EQ(host::PlayChannelsLine({}, 80), "");
}

TEST_F(PlayTest, HaltedSongStops) {
  Module module;
  module.Patterns[0] = {{0, 0, "--- -- F01"}, {3, 0, "--- -- F00"}};
  host::PlayOptions options;
  options.Files = {Write("halt.mod", module.Bytes())};
  options.Timeline = true;
  std::string out, err;
  ASSERT_EQ(Run(options, out, err), 0);
  EXPECT_EQ(Lines(out).size(), 4u);
  EXPECT_NE(err.find("halts (command F00) at position 0, row 3"), std::string::npos) << err;
}

TEST(WavWriter, FailuresNameTheFileAndTheCause) {
  host::WavWriter wav;
  std::string error;
  EXPECT_FALSE(wav.Open("/nonexistent-dir/out.wav", 44100, 2, error));
  EXPECT_NE(error.find("cannot create /nonexistent-dir/out.wav: "), std::string::npos) << error;

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ASSERT_TRUE(wav.Open("/dev/full", 44100, 2, error)) << error;
  std::vector<int16_t> frames(2 * 44100, 1);
  bool ok = wav.Write(frames.data(), 44100, error);
  if (ok) ok = wav.Close(error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << error;
}

}  // namespace

namespace {

using Stream = std::vector<int16_t>;

Stream ReadWav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Stream frames((bytes.size() - 44) / 2);
  std::memcpy(frames.data(), bytes.data() + 44, frames.size() * 2);
  return frames;
}

// Keys in turn, each once the sound handed out has reached its frame and after Waits looks
// that find no key; every look notes how much sound had been handed out.
struct ScriptedKeys {
  struct Step {
    size_t Frame;
    host::PlayKey Key;
    int Waits = 0;
    size_t Handed = 0;  // the frames handed out when it was given
  };
  std::vector<Step> Steps;
  size_t Next = 0;
  const Stream* Sound = nullptr;
  std::vector<size_t> Looks;

  std::function<std::optional<host::PlayKey>(int)> Source() {
    return [this](int) -> std::optional<host::PlayKey> {
      Looks.push_back(Sound->size() / 2);
      if (Next >= Steps.size() || Sound->size() / 2 < Steps[Next].Frame) return std::nullopt;
      if (Steps[Next].Waits-- > 0) return std::nullopt;
      Steps[Next].Handed = Sound->size() / 2;
      return Steps[Next++].Key;
    };
  }
};

// Where got goes on after the frames it shares with want from the start: the frame of want
// where its next 2,000 frames are, looked for within want's frames from..to; or -1.
long Resumes(const Stream& want, const Stream& got, size_t same, long from, long to) {
  const size_t probe = 2 * std::min<size_t>(2000, got.size() / 2 - same);
  for (long at = std::max(0L, from); at <= to; ++at) {
    if (2 * static_cast<size_t>(at) + probe <= want.size() &&
        std::equal(got.begin() + static_cast<long>(2 * same),
                   got.begin() + static_cast<long>(2 * same + probe), want.begin() + 2 * at)) {
      return at;
    }
  }
  return -1;
}

size_t SameFrames(const Stream& a, const Stream& b) {
  size_t k = 0;
  while (2 * k + 1 < a.size() && 2 * k + 1 < b.size() && a[2 * k] == b[2 * k] &&
         a[2 * k + 1] == b[2 * k + 1])
    ++k;
  return k;
}

}  // namespace

// Several files in turn: one that is refused in the middle gets its line and the next one
// plays; the status is the refused one's and a last line says how many failed.
TEST_F(PlayTest, SeveralFilesWithOneRefusedInTheMiddle) {
  host::PlayOptions options;
  options.Files = {Write("a.mod", JumpingSong().Bytes()), Write("b.mod", std::vector<uint8_t>(100, 7)),
                   dir_ / "missing.mod", Write("c.mod", JumpingSong().Bytes())};
  options.Timeline = true;
  std::string out, err;
  EXPECT_EQ(Run(options, out, err), 1);
  EXPECT_EQ(Lines(out).size(), 10u) << out;  // both songs' five rows
  const auto lines = Lines(err);
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_NE(lines[0].find("b.mod: not a module: 100 bytes"), std::string::npos) << err;
  EXPECT_NE(lines[1].find("cannot read " + (dir_ / "missing.mod").string()), std::string::npos);
  EXPECT_EQ(lines[2], "quaxel play: 2 of 4 files could not be played");

  // With --wav DIR: one WAV a module, named after it.
  options.Timeline = false;
  options.Files = {dir_ / "a.mod", dir_ / "c.mod"};
  options.Wav = dir_ / "wavs";
  options.WavDirectory = true;
  fs::create_directories(dir_ / "wavs");
  ASSERT_EQ(Run(options, out, err), 0) << err;
  EXPECT_EQ(ReadWav(dir_ / "wavs/a.wav"), ReadWav(dir_ / "wavs/c.wav"));
  EXPECT_FALSE(ReadWav(dir_ / "wavs/a.wav").empty());
}

// --shuffle: an order of its seed, the same every time and on every standard library.
TEST_F(PlayTest, ShuffleIsTheSameForTheSameSeed) {
  host::PlayOptions options;
  for (int k = 0; k < 6; ++k) {
    Module module = JumpingSong();
    module.Orders = {0, 1};
    module.Patterns[1][1].Text = "--- -- F" + std::to_string(90 + k);  // each its own tempo
    options.Files.push_back(Write(std::to_string(k) + ".mod", module.Bytes()));
  }
  options.Timeline = true;
  options.Shuffle = true;
  auto tempos = [&](uint64_t seed) {
    options.Seed = seed;
    std::string out, err;
    EXPECT_EQ(Run(options, out, err), 0) << err;
    std::string order;
    for (const std::string& line : Lines(out)) {
      if (line.find(" 1 1 1 2 ") != std::string::npos) order += line.substr(line.size() - 1);
    }
    return order;
  };
  const std::string first = tempos(7);
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(tempos(7), first);
  EXPECT_EQ(first, "594687");  // SplitMix64 and Fisher-Yates: no library's own shuffle
  EXPECT_NE(tempos(8), first);
}

// The output gain: 0 dB is the card's own sound, frame for frame; the default lifts a
// 4-channel module by kFourChannelGainDb and an 8-channel one by 6 dB less; a gain that would
// pass full scale is limited (no sample wraps to the other sign), counted and said.
TEST_F(PlayTest, GainLiftsTheCardsLevelAndTheLimiterKeepsItWithinFullScale) {
  EXPECT_DOUBLE_EQ(host::DefaultGainDb(4), host::kFourChannelGainDb);
  EXPECT_NEAR(host::DefaultGainDb(8), host::kFourChannelGainDb - 6.02, 0.01);
  host::PlayOptions options;
  options.Files = {Write("song.mod", testing_module::SteadySong().Bytes())};
  options.Seconds = 3;
  std::string out, err;
  auto render = [&](std::optional<double> gain) {
    options.GainDb = gain;
    options.Wav = dir_ / "out.wav";
    EXPECT_EQ(Run(options, out, err), 0) << err;
    return ReadWav(dir_ / "out.wav");
  };
  options.SoundPort = 0x240;
  const Stream card = render(0.0);
  const Stream lifted = render(std::nullopt);
  EXPECT_EQ(err, "");
  ASSERT_EQ(card.size(), lifted.size());
  const double gain = std::pow(10.0, host::kFourChannelGainDb / 20);
  for (size_t k = 0; k < card.size(); k += 997) {
    EXPECT_NEAR(lifted[k], card[k] * gain, 0.5) << k;
  }
  const Stream loud = render(30.0);
  int peak = 0;
  for (size_t k = 0; k < card.size(); ++k) {
    ASSERT_FALSE((card[k] > 0 && loud[k] < 0) || (card[k] < 0 && loud[k] > 0)) << k;
    peak = std::max(peak, std::abs(int{loud[k]}));
  }
  EXPECT_GE(peak, 32000);
  EXPECT_NE(err.find("song.mod: limited "), std::string::npos) << err;
  EXPECT_NE(err.find(" at +30 dB; --gain "), std::string::npos) << err;
}

// The keys, given at known points of the sound handed out, against the WAV of the same song:
// a pause holds the sound and resuming goes on with the next frame; seeks land 5 s and 60 s
// away and on the timeline's row starts; n, p and q.
class PlayKeysTest : public PlayTest {
 protected:
  Stream wav_;
  std::vector<double> position_starts_;  // seconds, from the timeline

  void SetUp() override {
    PlayTest::SetUp();
    song_ = Write("song.mod", testing_module::SteadySong().Bytes());
    host::PlayOptions options;
    options.Files = {song_};
    options.Wav = dir_ / "song.wav";
    std::string out, err;
    ASSERT_EQ(Run(options, out, err), 0) << err;
    wav_ = ReadWav(dir_ / "song.wav");
    options.Wav.reset();
    options.Timeline = true;
    ASSERT_EQ(Run(options, out, err), 0) << err;
    int position = -1;
    for (const std::string& line : Lines(out)) {
      std::istringstream in(line);
      double seconds = 0;
      int at = 0;
      in >> seconds >> at;
      if (at != position) position_starts_.push_back(seconds);
      position = at;
    }
    ASSERT_EQ(position_starts_.size(), 4u);
  }

  // The sound handed out with these keys, and the status.
  int Play(ScriptedKeys& keys, Stream& sound, std::vector<fs::path> files = {}) {
    host::PlayOptions options;
    options.Files = files.empty() ? std::vector<fs::path>{song_} : files;
    keys.Sound = &sound;
    options.Keys = keys.Source();
    options.AudioOut = [&sound](const int16_t* lr, size_t frames) {
      sound.insert(sound.end(), lr, lr + 2 * frames);
    };
    std::string out, err;
    const int status = Run(options, out, err);
    EXPECT_EQ(err, "");
    return status;
  }

  fs::path song_;
};

TEST_F(PlayKeysTest, PauseHoldsTheSoundAndResumingGoesOnFrameForFrame) {
  ScriptedKeys keys;
  keys.Steps = {{30000, host::PlayKey::Pause}, {0, host::PlayKey::Pause, 5}};
  Stream sound;
  ASSERT_EQ(Play(keys, sound), 0);
  ASSERT_EQ(keys.Next, 2u);
  // Every look while paused finds the sound where the pause left it.
  const auto paused = std::find(keys.Looks.begin(), keys.Looks.end(), keys.Steps[0].Handed);
  ASSERT_GE(keys.Looks.end() - paused, 7);
  EXPECT_GE(paused[1], keys.Steps[0].Handed);
  for (int k = 2; k <= 6; ++k) EXPECT_EQ(paused[k], paused[1]) << k;
  EXPECT_EQ(keys.Steps[1].Handed, paused[1]);
  EXPECT_EQ(sound, wav_);
}

TEST_F(PlayKeysTest, SeeksLandWhereTheTimelineSays) {
  constexpr long kFive = 5 * 44100, kMinute = 60 * 44100;
  const long song_frames = static_cast<long>(wav_.size() / 2);
  auto frame_of = [](double seconds) { return std::lround(seconds * 44100); };
  struct Case {
    const char* Name;
    std::vector<ScriptedKeys::Step> Steps;
    // Where the sound goes on, from the frame where the key was given.
    std::function<long(long)> Target;
  };
  const Case cases[] = {
      {"Right", {{44100, host::PlayKey::Forward}}, [](long at) { return at + kFive; }},
      {"Left", {{8 * 44100, host::PlayKey::Back}}, [](long at) { return at - kFive; }},
      {"Left near the start", {{44100, host::PlayKey::Back}}, [](long) { return 0L; }},
      {"Down", {{44100, host::PlayKey::BackMinute}}, [](long) { return 0L; }},
      {"Page Down",
       {{44100, host::PlayKey::NextPosition}},
       [&](long) { return frame_of(position_starts_[1]); }},
      {"Page Up",
       {{static_cast<size_t>(frame_of(position_starts_[2]) + 44100), host::PlayKey::PreviousPosition}},
       [&](long) { return frame_of(position_starts_[1]); }},
  };
  for (const Case& c : cases) {
    ScriptedKeys keys;
    keys.Steps = c.Steps;
    Stream sound;
    ASSERT_EQ(Play(keys, sound), 0) << c.Name;
    const long at = static_cast<long>(SameFrames(sound, wav_));
    // The sound up to the key, then the song from the target on, to its end.
    const long target = c.Target(at);
    EXPECT_NEAR(at, static_cast<long>(keys.Steps[0].Handed), 5000) << c.Name;
    // Within the frame: machine time and the frames' grid meet only every 44,100 frames.
    const long resumes = Resumes(wav_, sound, static_cast<size_t>(at), target - 1, target + 1);
    EXPECT_LE(std::abs(resumes - std::max(target, 0L)), 1) << c.Name << ": at " << at;
    EXPECT_NEAR(static_cast<long>(sound.size() / 2) - at, song_frames - target, 1) << c.Name;
  }
  // Left twice, a second apart: the keys are still looked for after the song's time went
  // back, so the second lands 5 s before the first's target, at the start.
  {
    ScriptedKeys keys;
    keys.Steps = {{8 * 44100, host::PlayKey::Back}, {9 * 44100, host::PlayKey::Back}};
    Stream sound;
    ASSERT_EQ(Play(keys, sound), 0);
    ASSERT_EQ(keys.Next, 2u);
    ASSERT_GT(sound.size(), wav_.size());
    EXPECT_NEAR(static_cast<double>(sound.size() - wav_.size()) / 2, 9 * 44100, 5000);
    EXPECT_TRUE(std::equal(wav_.begin(), wav_.end(), sound.end() - static_cast<long>(wav_.size())));
  }
  // Up: past the end of the song, which ends there.
  ScriptedKeys keys;
  keys.Steps = {{44100, host::PlayKey::ForwardMinute}};
  Stream sound;
  ASSERT_EQ(Play(keys, sound), 0);
  ASSERT_LT(song_frames, kMinute);
  EXPECT_EQ(SameFrames(sound, wav_), sound.size() / 2);
}

TEST_F(PlayKeysTest, NextPreviousAndQuit) {
  const fs::path other = Write("other.mod", JumpingSong().Bytes());
  host::PlayOptions options;
  options.Files = {other};
  options.Wav = dir_ / "other.wav";
  std::string out, err;
  ASSERT_EQ(Run(options, out, err), 0) << err;
  const Stream other_wav = ReadWav(dir_ / "other.wav");
  ASSERT_FALSE(other_wav.empty());
  auto cat = [](Stream a, const Stream& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  {  // n: the rest of the first file left out, the second played whole.
    ScriptedKeys keys;
    keys.Steps = {{44100, host::PlayKey::NextFile}};
    Stream sound;
    ASSERT_EQ(Play(keys, sound, {song_, other}), 0);
    const size_t at = SameFrames(sound, wav_);
    EXPECT_NEAR(static_cast<double>(at), static_cast<double>(keys.Steps[0].Handed), 5000);
    EXPECT_EQ(sound.size(), 2 * at + other_wav.size());
    EXPECT_EQ(sound, cat(Stream(wav_.begin(), wav_.begin() + static_cast<long>(2 * at)), other_wav));
  }
  {  // p in the second file: the first again from its start, then the second.
    ScriptedKeys keys;
    keys.Steps = {{wav_.size() / 2 + 1000, host::PlayKey::PreviousFile}};
    Stream sound;
    ASSERT_EQ(Play(keys, sound, {song_, other}), 0);
    const Stream first = cat(wav_, Stream(other_wav.begin(), other_wav.begin() + 2000));
    EXPECT_EQ(Stream(sound.begin(), sound.begin() + static_cast<long>(first.size())), first);
    EXPECT_EQ(Stream(sound.end() - static_cast<long>(other_wav.size()), sound.end()), other_wav);
  }
  {  // q: the end of everything, status 0.
    ScriptedKeys keys;
    keys.Steps = {{44100, host::PlayKey::Quit}};
    Stream sound;
    ASSERT_EQ(Play(keys, sound, {song_, other}), 0);
    EXPECT_NEAR(static_cast<double>(sound.size() / 2), static_cast<double>(keys.Steps[0].Handed), 5000);
    EXPECT_EQ(SameFrames(sound, wav_), sound.size() / 2);
  }
  // The sequences terminals send.
  EXPECT_EQ(host::PlayKeyOf("\x1b[C"), host::PlayKey::Forward);
  EXPECT_EQ(host::PlayKeyOf("\x1bOD"), host::PlayKey::Back);
  EXPECT_EQ(host::PlayKeyOf("\x1b[6~"), host::PlayKey::NextPosition);
  EXPECT_EQ(host::PlayKeyOf("\x1b"), host::PlayKey::Quit);
  EXPECT_EQ(host::PlayKeyOf(" "), host::PlayKey::Pause);
  EXPECT_EQ(host::PlayKeyOf("x"), std::nullopt);
  EXPECT_EQ(host::PlayKeyOf("\x1b[1;5C"), std::nullopt);
}
