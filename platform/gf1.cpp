// The GF1 synthesiser model: port protocol, registers, sample memory, and the mixer that
// turns the running voices into 16-bit stereo frames at 44,100 Hz.
#include "platform/gf1.h"

#include "platform/gf1_registers.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

constexpr int64_t kOutputGain = 7;

// The mixer has two paths with the same results: SSE2 where the compiler targets it, and
// the plain one (the web build's, and the tests' reference everywhere).
#if defined(__SSE2__)
constexpr bool kSse2Built = true;
#else
constexpr bool kSse2Built = false;
#endif

constexpr uint32_t kAddressMask = Gf1::kMemoryBytes - 1;
constexpr uint64_t kFractionMask = (uint64_t{1} << Gf1::kFractionBits) - 1;

// Constant-power pan law over the 16 positions: the left gain is cos(p x 90 deg / 15),
// the right gain sin of the same angle, in units of 1/32768. 0 is left only, 15 right only.
constexpr std::array<int32_t, 16> kPanLeft = {32768, 32588, 32052, 31164, 29935, 28378,
                                              26510, 24351, 21926, 19261, 16384, 13328,
                                              10126, 6813,  3425,  0};

// The volume word's top 12 bits are a level: a 4-bit exponent over an 8-bit mantissa.
// Amplitude = (256 + mantissa) / 512 x 2^(exponent - 15), and 0 for level 0: each
// exponent step is 6 dB, the mantissa runs linearly inside it, and the curve rises
// strictly with the level up to 511/512 at 4095. Returned in units of 2^-24.
int64_t VolumeGain(uint16_t volume) {
  const uint32_t level = volume >> 4;
  if (level == 0) return 0;
  const uint32_t exponent = level >> 8;
  const uint32_t mantissa = level & 0xFF;
  return static_cast<int64_t>(256 + mantissa) << exponent;
}

// A voice address register pair as a position with kFractionBits of fraction (the
// register's 9 fraction bits at the top of it).
uint64_t PositionOf(uint16_t high, uint16_t low) {
  const uint32_t address = gf1::AddressOf(high, low) & kAddressMask;
  const uint64_t fraction = static_cast<uint64_t>(gf1::FractionOf(low)) << (Gf1::kFractionBits - 9);
  return (static_cast<uint64_t>(address) << Gf1::kFractionBits) | fraction;
}

uint32_t AddressOf(uint64_t position) {
  return static_cast<uint32_t>(position >> Gf1::kFractionBits) & kAddressMask;
}

uint16_t HighOf(uint64_t position) { return gf1::AddressHigh(AddressOf(position)); }

uint16_t LowOf(uint64_t position) {
  return gf1::AddressLow(AddressOf(position),
                         static_cast<uint16_t>(position >> (Gf1::kFractionBits - 9)));
}

// The sums carry 2^-29 of an output step before the output gain. With the gain, eight
// voices at the loudest volume the player writes (53,700) with full-scale samples fit in
// 16 bits, and a song sits at a comfortable level; louder sums are clipped.
//
// The sums are whole numbers kept in doubles, where they are exact: a voice adds at most
// 2^15 x 2^26 = 2^41 a frame and 32 voices stay below 2^47, well inside the 53 bits of a
// double's mantissa, so every product and every sum is the integer itself, in any order.
int16_t OutputOf(double sum) {
  const int64_t whole = static_cast<int64_t>(sum);
  const int64_t out = (whole * kOutputGain + (int64_t{1} << 28)) >> 29;
  return static_cast<int16_t>(std::clamp<int64_t>(out, -32768, 32767));
}

