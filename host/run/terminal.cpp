// The host terminal.
#include "host/run/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/types.h"

namespace host {

namespace {

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_signals = 0;
termios g_saved{};
volatile std::sig_atomic_t g_saved_valid = 0;

void OnSignal(int number) {
  g_signal = number;
  g_signals = g_signals + 1;
  // Put the terminal back at once, so that even a stuck run leaves it usable.
  if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

}  // namespace

int PendingSignal() { return g_signal; }
int SignalsReceived() { return g_signals; }

const char* SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

Terminal::Terminal() {
  input_tty_ = isatty(STDIN_FILENO) == 1;
  output_tty_ = isatty(STDOUT_FILENO) == 1;
  error_tty_ = isatty(STDERR_FILENO) == 1;
  if (input_tty_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
    saved_ = true;
    g_saved_valid = 1;
  }
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a waiting read returns so the signal is seen
  // A hang-up (the terminal closed) and Ctrl-\ too: no core dump, no terminal left raw,
  // no WAV without its sizes.
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(number, &action, nullptr);
  // A closed standard output ends writes with an error instead of killing the program.
  std::signal(SIGPIPE, SIG_IGN);
}

Terminal::~Terminal() { Restore(); }

void Terminal::EnterRaw() {
  if (!saved_) return;
  termios raw = g_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  changed_ = true;
}

void Terminal::EnterQuiet() {
  if (!saved_) return;
  termios quiet = g_saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  changed_ = true;
}

void Terminal::Restore() {
  if (!saved_ || !changed_) return;
  tcflush(STDIN_FILENO, TCIFLUSH);  // keys typed during the run never reach the shell
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  changed_ = false;
}

std::optional<uint8_t> Terminal::ReadByte() {
  for (;;) {
    if (g_signal) throw platform::ProgramExit{128 + g_signal};
    uint8_t byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n == 0) return std::nullopt;
    if (errno != EINTR && errno != EAGAIN) return std::nullopt;
  }
}

std::optional<uint8_t> Terminal::ReadPendingByte(int timeout_ms) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) != 1 || !(fd.revents & POLLIN)) return std::nullopt;
  uint8_t byte = 0;
  if (read(STDIN_FILENO, &byte, 1) != 1) return std::nullopt;
  return byte;
}

}  // namespace host
