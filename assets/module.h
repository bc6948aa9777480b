// Module "1" from its score: the score's text form (samples, phrases, patterns, order list),
// its parser, and the writer of the 31-sample tracker module file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/instruments.h"

namespace assets {

constexpr int kRows = 64;
constexpr int kMaxChannels = 8;
constexpr int kSampleSlots = 31;
// The tick rate is the viewer's choice: a tempo command (Fxx above this) would take it over.
constexpr int kHighestSpeedCommand = 32;

struct Cell {
  uint16_t Period = 0;  // 0: no note
  uint8_t Sample = 0;   // 0: none
  uint8_t Effect = 0;
  uint8_t Parameter = 0;
};

// One pattern: 64 rows of up to eight cells, channel 0 first.
using Pattern = std::array<std::array<Cell, kMaxChannels>, kRows>;

struct SampleSlot {
  std::string Recipe;  // empty for an unused slot
  uint8_t Volume = 0;
  uint8_t Finetune = 0;
  Instrument Sound;
};

struct Song {
  std::string Title;
  int Channels = 4;
  std::array<SampleSlot, kSampleSlots> Samples;  // sample numbers 1..31
  std::vector<Pattern> Patterns;                 // pattern numbers 0..
  std::vector<uint8_t> Order;
};

// The period of note 1..36 (C-1 .. B-3) at finetune 0.
uint16_t NotePeriod(int note);

// Reads the score. On failure returns false with "line N: what" in error.
bool ParseScore(std::string_view text, Song& song, std::string& error);

// Synthesises every used sample slot from its recipe. On failure returns false with error.
bool SynthesiseSamples(Song& song, std::string& error);

// The module file: 31 sample headers, "M.K." / "6CHN" / "8CHN" by channel count, patterns,
// sample data. The samples must have been synthesised.
std::vector<uint8_t> WriteModule(const Song& song);

}  // namespace assets
