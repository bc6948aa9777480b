// The PC model: clock, CPU interrupt flag and vectors, port bus, PIC, PIT, keyboard
// controller, VGA, BIOS and DOS services.
#include "platform/machine.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/gf1.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// Port devices

uint16_t PortDevice::In16(uint16_t port) {
  uint8_t low = In8(port);
  uint8_t high = In8(static_cast<uint16_t>(port + 1));
  return static_cast<uint16_t>(low | (high << 8));
}

void PortDevice::Out16(uint16_t port, uint16_t value) {
  Out8(port, static_cast<uint8_t>(value & 0xFF));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

// ---------------------------------------------------------------------------------------
// PIC

void Pic::Raise(int irq) { irr_ = static_cast<uint8_t>(irr_ | (1u << irq)); }

std::optional<int> Pic::Deliverable() const {
  for (int irq = 0; irq < 8; ++irq) {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (isr_ & bit) return std::nullopt;  // this and every lower priority wait
    if ((irr_ & bit) && !(imr_ & bit)) return irq;
  }
  return std::nullopt;
}

void Pic::Acknowledge(int irq) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr_ = static_cast<uint8_t>(irr_ & ~bit);
  isr_ = static_cast<uint8_t>(isr_ | bit);
}

uint8_t Pic::In8(uint16_t port) { return port == 0x21 ? imr_ : irr_; }

void Pic::Out8(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    imr_ = value;
    return;
  }
  if (value == 0x20) {  // non-specific end of interrupt: the highest priority in service
    for (int irq = 0; irq < 8; ++irq) {
      const uint8_t bit = static_cast<uint8_t>(1u << irq);
      if (isr_ & bit) {
        isr_ = static_cast<uint8_t>(isr_ & ~bit);
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// PIT channel 0

uint8_t Pit::In8(uint16_t port) {
  if (port != 0x40) return 0xFF;
  // The counter counts down twice per period in mode 3; a rough read-back is enough here.
  const uint64_t left = next_tick_ > machine_.Now() ? next_tick_ - machine_.Now() : 0;
  return static_cast<uint8_t>((left * 2) & 0xFF);
}

void Pit::Out8(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) == 0) low_written_ = false;  // channel 0: low byte comes next
    return;
  }
  if (port != 0x40) return;
  if (!low_written_) {
    low_ = value;
    low_written_ = true;
    return;
  }
  low_written_ = false;
  const uint32_t divisor = static_cast<uint32_t>(low_ | (value << 8));
  divisor_ = divisor == 0 ? 65536 : divisor;
  // The new count is loaded at once: the next tick comes one whole period from now.
  next_tick_ = machine_.Now() + divisor_;
  machine_.Trace("\"event\":\"timer\",\"divisor\":" + std::to_string(divisor_));
}

// ---------------------------------------------------------------------------------------
// Keyboard controller

void KeyboardController::Type(Keystroke key) {
  queue_.push_back(key);
  if (!full_) LoadNext();
}

void KeyboardController::LoadNext() {
  if (queue_.empty()) return;
  output_ = queue_.front();
  queue_.pop_front();
  full_ = true;
  machine_.pic.Raise(1);
}

uint8_t KeyboardController::In8(uint16_t port) {
  if (port == 0x64) return full_ ? 0x1D : 0x1C;  // bit 0: output buffer full
  const uint8_t scan = output_.Scan;
  if (full_) {
    last_char_ = output_.Char;
    full_ = false;
    LoadNext();
  }
  return scan;
}

void KeyboardController::Out8(uint16_t, uint8_t) {}

uint8_t ScanCodeFor(uint8_t c) {
  static constexpr char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
  for (size_t i = 0; i < sizeof kRows - 1; ++i) {
    if (kRows[i] != 0 && static_cast<uint8_t>(kRows[i]) == c) return static_cast<uint8_t>(0x10 + i);
  }
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(c - '1' + 2);
  if (c == '0') return 0x0B;
  if (c == 13) return 0x1C;
  if (c == ' ') return 0x39;
  if (c == 27) return 0x01;
  if (c == 8) return 0x0E;
  return 0;
}

