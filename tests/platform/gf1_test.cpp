// Tests of the sound card model on the frames it renders: pitch, one-shot ends and loops,
// pan, volume, headroom, reset, the sample at which a write takes effect, determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/gf1.h"
#include "platform/machine.h"
#include "player/card.h"

namespace {

using platform::Machine;

constexpr double kPi = 3.14159265358979323846;

// Keeps every frame the machine puts out.
struct CaptureHost : platform::Host {
  std::vector<int16_t> lr;
  void Audio(uint64_t first_frame, const int16_t* samples, size_t frames) override {
    EXPECT_EQ(first_frame, lr.size() / 2);
    lr.insert(lr.end(), samples, samples + 2 * frames);
  }
};

// One period of a wave, 64 bytes, followed by its first byte again (the loop copy).
std::vector<int8_t> Wave(double phase, double amplitude) {
  std::vector<int8_t> wave(65);
  for (int i = 0; i < 64; ++i) {
    wave[i] = static_cast<int8_t>(std::lround(amplitude * std::sin(2 * kPi * i / 64 + phase)));
  }
  wave[64] = wave[0];
  return wave;
}

struct Gf1Test : ::testing::Test {
  CaptureHost host;
  Machine machine{host};
  player::Card card{machine, 0x200, {}};
  uint32_t upload = 0x1000;

  void SetUp() override {
    player::DetectCard(card);
    player::InitCard(card);
    ASSERT_EQ(card.BasePort, 0x240);
  }
  // Puts bytes in card memory; returns where they start.
  uint32_t Upload(const std::vector<int8_t>& bytes) {
    const uint32_t start = upload;
    player::WriteDramBlock(card, static_cast<uint16_t>(bytes.size()),
                           reinterpret_cast<const uint8_t*>(bytes.data()), upload);
    return start;
  }
  // A voice looping over n bytes of a constant value.
  void StartLevel(uint8_t voice, int8_t level, uint16_t volume = 0xFFF0, uint8_t pan = 0) {
    const uint32_t start = Upload(std::vector<int8_t>(17, level));
    player::SetVoicePan(card, voice, pan);
    player::StartVoice(card, voice, player::kVoiceLoop, start, start, start + 16, 0x400, volume);
  }
  // Runs the machine until exactly n more frames have come out.
  void RunFrames(uint64_t n) {
    const uint64_t target = machine.AudioFramesOut() + n;
    machine.AdvanceTo((target * platform::kPitHz + platform::kAudioRate - 1) / platform::kAudioRate);
    machine.RenderAudio();
    ASSERT_EQ(machine.AudioFramesOut(), target);
  }
  int16_t Left(size_t k) const { return host.lr[2 * k]; }
  int16_t Right(size_t k) const { return host.lr[2 * k + 1]; }
  size_t Frames() const { return host.lr.size() / 2; }
  int16_t LastLeft() const { return Left(Frames() - 1); }
  uint8_t ReadControl(uint8_t voice) {
    machine.Out8(0x342, voice);
    machine.Out8(0x343, 0x80);
    return machine.In8(0x345);
  }
  void WriteRegister8(uint8_t reg, uint8_t value) {
    machine.Out8(0x343, reg);
    machine.Out8(0x345, value);
  }
};

// One byte at full volume and full pan: the byte's value x 32 x 511/512, rounded.
int16_t Full(int level) {
  return static_cast<int16_t>(std::lround(level * 32 * 7 * 511 / 512.0));
}

TEST_F(Gf1Test, ALoopedWavePlaysAtTheFrequencyOfItsFrequencyWord) {
  struct Case {
    uint16_t frequency;
    int voices;
  };
  for (const Case& c : {Case{512, 14}, Case{1500, 14}, Case{4000, 14}, Case{1500, 28}}) {
    SCOPED_TRACE(c.frequency);
    SCOPED_TRACE(c.voices);
    WriteRegister8(0x0E, static_cast<uint8_t>(0xC0 + c.voices - 1));
    const uint32_t start = Upload(Wave(0, 100));
    const size_t first = Frames();
    player::StartVoice(card, 1, player::kVoiceLoop, start, start, start + 64, c.frequency, 0xFFF0);
    RunFrames(platform::kAudioRate);
    player::StopVoice(card, 1);
    // Upward zero crossings, placed between frames by linear interpolation.
    std::vector<double> crossings;
    for (size_t k = first + 1; k < Frames(); ++k) {
      const double a = Left(k - 1), b = Left(k);
      if (a < 0 && b >= 0) crossings.push_back(static_cast<double>(k - 1) + a / (a - b));
    }
    ASSERT_GT(crossings.size(), 100u);
    const double measured_hz = static_cast<double>(crossings.size() - 1) * platform::kAudioRate /
                               (crossings.back() - crossings.front());
    // The card plays f/1024 bytes per frame at 14 voices, its rate falling as 14/voices.
    const double expected_hz = c.frequency * 44100.0 / 1024 / 64 * 14 / c.voices;
    EXPECT_NEAR(measured_hz, expected_hz, expected_hz * 0.001);
  }
}

TEST_F(Gf1Test, AOneShotVoiceFallsSilentAtItsEndAndReportsItselfStopped) {
  std::vector<int8_t> bytes(100, 64);
  bytes.push_back(0);
  const uint32_t start = Upload(bytes);
  player::SetVoicePan(card, 3, 0);
  const size_t first = Frames();
  player::StartVoice(card, 3, player::kVoiceOnce, start, start, start + 100, 0x400, 0xFFF0);
  RunFrames(50);
  EXPECT_EQ(ReadControl(3), 0x00);  // still running
  RunFrames(100);
  EXPECT_EQ(ReadControl(3), 0x01);  // the card set the stopped bit at the end
  size_t sounding = 0;
  for (size_t k = first; k < Frames(); ++k) {
    if (Left(k) != 0) {
      EXPECT_EQ(Left(k), Full(64)) << k;
      ++sounding;
    }
  }
  EXPECT_EQ(sounding, 100u);  // one frame per byte at f = 1024
  EXPECT_EQ(LastLeft(), 0);
}

TEST_F(Gf1Test, ALoopWrapsWithoutAClickWhenTheLoopCopyByteIsThere) {
  // The steepest step of the wave itself, at 1500/1024 bytes a frame, with a margin.
  const double bound = 1.1 * Full(127) * 2 * kPi / 64 * 1500 / 1024;
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy);
    std::vector<int8_t> wave = Wave(kPi / 2, 127);  // the seam is at the wave's top
    if (!copy) wave[64] = 0;
    const uint32_t start = Upload(wave);
    const size_t first = Frames();
    player::StartVoice(card, 2, player::kVoiceLoop, start, start, start + 64, 1500, 0xFFF0);
    RunFrames(4410);
    player::StopVoice(card, 2);
    size_t k0 = first;
    while (Left(k0) == 0) ++k0;  // the voice's first frame
    double largest = 0;
    for (size_t k = k0 + 1; k < first + 4410; ++k) {
      largest = std::max(largest, std::abs(static_cast<double>(Left(k)) - Left(k - 1)));
    }
    if (copy) {
      EXPECT_LT(largest, bound);
    } else {
      EXPECT_GT(largest, 2 * bound);
    }
  }
}

