// The PC model: one machine clock in timer input cycles, the CPU's interrupt flag and
// vector table, the port bus with its devices (PIT, PIC, keyboard controller, VGA, the
// sound card), and the BIOS and DOS services the demo calls. Everything runs on one
// thread in machine time: interrupts, refreshes and sound samples happen at exact points.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/types.h"

namespace platform {

class Machine;
class Gf1;

// A device behind a range of I/O ports. 16-bit accesses default to two byte accesses,
// low byte at the port, high byte at the port after it (as on the 8-bit ISA bus).
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In8(uint16_t port) = 0;
  virtual void Out8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t In16(uint16_t port);
  virtual void Out16(uint16_t port, uint16_t value);
};

// One port access, as a recording bus logs it for tests.
struct PortAccess {
  uint64_t Time = 0;
  uint16_t Port = 0;
  uint16_t Value = 0;
  bool Write = false;
  bool Wide = false;  // a 16-bit access
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// Intel 8259: eight IRQ lines, request and in-service registers, non-specific end of
// interrupt (20h to port 20h), fully nested priorities (IRQ 0 highest). Vector base 08h.
class Pic : public PortDevice {
 public:
  void Raise(int irq);               // an edge on the IRQ line
  std::optional<int> Deliverable() const;  // highest pending IRQ not blocked by one in service
  void Acknowledge(int irq);         // the CPU takes the IRQ: request -> in service
  uint8_t Requests() const { return irr_; }
  uint8_t InService() const { return isr_; }
  uint8_t Mask() const { return imr_; }
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
};

// Intel 8254 channel 0 in mode 3 (mode byte 36h, low then high byte of the divisor on
// port 40h; divisor 0 means 65,536). Raises IRQ 0 once every divisor input cycles.
class Pit : public PortDevice {
 public:
  explicit Pit(Machine& machine) : machine_(machine) {}
  uint32_t Divisor() const { return divisor_; }  // 1..65,536
  uint64_t NextTick() const { return next_tick_; }
  void OnTick() { next_tick_ += divisor_; }
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  Machine& machine_;
  uint32_t divisor_ = 65536;
  uint64_t next_tick_ = 65536;
  bool low_written_ = false;
  uint8_t low_ = 0;
};

// The keyboard controller's data port 60h and IRQ 1. Keys typed by the host wait in a
// queue; each one in turn is put in the output byte and raises IRQ 1. Reading port 60h
// takes the byte and moves the next key up.
class KeyboardController : public PortDevice {
 public:
  explicit KeyboardController(Machine& machine) : machine_(machine) {}
  void Type(Keystroke key);
  bool Pending() const { return full_ || !queue_.empty(); }
  // The character of the key whose scan code was read last: the BIOS handler's own
  // translation, kept here because break codes and shift state are not modelled.
  uint8_t LastChar() const { return last_char_; }
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  void LoadNext();
  Machine& machine_;
  std::deque<Keystroke> queue_;
  Keystroke output_{};
  bool full_ = false;
  uint8_t last_char_ = 0;
};

// The PC scan code of the key that types a character (letters, digits, Enter, Esc, space,
// backspace); 0 for any other character.
uint8_t ScanCodeFor(uint8_t character);

// VGA: the 64 KB display memory window at A000h, the DAC with its read and write
// indexes (3C7h, 3C8h) and data port (3C9h, auto-increment after three transfers), and
// the input status register 3DAh with the vertical-retrace bit (bit 3).
class Vga : public PortDevice {
 public:
  explicit Vga(Machine& machine) : machine_(machine) {}
  Area memory{};
  std::array<uint8_t, kDacBytes> dac{};
  uint8_t Mode() const { return mode_; }
  void SetMode(uint8_t mode);  // the BIOS mode set: 13h clears display memory and the DAC
  uint8_t In8(uint16_t port) override;
  void Out8(uint16_t port, uint8_t value) override;

