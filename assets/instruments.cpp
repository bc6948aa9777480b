// Synthesis of the soundtrack's samples: drums from swept sines, filtered noise and square
// clusters; pitched instruments from band-limited additive waves with seamless loops.
#include "assets/instruments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace assets {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Pitched samples hold the note C when played at period 428 (C-2): a wave whose cycle is
// 32 bytes sounds as middle C there, 64 bytes an octave lower, 128 bytes two octaves lower.
// Drums are rendered for the period at which the score plays them.
constexpr int kPeriodC2 = 428;
constexpr int kPeriodC3 = 214;
constexpr int kPeriodB3 = 113;

using Signal = std::vector<double>;

// A small deterministic generator, so that every build makes the same noise.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  // Uniform in -1..1.
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_;
};

// Second-order filter section (the usual cookbook forms), transposed direct form II.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;
  double Run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

enum class FilterType { kLowPass, kHighPass, kBandPass };

Biquad MakeFilter(FilterType type, double cutoff_hz, double q, double rate) {
  const double w = 2 * kPi * cutoff_hz / rate;
  const double alpha = std::sin(w) / (2 * q);
  const double c = std::cos(w);
  double b0 = 0, b1 = 0, b2 = 0;
  switch (type) {
    case FilterType::kLowPass:
      b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
      break;
    case FilterType::kHighPass:
      b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
      break;
    case FilterType::kBandPass:
      b0 = alpha, b1 = 0, b2 = -alpha;
      break;
  }
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = b0 / a0, f.b1 = b1 / a0, f.b2 = b2 / a0;
  f.a1 = -2 * c / a0, f.a2 = (1 - alpha) / a0;
  return f;
}

size_t Samples(double seconds, double rate) {
  return static_cast<size_t>(std::lround(seconds * rate));
}

// Brings the last samples of a one-shot linearly down to silence.
void FadeTail(Signal& s, size_t count) {
  count = std::min(count, s.size());
  for (size_t k = 0; k < count; ++k) {
    s[s.size() - 1 - k] *= static_cast<double>(k) / static_cast<double>(count);
  }
}

int8_t Quantise(double v) {
  return static_cast<int8_t>(std::clamp<long>(std::lround(v), -127, 127));
}

// Scales the signal to the given peak (1.0 = full scale) and adds the two leading zero bytes.
std::vector<int8_t> ToBytes(const Signal& s, double peak) {
  double max = 1e-9;
  for (double v : s) max = std::max(max, std::fabs(v));
  const double scale = 127.0 * peak / max;
  std::vector<int8_t> bytes = {0, 0};
  bytes.reserve(s.size() + 3);
  for (double v : s) bytes.push_back(Quantise(v * scale));
  return bytes;
}

// Gentle saturation for sustained voices: the signal scaled to a peak of 1, then bent by
// tanh with the given drive and scaled back to a peak of 1. It lowers the crest factor (the
// rare peaks of beating oscillators) so that a voice sounds louder at the same peak, at
// the price of a little added brightness.
void Saturate(Signal& s, double drive) {
  double max = 1e-9;
  for (double v : s) max = std::max(max, std::fabs(v));
  for (double& v : s) v = std::tanh(drive * v / max) / std::tanh(drive);
}

Instrument OneShot(const Signal& s, double peak) {
  Instrument out;
  out.Data = ToBytes(s, peak);
  if (out.Data.size() % 2 != 0) out.Data.push_back(0);
  return out;
}

// A sample whose loop runs from loop_start (an index into s) to its end.
Instrument Looped(const Signal& s, size_t loop_start, double peak) {
  Instrument out;
  out.Data = ToBytes(s, peak);
  out.LoopStart = static_cast<uint32_t>(2 + loop_start);
  out.LoopLength = static_cast<uint32_t>(s.size() - loop_start);
  return out;
}

// One cycle of band-limited saw at phase phi (in cycles), harmonics 1..harmonics, each
// harmonic k further weighted by the given roll-off.
double Saw(double phi, int harmonics, const std::function<double(int)>& rolloff) {
  double v = 0;
  for (int k = 1; k <= harmonics; ++k) v += rolloff(k) * std::sin(2 * kPi * k * phi) / k;
  return v;
}

