// Whole headless shows run inside a test: the real Machine and Demo behind a host that
// answers the speed prompt and lets a test watch the refreshes, the sound and the trace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/machine.h"
#include "show/demo.h"

namespace showrun {

struct ShowOptions {
  char Speed = 'L';            // the key typed at the prompt: L, I, T or 13 (Enter)
  uint32_t Seed = 4660;        // BIOS ticks at boot, and with them the random seed
  double FramesPerSecond = 0;  // 0: one frame per refresh
  bool Sound = true;           // a card at 240h, or none
  std::filesystem::path Data;  // the data directory
};

// The data set of the golden traces, made by the build from the song kept with them
// (tests/golden/score.txt): the show's picture and sound do not move with the demo's score.
inline const std::filesystem::path kGoldenData = QUAXEL_GOLDEN_DATA_DIR;

// A host that types the speed key once and sees the show's Demo while it runs.
class ShowHost : public platform::Host {
 public:
  std::optional<platform::Keystroke> WaitKey() override;
  // The show being run, from its start to its end (nullptr outside).
  const show::Demo* Demo() const { return demo_; }

 private:
  friend int RunShow(const ShowOptions& options, ShowHost& host);
  const show::Demo* demo_ = nullptr;
  char key_ = 0;
};

// Runs the whole show through the host; returns the program's exit status.
int RunShow(const ShowOptions& options, ShowHost& host);

// FNV-1a, 64 bits: the checksums of the traces.
struct Checksum {
  uint64_t Value = 0xCBF29CE484222325ull;
  void Add(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) Value = (Value ^ bytes[i]) * 0x100000001B3ull;
  }
  std::string Hex() const;
};

}  // namespace showrun