 private:
  Machine& machine_;
  uint8_t mode_ = 0x03;
  uint8_t write_index_ = 0, read_index_ = 0;
  int write_part_ = 0, read_part_ = 0;
  uint8_t pending_[3] = {0, 0, 0};
};

// A file opened inside the data directory: its bytes and a position (DOS handle state).
class DataFile {
 public:
  DataFile() = default;
  explicit DataFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t Position() const { return position_; }
  void Seek(uint32_t position) { position_ = position; }
  // Reads up to count bytes at the position; returns how many were read (fewer at the end).
  uint32_t Read(uint8_t* destination, uint32_t count);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t position_ = 0;
};

// DOS time of day (interrupt 21h function 2Ch).
struct DosTime {
  uint8_t Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

// DOS error codes the file services give.
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosAccessDenied = 5;

// The DOS services the demo uses, and its language runtime's report of a run-time error.
class Dos {
 public:
  explicit Dos(Machine& machine) : machine_(machine) {}

  // Interrupt 21h functions 35h and 25h.
  Vector GetVector(uint8_t number) const;
  void SetVector(uint8_t number, Vector vector);
  // Function 2Ch, from the BIOS tick count.
  DosTime GetTime() const;
  // Function 0Ch with 06h, DL = FFh: empty the type-ahead buffer, then direct console
  // input without waiting. Returns the character read, or nothing.
  std::optional<uint8_t> FlushAndDirectInput();
  // Console output of code page 437 text; line ends are written as "\n" by the caller.
  void Write(std::string_view cp437);

  // The data directory: every file the demo opens is looked up there by plain name, and
  // opened read-only. Files set in memory take the place of files of the same name.
  void SetDataDirectory(std::filesystem::path directory) {
    directory_ = std::move(directory);
    cache_.clear();
  }
  const std::filesystem::path& DataDirectory() const { return directory_; }
  void SetMemoryFile(const std::string& name, std::vector<uint8_t> bytes);
  // Opens a file of the data directory. On failure returns nothing and sets error to the
  // DOS code (2 when the file does not exist, 5 when it cannot be read).
  std::optional<DataFile> Open(std::string_view name, uint16_t& error) const;

  // The run-time error report: "Runtime error NNN at SSSS:OOOO." on the console, then the
  // program ends with the code as its exit status.
  [[noreturn]] void RunTimeError(uint16_t code, uint32_t place);
  // Ends the program with an exit status (function 4Ch).
  [[noreturn]] void Exit(int status);

 private:
  Machine& machine_;
  std::filesystem::path directory_ = ".";
  std::map<std::string, std::vector<uint8_t>, std::less<>> memory_files_;
  mutable std::map<std::string, std::vector<uint8_t>, std::less<>> cache_;
};

// BIOS services: the video mode set (interrupt 10h, AH = 00h), the keyboard read
// (interrupt 16h, AH = 00h) and the two handlers installed at boot: the timer handler on
// vector 08h (counts the time of day, acknowledges the PIC) and the keyboard handler on
// vector 09h (reads port 60h, fills the type-ahead buffer).
class Bios {
 public:
  explicit Bios(Machine& machine) : machine_(machine) {}
  void Boot(uint32_t tick_count);  // installs the handlers; the time of day in ticks
  void SetVideoMode(uint8_t mode);
  Keystroke ReadKey();  // waits for a key
  uint32_t TickCount() const { return tick_count_; }
  size_t BufferedKeys() const { return buffer_.size(); }
  void FlushBuffer() { buffer_.clear(); }
  std::optional<Keystroke> TakeKey();  // the next buffered key, if any

  static constexpr size_t kBufferSize = 15;  // the 16-word ring holds 15 keys
  static constexpr uint32_t kTicksPerDay = 0x1800B0;

