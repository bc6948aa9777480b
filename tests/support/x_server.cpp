/*
 * Runs a private Xvfb as a child process: Start forks it and blocks on a pipe until it names its
 * display, and Stop ends and reaps it, also before a restart or after a failed start.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace support {

bool XServer::Start(const std::string& screen, bool keep) {
  Stop();
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    // Xvfb writes the display's number on descriptor 3 once it is ready for clients.
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1), dup2(null, 2);
    // Descriptor 3 must survive the exec, so closing starts at 4.
    for (int fd = 4; fd < 256; ++fd) close(fd);
    if (keep)
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", nullptr);
    else
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  // With this write end left open, the read below would never see end of file if the child died
  // early.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    Stop();
    return false;
  }
  display_ = ":" + number;
  return true;
}

void XServer::Stop() {
  // Without a child pid_ is -1, and kill would then signal every process it may.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      const pid_t r = waitpid(pid_, nullptr, WNOHANG);
      ended = r == pid_ || r < 0;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_ = -1;
  display_.clear();
}

}  // namespace support