// ---------------------------------------------------------------------------------------
// VGA

void Vga::SetMode(uint8_t mode) {
  mode_ = mode;
  if (mode == 0x13) {
    memory.fill(0);
    dac.fill(0);
  }
  machine_.host().VideoMode(machine_.Now(), mode);
  machine_.Trace("\"event\":\"mode\",\"mode\":" + std::to_string(mode));
  if (mode == 0x03) machine_.host().ConsoleClear();
}

uint8_t Vga::In8(uint16_t port) {
  switch (port) {
    case 0x3DA:
      return machine_.InRetrace() ? 0x09 : 0x00;  // bit 3 vertical retrace, bit 0 blanking
    case 0x3C8:
      return write_index_;
    case 0x3C7:
      return read_part_ == 0 ? 0x03 : 0x00;  // DAC state: reading
    case 0x3C9: {
      const uint8_t value = dac[read_index_ * 3 + read_part_];
      if (++read_part_ == 3) {
        read_part_ = 0;
        read_index_ = static_cast<uint8_t>(read_index_ + 1);
      }
      return value;
    }
    default:
      return 0xFF;
  }
}

void Vga::Out8(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C8:
      write_index_ = value;
      write_part_ = 0;
      break;
    case 0x3C7:
      read_index_ = value;
      read_part_ = 0;
      break;
    case 0x3C9:
      pending_[write_part_] = static_cast<uint8_t>(value & 0x3F);  // the DAC keeps 6 bits
      if (++write_part_ == 3) {
        std::copy(pending_, pending_ + 3, dac.begin() + write_index_ * 3);
        write_part_ = 0;
        write_index_ = static_cast<uint8_t>(write_index_ + 1);
      }
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Files

uint32_t DataFile::Read(uint8_t* destination, uint32_t count) {
  if (position_ >= bytes_.size()) return 0;
  const uint32_t available = static_cast<uint32_t>(bytes_.size()) - position_;
  const uint32_t n = std::min(count, available);
  std::copy(bytes_.begin() + position_, bytes_.begin() + position_ + n, destination);
  position_ += n;
  return n;
}

// ---------------------------------------------------------------------------------------
// DOS

namespace {

// Code page 437, characters 80h..FFh, as Unicode code points.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A plain file name: no directory part, nothing that could lead outside the data directory.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  }
  return true;
}

// Larger files are no data file of the demo; refusing them keeps a hostile file from
// making the loaders allocate without limit.
constexpr uintmax_t kMaxDataFileBytes = 64u << 20;

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const uint8_t b = static_cast<uint8_t>(c);
    AppendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
  }
  return out;
}

Vector Dos::GetVector(uint8_t number) const { return machine_.GetVector(number); }

void Dos::SetVector(uint8_t number, Vector vector) { machine_.SetVector(number, vector); }

DosTime Dos::GetTime() const {
  const uint64_t ticks = machine_.bios.TickCount();
  uint64_t hundredths = ticks * 65536 * 100 / kPitHz;
  DosTime t;
  t.Hour = static_cast<uint8_t>((hundredths / 360000) % 24);
  hundredths %= 360000;
  t.Minute = static_cast<uint8_t>(hundredths / 6000);
  hundredths %= 6000;
  t.Second = static_cast<uint8_t>(hundredths / 100);
  t.Hundredths = static_cast<uint8_t>(hundredths % 100);
  return t;
}

std::optional<uint8_t> Dos::FlushAndDirectInput() {
  machine_.bios.FlushBuffer();
  if (auto key = machine_.bios.TakeKey()) return key->Char;
  return std::nullopt;
}

void Dos::Write(std::string_view cp437) { machine_.host().ConsoleText(Cp437ToUtf8(cp437)); }

