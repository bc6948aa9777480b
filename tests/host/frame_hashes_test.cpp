// --frame-hashes' lines when the drawing threads prepare several refreshes together: the
// same file as refreshes prepared one at a time, beside a sink that prepares nothing.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/outputs/recorder.h"
#include "host/run/sink_fan_out.h"
#include "platform/fnv.h"
#include "platform/machine.h"
#include "tests/scratch.h"

namespace {

namespace fs = std::filesystem;

// Builds six synthetic refreshes, plays them through a fan-out of two sinks, and compares the hash
// file from preparing each refresh alone with the one from preparing them in groups of four and
// two. The sink that overrides nothing stands first, so the hashing sink is not the only one the
// fan-out serves. The resulting lines are then checked against a hash computed directly and
// against the differences planted in the data.
class Unprepared : public host::Sink {};

// A file that cannot be opened gives an empty string, which the count of six lines in the test
// would catch.
std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Six refreshes (more than are ever prepared together); pictures 2 and 4 differ from 1 and 3
// in one byte each, refresh 5 has its own DAC.
struct Refreshes {
  // These vectors own the bytes that refreshes points into, so they must keep their buffers as
  // long as refreshes is used.
  std::vector<std::vector<uint8_t>> pixels, dacs;
  std::vector<platform::Refresh> refreshes;
  Refreshes()
      : pixels(6, std::vector<uint8_t>(platform::kFrameBytes)),
        dacs(6, std::vector<uint8_t>(platform::kDacBytes)) {
    for (size_t k = 0; k < 6; ++k) {
      // k / 2 gives neighbours the same base picture: 0 and 1, 2 and 3, 4 and 5.
      for (size_t i = 0; i < platform::kFrameBytes; ++i)
        pixels[k][i] = static_cast<uint8_t>(i * 7 + k / 2);
      for (size_t i = 0; i < platform::kDacBytes; ++i) dacs[k][i] = static_cast<uint8_t>(i % 64);
    }
    pixels[1][platform::kFrameBytes - 1] ^= 1;
    pixels[3][0] ^= 0x80;
    // The byte was 767 % 64 = 63, so this makes it differ.
    dacs[5][767] = 1;
    for (size_t k = 0; k < 6; ++k) {
      platform::Refresh r;
      r.Index = 40 + k;
      r.Time = platform::RefreshStart(r.Index);
      r.Pixels = pixels[k].data();
      r.Dac = dacs[k].data();
      refreshes.push_back(r);
    }
  }
};

std::string Hashed(const fs::path& path, const Refreshes& in, bool together) {
  host::SinkFanOut outputs;
  std::vector<std::unique_ptr<host::Sink>> sinks;
  sinks.push_back(std::make_unique<Unprepared>());
  sinks.push_back(std::make_unique<host::FrameHashSink>(path));
  std::string error;
  EXPECT_TRUE(outputs.Start(std::move(sinks), error)) << error;
  // Holds the prepared work until Finish, since each refresh carries only a raw pointer to it.
  std::vector<std::shared_ptr<const void>> work(in.refreshes.size());
  if (together) {
    // As a drawing thread takes them: four, then two.
    outputs.PrepareTogether(in.refreshes.data(), 4, work.data());
    // Both offsets are 4, so work[k] still belongs to refresh k.
    outputs.PrepareTogether(in.refreshes.data() + 4, 2, work.data() + 4);
  } else {
    for (size_t k = 0; k < work.size(); ++k) work[k] = outputs.Prepare(in.refreshes[k]);
  }
  for (size_t k = 0; k < work.size(); ++k) {
    platform::Refresh r = in.refreshes[k];
    r.Work = work[k].get();
    outputs.Refresh(r);
  }
  const host::OutputsEnd end = outputs.Finish(platform::RefreshStart(50), 0);
  EXPECT_TRUE(end.Failure.empty()) << end.Failure;
  return Read(path);
}

TEST(FrameHashes, PreparedTogetherTheLinesAreThoseOfOneAtATime) {
  testing_scratch::ScratchDirectory dir("hashes");
  ASSERT_FALSE(dir.Path().empty());
  const Refreshes in;
  const std::string alone = Hashed(dir.Path() / "alone.txt", in, false);
  const std::string together = Hashed(dir.Path() / "together.txt", in, true);
  EXPECT_EQ(together, alone);
  std::istringstream lines(alone);
  std::string line;
  std::vector<std::string> pictures, dacs;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, seconds, picture, dac;
    fields >> index >> seconds >> picture >> dac;
    pictures.push_back(picture);
    dacs.push_back(dac);
  }
  ASSERT_EQ(pictures.size(), 6u);
  // Sixteen hex digits and the terminating zero.
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016llx",
                static_cast<unsigned long long>(
                    platform::Fnv1a64(in.pixels[3].data(), platform::kFrameBytes)));
  EXPECT_EQ(pictures[3], expected);
  // One changed byte at the very end, then one at the very start, must alter the hash.
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[2], pictures[3]);
  EXPECT_EQ(pictures[4], pictures[5]);
  EXPECT_EQ(dacs[0], dacs[4]);
  EXPECT_NE(dacs[4], dacs[5]);
}

}  // namespace
