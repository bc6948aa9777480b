// The show's facts as the host is told them: each kind of event with its own fields, and
// the one rendering of them into the trace's JSON lines (the desktop's trace file and the
// web page's trace are both written by TraceLine).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/types.h"

namespace platform {

// A BIOS mode set (03h text, 13h graphics).
struct ModeSet {
  uint8_t Mode = 0;
};
// The timer's channel 0 was given a new divisor (65536 for a written 0).
struct TimerSet {
  uint32_t Divisor = 0;
};
// The speed prompt took a key: "L", "I", "T" as typed (either case) or "enter".
struct PromptAnswered {
  std::string Key;
};
// A scene of the show began, at this place of the music.
struct SceneStarted {
  std::string Scene;
  uint8_t Position = 0;
  uint8_t Row = 0;
};
// The runtime stopped the program: its code and place (as its report on the console
// gives them), the data file it was reading, and the loader's own words on the fault when
// it gave any (empty otherwise).
struct RunTimeError {
  uint16_t Code = 0;
  uint32_t Place = 0;  // segment << 16 | offset
  std::string File;
  std::string Cause;
};
// The program's exit, the last event of a run.
struct Exited {
  int Status = 0;
  StoppedBy By = StoppedBy::Program;
};

using ShowEvent = std::variant<ModeSet, TimerSet, PromptAnswered, SceneStarted, RunTimeError, Exited>;

// The trace's JSON line of an event at machine time `time` (no line end), e.g.
// {"t":1.234567,"event":"mode","mode":19}; empty for an event the trace does not carry
// (a run-time error: its code is the exit's status, its report the console's).
std::string TraceLine(uint64_t time, const ShowEvent& event);

}  // namespace platform