void Dos::SetMemoryFile(const std::string& name, std::vector<uint8_t> bytes) {
  memory_files_[name] = std::move(bytes);
}

std::optional<DataFile> Dos::Open(std::string_view name, uint16_t& error) const {
  error = 0;
  if (auto it = memory_files_.find(name); it != memory_files_.end()) return DataFile(it->second);
  // The data files do not change during a run: a file read once is served from its copy
  // (the parade reloads its next object on every frame of three rows).
  if (auto it = cache_.find(name); it != cache_.end()) return DataFile(it->second);
  if (!IsPlainName(name)) {
    error = kDosFileNotFound;
    return std::nullopt;
  }
  const std::filesystem::path path = directory_ / std::string(name);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = kDosFileNotFound;
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxDataFileBytes) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  // Read-only: an installed, read-only data set must work.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  cache_.emplace(std::string(name), bytes);
  return DataFile(std::move(bytes));
}

void Dos::RunTimeError(uint16_t code, uint32_t place) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\n", static_cast<unsigned>(code),
                static_cast<unsigned>(place >> 16), static_cast<unsigned>(place & 0xFFFF));
  Write(text);
  throw ProgramExit{code};
}

void Dos::Exit(int status) { throw ProgramExit{status}; }

// ---------------------------------------------------------------------------------------
// BIOS

void Bios::Boot(uint32_t tick_count) {
  tick_count_ = tick_count % kTicksPerDay;
  machine_.SetVector(0x08, Vector{&Bios::TimerHandler, this});
  machine_.SetVector(0x09, Vector{&Bios::KeyboardHandler, this});
}

void Bios::TimerHandler(void* context) {
  auto& bios = *static_cast<Bios*>(context);
  if (++bios.tick_count_ >= kTicksPerDay) bios.tick_count_ = 0;
  bios.machine_.Out8(0x20, 0x20);
}

void Bios::KeyboardHandler(void* context) {
  auto& bios = *static_cast<Bios*>(context);
  const uint8_t scan = bios.machine_.In8(0x60);
  const uint8_t character = bios.machine_.keyboard.LastChar();
  if (bios.buffer_.size() < kBufferSize) bios.buffer_.push_back(Keystroke{character, scan});
  bios.machine_.Out8(0x20, 0x20);
}

void Bios::SetVideoMode(uint8_t mode) { machine_.vga.SetMode(mode); }

std::optional<Keystroke> Bios::TakeKey() {
  if (buffer_.empty()) return std::nullopt;
  const Keystroke key = buffer_.front();
  buffer_.pop_front();
  return key;
}

Keystroke Bios::ReadKey() {
  while (buffer_.empty()) {
    std::optional<Keystroke> key = machine_.host().WaitKey();
    if (!key) throw ProgramExit{66};  // no key can ever come: the host has said why
    machine_.keyboard.Type(*key);
    machine_.DeliverInterrupts();
  }
  return *TakeKey();
}

// ---------------------------------------------------------------------------------------
// Random

uint16_t Random::Next(uint16_t n) {
  seed_ = seed_ * 134775813u + 1u;
  return static_cast<uint16_t>((static_cast<uint64_t>(seed_) * n) >> 32);
}

// ---------------------------------------------------------------------------------------
// Machine

Machine::Machine(Host& host, const MachineOptions& options)
    : pit(*this),
      keyboard(*this),
      vga(*this),
      bios(*this),
      dos(*this),
      host_(host),
      options_(options),
      ports_(65536, nullptr) {
  Attach(0x20, 0x21, &pic);
  Attach(0x40, 0x43, &pit);
  Attach(0x60, 0x60, &keyboard);
  Attach(0x64, 0x64, &keyboard);
  Attach(0x3C7, 0x3C9, &vga);
  Attach(0x3DA, 0x3DA, &vga);
  if (options_.SoundPort != 0) {
    gf1_ = std::make_unique<Gf1>(*this, options_.SoundPort);
    Attach(options_.SoundPort, static_cast<uint16_t>(options_.SoundPort + 0x0F), gf1_.get());
    Attach(static_cast<uint16_t>(options_.SoundPort + 0x100),
           static_cast<uint16_t>(options_.SoundPort + 0x10F), gf1_.get());
  }
  next_refresh_time_ = RefreshStart(next_refresh_);
  bios.Boot(options_.BootTicks);
}