TEST_F(Gf1Test, PanRunsFromLeftOnlyToRightOnlyAtConstantPower) {
  StartLevel(1, 100);
  std::vector<double> left, right;
  for (uint8_t pan = 0; pan < 16; ++pan) {
    player::SetVoicePan(card, 1, pan);
    RunFrames(2);
    left.push_back(Left(Frames() - 1));
    right.push_back(Right(Frames() - 1));
  }
  EXPECT_EQ(left[0], Full(100));
  EXPECT_EQ(right[0], 0);
  EXPECT_EQ(left[15], 0);
  EXPECT_EQ(right[15], Full(100));
  for (int p = 0; p < 16; ++p) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(std::hypot(left[p], right[p]), Full(100), 2.0);
    EXPECT_EQ(left[p], right[15 - p]);  // mirror images
    if (p > 0) {
      EXPECT_LT(left[p], left[p - 1]);
      EXPECT_GT(right[p], right[p - 1]);
    }
  }
}

TEST_F(Gf1Test, VolumeRisesWithTheLevelInSixDecibelSteps) {
  StartLevel(1, 127, 0);
  std::vector<int> out(4096);
  for (int level = 0; level < 4096; ++level) {
    // The low four bits carry junk: the card ignores them.
    player::SetVoiceVolume(card, 1, static_cast<uint16_t>(level << 4 | (level & 0x0F)));
    RunFrames(2);
    out[level] = LastLeft();
  }
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4095], Full(127));
  for (int level = 1; level < 4096; ++level) ASSERT_GE(out[level], out[level - 1]) << level;
  // One exponent step down halves the amplitude.
  for (int level : {0xFFF, 0xF80, 0xD40}) EXPECT_NEAR(out[level - 0x100] * 2, out[level], 2);
}

TEST_F(Gf1Test, EightVoicesAtThePlayersLoudestVolumeFitAndLouderSumsAreClipped) {
  struct Case {
    int voices;
    uint16_t volume;
    int16_t left;
  };
  // 53,700 is MasterVolume 15 x the volume table's 3,580 for channel volume 64.
  for (const Case& c : {Case{8, 53700, -31808}, Case{2, 0xFFF0, -32768}}) {
    for (uint8_t v = 1; v <= c.voices; ++v) StartLevel(v, -128, c.volume);
    RunFrames(2);
    EXPECT_EQ(LastLeft(), c.left) << c.voices;
    EXPECT_EQ(Right(Frames() - 1), 0);
    player::SilenceVoices(card);
  }
}

