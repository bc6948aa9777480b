// Test support: runs a program as a child process, on a pseudo-terminal that is its
// controlling terminal or with pipes, collects what it writes, and waits for it with a bound.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

enum class Wiring {
  Terminal,  // input, output and error on a new pseudo-terminal (its controlling terminal)
  Pipes,     // input from /dev/null, output and error into pipes
};

class ChildProcess {
 public:
  // unprivileged: when this process is root, the child runs as the user nobody, for whom
  // permissions hold. in_child runs in the child just before the program starts, to change
  // its descriptors (only calls that are safe after a fork: close, open, dup2).
  ChildProcess(const std::vector<std::string>& arguments, Wiring wiring, bool unprivileged = false,
               const std::function<void()>& in_child = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Why the program could not be started ("could not start the program: ..."), or "" once
  // it runs. A child that never started ends with status 127.
  const std::string& StartFailure() const { return start_failure_; }
  // What came out so far: on a terminal output and error together, else standard output.
  std::string Output();
  std::string Errors();  // standard error (pipes only)
  // The terminal's settings as the child left them (its side of the pseudo-terminal).
  termios TerminalSettings() const;
  // Keys typed on the terminal.
  void Type(const std::string& keys);
  void Signal(int number);
  // Bytes typed but not yet read by anyone on the terminal's side.
  int PendingInput() const;
  // Closes the reading end of standard output, as `| head` does once it has enough.
  void CloseOutput();

  // Polls until the condition holds, for at most bound; false when it never did.
  static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound);
  // Waits for the child to end, for at most bound (then kills it and returns -1). Returns the
  // exit status, or 128 + the signal that ended it.
  int Wait(std::chrono::milliseconds bound);
  bool Running();
  // The child's peak resident set in kilobytes (after Wait).
  long PeakKilobytes() const { return usage_.ru_maxrss; }

 private:
  void Collect();

  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1;
  int out_ = -1, err_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_, errors_;
  std::thread reader_;
  std::string start_failure_;
  bool reaped_ = false;
  int status_ = -1;
  rusage usage_{};
};

// What a program run to its end wrote, and its status.
struct Result {
  int Status = -1;  // exit status, or 128 + the signal that ended it
  std::string Out, Err;
};

// Runs argv (argv[0] a path) to its end in directory cwd, standard input from /dev/null and
// output and error collected; env holds NAME=VALUE settings added to its environment. A
// program still running after bound is killed (status -1).
Result RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                const std::vector<std::string>& env = {},
                std::chrono::milliseconds bound = std::chrono::minutes(10));


}  // namespace support