Machine::~Machine() = default;

uint64_t Machine::RefreshStart(uint64_t k) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(k) * kRefreshNum / kRefreshDen);
}

uint64_t Machine::RefreshAt(uint64_t time) {
  uint64_t k = static_cast<uint64_t>(static_cast<unsigned __int128>(time) * kRefreshDen / kRefreshNum);
  while (RefreshStart(k + 1) <= time) ++k;
  while (k > 0 && RefreshStart(k) > time) --k;
  return k;
}

bool Machine::InRetrace() const {
  // The refresh now running started at the last refresh start at or before now.
  const uint64_t start = RefreshStart(next_refresh_ - 1);
  return now_ - start < kRetraceCycles;
}

void Machine::Advance(uint64_t cycles) { AdvanceTo(now_ + cycles); }

void Machine::AdvanceTo(uint64_t time) {
  while (now_ < time) {
    const uint64_t next = std::min({time, pit.NextTick(), next_refresh_time_});
    now_ = next;
    if (now_ == pit.NextTick()) {
      pit.OnTick();
      pic.Raise(0);
    }
    if (now_ == next_refresh_time_) {
      const uint64_t index = next_refresh_;
      ++next_refresh_;
      next_refresh_time_ = RefreshStart(next_refresh_);
      OnRefreshStart(index);
    }
    DeliverInterrupts();  // handlers may advance the clock further themselves
  }
}

void Machine::OnRefreshStart(uint64_t index) {
  RenderAudio();
  if (vga.Mode() == 0x13) {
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
    Int(static_cast<uint8_t>(0x08 + *irq));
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
  if (time < pit.NextTick() && time < next_refresh_time_) {
    now_ = time;  // no tick and no refresh on the way
  } else {
    AdvanceTo(time);
  }
  if (forced_tick_countdown_ != 0 && --forced_tick_countdown_ == 0) pic.Raise(0);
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
      uint64_t limit = std::min(pit.NextTick(), next_refresh_time_);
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
    if (((In8(0x3DA) & 0x08) != 0) == set) return;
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
  // now x rate / PIT rate, rounded down, in 64 bits: with now = whole seconds x PIT rate +
  // rest, the whole seconds give whole frames and the rest times the rate stays below 2^36.
  const uint64_t seconds = now_ / kPitHz;
  const uint64_t rest = now_ % kPitHz;
  const uint64_t due = seconds * kAudioRate + rest * kAudioRate / kPitHz;
  while (audio_frames_out_ < due) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(due - audio_frames_out_, kAudioChunk));
    if (gf1_) {
      gf1_->Render(audio_frames_out_, n, audio_buffer_.data());
    } else {
      std::fill(audio_buffer_.begin(), audio_buffer_.begin() + static_cast<std::ptrdiff_t>(2 * n), 0);
    }
    const uint64_t first = audio_frames_out_;
    audio_frames_out_ += n;
    host_.Audio(first, audio_buffer_.data(), n);
  }
  // Frame f is due from cycle ceil(f x PIT rate / rate) on, the inverse of the above.
  const uint64_t next = audio_frames_out_ + 1;
  const uint64_t next_seconds = next / kAudioRate;
  const uint64_t next_rest = next % kAudioRate;
  next_audio_due_ = next_seconds * kPitHz + (next_rest * kPitHz + kAudioRate - 1) / kAudioRate;
}

}  // namespace platform