// Turns values sums into output samples and clears the sums for the next render.
template <bool kSse2>
void ConvertSums(double* sums, size_t values, int16_t* out) {
  size_t k = 0;
#if defined(__SSE2__)
  if constexpr (kSse2) {
  // Four at a time. 7 x sum + 2^28 is below 2^51, scaling by 2^-29 is exact, and adding
  // 2^23 stays exact (the value is below 2^24 with 29 fraction bits) and makes it positive,
  // so truncation rounds down; the pack saturates to 16 bits.
  const __m128d gain = _mm_set1_pd(static_cast<double>(kOutputGain));
  const __m128d half = _mm_set1_pd(static_cast<double>(int64_t{1} << 28));
  const __m128d scale = _mm_set1_pd(1.0 / static_cast<double>(int64_t{1} << 29));
  const __m128d offset = _mm_set1_pd(static_cast<double>(1 << 23));
  const __m128i unbias = _mm_set1_epi32(1 << 23);
  const __m128d zero = _mm_setzero_pd();
  const auto scaled = [&](double* at) {
    const __m128d sum = _mm_loadu_pd(at);
    _mm_storeu_pd(at, zero);
    const __m128d x =
        _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(sum, gain), half), scale), offset);
    return _mm_cvttpd_epi32(x);  // two results in the low half
  };
  for (; k + 8 <= values; k += 8) {
    const __m128i a =
        _mm_sub_epi32(_mm_unpacklo_epi64(scaled(sums + k), scaled(sums + k + 2)), unbias);
    const __m128i b =
        _mm_sub_epi32(_mm_unpacklo_epi64(scaled(sums + k + 4), scaled(sums + k + 6)), unbias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(a, b));
  }
  }
#endif
  for (; k < values; ++k) {
    out[k] = OutputOf(sums[k]);
    sums[k] = 0;
  }
}

}  // namespace

Gf1::Gf1(Machine& machine, uint16_t base)
    : machine_(machine), base_(base), memory_(kMemoryBytes + 1, 0) {}

Gf1::~Gf1() = default;

bool Gf1::Running() const {
  return (reset_ & gf1::kResetRun) != 0;
}

bool Gf1::Audible() const {
  constexpr uint8_t kOn = gf1::kResetRun | gf1::kResetOutput;
  return (reset_ & kOn) == kOn && (mix_control_ & gf1::kLineOutputOff) == 0;
}

int Gf1::ActiveVoices() const {
  return std::max(14, (active_voices_ & 0x1F) + 1);
}

uint8_t Gf1::In8(uint16_t port) {
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  switch (offset) {
    case gf1::kVoiceSelect:
      return voice_select_;
    case gf1::kRegisterSelect:
      return register_select_;
    case gf1::kDataLow:
      machine_.RenderAudio();  // read-back reflects the voices up to now
      return static_cast<uint8_t>(ReadRegister() & 0xFF);
    case gf1::kDataHigh: {
      machine_.RenderAudio();
      const uint16_t value = ReadRegister();
      const bool word = gf1::IsWordRegister(register_select_ & static_cast<uint8_t>(~gf1::kReadBack));
      return static_cast<uint8_t>(word ? value >> 8 : value);
    }
    case gf1::kMemoryData:
      return memory_[memory_address_ & kAddressMask];
    case gf1::kDelayPort:
      return 0x00;
    default:
      return 0xFF;
  }
}

void Gf1::Out8(uint16_t port, uint8_t value) {
  const uint16_t offset = static_cast<uint16_t>(port - base_);
  switch (offset) {
    case gf1::kMixControl:
      machine_.RenderAudio();
      mix_control_ = value;
      break;
    case gf1::kVoiceSelect:
      voice_select_ = static_cast<uint8_t>(value & 0x1F);
      break;
    case gf1::kRegisterSelect:
      register_select_ = value;
      break;
    case gf1::kDataLow:
      // The low half of a word register; the write of the high half commits it.
      data_low_latch_ = value;
      break;
    case gf1::kDataHigh:
      machine_.RenderAudio();
      if (gf1::IsWordRegister(register_select_)) {
        WriteRegister16(static_cast<uint16_t>(data_low_latch_ | (value << 8)));
      } else {
        WriteRegister8(value);
      }
      break;
    case gf1::kMemoryData:
      machine_.RenderAudio();
      machine_.SoundMemoryChanging();  // blocks still to mix read the memory as it was
      memory_[memory_address_ & kAddressMask] = value;
      if ((memory_address_ & kAddressMask) == 0) memory_[kMemoryBytes] = value;
      break;
    default:
      break;
  }
}