// A soft-knee low-pass response over harmonic numbers.
double Knee(int k, double cutoff) {
  return 1.0 / (1.0 + std::pow(k / cutoff, 4));
}

// Six square waves at unrelated frequencies: the metallic source of hats and cymbals.
double MetalCluster(double t, double scale) {
  static constexpr std::array<double, 6> kFreqs = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  double v = 0;
  for (size_t k = 0; k < kFreqs.size(); ++k) {
    v += std::sin(2 * kPi * kFreqs[k] * scale * t + static_cast<double>(k)) >= 0 ? 1.0 : -1.0;
  }
  return v / static_cast<double>(kFreqs.size());
}

// --- drums --------------------------------------------------------------------------------

Instrument Kick() {
  const double rate = PlaybackRate(kPeriodC3);
  Signal s(Samples(0.42, rate));
  Noise noise(0x6b1c3a5u);
  Biquad click_lp = MakeFilter(FilterType::kLowPass, 3500, 0.7, rate);
  double phase = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f = 46 + 150 * std::exp(-t / 0.030) + 300 * std::exp(-t / 0.0035);
    phase += f / rate;
    const double body =
        std::sin(2 * kPi * phase) * (1 - std::exp(-t / 0.0006)) * std::exp(-t / 0.28);
    const double click = click_lp.Run(noise.Next()) * std::exp(-t / 0.0025) * 0.6;
    s[i] = std::tanh(2.6 * (body + click));
  }
  FadeTail(s, Samples(0.04, rate));
  return OneShot(s, 1.0);
}

Instrument Snare() {
  const double rate = PlaybackRate(kPeriodC3);
  Signal s(Samples(0.30, rate));
  Noise noise(0x51a2e0u);
  Biquad hp = MakeFilter(FilterType::kHighPass, 900, 0.7, rate);
  Biquad bp = MakeFilter(FilterType::kBandPass, 4000, 0.8, rate);
  double p1 = 0, p2 = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    p1 += 185 * (1 + 0.25 * std::exp(-t / 0.012)) / rate;
    p2 += 330 * (1 + 0.20 * std::exp(-t / 0.010)) / rate;
    const double tone = 0.6 * std::sin(2 * kPi * p1) * std::exp(-t / 0.045) +
                        0.3 * std::sin(2 * kPi * p2) * std::exp(-t / 0.030);
    const double n = noise.Next();
    const double rattle =
        (0.6 * hp.Run(n) + 0.5 * bp.Run(n)) * std::exp(-t / 0.09) * (1 - std::exp(-t / 0.0008));
    s[i] = std::tanh(2.0 * (tone + 0.9 * rattle));
  }
  FadeTail(s, Samples(0.03, rate));
  return OneShot(s, 1.0);
}

Instrument Clap() {
  const double rate = PlaybackRate(kPeriodC3);
  Signal s(Samples(0.32, rate));
  Noise noise(0xc1a9u);
  Biquad bp = MakeFilter(FilterType::kBandPass, 1300, 1.5, rate);
  Biquad hp = MakeFilter(FilterType::kHighPass, 2500, 0.7, rate);
  static constexpr std::array<double, 3> kBursts = {0.0, 0.011, 0.022};
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double env = 0;
    for (double b : kBursts) {
      if (t >= b) env = std::max(env, std::exp(-(t - b) / 0.0035));
    }
    if (t >= 0.031) env = std::max(env, std::exp(-(t - 0.031) / 0.11));
    const double n = noise.Next();
    s[i] = (bp.Run(n) * 1.6 + 0.3 * hp.Run(n)) * env;
  }
  Saturate(s, 2.0);
  FadeTail(s, Samples(0.04, rate));
  return OneShot(s, 1.0);
}

Signal HatSource(double seconds, double decay, uint32_t seed) {
  const double rate = PlaybackRate(kPeriodB3);
  Signal s(Samples(seconds, rate));
  Noise noise(seed);
  Biquad hp1 = MakeFilter(FilterType::kHighPass, 6500, 0.7, rate);
  Biquad hp2 = MakeFilter(FilterType::kHighPass, 6500, 0.7, rate);
  Biquad bp = MakeFilter(FilterType::kBandPass, 10000, 0.9, rate);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double src = 0.7 * MetalCluster(t, 1.0) + 0.5 * noise.Next();
    const double env = (1 - std::exp(-t / 0.0003)) * std::exp(-t / decay);
    s[i] = (0.8 * hp2.Run(hp1.Run(src)) + 0.4 * bp.Run(src)) * env;
  }
  return s;
}

