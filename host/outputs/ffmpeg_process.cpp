// Starting ffmpeg and piping to it.
#include "host/outputs/ffmpeg_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "host/run/terminal.h"

extern char** environ;

namespace host {

namespace {

// The ffmpegs running, by process id (each its own process group's leader).
std::mutex g_mutex;
std::set<pid_t> g_running;
std::atomic<bool> g_stopping{false};

void Forget(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running.erase(pid);
}

// The last line ffmpeg wrote to its log.
std::string LastLine(std::FILE* log) {
  if (!log) return "";
  std::string text;
  std::rewind(log);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, log)) > 0) text.append(chunk, n);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t from = text.rfind('\n');
  return from == std::string::npos ? text : text.substr(from + 1);
}

// write() to a pipe whose reader is gone, without the SIGPIPE that would end the program:
// the signal is held back for the call and taken out of the pending set.
ssize_t WriteToPipe(int fd, const uint8_t* data, size_t size) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const ssize_t n = write(fd, data, size);
  const int code = errno;
  // The signal comes with EPIPE, and also with a partial write when the reader goes away
  // while the call waits: take it out whenever it is pending.
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{};
    while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = code;
  return n;
}

}  // namespace

int StopCount() { return SignalsReceived(); }

bool StopAsked(int since) {
  return SignalsReceived() != since || g_stopping.load(std::memory_order_acquire);
}

void StopAll() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stopping.store(true, std::memory_order_release);
  for (pid_t pid : g_running) kill(-pid, SIGKILL);
}

void AllowStarts() { g_stopping.store(false, std::memory_order_release); }

std::string StopCause() {
  const int signal = PendingSignal();
  return signal ? std::string("stopped by ") + SignalName(signal) : "stopped";
}

void Kill(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Forget(pid);
}

std::string WaitFor(pid_t pid, std::FILE* log, int since) {
  return WaitFor(pid, log, since, std::chrono::milliseconds::max());
}

std::string WaitFor(pid_t pid, std::FILE* log, int since, std::chrono::milliseconds most) {
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  // Polled, so that a signal that reaches another thread stops this wait too.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      Forget(pid);
      return std::string("ffmpeg vanished: ") + std::strerror(errno);
    }
    const bool late = most != std::chrono::milliseconds::max() &&
                      std::chrono::steady_clock::now() - start >= most;
    if (StopAsked(since) || late) {
      Kill(pid);
      return StopCause();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  Forget(pid);
  std::string line = LastLine(log);
  // At the error log level ffmpeg says nothing unless something failed, and it can end
  // with status 0 after a failed write (a full disk when it writes the trailer).
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && line.empty()) return "";
  if (line.empty()) {
    line = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                               : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return "ffmpeg failed: " + line;
}

std::string ErrnoText(int code) {
  return code ? std::strerror(code) : "write error";
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    // An empty entry is the current directory.
    const std::string candidate =
        (colon == from ? std::string(".") : dirs.substr(from, colon - from)) + "/" + name;
    std::error_code ec;
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec)) {
      return candidate;
    }
    from = colon + 1;
  }
  return "";
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
            std::FILE* log, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(log), 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = 0;
  {
    // Started and known in one step, so that StopAll never misses one.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_stopping.load(std::memory_order_acquire)) {
      rc = -1;
    } else {
      rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
      if (rc == 0) g_running.insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc < 0) {
    error = StopCause();
    return -1;
  }
  if (rc != 0) {
    error = "cannot start " + program + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

bool StartEncoder(const std::string& ffmpeg, const std::vector<std::string>& args,
                  std::FILE* log, pid_t& pid, int& pipe_fd, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "cannot start ffmpeg: " + ErrnoText(errno);
    return false;
  }
  // A larger pipe lets the machine run on while ffmpeg takes a frame.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  pid = Spawn(ffmpeg, args, fds[0], log, error);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  pipe_fd = fds[1];
  return true;
}

bool WriteWhole(int fd, const uint8_t* data, size_t size, int since) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = WriteToPipe(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A full pipe: waited for in short steps, so that a stop is seen whichever thread
      // the signal reached.
      if (StopAsked(since)) return false;
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 50);
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace host
