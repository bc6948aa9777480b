// Golden traces of whole headless shows.
#include "tests/golden/golden_trace.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <variant>

#include "show/show.h"

namespace golden {

namespace {

// Machine time as cycles and seconds.
std::string Time(uint64_t cycles) {
  char text[64];
  // The cycle count is exact; the seconds are derived from it and rounded to six decimals for the
  // reader.
  std::snprintf(text, sizeof text, "t %" PRIu64 " (%.6f s)", cycles,
                static_cast<double>(cycles) / platform::kPitHz);
  return text;
}

// Sees the show through the hosts' own entry, as the desktop and the web page run it.
class GoldenHost : public platform::Host {
 public:
  explicit GoldenHost(std::string& out) : out_(out) {}
  // Must be called before the show runs, because Pace and Music dereference show_ without a null
  // check.
  void SetShow(const show::Show* show) { show_ = show; }

  // Each event kind tested here becomes one line; an event of any other kind would leave no trace.
  // Only the exit line closes the running sound sum, so the scene, timer and mode lines leave it
  // growing.
  void Happened(uint64_t time, const platform::ShowEvent& event) override {
    if (const auto* e = std::get_if<platform::SceneStarted>(&event)) {
      Line("scene " + e->Scene + " position " + std::to_string(e->Position) + " row " +
           std::to_string(e->Row) + " " + Time(time));
    } else if (const auto* t = std::get_if<platform::TimerSet>(&event)) {
      Line("timer divisor " + std::to_string(t->Divisor) + " " + Time(time));
    } else if (const auto* m = std::get_if<platform::ModeSet>(&event)) {
      Line("mode " + std::to_string(m->Mode) + " " + Time(time));
    } else if (const auto* x = std::get_if<platform::Exited>(&event)) {
      Line("exit status " + std::to_string(x->Status) + " " + Time(time) + " sound " +
           SoundSincePreviousLine());
    }
  }

  void DisplayRefresh(const platform::Refresh& refresh) override {
    // Refreshes 0, 64, 128 and so on get a line; a change seen only in the refreshes between
    // leaves no picture line.
    if (refresh.Index % kRefreshesPerLine != 0) return;
    // Fresh sums for every line, so each describes this refresh alone. With two of them, a palette
    // change over unchanged pixels alters only the dac sum.
    showrun::Checksum picture, dac;
    picture.Add(refresh.Pixels, platform::kFrameBytes);
    dac.Add(refresh.Dac, platform::kDacBytes);
    Line("refresh " + std::to_string(refresh.Index) + " " + Time(refresh.Time) + Music() +
         " picture " + picture.Hex() + " dac " + dac.Hex());
  }

  void Audio(uint64_t, const int16_t* lr, size_t frames) override {
    // The samples as little-endian bytes, the same on every host.
    for (size_t i = 0; i < 2 * frames; ++i) {
      // Going through unsigned makes the split well defined for negative samples: -2 becomes
      // 0xFFFE and is added as FE, FF.
      const uint16_t v = static_cast<uint16_t>(lr[i]);
      const uint8_t bytes[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
      sound_.Add(bytes, 2);
    }
    sound_frames_ += frames;
  }

  // At every refresh boundary: a new song position closes the sound of the one before
  // (rendered up to this boundary).
  void Pace(platform::Machine& machine) override {
    const uint8_t position = show_->Where().Position;
    // position_ starts at 0, so a song opening at position 0 gets no line then; its sound is
    // counted in the line of the next position.
    if (position == position_) return;
    position_ = position;
    Line("position " + std::to_string(position_) + " " + Time(machine.Now()) + " sound " +
         SoundSincePreviousLine());
  }

 private:
  std::string Music() const {
    const show::Whereabouts where = show_->Where();
    return " position " + std::to_string(where.Position) + " row " + std::to_string(where.Row);
  }
  // Reading the sum also resets it, so call this once per line. "Previous line" means the last
  // position line, since refresh and event lines do not come here.
  std::string SoundSincePreviousLine() {
    const std::string text = std::to_string(sound_frames_) + " frames " + sound_.Hex();
    sound_ = {};
    sound_frames_ = 0;
    return text;
  }
  void Line(const std::string& line) {
    out_ += line;
    out_ += '\n';
  }

  std::string& out_;
  const show::Show* show_ = nullptr;
  showrun::Checksum sound_;
  uint64_t sound_frames_ = 0;
  uint8_t position_ = 0;
};

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<Configuration> Configurations() {
  const auto at = [](char speed, uint32_t seed, double fps) {
    showrun::ShowOptions options;
    options.Speed = speed;
    options.Seed = seed;
    options.FramesPerSecond = fps;
    options.Data = showrun::kGoldenData;
    return options;
  };
  // The last run repeats the speed and seed of "I", so the two differ in pacing alone.
  return {{"L", at('L', 4660, 0)}, {"I", at('I', 1111, 0)}, {"T", at('T', 2222, 0)},
          {"I-24fps", at('I', 1111, 24)}};
}

std::string Trace(const Configuration& configuration) {
  const showrun::ShowOptions& o = configuration.Options;
  std::string out;
  char pacing[64] = "one frame per refresh";
  if (o.FramesPerSecond > 0) std::snprintf(pacing, sizeof pacing, "%g frames a second", o.FramesPerSecond);
  char header[200];
  // Name is a string_view and need not end in a null, hence the explicit length, which printf
  // takes as an int.
  std::snprintf(header, sizeof header, "# golden trace %.*s: speed %c, seed %" PRIu32 ", %s, %s, the golden score\n",
                static_cast<int>(configuration.Name.size()), configuration.Name.data(), o.Speed, o.Seed,
                pacing, o.Sound ? "sound card at 240h" : "no sound card");
  out += header;
  GoldenHost host(out);
  show::ShowOptions options;
  options.Machine.SoundPort = o.Sound ? 0x240 : 0;
  options.Machine.FramesPerSecond = o.FramesPerSecond;
  options.Machine.BootTicks = o.Seed;
  options.DataDirectory = o.Data;
  // The speed is given to the show as its single keystroke, not as an option.
  const auto key = static_cast<uint8_t>(o.Speed);
  options.Keys = {platform::Keystroke{key, platform::ScanCodeFor(key)}};
  show::Show show(host, options);
  // The show's constructor needs the host, so the host can learn of the show only afterwards, and
  // before Run.
  host.SetShow(&show);
  show.Run();
  return out;
}

std::string FirstDifferences(const std::string& stored, const std::string& run, size_t most) {
  const std::vector<std::string> a = Lines(stored), b = Lines(run);
  std::string report;
  size_t shown = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) && shown < most; ++i) {
    const std::string* x = i < a.size() ? &a[i] : nullptr;
    const std::string* y = i < b.size() ? &b[i] : nullptr;
    if (x && y && *x == *y) continue;
    report += "line " + std::to_string(i + 1) + ":\n  stored: " + (x ? *x : "(none)") +
              "\n  run:    " + (y ? *y : "(none)") + "\n";
    ++shown;
  }
  return report;
}

}  // namespace golden
