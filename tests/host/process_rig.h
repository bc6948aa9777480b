// What the tests that run the program under an X server of their own share: waiting, files,
// the PATH, a child's end and the trace's times.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace process_rig {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

inline void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string rest = path ? path : "";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find(':', start), rest.size());
    if (access((rest.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The exit status (128 + the signal for a killed child), or nothing if the child is still
// running after the given time.
inline std::optional<int> WaitFor(pid_t pid, double seconds) {
  const auto start = Clock::now();
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || Since(start) > seconds) return std::nullopt;
    Sleep(0.01);
  }
}

// Machine time (s) of the first trace line holding what ("mode":19, "exit"), or -1.
inline double TraceTime(const std::string& trace, const std::string& what) {
  const size_t at = trace.find(what);
  if (at == std::string::npos) return -1;
  const size_t line = trace.rfind('\n', at);
  const size_t t = trace.find("\"t\":", line == std::string::npos ? 0 : line);
  return std::strtod(trace.c_str() + t + 4, nullptr);
}

}  // namespace process_rig
