// The player's lookup tables: periods by finetune and note, card frequency words by
// period, card volume levels by channel volume, and the three vibrato waveforms.
#pragma once

#include <array>
#include <cstdint>

namespace player {

// 16 finetune rows (0..7 = finetune 0..+7, 8..15 = -8..-1) of 48 notes; note n is entry
// n - 1 of its row. Notes 37..48 are notes 25..36 halved and rounded down.
using PeriodRows = std::array<std::array<uint16_t, 48>, 16>;
extern const PeriodRows PeriodTable;

// The period of note 1..48 in a finetune row; the row's low four bits choose it.
inline uint16_t NotePeriod(uint8_t finetune, uint8_t note) {
  return PeriodTable[finetune & 0x0F][note - 1];
}

// Note number 1..48 of a period in row 0, or 0 when the period is not a note there.
uint8_t NoteOfPeriod(uint16_t period);

// Card frequency words for periods 10..1050 (entries below 10 stay 0).
constexpr uint16_t kFirstFrequencyPeriod = 10;
constexpr uint16_t kLastFrequencyPeriod = 1050;
using FrequencyWords = std::array<uint16_t, kLastFrequencyPeriod + 1>;
void FillFrequencyTable(FrequencyWords& table);

// Card volume levels for channel volumes 0..64.
extern const std::array<uint16_t, 65> VolumeTable;

// Vibrato waveforms by position 0..63: 0 sine, 1 ramp, 2 square.
extern const std::array<std::array<int8_t, 64>, 3> WaveTables;

// Periods sent to the card stay inside this range.
constexpr uint16_t kMinPeriod = 20;
constexpr uint16_t kMaxPeriod = 1000;

}  // namespace player
