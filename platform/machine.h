// The PC model. The Machine ties the parts together: one clock in timer input cycles
// (clock.h, with the schedule of timed events), the CPU's interrupt flag and vector table,
// and the port bus with its devices, one a file: the interrupt controller (pic.h), the
// timer (pit.h), the keyboard controller (keyboard.h), the VGA card (vga.h) and the sound
// card (gf1.h, its register map in gf1_registers.h); the BIOS (bios.h) and DOS (dos.h)
// services the demo calls, and a portable random generator (random.h). The host side is
// host.h. Everything runs on one thread in machine time: interrupts, refreshes and sound
// samples happen at exact points.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/mix_job.h"
#include "platform/pic.h"
#include "platform/pit.h"
#include "platform/port_device.h"
#include "platform/random.h"
#include "platform/types.h"
#include "platform/vga.h"

namespace platform {

class Gf1;

struct MachineOptions {
  // Base port of the sound card, or 0 for none (its ports then read FFh like an empty bus).
  uint16_t SoundPort = kDefaultSoundPort;
  // Frames the emulated PC can present a second; 0 means one per display refresh.
  double FramesPerSecond = 0;
  // BIOS tick count at boot (the time of day; 0x1800B0 ticks a day).
  uint32_t BootTicks = 0;
};

class Machine {
  // The schedule comes first: the timer enters its first tick in it when it is built.
  EventSchedule events_;

 public:
  Machine(platform::Host& host, const MachineOptions& options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  platform::Host& Host() { return host_; }

  // --- the clock ---
  uint64_t Now() const { return now_; }
  // Spends machine time: interrupts are delivered at their due cycle (when the flag is
  // set and the PIC lets them through), refreshes are shown and sound rendered on the way.
  void Advance(uint64_t cycles);
  void AdvanceTo(uint64_t time);
  // Whether the current refresh is in its vertical retrace (refresh timing: clock.h).
  bool InRetrace() const;

  // --- the CPU ---
  void Cli() { interrupts_enabled_ = false; }
  void Sti();  // sets the flag and delivers whatever is due
  bool InterruptsEnabled() const { return interrupts_enabled_; }
  void SetInterruptsEnabled(bool on);  // restore a saved flag (as popf or iret would)
  Vector GetVector(uint8_t number) const { return vectors_[number]; }
  void SetVector(uint8_t number, Vector vector) { vectors_[number] = vector; }
  // INT n: flags pushed, interrupts disabled, the handler called, flags restored.
  void Int(uint8_t number);
  // pushf + far call of a handler that returns with an interrupt return: the flag is
  // left as it is for the call and restored afterwards.
  void CallAsInterrupt(Vector vector);
  // Delivers due hardware interrupts now, if the flag allows.
  void DeliverInterrupts();

  // --- the port bus; every access costs 1 microsecond ---
  uint8_t In8(uint16_t port);
  uint16_t In16(uint16_t port);
  void Out8(uint16_t port, uint8_t value);
  void Out16(uint16_t port, uint16_t value);
  void Attach(uint16_t first, uint16_t last, PortDevice* device);
  // Tests: log every port access into the given vector (nullptr stops logging).
  void RecordPorts(std::vector<PortAccess>* log) { port_log_ = log; }
  // Tests: at the end of the n-th port access from now (1: the next one) the timer raises
  // IRQ 0 as if a tick fell due there, delivered as any tick is; the timer's own schedule
  // is not moved. 0 cancels a tick not yet raised.
  void ForceTickAtPortAccess(uint64_t n) { forced_tick_countdown_ = n; }

  // Reads port 3DAh until the vertical-retrace bit is set (or clear): the same reads at
  // the same machine times as a polling loop, with the stretches in which nothing can
  // change counted in one step.
  void PollRetraceBit(bool set);

  // --- presenting a frame: the emulated PC spends its frame time ---
  // Called when a whole frame is about to be copied into display memory: waits (in
  // machine time) until the PC would have composed it.
  void PacePresent();

  // --- events and audio ---
  // Tells the host one of the show's facts, at the current machine time.
  void Tell(const ShowEvent& event) { host_.Happened(now_, event); }
  // Renders sound up to the current machine time (the card renders lazily).
  void RenderAudio();
  uint64_t AudioFramesOut() const { return audio_frames_out_; }
  // Audio frames before this one nobody hears (a quiet replay drops them): a block wholly
  // before it reaches the host as silence, the card's voices advanced over it as if mixed.
  void UnheardBefore(uint64_t frame) { unheard_before_ = frame; }
  // False: no audio frame is heard (no one takes the sound), as if UnheardBefore never ended.
  void HeardAtAll(bool heard) { heard_at_all_ = heard; }
  // On: the blocks of sound that are heard reach the host unmixed (Host::AudioToMix), for
  // it to mix on another thread; the card's voices still move over them here, exactly.
  void MixApart(bool on) { mix_apart_ = on; }
  // The card's sample memory is about to change (from the card's memory port).
  void SoundMemoryChanging() {
    if (mix_apart_) host_.SoundMemoryChanging();
  }

  // --- devices and services ---
  Pic pic;
  Pit pit;
  KeyboardController keyboard;
  Vga vga;
  Bios bios;
  Dos dos;
  Random random;
  Gf1* SoundCard() { return gf1_.get(); }

 private:
  // Acts on every event source due at the current cycle, in the schedule's order.
  void RunDueEvents();
  void OnRefreshStart(uint64_t index);
  void PortCost();
  bool RetraceBitAt(uint64_t time) const;

  platform::Host& host_;
  MachineOptions options_;
  uint64_t now_ = 0;
  uint64_t port_fraction_ = 0;  // millionths of a cycle, from 1 microsecond a port access
  bool interrupts_enabled_ = true;
  std::array<Vector, 256> vectors_{};
  std::vector<PortDevice*> ports_;  // one entry per port; nullptr is the empty bus
  std::vector<PortAccess>* port_log_ = nullptr;
  uint64_t forced_tick_countdown_ = 0;  // port accesses until a forced tick; 0: none
  uint64_t next_refresh_ = 1;  // number of the next refresh to start
  uint64_t next_present_ = 0;  // machine time from which the next present may happen
  uint64_t audio_frames_out_ = 0;
  uint64_t unheard_before_ = 0;
  bool heard_at_all_ = true;
  uint64_t next_audio_due_ = 0;  // the first cycle at which frame audio_frames_out_ + 1 is due
  static constexpr size_t kAudioChunk = 4096;
  std::array<int16_t, 2 * kAudioChunk> audio_buffer_{};
  bool mix_apart_ = false;
  MixJob mix_job_;
  std::unique_ptr<Gf1> gf1_;
};

}  // namespace platform