Instrument ClosedHat() {
  Signal s = HatSource(0.09, 0.020, 0x4a7u);
  FadeTail(s, Samples(0.02, PlaybackRate(kPeriodB3)));
  return OneShot(s, 1.0);
}

Instrument OpenHat() {
  Signal s = HatSource(0.38, 0.17, 0x0be7u);
  FadeTail(s, Samples(0.08, PlaybackRate(kPeriodB3)));
  return OneShot(s, 1.0);
}

// The wash of a cymbal: metal and noise above 3 kHz.
Signal CymbalWash(size_t count, double rate, uint32_t seed) {
  Signal s(count);
  Noise noise(seed);
  Biquad hp1 = MakeFilter(FilterType::kHighPass, 3000, 0.7, rate);
  Biquad hp2 = MakeFilter(FilterType::kHighPass, 3000, 0.7, rate);
  Biquad bp = MakeFilter(FilterType::kBandPass, 5500, 0.6, rate);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double src = 0.5 * MetalCluster(t, 2.3) + 0.8 * noise.Next();
    s[i] = 0.9 * hp2.Run(hp1.Run(src)) + 0.5 * bp.Run(src);
  }
  return s;
}

Instrument Crash() {
  const double rate = PlaybackRate(kPeriodC3);
  Signal s = CymbalWash(Samples(1.3, rate), rate, 0xc4a5u);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i] *= (1 - std::exp(-t / 0.001)) * (0.7 * std::exp(-t / 0.30) + 0.3 * std::exp(-t / 0.9));
  }
  FadeTail(s, Samples(0.25, rate));
  return OneShot(s, 1.0);
}

// A cymbal played backwards: it swells up to a sudden end, to lead into a downbeat.
Instrument Swell() {
  const double rate = PlaybackRate(kPeriodC3);
  Signal s = CymbalWash(Samples(1.0, rate), rate, 0x5e11u);
  const double length = static_cast<double>(s.size()) / rate;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i] *= std::exp(-(length - t) / 0.28) * (1 - std::exp(-t / 0.05));
  }
  FadeTail(s, Samples(0.006, rate));
  return OneShot(s, 1.0);
}

Instrument Tom() {
  const double rate = PlaybackRate(kPeriodC3);
  Signal s(Samples(0.45, rate));
  Noise noise(0x70e5u);
  Biquad bp = MakeFilter(FilterType::kBandPass, 1800, 1.0, rate);
  double phase = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += 105 * (1 + 0.5 * std::exp(-t / 0.04)) / rate;
    const double body = (std::sin(2 * kPi * phase) + 0.15 * std::sin(4 * kPi * phase)) *
                        (1 - std::exp(-t / 0.0008)) * std::exp(-t / 0.20);
    const double stick = bp.Run(noise.Next()) * std::exp(-t / 0.005);
    s[i] = std::tanh(1.4 * (body + 0.5 * stick));
  }
  FadeTail(s, Samples(0.05, rate));
  return OneShot(s, 1.0);
}

// --- pitched ------------------------------------------------------------------------------

// A minor chord stab on C (C3, C4, Eb4, G4): played at A-1 it is an A minor hit.
Instrument Hit() {
  const double rate = PlaybackRate(kPeriodC2);
  const double root = rate / 64;
  static constexpr std::array<double, 4> kSemitones = {0, 12, 15, 19};
  static constexpr std::array<double, 4> kDetune = {0.0, 0.004, -0.003, 0.002};
  Signal s(Samples(0.8, rate));
  Noise noise(0x417u);
  Biquad bp = MakeFilter(FilterType::kBandPass, 2000, 0.8, rate);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double bright = 0, mellow = 0;
    for (size_t v = 0; v < kSemitones.size(); ++v) {
      const double f = root * std::pow(2.0, kSemitones[v] / 12) * (1 + kDetune[v]);
      for (int k = 1; f * k < 0.45 * rate; ++k) {
        const double partial = std::sin(2 * kPi * f * k * t + v) / k;
        bright += partial;
        if (k <= 3) mellow += partial;
      }
    }
    const double env = (1 - std::exp(-t / 0.001));
    const double burst = bp.Run(noise.Next()) * std::exp(-t / 0.02);
    s[i] = std::tanh(
        1.5 * env *
        (0.35 * bright * std::exp(-t / 0.09) + 0.3 * mellow * std::exp(-t / 0.35) + 0.8 * burst));
  }
  FadeTail(s, Samples(0.1, rate));
  return OneShot(s, 1.0);
}