void Gf1::WriteRegister8(uint8_t value) {
  Voice& voice = voices_[voice_select_];
  switch (register_select_) {
    case gf1::kControl:
      voice.Control = value;
      break;
    case gf1::kPan:
      voice.Pan = static_cast<uint8_t>(value & 0x0F);
      break;
    case gf1::kRampControl:
      voice.RampControl = value;
      break;
    case gf1::kActiveVoices:
      active_voices_ = value;
      break;
    case gf1::kMemoryHigh:
      memory_address_ = (memory_address_ & 0xFFFF) | (static_cast<uint32_t>(value) << 16);
      break;
    case gf1::kReset:
      reset_ = value;
      break;
    default:
      break;  // ramps, timers, DMA and sampling are not modelled
  }
}

void Gf1::WriteRegister16(uint16_t value) {
  Voice& voice = voices_[voice_select_];
  switch (register_select_) {
    case gf1::kFrequency:
      voice.Frequency = value;
      break;
    case gf1::kLoopStartHigh:
      voice.LoopStartHigh = value;
      voice.LoopStart = PositionOf(voice.LoopStartHigh, voice.LoopStartLow);
      break;
    case gf1::kLoopStartLow:
      voice.LoopStartLow = value;
      voice.LoopStart = PositionOf(voice.LoopStartHigh, voice.LoopStartLow);
      break;
    case gf1::kEndHigh:
      voice.EndHigh = value;
      voice.End = PositionOf(voice.EndHigh, voice.EndLow);
      break;
    case gf1::kEndLow:
      voice.EndLow = value;
      voice.End = PositionOf(voice.EndHigh, voice.EndLow);
      break;
    case gf1::kVolume:
      voice.Volume = value;
      break;
    case gf1::kPositionHigh:
      voice.Position = PositionOf(value, LowOf(voice.Position));
      break;
    case gf1::kPositionLow:
      voice.Position = PositionOf(HighOf(voice.Position), value);
      break;
    case gf1::kMemoryLow:
      memory_address_ = (memory_address_ & 0xFF0000) | value;
      break;
    default:
      break;
  }
}

// Registers 80h..8Fh read back the voice registers 00h..0Fh of the selected voice.
uint16_t Gf1::ReadRegister() const {
  const Voice& voice = voices_[voice_select_];
  switch (register_select_) {
    case gf1::kReadBack | gf1::kControl:
      return voice.Control;
    case gf1::kReadBack | gf1::kFrequency:
      return voice.Frequency;
    case gf1::kReadBack | gf1::kLoopStartHigh:
      return voice.LoopStartHigh;
    case gf1::kReadBack | gf1::kLoopStartLow:
      return voice.LoopStartLow;
    case gf1::kReadBack | gf1::kEndHigh:
      return voice.EndHigh;
    case gf1::kReadBack | gf1::kEndLow:
      return voice.EndLow;
    case gf1::kReadBack | gf1::kVolume:
      return voice.Volume;
    case gf1::kReadBack | gf1::kPositionHigh:
      return HighOf(voice.Position);
    case gf1::kReadBack | gf1::kPositionLow:
      return LowOf(voice.Position);
    case gf1::kReadBack | gf1::kPan:
      return voice.Pan;
    case gf1::kReadBack | gf1::kRampControl:
      return voice.RampControl;
    case gf1::kReadBack | gf1::kActiveVoices:
      return active_voices_;
    case gf1::kReset:
      return reset_;
    default:
      return 0xFF;
  }
}

