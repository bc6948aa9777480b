// The machine: the clock and its events, the CPU's interrupt flag and vectors, the port
// bus and its cost in time, frame pacing and the lazy sound rendering.
#include "platform/machine.h"

#include <algorithm>

#include "platform/gf1.h"
#include "platform/gf1_registers.h"

namespace platform {

Machine::Machine(platform::Host& host, const MachineOptions& options)
    : pit(*this, events_),
      keyboard(*this),
      vga(*this),
      bios(*this),
      dos(*this),
      host_(host),
      options_(options),
      ports_(65536, nullptr) {
  Attach(kPicCommandPort, kPicMaskPort, &pic);
  Attach(kPitChannel0Port, kPitModePort, &pit);
  Attach(kKeyboardDataPort, kKeyboardDataPort, &keyboard);
  Attach(kKeyboardStatusPort, kKeyboardStatusPort, &keyboard);
  Attach(kDacReadIndexPort, kDacDataPort, &vga);
  Attach(kInputStatusPort, kInputStatusPort, &vga);
  if (options_.SoundPort != 0) {
    gf1_ = std::make_unique<Gf1>(*this, options_.SoundPort);
    const uint16_t base = options_.SoundPort;
    const uint16_t high = static_cast<uint16_t>(base + gf1::kHighPorts);
    Attach(base, static_cast<uint16_t>(base + gf1::kLowPortsSize - 1), gf1_.get());
    Attach(high, static_cast<uint16_t>(high + gf1::kLowPortsSize - 1), gf1_.get());
  }
  events_.Set(Event::RefreshStart, RefreshStart(next_refresh_));
  bios.Boot(options_.BootTicks);
}

Machine::~Machine() = default;

bool Machine::InRetrace() const {
  // The refresh now running started at the last refresh start at or before now.
  const uint64_t start = RefreshStart(next_refresh_ - 1);
  return now_ - start < kRetraceCycles;
}

void Machine::Advance(uint64_t cycles) { AdvanceTo(now_ + cycles); }

void Machine::AdvanceTo(uint64_t time) {
  while (now_ < time) {
    now_ = std::min(time, events_.Next());
    RunDueEvents();
    DeliverInterrupts();  // handlers may advance the clock further themselves
  }
}

void Machine::RunDueEvents() {
  if (now_ == events_.Due(Event::TimerTick)) {
    pit.OnTick();
    pic.Raise(kTimerIrq);
  }
  if (now_ == events_.Due(Event::RefreshStart)) {
    const uint64_t index = next_refresh_;
    ++next_refresh_;
    events_.Set(Event::RefreshStart, RefreshStart(next_refresh_));
    OnRefreshStart(index);
  }
}

void Machine::OnRefreshStart(uint64_t index) {
  RenderAudio();
  if (vga.Mode() == kGraphicsMode) {
    Refresh refresh;
    refresh.Time = now_;
    refresh.Index = index;
    refresh.Pixels = vga.memory.data();
    refresh.Dac = vga.dac.data();
    host_.DisplayRefresh(refresh);
  }
  host_.Pace(*this);
}

void Machine::Sti() {
  interrupts_enabled_ = true;
  DeliverInterrupts();
}

void Machine::SetInterruptsEnabled(bool on) {
  interrupts_enabled_ = on;
  if (on) DeliverInterrupts();
}

void Machine::Int(uint8_t number) {
  const bool saved = interrupts_enabled_;
  interrupts_enabled_ = false;
  const Vector vector = vectors_[number];
  if (vector.Code) vector.Code(vector.Context);
  SetInterruptsEnabled(saved);  // the interrupt return restores the flags
}

void Machine::CallAsInterrupt(Vector vector) {
  const bool saved = interrupts_enabled_;
  if (vector.Code) vector.Code(vector.Context);
  SetInterruptsEnabled(saved);
}

void Machine::DeliverInterrupts() {
  // Called after every port access: with no request pending there is nothing to look at.
  while (interrupts_enabled_ && pic.Requests() != 0) {
    const std::optional<int> irq = pic.Deliverable();
    if (!irq) return;
    pic.Acknowledge(*irq);
    Int(static_cast<uint8_t>(kIrqVectorBase + *irq));
  }
}

void Machine::Attach(uint16_t first, uint16_t last, PortDevice* device) {
  for (uint32_t port = first; port <= last; ++port) ports_[port] = device;
}

void Machine::PortCost() {
  // One microsecond a port access, kept exact in millionths of a timer cycle: 1 or 2
  // whole cycles each time.
  port_fraction_ += kPitHz;
  uint64_t whole = 1;
  port_fraction_ -= 1000000;
  if (port_fraction_ >= 1000000) {
    whole = 2;
    port_fraction_ -= 1000000;
  }
  const uint64_t time = now_ + whole;
  if (time < events_.Next()) {
    now_ = time;  // no event on the way
  } else {
    AdvanceTo(time);
  }
  if (forced_tick_countdown_ != 0 && --forced_tick_countdown_ == 0) pic.Raise(kTimerIrq);
  if (interrupts_enabled_ && pic.Requests() != 0) DeliverInterrupts();
}

uint8_t Machine::In8(uint16_t port) {
  PortDevice* device = ports_[port];
  const uint8_t value = device ? device->In8(port) : 0xFF;
  if (port_log_) port_log_->push_back(PortAccess{now_, port, value, false, false});
  PortCost();
  return value;
}

uint16_t Machine::In16(uint16_t port) {
  PortDevice* device = ports_[port];
  const uint16_t value = device ? device->In16(port) : 0xFFFF;
  if (port_log_) port_log_->push_back(PortAccess{now_, port, value, false, true});
  PortCost();
  return value;
}

void Machine::Out8(uint16_t port, uint8_t value) {
  if (port_log_) port_log_->push_back(PortAccess{now_, port, value, true, false});
  if (PortDevice* device = ports_[port]) device->Out8(port, value);
  PortCost();
}

void Machine::Out16(uint16_t port, uint16_t value) {
  if (port_log_) port_log_->push_back(PortAccess{now_, port, value, true, true});
  if (PortDevice* device = ports_[port]) device->Out16(port, value);
  PortCost();
}

bool Machine::RetraceBitAt(uint64_t time) const {
  return time - RefreshStart(next_refresh_ - 1) < kRetraceCycles;
}

void Machine::PollRetraceBit(bool set) {
  for (;;) {
    // (Read by read while a test logs the accesses or waits for a forced tick.)
    if (!port_log_ && forced_tick_countdown_ == 0 && RetraceBitAt(now_) != set) {
      // Until the bit changes or an event falls due (a timer tick, a refresh), every read
      // gives the same answer and nothing else happens: count those reads at once.
      const uint64_t start = RefreshStart(next_refresh_ - 1);
      uint64_t limit = events_.Next();
      if (now_ < start + kRetraceCycles) limit = std::min(limit, start + kRetraceCycles);
      if (limit > now_ + 1) {
        const uint64_t allowed = limit - 1 - now_;  // cycles the reads may take in all
        const unsigned __int128 budget =
            static_cast<unsigned __int128>(allowed + 1) * 1000000 - port_fraction_;
        uint64_t reads = static_cast<uint64_t>((budget + kPitHz - 1) / kPitHz);
        if (reads > 0) --reads;
        if (reads > 0) {
          const unsigned __int128 total = port_fraction_ + static_cast<unsigned __int128>(reads) * kPitHz;
          now_ += static_cast<uint64_t>(total / 1000000);
          port_fraction_ = static_cast<uint64_t>(total % 1000000);
        }
      }
    }
    if (((In8(kInputStatusPort) & kVerticalRetraceBit) != 0) == set) return;
  }
}

void Machine::PacePresent() {
  if (options_.FramesPerSecond > 0) {
    if (now_ < next_present_) AdvanceTo(next_present_);
    next_present_ = now_ + static_cast<uint64_t>(static_cast<double>(kPitHz) / options_.FramesPerSecond + 0.5);
    return;
  }
  // One frame per display refresh: the frame copied now is the one the next refresh shows.
  if (now_ < next_present_) AdvanceTo(next_present_);
  next_present_ = RefreshStart(RefreshAt(now_) + 1);
}

void Machine::RenderAudio() {
  // The card asks on every write that may change the sound; most come before the next
  // frame is due.
  if (now_ < next_audio_due_) return;
  const uint64_t due = AudioFramesBy(now_);
  while (audio_frames_out_ < due) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(due - audio_frames_out_, kAudioChunk));
    const bool heard = heard_at_all_ && audio_frames_out_ + n > unheard_before_;
    if (gf1_ && heard && mix_apart_) {
      const uint64_t first = audio_frames_out_;
      audio_frames_out_ += n;
      if (gf1_->Capture(n, mix_job_)) {
        host_.AudioToMix(first, mix_job_);
      } else {
        std::fill(audio_buffer_.begin(), audio_buffer_.begin() + static_cast<std::ptrdiff_t>(2 * n), 0);
        host_.Audio(first, audio_buffer_.data(), n);
      }
      continue;
    }
    if (gf1_ && heard) {
      gf1_->Render(n, audio_buffer_.data());
    } else {
      if (gf1_) gf1_->Advance(n);
      std::fill(audio_buffer_.begin(), audio_buffer_.begin() + static_cast<std::ptrdiff_t>(2 * n), 0);
    }
    const uint64_t first = audio_frames_out_;
    audio_frames_out_ += n;
    host_.Audio(first, audio_buffer_.data(), n);
  }
  next_audio_due_ = AudioFrameDue(audio_frames_out_ + 1);
}

void Host::AudioToMix(uint64_t first_frame, const MixJob& job) {
  MixJob mixed = job;
  std::vector<double> sums;
  std::vector<int16_t> lr(2 * job.Frames);
  MixTaken(mixed, sums, lr.data());
  Audio(first_frame, lr.data(), job.Frames);
}

}  // namespace platform
