// The sound a device got against the sound the machine made (the headless run's WAV), for
// the tests that run the program in real time with SDL's disk audio.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quaxel_test {

// 16-bit stereo frames (left and right in one word) from raw bytes.
inline std::vector<uint32_t> Frames(const std::string& bytes, size_t from) {
  std::vector<uint32_t> f((bytes.size() - std::min(from, bytes.size())) / 4);
  if (!f.empty()) std::memcpy(f.data(), bytes.data() + from, f.size() * 4);
  return f;
}

// The device's sound against the machine's. From the first sound on, the device must get
// the machine's frames one for one, in order: none dropped, none repeated, none replaced.
// Silence may come between them only where the device ran dry (a gap: the sound goes on
// where it stopped, later), which the program counts as a restart of its clock.
struct SoundMatch {
  size_t WantStart = 0, GotStart = 0;  // the first frame that is not silent in each
  size_t Same = 0;                     // the machine's frames the device got, in order
  size_t Gaps = 0, GapFrames = 0;      // silences put between them
  std::string Fault;                   // what the device got first in place of the machine's
};

inline SoundMatch CompareSound(const std::vector<uint32_t>& want,
                               const std::vector<uint32_t>& got) {
  SoundMatch m;
  auto sound = [](uint32_t x) { return x != 0; };
  m.WantStart = static_cast<size_t>(std::find_if(want.begin(), want.end(), sound) - want.begin());
  m.GotStart = static_cast<size_t>(std::find_if(got.begin(), got.end(), sound) - got.begin());
  auto w = want.begin() + static_cast<std::ptrdiff_t>(m.WantStart);
  auto g = got.begin() + static_cast<std::ptrdiff_t>(m.GotStart);
  auto ms = [](std::ptrdiff_t frames) {
    return std::to_string(std::abs(frames) * 1000 / 44100) + " ms";
  };
  for (;;) {
    const std::ptrdiff_t n = std::min(want.end() - w, got.end() - g);
    const auto [w_end, g_end] = std::mismatch(w, w + n, g);
    m.Same += static_cast<size_t>(w_end - w);
    w = w_end, g = g_end;
    if (w == want.end() || g == got.end()) return m;

    // What came in place of the machine's sound: silence or not, and then where in the
    // machine's sound the device's goes on (where it stopped: a gap; further on: some left
    // out; further back: some repeated; nowhere near: other sound).
    const auto resumes = std::find_if(g, got.end(), sound);
    if (resumes == got.end()) return m;  // the device's stream ends in silence
    const std::ptrdiff_t silence = resumes - g;
    constexpr std::ptrdiff_t kProbe = 2048, kReach = 4 * 44100;
    const std::ptrdiff_t probe = std::min(kProbe, got.end() - resumes);
    const std::ptrdiff_t here = w - want.begin();
    std::optional<std::ptrdiff_t> shift;  // want index where got resumes, less here
    for (std::ptrdiff_t d = 0; d <= kReach && !shift; ++d) {
      for (const std::ptrdiff_t at : {here + d, here - d}) {
        if (at >= 0 && at + probe <= static_cast<std::ptrdiff_t>(want.size()) &&
            std::equal(resumes, resumes + probe, want.begin() + at)) {
          shift = at - here;
          break;
        }
      }
    }
    if (silence > 0 && shift == 0) {
      ++m.Gaps, m.GapFrames += static_cast<size_t>(silence);
      g = resumes;
      continue;
    }
    m.Fault = silence > 0 ? ms(silence) + " of silence, then " : "";
    if (!shift) {
      m.Fault += "other sound than the machine's";
    } else if (*shift == silence) {
      m.Fault += "the machine's sound where it was: " + ms(silence) + " of it replaced";
    } else if (*shift > 0) {
      m.Fault += "the machine's sound " + ms(*shift) + " further on: some left out";
    } else {
      m.Fault += "the machine's sound " + ms(*shift) + " further back: some repeated";
    }
    return m;
  }
}

}  // namespace quaxel_test