namespace {

// Adds frames of one voice from position on, with no end in between: the signed byte at
// the position and the next, interpolated linearly, times the left and right gains.
// Returns the position after them.
template <bool kSse2>
uint64_t MixRun(const uint8_t* memory, uint64_t position, uint64_t step, size_t frames,
                double gain_left, double gain_right, double* mix) {
#if defined(__SSE2__)
  [[maybe_unused]] const __m128d gains = _mm_set_pd(gain_right, gain_left);  // left low
#endif
  for (size_t k = 0; k < frames; ++k) {
    const uint32_t address = AddressOf(position);
    const int32_t s0 = static_cast<int8_t>(memory[address]);
    const int32_t s1 = static_cast<int8_t>(memory[address + 1]);  // the mirror after the end
    const int32_t fraction =
        static_cast<int32_t>((position & kFractionMask) >> (Gf1::kFractionBits - 8));
    const int32_t sample = s0 * 256 + (s1 - s0) * fraction;  // the byte's value x 256
    if constexpr (kSse2 && kSse2Built) {
#if defined(__SSE2__)
      // Both sides in one go; the same exact products and sums.
      const __m128d both = _mm_set1_pd(static_cast<double>(sample));
      const __m128d sums = _mm_loadu_pd(mix + 2 * k);
      _mm_storeu_pd(mix + 2 * k, _mm_add_pd(sums, _mm_mul_pd(both, gains)));
#endif
    } else {
      mix[2 * k] += sample * gain_left;
      mix[2 * k + 1] += sample * gain_right;
    }
    position += step;
  }
  return position;
}

// Gain x pan of a voice in units of 2^-26, left and right.
void VoiceGains(const Gf1Voice& voice, int64_t& left, int64_t& right) {
  const int64_t gain = VolumeGain(voice.Volume);
  left = (gain * kPanLeft[voice.Pan & 0x0F]) >> 13;
  right = (gain * kPanLeft[15 - (voice.Pan & 0x0F)]) >> 13;
}

// Adds one voice's frames to the sums. A voice runs while control bits 0 and 1 are clear.
// It plays the signed byte at its position and the next, interpolated linearly, then
// steps f/1024 bytes (scaled by 14/active voices: with more voices the card's output rate
// falls to 617,400 / voices while the stream stays at 44,100 Hz). Frames go in runs up to
// the next frame whose step reaches the end, where the voice stops or loops.
// A null mix only advances the voice; false if it is stopped or silent.
bool MixVoice(Gf1Voice& voice, int active, size_t frames, double* mix, const uint8_t* memory,
              bool plain) {
  if ((voice.Control & (gf1::kVoiceStopped | gf1::kVoiceStopRequest)) != 0) return false;
  int64_t gain_left = 0, gain_right = 0;
  VoiceGains(voice, gain_left, gain_right);
  // A silent voice steps over its frames in one go, as one nobody hears does.
  const bool silent = mix == nullptr || (gain_left == 0 && gain_right == 0);
  // Below 2^26 before the division: 32 bits hold it.
  const uint64_t step = (static_cast<uint32_t>(voice.Frequency) << (Gf1::kFractionBits - 10)) * 14u /
                        static_cast<uint32_t>(active);
  const bool loop = (voice.Control & gf1::kVoiceLoops) != 0;
  const uint64_t end = voice.End;
  const uint64_t loop_start = voice.LoopStart;
  uint64_t position = voice.Position;
  const bool vector = kSse2Built && !plain;
  size_t done = 0;
  while (done < frames) {
    // Positions stay below 2^36 and runs below 2^32 frames, steps below 2^23: no overflow.
    size_t run = frames - done;
    bool at_end = false;
    if (position >= end) {
      run = 1;
      at_end = true;
    } else if (position + run * step >= end) {
      run = static_cast<size_t>((end - position + step - 1) / step);  // step > 0 here
      at_end = true;
    }
    if (silent) {
      position += run * step;
    } else {
      const double left = static_cast<double>(gain_left);
      const double right = static_cast<double>(gain_right);
      position = vector ? MixRun<true>(memory, position, step, run, left, right, mix + 2 * done)
                        : MixRun<false>(memory, position, step, run, left, right, mix + 2 * done);
    }
    done += run;
    if (!at_end) break;
    if (!loop) {
      voice.Control = static_cast<uint8_t>(voice.Control | gf1::kVoiceStopped);  // at its end
      break;
    }
    // Back by (end - loop start), as often as the step overshot.
    if (end > loop_start) {
      position = loop_start + (position - end) % (end - loop_start);
    } else {
      position = loop_start;
    }
  }
  voice.Position = position;
  return !silent;
}

}  // namespace

