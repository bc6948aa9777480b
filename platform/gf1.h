// The sound card model: a GF1 wavetable synthesiser behind its ports (mix control, voice
// and register select, data, sample memory), with 1 MB of sample memory, 32 voice register
// sets and a mixer that renders 44,100 stereo frames a second, lazily, up to the machine
// time of every register write.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gf1_registers.h"
#include "platform/machine.h"
#include "platform/mix_job.h"

namespace platform {

class Gf1 : public PortDevice {
 public:
  Gf1(Machine& machine, uint16_t base);
  ~Gf1() override;

  // Mixes the next frames output frames (44,100 a second of machine time) into lr,
  // interleaved left, right.
  void Render(size_t frames, int16_t* lr);
  // Goes over the next frames as Render does, without making their samples: every voice
  // ends where it would (position, stop, loop), for frames nobody hears.
  void Advance(size_t frames);
  // Goes over the next frames as Advance does and takes into job what Render would have
  // mixed them from, for MixTaken to make the samples later. False when those frames are
  // silence (the card in reset or its output off, no voice that adds to them): the job is
  // then not needed.
  bool Capture(size_t frames, MixJob& job);

  // Mixes with the plain path even where the SSE2 one is built (tests compare the two).
  void UsePlainMixer(bool plain) { plain_mixer_ = plain; }

  // A word access is the two byte accesses of every port device, low at the port and high
  // at the one after it: a word to data low writes a whole word register, a word to data
  // high writes the byte register and leaves the next port (unused here) the high byte.
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

  static constexpr uint32_t kMemoryBytes = 1u << 20;
  // Sample positions carry this many fraction bits (the card itself keeps 9).
  static constexpr int kFractionBits = 16;

 private:
  using Voice = Gf1Voice;

  void WriteRegister8(uint8_t value);    // a byte at data high
  void WriteRegister16(uint16_t value);  // a word at data low
  uint16_t ReadRegister() const;
  bool Running() const;  // out of reset: voices advance
  bool Audible() const;  // running, output stage and line output enabled
  int ActiveVoices() const;

  Machine& machine_;
  uint16_t base_;
  // The sample memory and one byte after it that mirrors address 0, so that the byte after
  // the last address reads without a wrap on every frame.
  std::vector<uint8_t> memory_;
  std::array<Voice, 32> voices_{};
  uint8_t mix_control_ = 0;
  uint8_t reset_ = 0;  // held in reset until the driver starts the card
  uint8_t active_voices_ = gf1::ActiveVoicesValue(14);
  uint8_t voice_select_ = 0;
  uint8_t register_select_ = 0;
  uint8_t data_low_latch_ = 0;
  uint32_t memory_address_ = 0;
  // Interleaved left, right sums (whole numbers, exact in doubles), zero between renders.
  std::vector<double> mix_;
  bool plain_mixer_ = false;
};

}  // namespace platform
