// A block of the sound card's mixing taken apart from the card: the voices that play in it as
// they were at its start, and all else the mix reads, so that the samples can be made later
// (on another thread) while the card's own voices have already gone on over the block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gf1_registers.h"

namespace platform {

// One GF1 voice register set. Positions are byte addresses with Gf1::kFractionBits of fraction.
struct Gf1Voice {
  uint8_t Control = gf1::kVoiceStopped | gf1::kVoiceStopRequest;  // bits: gf1_registers.h
  uint16_t Frequency = 0;
  uint16_t LoopStartHigh = 0, LoopStartLow = 0;
  uint16_t EndHigh = 0, EndLow = 0;
  uint16_t Volume = 0;
  uint8_t Pan = 7;
  uint8_t RampControl = 3;
  uint64_t Position = 0;
  uint64_t LoopStart = 0;
  uint64_t End = 0;
};

struct MixJob {
  size_t Frames = 0;
  int Active = 14;  // the card's active-voice count, which sets every voice's step
  bool Plain = false;  // the plain mixer path (the SSE2 one gives the same samples)
  // The card's sample memory (and the mirror byte after it); it must not change until the
  // block is mixed.
  const uint8_t* Memory = nullptr;
  // The voices that add to the block (running, not silent), in the card's order; Count of them.
  int Count = 0;
  std::array<Gf1Voice, 32> Voices{};
};

// Mixes a block taken by Gf1::Capture into 2 x job.Frames samples at lr (interleaved left,
// right): the very samples Gf1::Render would have made there. The job's voices are used up
// (moved over the block); sums is scratch space, kept for the next block.
void MixTaken(MixJob& job, std::vector<double>& sums, int16_t* lr);

}  // namespace platform
