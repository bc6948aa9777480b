// One run of the show, the one entry every host uses (the desktop, the web page, the
// benchmarks): it builds the machine and the demo, runs the program to its exit, finishes
// the sound and traces the exit. It can also replay the show silently up to a machine time
// and go on from there, which is how a host reaches any point of the show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/machine.h"
#include "show/music_watch.h"
#include "show/whereabouts.h"

namespace show {

struct Demo;

// A key the host typed into the machine's keyboard, at the refresh boundary of machine time At.
struct TypedKey {
  uint64_t At = 0;
  platform::Keystroke Key;
};

struct ShowOptions {
  platform::MachineOptions Machine;
  std::filesystem::path DataDirectory;
  // Machine time before which the host sees and hears nothing: no console text, mode
  // changes, refreshes, sound, trace or pacing reach it, so the run gets there as fast as
  // the CPU allows. Keys are still asked of the host (or taken from Keys).
  uint64_t QuietUntil = 0;
  // Answers to the BIOS's waits for a key, given before the host is asked: the keys of an
  // earlier run, to replay it exactly (machine time stands still while the BIOS waits).
  std::vector<platform::Keystroke> Keys;
  // Keys typed during the show, each typed again at its own refresh boundary (before the
  // host's Pace there): with Keys, everything the machine received in an earlier run.
  std::vector<TypedKey> Typed;
  // Not 0: a show that cannot end (the song halts, or comes back to a row it started before,
  // while a scene waits for a place it never reaches) is stopped at the next refresh with
  // this exit status. 0: it runs on as the demo would, until the host ends it.
  int CannotEndStatus = 0;
  // Told of every row the song starts, with the machine time it starts at (quiet or not):
  // how a host finds where a place of the song falls in the show.
  std::function<void(uint64_t time, uint8_t position, uint8_t row)> RowStarted;
  // Called at every refresh boundary of a quiet stretch, where the host's Pace is not: it
  // may end the run there by throwing platform::ProgramExit (a stop asked for meanwhile), so
  // a long quiet replay can be stopped at once.
  std::function<void()> QuietPace;
  // Threads that draw the frames beside the machine's: each frame is recorded as it is
  // composed and drawn on one of them, and the refreshes reach the host in order, a few
  // refreshes late, with the same pixels. 0: the machine's own thread draws them as they
  // come (the one-thread way, for a window and for a web page without threads).
  int DrawWorkers = 0;
  // False: no one takes the pictures; nothing is drawn, and the refreshes reach the host
  // without pixels (timing, sound and trace are the same).
  bool Pictures = true;
  // False: no one takes the sound; nothing is mixed (the card's voices move as if it were,
  // so the music's timing is the same), and the blocks of sound reach the host silent.
  bool Sound = true;
};

// Thrown by the host (from Pace or a key wait) to start the show again from its first step
// and replay it quietly up to machine time At, answering the key waits and typing the keys
// as before; the run then goes on as usual. The machine and the demo are new ones: refetch
// them. Console text the host was given before is not written again.
struct Restart {
  uint64_t At = 0;
};

struct ShowEnd {
  int Status = 0;            // the program's exit status
  platform::StoppedBy By = platform::StoppedBy::Program;  // who ended it
  uint64_t Time = 0;         // machine time at the exit
  uint64_t AudioFrames = 0;  // sound frames the machine gave out
  std::string CannotEnd;     // why the show was stopped as one that cannot end; else empty
};

class Show {
 public:
  Show(platform::Host& host, ShowOptions options);
  ~Show();
  Show(const Show&) = delete;
  Show& operator=(const Show&) = delete;

  // Runs the program from its first step to its exit (a ProgramExit from the demo or the
  // host), renders the sound up to the exit and tells it as the last event (Exited).
  ShowEnd Run();

  // Where the show is now; empty before Run. While a refresh drawn apart is handed over:
  // where it was at that refresh.
  Whereabouts Where() const;
  // The machine of the run under way; null before Run. A Restart replaces it.
  platform::Machine* Machine() const { return machine_.get(); }
  // The answers the key waits were given so far (Keys first, then the host's).
  const std::vector<platform::Keystroke>& KeysGiven() const;
  // The keys typed into the machine during the show so far, where they were typed.
  const std::vector<TypedKey>& KeysTyped() const;
  // From the host's Pace: the run goes on quietly from here up to machine time at (later
  // than now), as a Restart's replay would, but on the same machine: a seek forward costs
  // only the stretch skipped.
  void SkipTo(uint64_t at);
  // Empty while the show can go on; else one line on why the scene running cannot end
  // (found whatever CannotEndStatus says).
  const std::string& CannotEnd() const { return watch_.CannotEnd(); }

 private:
  class Gate;
  static void RowStarted(void* context);
  Whereabouts LiveWhere() const;  // where the machine is now
  // At every refresh boundary: a song halted, and the stop of a show that cannot end.
  void WatchMusic();
  MusicWatch watch_;
  std::unique_ptr<Gate> gate_;
  ShowOptions options_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<Demo> demo_;
};

}  // namespace show