TEST_F(Gf1Test, AWriteTakesEffectAtTheFrameOfItsMachineTime) {
  StartLevel(1, 100);
  RunFrames(1000);
  machine.Advance(500);  // about 18 frames due but not yet rendered
  std::vector<platform::PortAccess> log;
  machine.RecordPorts(&log);
  player::SetVoiceVolume(card, 1, 0);
  machine.RecordPorts(nullptr);
  RunFrames(10);
  ASSERT_EQ(log.size(), 3u);
  ASSERT_EQ(log[2].Port, 0x344);
  const size_t at = static_cast<size_t>(log[2].Time * platform::kAudioRate / platform::kPitHz);
  EXPECT_EQ(Left(at - 1), Full(100));
  for (size_t k = at; k < Frames(); ++k) EXPECT_EQ(Left(k), 0) << k;
}

TEST_F(Gf1Test, HeldInResetOrWithTheLineOutputOffTheCardIsSilentAndKeepsItsMemory) {
  struct Case {
    uint16_t port;  // offset from the base
    uint8_t reg, value, restore;
  };
  StartLevel(1, 100);
  for (const Case& c : {Case{0x105, 0x4C, 0, 7}, Case{0x105, 0x4C, 1, 7}, Case{0x000, 0, 3, 1}}) {
    SCOPED_TRACE(int{c.value});
    RunFrames(2);
    EXPECT_EQ(LastLeft(), Full(100));
    if (c.port == 0x105) machine.Out8(0x343, c.reg);
    machine.Out8(static_cast<uint16_t>(0x240 + c.port), c.value);
    RunFrames(2);
    EXPECT_EQ(LastLeft(), 0);
    EXPECT_EQ(player::PeekDram(card, 0x1000), 100);
    if (c.port == 0x105) machine.Out8(0x343, c.reg);
    machine.Out8(static_cast<uint16_t>(0x240 + c.port), c.restore);
  }
}

TEST_F(Gf1Test, SampleMemoryIsOneMegabyteAndItsAddressesWrap) {
  player::PokeDram(card, 0x0FFFFF, 0x12);
  player::PokeDram(card, 0x100005, 0x34);
  EXPECT_EQ(player::PeekDram(card, 0x0FFFFF), 0x12);
  EXPECT_EQ(player::PeekDram(card, 0x000005), 0x34);
}

// Keeps the blocks to mix and mixes them only when it must (sample memory about to change)
// or at the end: long after the card's voices went on over them.
struct MixLaterHost : CaptureHost {
  std::vector<std::pair<uint64_t, platform::MixJob>> jobs;
  int memory_changes = 0;
  void AudioToMix(uint64_t first_frame, const platform::MixJob& job) override {
    jobs.emplace_back(first_frame, job);
  }
  void SoundMemoryChanging() override {
    ++memory_changes;
    MixAll();
  }
  void Audio(uint64_t first_frame, const int16_t* samples, size_t frames) override {
    MixAll();  // the blocks before this one first
    CaptureHost::Audio(first_frame, samples, frames);
  }
  void MixAll() {
    std::vector<double> sums;
    for (auto& [first, job] : jobs) {
      std::vector<int16_t> block(2 * job.Frames);
      platform::MixTaken(job, sums, block.data());
      CaptureHost::Audio(first, block.data(), job.Frames);
    }
    jobs.clear();
  }
};