// Saw bass, one cycle of 128 bytes (C two octaves below middle C at C-2): a bright pluck that
// settles into a round sustained tone, looped over one cycle.
Instrument Bass() {
  constexpr int kCycle = 128;
  constexpr size_t kAttack = 14 * kCycle;
  const double rate = PlaybackRate(kPeriodC2);
  Signal s(kAttack + kCycle);
  for (size_t n = 0; n < s.size(); ++n) {
    const double t = static_cast<double>(std::min(n, kAttack)) / rate;
    const double cutoff = 3.5 + 22 * std::exp(-t / 0.055);
    const double phi = static_cast<double>(n % kCycle) / kCycle;
    double v = 0.5 * std::sin(2 * kPi * phi);
    for (int k = 1; k < kCycle / 2 - 4; ++k) v += Knee(k, cutoff) * std::sin(2 * kPi * k * phi) / k;
    s[n] = v * (1 - std::exp(-t / 0.002)) * (0.75 + 0.25 * std::exp(-t / 0.08));
  }
  Saturate(s, 2.5);
  return Looped(s, kAttack, 1.0);
}

// Two saws a seventh of a semitone apart and a square an octave below: the lead. Its loop
// of 4,096 bytes holds 128 and 129 cycles, so the beating repeats seamlessly.
Instrument Lead() {
  constexpr size_t kLoop = 4096;
  Signal s(kLoop);
  const auto soft = [](int k) { return 1.0 / (1.0 + (k / 10.0) * (k / 10.0)); };
  for (size_t n = 0; n < kLoop; ++n) {
    const double x = static_cast<double>(n) / kLoop;
    double square = 0;
    for (int k = 1; k <= 27; k += 2) square += std::sin(2 * kPi * k * 64 * x) / k;
    s[n] = Saw(128 * x, 15, soft) + 0.8 * Saw(129 * x + 0.3, 15, soft) + 0.3 * square;
  }
  Saturate(s, 3.0);
  return Looped(s, 0, 1.0);
}

// A chord pad: three detuned soft saws for each chord tone, over a loop of 8,192 bytes in
// which every oscillator runs a whole number of cycles (the root 256, the fifth 384), with
// a slow swell before the loop.
Instrument Pad(int third_cycles) {
  constexpr size_t kLoop = 8192;
  constexpr size_t kAttack = 2560;
  const std::array<int, 4> cycles = {256, third_cycles, 384, 512};
  static constexpr std::array<double, 4> kWeights = {1.0, 0.8, 0.8, 0.35};
  Noise noise(static_cast<uint32_t>(0x9ad0 + third_cycles));
  struct Osc {
    int cycles;
    double weight, phase;
  };
  std::vector<Osc> oscs;
  for (size_t c = 0; c < cycles.size(); ++c) {
    for (int d = -1; d <= 1; ++d) {
      oscs.push_back({cycles[c] + d, kWeights[c] * (d == 0 ? 1.0 : 0.7), noise.Next()});
    }
  }
  Signal s(kAttack + kLoop);
  for (size_t n = 0; n < s.size(); ++n) {
    const double x = static_cast<double>(n % kLoop) / kLoop;
    double v = 0;
    for (const Osc& o : oscs) {
      for (int k = 1; k <= 6 && k * o.cycles < 0.45 * kLoop; ++k) {
        v += o.weight * std::sin(2 * kPi * (k * o.cycles * x + k * o.phase)) / std::pow(k, 1.6);
      }
    }
    const double a = std::min(1.0, static_cast<double>(n) / kAttack);
    s[n] = v * a * a * (3 - 2 * a);
  }
  Saturate(s, 2.0);
  return Looped(s, kAttack, 1.0);
}

