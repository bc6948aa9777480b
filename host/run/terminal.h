// The host terminal: raw single keystrokes for the speed prompt, keys swallowed during the
// show, and the terminal put back as it was on every way out (including signals).
#pragma once

#include <cstdint>
#include <optional>

namespace host {

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT, which all end a run the same way (the
// terminal put back, the outputs finished, status 128 + the signal); the run loop checks it
// at every refresh.
int PendingSignal();
// How many of the signals that end a run have come so far.
int SignalsReceived();
// "SIGINT", "SIGTERM", "SIGHUP" or "SIGQUIT"; "a signal" for any other.
const char* SignalName(int number);

class Terminal {
 public:
  Terminal();   // remembers the terminal state, installs the signal handlers
  ~Terminal();  // Restore()
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool InputIsTerminal() const { return input_tty_; }
  bool OutputIsTerminal() const { return output_tty_; }
  bool ErrorIsTerminal() const { return error_tty_; }

  // Single keystrokes without echo (signals still work).
  void EnterRaw();
  // The show: no echo, so keys typed meanwhile are not shown; they are discarded at the end.
  void EnterQuiet();
  // The state found at start, with every key typed meanwhile discarded.
  void Restore();

  // One byte of standard input, waiting for it; nothing at end of input. Throws
  // platform::ProgramExit when a signal arrives while waiting.
  std::optional<uint8_t> ReadByte();
  // A byte that is already waiting (used to gather the rest of an escape sequence).
  std::optional<uint8_t> ReadPendingByte(int timeout_ms);

 private:
  bool input_tty_ = false, output_tty_ = false, error_tty_ = false;
  bool saved_ = false;
  bool changed_ = false;
};

}  // namespace host