 private:
  static void TimerHandler(void* context);
  static void KeyboardHandler(void* context);
  Machine& machine_;
  uint32_t tick_count_ = 0;
  std::deque<Keystroke> buffer_;
};

// Code page 437 text to UTF-8.
std::string Cp437ToUtf8(std::string_view cp437);

// A small portable pseudo-random generator: a 32-bit linear congruential generator
// (seed x 134,775,813 + 1), random(n) the high 32 bits of seed x n. The same numbers on
// every compiler and standard library.
class Random {
 public:
  void Seed(uint32_t seed) { seed_ = seed; }
  uint32_t SeedValue() const { return seed_; }
  // A uniform integer in 0..n - 1 (0 when n is 0).
  uint16_t Next(uint16_t n);

 private:
  uint32_t seed_ = 0;
};

struct MachineOptions {
  // Base port of the sound card, or 0 for none (its ports then read FFh like an empty bus).
  uint16_t SoundPort = 0x240;
  // Frames the emulated PC can present a second; 0 means one per display refresh.
  double FramesPerSecond = 0;
  // BIOS tick count at boot (the time of day; 0x1800B0 ticks a day).
  uint32_t BootTicks = 0;
};

// One display refresh of VGA: 25.175 MHz / (800 x 449), about 70.086 a second. Refresh k
// starts at floor(k x kRefreshNum / kRefreshDen) cycles; its vertical retrace lasts the
// first kRetraceCycles of it.
constexpr uint64_t kRefreshNum = kPitHz * 800 * 449;
constexpr uint64_t kRefreshDen = 25175000;
constexpr uint64_t kRetraceCycles = 76;  // two of the 449 lines

class Machine {
 public:
  Machine(Host& host, const MachineOptions& options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Host& host() { return host_; }
  const MachineOptions& options() const { return options_; }

  // --- the clock ---
  uint64_t Now() const { return now_; }
  // Spends machine time: interrupts are delivered at their due cycle (when the flag is
  // set and the PIC lets them through), refreshes are shown and sound rendered on the way.
  void Advance(uint64_t cycles);
  void AdvanceTo(uint64_t time);
  // Start time of refresh k, and the number of the refresh that contains time t.
  static uint64_t RefreshStart(uint64_t k);
  static uint64_t RefreshAt(uint64_t time);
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

  // --- trace and audio ---
  void Trace(std::string_view json_fields) { host_.Trace(now_, json_fields); }
  // Renders sound up to the current machine time (the card renders lazily).
  void RenderAudio();
  uint64_t AudioFramesOut() const { return audio_frames_out_; }
  static constexpr uint32_t kAudioRate = 44100;

  // --- devices and services ---
  Pic pic;
  Pit pit;
  KeyboardController keyboard;
  Vga vga;
  Bios bios;
  Dos dos;
  Random random;
  Gf1* sound_card() { return gf1_.get(); }

 private:
  void OnRefreshStart(uint64_t index);
  void PortCost();
  bool RetraceBitAt(uint64_t time) const;

  Host& host_;
  MachineOptions options_;
  uint64_t now_ = 0;
  uint64_t port_fraction_ = 0;  // millionths of a cycle, from 1 microsecond a port access
  bool interrupts_enabled_ = true;
  std::array<Vector, 256> vectors_{};
  std::vector<PortDevice*> ports_;  // one entry per port; nullptr is the empty bus
  std::vector<PortAccess>* port_log_ = nullptr;
  uint64_t forced_tick_countdown_ = 0;  // port accesses until a forced tick; 0: none
  uint64_t next_refresh_ = 1;       // number of the next refresh to start
  uint64_t next_refresh_time_ = 0;  // and its start time
  uint64_t next_present_ = 0;       // machine time from which the next present may happen
  uint64_t audio_frames_out_ = 0;
  uint64_t next_audio_due_ = 0;  // the first cycle at which frame audio_frames_out_ + 1 is due
  static constexpr size_t kAudioChunk = 4096;
  std::array<int16_t, 2 * kAudioChunk> audio_buffer_{};
  std::unique_ptr<Gf1> gf1_;
};

}  // namespace platform