void Gf1::Render(size_t frames, int16_t* lr) {
  if (frames == 0) return;
  const size_t values = 2 * frames;
  if (mix_.size() < values) mix_.resize(values, 0.0);  // zero between renders
  double* mix = mix_.data();
  bool mixed = false;
  if (Running()) {
    const int active = ActiveVoices();
    for (int v = 0; v < active; ++v) {
      if (MixVoice(voices_[static_cast<size_t>(v)], active, frames, mix, memory_.data(), plain_mixer_)) {
        mixed = true;
      }
    }
  }
  if (!mixed || !Audible()) {
    // Silent sums round to 0 as well.
    if (mixed) std::fill_n(mix, values, 0.0);
    std::fill_n(lr, values, int16_t{0});
    return;
  }
  if (kSse2Built && !plain_mixer_) {
    ConvertSums<true>(mix, values, lr);
  } else {
    ConvertSums<false>(mix, values, lr);  // the plain loop alone
  }
}

void Gf1::Advance(size_t frames) {
  if (frames == 0 || !Running()) return;
  const int active = ActiveVoices();
  for (int v = 0; v < active; ++v) {
    MixVoice(voices_[static_cast<size_t>(v)], active, frames, nullptr, memory_.data(), plain_mixer_);
  }
}

bool Gf1::Capture(size_t frames, MixJob& job) {
  job.Frames = frames;
  job.Count = 0;
  if (frames == 0 || !Running()) return false;
  const int active = ActiveVoices();
  if (Audible()) {
    // Only the voices that add to the sums: a stopped or silent one adds nothing (Render
    // moves them all the same, as the Advance below does).
    for (int v = 0; v < active; ++v) {
      const Voice& voice = voices_[static_cast<size_t>(v)];
      if ((voice.Control & (gf1::kVoiceStopped | gf1::kVoiceStopRequest)) != 0) continue;
      int64_t left = 0, right = 0;
      VoiceGains(voice, left, right);
      if (left == 0 && right == 0) continue;
      job.Voices[static_cast<size_t>(job.Count++)] = voice;
    }
  }
  job.Active = active;
  job.Plain = plain_mixer_;
  job.Memory = memory_.data();
  Advance(frames);
  return job.Count > 0;
}

void MixTaken(MixJob& job, std::vector<double>& sums, int16_t* lr) {
  const size_t values = 2 * job.Frames;
  if (values == 0) return;
  if (sums.size() < values) sums.resize(values, 0.0);  // zero between blocks
  double* mix = sums.data();
  bool mixed = false;
  for (int v = 0; v < job.Count; ++v) {
    if (MixVoice(job.Voices[static_cast<size_t>(v)], job.Active, job.Frames, mix, job.Memory,
                 job.Plain)) {
      mixed = true;
    }
  }
  if (!mixed) {
    std::fill_n(lr, values, int16_t{0});
    return;
  }
  if (kSse2Built && !job.Plain) {
    ConvertSums<true>(mix, values, lr);
  } else {
    ConvertSums<false>(mix, values, lr);
  }
}

}  // namespace platform
