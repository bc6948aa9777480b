// quaxel play and its WAV writer: the row timeline and where it stops, the WAV file's
// header and length, the audio hook, and one clear line for every file it cannot play.
#include "host/tools/play.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/outputs/wav.h"
#include "module_builder.h"

namespace {

using testing_module::Module;
namespace fs = std::filesystem;

// Gives each test its own directory under the system's temporary one. A test puts its input files
// there with Write, passes them to host::RunPlay through Run, and checks the exit status, standard
// output and error text it gets back.
class PlayTest : public ::testing::Test {
 protected:
  fs::path dir_;
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture running at the same time in
    // separate processes don't remove each other's files.
    dir_ = fs::temp_directory_path() /
           ("quaxel-play-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before a test opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Takes the options by value, so switching progress off doesn't reach the caller's copy, which
  // tests change and run again. With no progress text, err can be compared exactly. Both strings
  // are replaced on each call, not appended to.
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
  // 200 words (400 bytes) at volume 64, looped over its whole length, so the one note keeps
  // sounding instead of running out.
  module.Samples = {{200, 0, 64, 0, 200, {}}};
  module.Patterns[0] = {{0, 0, "428 01 F01"}, {1, 0, "--- -- B01"}};
  module.Patterns[1] = {{0, 0, "--- -- F02"}, {1, 0, "--- -- F96"}, {2, 0, "--- -- B00"}};
  return module;
}

// The time of a tick as the timeline prints it, for ticks of 23863 counts of the 1193182 Hz timer.
// Adding half the divisor rounds to the nearest microsecond: one tick is 19999.46 microseconds,
// which gives "0.019999". It doesn't hold past a tempo change, where ticks have another length.
std::string Seconds(uint64_t ticks) {
  const uint64_t micro = (ticks * 23863 * 1000000 + 1193182 / 2) / 1193182;
  char text[32];
  // The fraction is padded to six digits; without that, 19999 microseconds would read as 0.19999.
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micro / 1000000),
                static_cast<unsigned long long>(micro % 1000000));
  return text;
}

// A newline at the end of the text adds no empty last entry, so the size is the number of printed
// rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(PlayTest, TimelineUntilTheSongRepeats) {
  host::PlayOptions options;
  options.File = Write("song.mod", JumpingSong().Bytes());
  options.Timeline = true;
  std::string out, err;
  ASSERT_EQ(Run(options, out, err), 0) << err;
  EXPECT_EQ(err, "");
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 5u) << out;
  // After the time come position and pattern (equal in this song), row, speed and tempo. Speed and
  // tempo are those the row itself has just set.
  EXPECT_EQ(lines[0], Seconds(1) + " 0 0 0 1 125");
  EXPECT_EQ(lines[1], Seconds(2) + " 0 0 1 1 125");
  EXPECT_EQ(lines[2], Seconds(3) + " 1 1 0 2 125");
  // Row 0 of position 1 starts at tick 3 and its speed of 2 makes it last two ticks, so this row
  // starts at tick 5.
  EXPECT_EQ(lines[3], Seconds(5) + " 1 1 1 2 150");
  // The row before set tempo 150, so its ticks are shorter and Seconds can't give this time; the
  // text from the first space on is compared instead.
  EXPECT_EQ(lines[4].substr(lines[4].find(' ')), " 1 1 2 2 150");

  // Twice round: the loop point row starts the second pass.
  options.Loops = 2;
  options.SoundPort = 0;  // no card: the same timeline, silent
  ASSERT_EQ(Run(options, out, err), 0) << err;
  const auto twice = Lines(out);
  ASSERT_EQ(twice.size(), 10u) << out;
  // Row 0 sets speed 1 again, but nothing in the song sets the tempo back, so the second pass
  // starts at 150 and not at 125.
  EXPECT_EQ(twice[5].substr(twice[5].find(' ')), " 0 0 0 1 150");
}