Instrument PadMinor() {
  return Pad(307);
}
Instrument PadMajor() {
  return Pad(320);
}

// A pulse wave of quarter duty, 32 bytes a cycle, that decays from a bright pluck into a
// quieter sustained tone: the arpeggio voice.
Instrument Pluck() {
  constexpr int kCycle = 32;
  constexpr size_t kAttack = 44 * kCycle;
  const double rate = PlaybackRate(kPeriodC2);
  Signal s(kAttack + kCycle);
  for (size_t n = 0; n < s.size(); ++n) {
    const double t = static_cast<double>(std::min(n, kAttack)) / rate;
    const double cutoff = 3 + 14 * std::exp(-t / 0.04);
    const double phi = static_cast<double>(n % kCycle) / kCycle;
    double v = 0;
    for (int k = 1; k <= 15; ++k) {
      v += Knee(k, cutoff) * 2 / (k * kPi) * std::sin(k * kPi * 0.25) * std::cos(2 * kPi * k * phi);
    }
    s[n] = v * (1 - std::exp(-static_cast<double>(n) / rate / 0.001)) *
           (0.55 + 0.45 * std::exp(-t / 0.05));
  }
  Saturate(s, 1.5);
  return Looped(s, kAttack, 1.0);
}

// A struck bell: a few inharmonic partials, each ringing for its own time.
Instrument Bell() {
  const double rate = PlaybackRate(kPeriodC2);
  const double f0 = rate / 32;
  static constexpr std::array<double, 6> kRatio = {0.5, 1.0, 2.0, 2.76, 4.07, 5.2};
  static constexpr std::array<double, 6> kWeight = {0.3, 1.0, 0.5, 0.45, 0.25, 0.15};
  static constexpr std::array<double, 6> kDecay = {1.2, 1.0, 0.5, 0.35, 0.2, 0.12};
  Signal s(Samples(1.6, rate));
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    for (size_t p = 0; p < kRatio.size(); ++p) {
      v += kWeight[p] * std::sin(2 * kPi * f0 * kRatio[p] * t) * std::exp(-t / kDecay[p]);
    }
    s[i] = v * (1 - std::exp(-t / 0.0005));
  }
  FadeTail(s, Samples(0.1, rate));
  return OneShot(s, 1.0);
}

// Looped noise, slightly darkened: risers, sweeps and glitches.
Instrument NoiseLoop() {
  const double rate = PlaybackRate(kPeriodC3);
  Signal s(8192);
  Noise noise(0xfeedu);
  Biquad lp = MakeFilter(FilterType::kLowPass, 6000, 0.7, rate);
  for (double& v : s) v = lp.Run(noise.Next());
  return Looped(s, 0, 1.0);
}

struct Recipe {
  const char* Name;
  Instrument (*Make)();
};

constexpr std::array<Recipe, 16> kRecipes = {{
    {"kick", Kick},
    {"snare", Snare},
    {"clap", Clap},
    {"closedhat", ClosedHat},
    {"openhat", OpenHat},
    {"crash", Crash},
    {"swell", Swell},
    {"tom", Tom},
    {"hit", Hit},
    {"bass", Bass},
    {"lead", Lead},
    {"padminor", PadMinor},
    {"padmajor", PadMajor},
    {"pluck", Pluck},
    {"bell", Bell},
    {"noise", NoiseLoop},
}};

}  // namespace

double PlaybackRate(int period) {
  // The player's frequency word for a period, at 1,024 steps a byte and 44,100 frames a second.
  const uint32_t word = 586580935u / (static_cast<uint32_t>(period) * 7056u);
  return word * 44100.0 / 1024.0;
}

bool MakeInstrument(std::string_view recipe, Instrument& out) {
  for (const Recipe& r : kRecipes) {
    if (recipe == r.Name) {
      out = r.Make();
      return true;
    }
  }
  return false;
}

std::vector<std::string> RecipeNames() {
  std::vector<std::string> names;
  for (const Recipe& r : kRecipes) names.emplace_back(r.Name);
  return names;
}

}  // namespace assets
