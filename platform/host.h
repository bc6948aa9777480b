// The host side of the PC model: the sinks (console text, display refreshes, sound,
// the show's events) and the one source (keystrokes) that connect the machine to the real world.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/events.h"
#include "platform/types.h"

namespace platform {

class Machine;
struct MixJob;

// Where the show was at a refresh: the scene running ("" before and after the show; the
// name is the show's own, valid for the whole run) and the music's place. The machine
// knows none of it: the show fills it in.
struct Whereabouts {
  std::string_view Scene;
  uint8_t Position = 0;
  uint8_t Row = 0;
};

// One display refresh as a monitor would show it: display bytes 0..63,999 and the DAC
// (6-bit values), at the start of a vertical retrace in mode 13h.
struct Refresh {
  uint64_t Time = 0;      // machine time in timer input cycles
  uint64_t Index = 0;     // number of the refresh since the machine started
  const uint8_t* Pixels = nullptr;  // kFrameBytes palette indexes
  const uint8_t* Dac = nullptr;     // kDacBytes, 0..63 each
  // What the host's PrepareRefresh made of this refresh (null when it prepares nothing).
  const void* Work = nullptr;
  // Where the show was at this refresh, even when it is handed over a few refreshes late.
  Whereabouts Where{};
};

// Every call happens on the machine's one thread, in machine-time order, except
// PrepareRefresh. The default implementation is a host with nothing attached, which is
// what most tests use.
class Host {
 public:
  virtual ~Host() = default;

  // Console text, already converted to UTF-8.
  virtual void ConsoleText(std::string_view /*utf8*/) {}
  // Text mode was set: clear the terminal when it is one.
  virtual void ConsoleClear() {}
  // A BIOS mode set (03h text, 13h graphics).
  virtual void VideoMode(uint64_t /*time*/, uint8_t /*mode*/) {}
  // The start of a vertical retrace in mode 13h. A show that draws its frames on other
  // threads hands its refreshes over a few refreshes late (in order, each once); one that
  // was told no one takes pictures hands them without Pixels (null).
  virtual void DisplayRefresh(const Refresh& /*refresh*/) {}
  // Work that depends on nothing but one refresh's pixels and DAC (a hash, a PNG's
  // compression), done before that refresh's DisplayRefresh, which gets the result in
  // Refresh::Work. A show drawing on other threads calls it on them, for several refreshes
  // at once: it must touch nothing else of the host's.
  virtual std::shared_ptr<const void> PrepareRefresh(const Refresh& /*refresh*/) const {
    return nullptr;
  }
  // PrepareRefresh for count refreshes at once, work[i] for refreshes[i] (count at most
  // kMostPreparedTogether): a drawing thread that finds several waiting takes them together,
  // and a host may make their work side by side (a hash is a chain of one multiplication a
  // byte: a core makes several chains in about the time of one).
  virtual void PrepareRefreshes(const Refresh* refreshes, size_t count,
                                std::shared_ptr<const void>* work) const {
    for (size_t i = 0; i < count; ++i) work[i] = PrepareRefresh(refreshes[i]);
  }
  static constexpr size_t kMostPreparedTogether = 4;
  // Stereo 16-bit frames at 44,100 Hz, interleaved left, right; the first frame is
  // sample number first_frame of the machine's output.
  virtual void Audio(uint64_t /*first_frame*/, const int16_t* /*lr*/, size_t /*frames*/) {}
  // From a machine that mixes apart (Machine::MixApart): a block of sound not mixed yet, the
  // same block Audio would get once MixTaken has made its samples. The default mixes it
  // here and hands it to Audio.
  virtual void AudioToMix(uint64_t first_frame, const MixJob& job);
  // The card's sample memory is about to change: every block given to AudioToMix must be
  // mixed first.
  virtual void SoundMemoryChanging() {}
  // Called at every refresh boundary (about 70 times a machine second) in every mode:
  // the real-time host sleeps here to keep machine time level with wall time, pumps its
  // events and may type keys into the machine. May throw ProgramExit to end the run.
  virtual void Pace(Machine& /*machine*/) {}
  // The BIOS waits for a key and none is queued: return the next one, blocking, or
  // nothing when no key can ever come (end of input).
  virtual std::optional<Keystroke> WaitKey() { return std::nullopt; }
  // A message of the host's own (not the demo's text): one line for standard error.
  virtual void Notice(std::string_view /*line*/) {}
  // One of the show's facts (events.h), at machine time `time`; TraceLine renders it as
  // the trace's line.
  virtual void Happened(uint64_t /*time*/, const ShowEvent& /*event*/) {}
};

}  // namespace platform
