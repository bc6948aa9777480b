// Basic types shared by every subsystem: 64 KB memory areas, the machine clock rate,
// interrupt vectors and the host-facing records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

// Timer input clock of the PC: the one unit of machine time.
constexpr uint64_t kPitHz = 1193182;

// A 64 KB area addressed from offset 0 of its own segment. Offsets are uint16_t, so they
// wrap inside the area by themselves.
using Area = std::array<uint8_t, 65536>;

// Bytes of one 320 x 200 frame, and of the DAC (256 entries of red, green, blue).
constexpr size_t kFrameBytes = 64000;
constexpr size_t kDacBytes = 768;

// An interrupt vector: a far address modelled as a handler reference. Two vectors are
// the same address when both parts are equal.
struct Vector {
  void (*Code)(void* context) = nullptr;
  void* Context = nullptr;
  friend bool operator==(const Vector&, const Vector&) = default;
};

// The sound card's base port when none is chosen (its jumpers as shipped).
constexpr uint16_t kDefaultSoundPort = 0x240;

// A key as the BIOS keyboard service delivers it.
struct Keystroke {
  uint8_t Char = 0;
  uint8_t Scan = 0;
};

// Who ended a run: the program itself (its exit, a run-time error, a host's stop), or the
// viewer (Esc, Ctrl+Q, the window closed).
enum class StoppedBy { Program, Viewer };

// Thrown to end the emulated program (DOS exit, run-time error, host quit). Caught by the
// program's entry, which then puts the host back in order and returns the status.
struct ProgramExit {
  int Status = 0;
  StoppedBy By = StoppedBy::Program;
};

// The exit status when input is missing: the program waits for a key that can never come
// (its input has ended), or the host finds no file where one is named (sysexits' EX_NOINPUT).
constexpr int kExitNoInput = 66;

}  // namespace platform