TEST_F(PlayTest, WavOfAGivenTime) {
  host::PlayOptions options;
  options.File = Write("song.mod", JumpingSong().Bytes());
  options.Wav = dir_ / "out.wav";
  options.Seconds = 0.05;
  // Far more passes than fit in 0.05 s, so the time limit has to be what ends the run.
  options.Loops = 100;
  size_t hooked = 0;
  options.AudioOut = [&](const int16_t*, size_t frames) { hooked += frames; };
  std::string out, err;
  ASSERT_EQ(Run(options, out, err), 0) << err;
  EXPECT_EQ(out, "");

  std::ifstream in(*options.Wav, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  // An assertion, not an expectation: the reads below index the header without a bounds check.
  ASSERT_GE(bytes.size(), 44u);
  // Little-endian. The top byte is widened to unsigned before its shift, as a value of 80h or more
  // would otherwise reach the sign bit of an int.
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
  // Bytes a second: 44100 frames of 4 bytes, each frame being two channels of 16 bits.
  EXPECT_EQ(u32(28), 176400u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  const uint32_t data = u32(40);
  // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
  // data.
  EXPECT_EQ(u32(4), 36 + data);
  EXPECT_EQ(bytes.size(), 44u + data);
  // 0.05 s at 44,100 frames a second, to the frame.
  EXPECT_NEAR(data / 4.0, 2205.0, 1.0);
  // The hook counts stereo frames, so it must have been given as many as the file holds at 4 bytes
  // each.
  EXPECT_EQ(hooked, data / 4);
  // The note sounds from the first row on (20 ms in).
  bool sound = false;
  // Starts 1000 frames (about 22.7 ms) after the header, just past the first row.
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
  // 1500 bytes hold one four-channel pattern (64 rows x 4 channels x 4 bytes = 1024) but not the
  // second, so the file ends inside its pattern data.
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
    options.File = Write(c.Name, c.Bytes);
    options.Timeline = true;
    std::string out, err;
    EXPECT_EQ(Run(options, out, err), 1) << c.Name;
    EXPECT_EQ(out, "") << c.Name;
    EXPECT_NE(err.find(options.File.string() + ": "), std::string::npos) << err;
    EXPECT_NE(err.find(c.Why), std::string::npos) << err;
    // Exactly one newline: the failure is a single line, with no second message after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  host::PlayOptions missing;
  missing.File = dir_ / "none.mod";
  std::string out, err;
  // A missing file has a status of its own, 66, apart from the 1 given for a file that is there
  // but can't be played.
  EXPECT_EQ(Run(missing, out, err), 66);
  EXPECT_EQ(err, "quaxel play: cannot read " + missing.File.string() + ": no such file\n");
}

// Other trackers' formats are named by their signatures, not misread as a damaged MOD.
TEST_F(PlayTest, FormatsItDoesNotReadAreNamed) {
  // A zero-filled file with a signature at the given offset. The copy isn't checked, so size must
  // be at least the offset plus the signature's length. Offset 1080 is where a MOD keeps its tag.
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
  // The order list is the 128 bytes from 71h to F0h. Byte 71h stays 0, naming pattern 0, and the
  // FFh bytes after it mark the end.
  std::fill(six_six_nine.begin() + 0x72, six_six_nine.begin() + 0xF1, 0xFF);
  std::vector<uint8_t> unis = six_six_nine;
  unis[0] = 'J', unis[1] = 'N';
  // The XM entry must stay second: the run at the end of this test writes cases[1] to song.xm.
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
    // The tag at 1080 has to win over whatever the title at offset 0 looks like.
    std::vector<uint8_t> mod = file(1080, "M.K.");
    std::copy(title.begin(), title.end(), mod.begin());
    EXPECT_EQ(host::UnsupportedModuleFormat(mod), std::nullopt) << title;
  }
  // No tag to go by here: the byte after MTM is a space, where the MTM file above has 10h.
  EXPECT_EQ(host::UnsupportedModuleFormat(file(0, "MTM title", 1084)), std::nullopt);
  for (const Case& c : cases) {
    const std::optional<std::string> format = host::UnsupportedModuleFormat(c.Bytes);
    EXPECT_EQ(format.value_or(""), c.Says);
  }
  // The cases hold copies, so this change doesn't reach them. The "if" signature is still in
  // place, so the count alone must rule the format out.
  six_six_nine[0x6E] = 200;  // no 669 has that many samples
  EXPECT_EQ(host::UnsupportedModuleFormat(six_six_nine), std::nullopt);

  host::PlayOptions options;
  options.File = Write("song.xm", cases[1].Bytes);
  std::string out, err;
  EXPECT_EQ(Run(options, out, err), 1);
  EXPECT_EQ(err, "quaxel play: " + options.File.string() +
                     ": an XM module (FastTracker 2) is not supported: play reads MOD modules "
                     "(M.K., M!K!, 6CHN, 8CHN and 15-sample)\n");
}

// With nothing to play to, play says so and ends with 69 (unavailable); the file is checked
// first, and --wav or --timeline need no device.
TEST_F(PlayTest, NoSoundDeviceIsUnavailable) {
  host::PlayOptions options;
  options.File = Write("song.mod", JumpingSong().Bytes());
  bool asked = false;
  // Stands in for opening the sound device. An empty sink means failure, with the cause in why,
  // and asked records whether play got as far as trying.
  options.OpenDevice = [&](std::string& why) -> host::PlayOptions::AudioSink {
    asked = true;
    why = "no audio hardware";
    return {};
  };
  std::string out, err;
  EXPECT_EQ(Run(options, out, err), 69);
  EXPECT_TRUE(asked);
  EXPECT_EQ(err, "quaxel play: no sound device (no audio hardware) to play " +
                     options.File.string() +
                     " on; --wav FILE writes it to a file, --timeline lists its rows\n");

  options.File = Write("short.mod", std::vector<uint8_t>(100, 7));
  asked = false;
  EXPECT_EQ(Run(options, out, err), 1);
  EXPECT_FALSE(asked);

  // The good module written at the start is still in the directory, and asked is still false from
  // the reset above.
  options.File = dir_ / "song.mod";
  options.Timeline = true;
  EXPECT_EQ(Run(options, out, err), 0) << err;
  EXPECT_FALSE(asked);
}

// The progress line fits the width it is given, leaving out the least useful parts first.
TEST(PlayProgressLine, FitsTheWidth) {
  host::PlayProgress p;
  p.Name = "space_debris.mod";
  p.Title = "space debris";
  p.Format = "M.K., 4 channels, 31 samples";
  p.Position = 5;
  p.SongLength = 42;
  p.Row = 12;
  // Shown as 01:23, the half second dropped; of 334 s (05:34) it is exactly 25%.
  p.Elapsed = 83.5;
  p.Total = 334;
  struct Case {
    int Columns;
    std::string Line;
  };
  // As the width shrinks, the title goes first, then the format, the position and row, and the
  // percentage; last, the name is cut and ends in "~". At 40 columns, the line with the position
  // would take 53, so it is left out and 36 are used. At 25, the times and the gap take 15,
  // leaving 10 for the name.
  const Case cases[] = {
      {200,
       "space_debris.mod  \"space debris\"  M.K., 4 channels, 31 samples  pos 5/42 row 12  "
       "01:23 / 05:34  25%"},
      {84, "space_debris.mod  M.K., 4 channels, 31 samples  pos 5/42 row 12  01:23 / 05:34  25%"},
      {59, "space_debris.mod  pos 5/42 row 12  01:23 / 05:34  25%"},
      {40, "space_debris.mod  01:23 / 05:34  25%"},
      {33, "space_debris.mod  01:23 / 05:34"},
      {25, "space_deb~  01:23 / 05:34"},
  };
  for (const Case& c : cases) {
    const std::string line = host::PlayProgressLine(p, c.Columns);
    EXPECT_EQ(line, c.Line) << c.Columns;
    EXPECT_LE(line.size(), static_cast<size_t>(c.Columns));
  }
  p.Total = 0;  // unknown: no total and no percentage
  EXPECT_EQ(host::PlayProgressLine(p, 40), "space_debris.mod  pos 5/42 row 12  01:23");
}

// Speed 1 on row 0 and F00 on row 3: the halting row is still listed, which makes four lines, and
// the run ends with status 0 and a note on the error stream.
TEST_F(PlayTest, HaltedSongStops) {
  Module module;
  module.Patterns[0] = {{0, 0, "--- -- F01"}, {3, 0, "--- -- F00"}};
  host::PlayOptions options;
  options.File = Write("halt.mod", module.Bytes());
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

  // /dev/full opens normally but fails writes with "no space left", which gives a full disk
  // without filling one. Systems without it skip the rest.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  ASSERT_TRUE(wav.Open("/dev/full", 44100, 2, error)) << error;
  std::vector<int16_t> frames(2 * 44100, 1);
  bool ok = wav.Write(frames.data(), 44100, error);
  // Buffered output may not fail until it is flushed, so the error may come from Write or from
  // Close; either must name the file and the cause.
  if (ok) ok = wav.Close(error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("cannot write /dev/full: No space left on device"), std::string::npos)
      << error;
}

}  // namespace