// A short piece: two looping voices and a one-shot, retuned and panned while they play,
// and with loud voices louder than the output holds (so it is clipped), mixed by the
// plain path or the one the build chose; the frames before unheard_before not heard.
// Mixed apart: the blocks mixed late from what the card gave for them (and the wave
// rewritten while they wait).
std::vector<int16_t> Piece(bool plain = false, int loud_voices = 0, uint64_t unheard_before = 0,
                           bool apart = false) {
  MixLaterHost host;
  Machine machine(host);
  machine.MixApart(apart);
  machine.SoundCard()->UsePlainMixer(plain);
  machine.UnheardBefore(unheard_before);
  player::Card card{machine, 0x200, {}};
  player::DetectCard(card);
  player::InitCard(card);
  uint32_t upload = 0;
  const std::vector<int8_t> wave = Wave(0.3, 90);
  player::WriteDramBlock(card, static_cast<uint16_t>(wave.size()),
                         reinterpret_cast<const uint8_t*>(wave.data()), upload);
  const std::vector<int8_t> loud = Wave(1.1, 127);
  player::WriteDramBlock(card, static_cast<uint16_t>(loud.size()),
                         reinterpret_cast<const uint8_t*>(loud.data()), upload);
  player::StartVoice(card, 1, player::kVoiceLoop, 0, 0, 64, 3000, 0xE000);
  player::StartVoice(card, 2, player::kVoiceLoop, 5, 0, 64, 777, 0xF800);
  player::StartVoice(card, 3, player::kVoiceOnce, 0, 0, 64, 100, 0xFFF0);
  for (int v = 0; v < loud_voices; ++v) {
    const auto voice = static_cast<uint8_t>(4 + v);
    player::SetVoicePan(card, voice, static_cast<uint8_t>(3 * v % 16));
    player::StartVoice(card, voice, player::kVoiceLoop, 65 + 3 * v, 65, 129,
                       static_cast<uint16_t>(1200 + 333 * v), 0xFFF0);
  }
  for (int step = 0; step < 20; ++step) {
    machine.Advance(1000 + 97 * step);
    player::SetVoiceFrequency(card, 1, static_cast<uint16_t>(3000 + 41 * step));
    player::SetVoicePan(card, 2, static_cast<uint8_t>(step % 16));
    if (step == 10) {
      // The first wave rewritten while it plays.
      const std::vector<int8_t> other = Wave(2.0, 70);
      uint32_t at = 0;
      player::WriteDramBlock(card, static_cast<uint16_t>(other.size()),
                             reinterpret_cast<const uint8_t*>(other.data()), at);
    }
  }
  machine.Advance(20000);
  machine.RenderAudio();
  if (apart) {
    EXPECT_GT(host.memory_changes, 0);
    EXPECT_FALSE(host.jobs.empty());  // blocks were handed over unmixed
  }
  host.MixAll();
  return host.lr;
}

TEST(Gf1Determinism, TwoRunsRenderTheSameFrames) {
  const std::vector<int16_t> first = Piece();
  EXPECT_GT(first.size(), 2000u);
  EXPECT_EQ(first, Piece());
}

TEST(Gf1Mixer, ThePlainPathRendersTheSameFramesAsTheBuiltOne) {
  for (int loud_voices : {0, 10}) {
    SCOPED_TRACE(loud_voices);
    const std::vector<int16_t> built = Piece(false, loud_voices);
    const std::vector<int16_t> plain = Piece(true, loud_voices);
    ASSERT_EQ(built.size(), plain.size());
    size_t clipped = 0, first_difference = built.size();
    for (size_t k = 0; k < built.size(); ++k) {
      if (built[k] == 32767 || built[k] == -32768) ++clipped;
      if (built[k] != plain[k] && first_difference == built.size()) first_difference = k;
    }
    EXPECT_EQ(first_difference, built.size()) << "first different sample";
    // The loud piece reaches the clipping on both sides; the quiet one never does.
    if (loud_voices > 0) {
      EXPECT_GT(clipped, 100u);
    } else {
      EXPECT_EQ(clipped, 0u);
    }
  }
}

// Blocks nobody hears come out silent, and the voices go on from where mixing them would
// have left them (positions, loops, the one-shot's stop): every frame from the first
// heard one on is the same.
TEST(Gf1Mixer, FramesNobodyHearsAdvanceTheVoicesAsMixingThemWould) {
  const std::vector<int16_t> heard = Piece();
  ASSERT_GT(heard.size(), 4000u);
  for (uint64_t cut : {uint64_t{300}, uint64_t{1100}, uint64_t{1900}}) {
    SCOPED_TRACE(cut);
    const std::vector<int16_t> unheard = Piece(false, 0, cut);
    ASSERT_EQ(unheard.size(), heard.size());
    size_t silenced = 0;
    for (size_t k = 0; k < heard.size(); ++k) {
      if (k >= 2 * cut) {
        ASSERT_EQ(unheard[k], heard[k]) << "frame " << k / 2;
      } else if (unheard[k] != heard[k]) {
        EXPECT_EQ(unheard[k], 0);
        ++silenced;
      }
    }
    EXPECT_GT(silenced, 0u);  // the unheard blocks were not mixed
  }
}

// Blocks mixed apart, late, from what the card took for them at their time (the voices
// as they were, the active count, the path): the very frames Render gives, on both paths,
// clipped or not, and with the wave rewritten in the middle of the piece.
TEST(Gf1Mixer, BlocksMixedApartLaterAreTheFramesRenderGives) {
  for (bool plain : {false, true}) {
    for (int loud_voices : {0, 10}) {
      SCOPED_TRACE(testing::Message() << "plain " << plain << ", loud voices " << loud_voices);
      const std::vector<int16_t> rendered = Piece(plain, loud_voices);
      ASSERT_GT(rendered.size(), 4000u);
      EXPECT_TRUE(Piece(plain, loud_voices, 0, true) == rendered);
    }
  }
  // And the blocks nobody hears are not mixed, apart or not.
  EXPECT_TRUE(Piece(false, 0, 1100, true) == Piece(false, 0, 1100));
}

}  // namespace
