// Test support: a child process on a pseudo-terminal or pipes.
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace support {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, Wiring wiring,
                           bool unprivileged, const std::function<void()>& in_child) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (wiring == Wiring::Terminal) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
  } else if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    std::abort();
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child writes here the step that kept it from starting the program and its errno; a
  // successful exec closes it unwritten. (No allocation between fork and exec.)
  int start_pipe[2] = {-1, -1};
  if (pipe2(start_pipe, O_CLOEXEC) != 0) std::abort();
  enum Step : int { kBecomeNobody, kExec };
  auto fail = [&](Step step) {
    const int report[2] = {step, errno};
    (void)!write(start_pipe[1], report, sizeof report);
    _exit(127);
  };

  pid_ = fork();
  // No child: nothing below may wait for or signal pid -1 (every process).
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    if (wiring == Wiring::Terminal) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      if (slave_ > 2) close(slave_);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      close(out_pipe[0]);
      close(err_pipe[0]);
    }
    constexpr uid_t kNobody = 65534;
    if (unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        fail(kBecomeNobody);
    }
    // The default dispositions, whatever the test runner had.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (in_child) in_child();
    execv(argv[0], argv.data());
    fail(kExec);
  }
  close(start_pipe[1]);
  int report[2];
  ssize_t n;
  while ((n = read(start_pipe[0], report, sizeof report)) < 0 && errno == EINTR) {
  }
  close(start_pipe[0]);
  if (n == sizeof report) {
    start_failure_ = std::string("could not start the program: ") +
                     (report[0] == kBecomeNobody ? "cannot become the user nobody"
                                                 : "cannot run " + arguments[0]) +
                     ": " + std::strerror(report[1]);
    std::fprintf(stderr, "%s\n", start_failure_.c_str());
  }
  if (wiring == Wiring::Pipes) {
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
  }
  reader_ = std::thread([this] { Collect(); });
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  for (int fd : {master_, slave_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void ChildProcess::Collect() {
  char buffer[4096];
  while (!stop_) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : {master_, out_, err_}) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      }
    }
    if (fds.empty()) return;
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const pollfd& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        (p.fd == err_ ? errors_ : output_).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // The end of a pipe. The terminal's side stays open in this process, so its master
        // only ends when the test closes it.
        if (p.fd == out_) close(out_), out_ = -1;
        if (p.fd == err_) close(err_), err_ = -1;
      }
    }
  }
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::string ChildProcess::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

termios ChildProcess::TerminalSettings() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

void ChildProcess::Type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
}

void ChildProcess::Signal(int number) {
  kill(pid_, number);
}

int ChildProcess::PendingInput() const {
  int count = 0;
  ioctl(slave_, FIONREAD, &count);
  return count;
}

void ChildProcess::CloseOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_ >= 0) close(out_), out_ = -1;
}

bool ChildProcess::WaitFor(const std::function<bool()>& condition,
                           std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  const pid_t done = wait4(pid_, &status, WNOHANG, &usage_);
  if (done != pid_) return true;
  reaped_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

int ChildProcess::Wait(std::chrono::milliseconds bound) {
  if (!WaitFor([this] { return !Running(); }, bound)) {
    kill(pid_, SIGKILL);
    WaitFor([this] { return !Running(); }, std::chrono::seconds(10));
    return -1;
  }
  // Give the reader the last bytes still in the pipes or the terminal: on a terminal, until
  // none is left unread (the reader appends what it read before Output can take the lock).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (master_ >= 0) {
    WaitFor([this] {
      int unread = 0;
      return ioctl(master_, FIONREAD, &unread) != 0 || unread == 0;
    }, std::chrono::seconds(10));
  }
  return status_;
}

Result RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                const std::vector<std::string>& env, std::chrono::milliseconds bound) {
  // Only calls that are safe after a fork in the child: chdir, putenv of strings made here.
  std::vector<std::string> settings = env;
  const std::string directory = cwd.string();
  ChildProcess child(argv, Wiring::Pipes, false, [&] {
    if (chdir(directory.c_str()) != 0) _exit(126);
    for (std::string& setting : settings) putenv(setting.data());
  });
  Result result;
  result.Status = child.Wait(bound);
  result.Out = child.Output();
  result.Err = child.Errors();
  return result;
}

}  // namespace support
