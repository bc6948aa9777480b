// Test support: runs a shell command and keeps what it prints on standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace support {

// What the command prints on standard output; its exit status in status (-1 when it did not
// exit on its own, or could not be started).
inline std::string Capture(const std::string& command, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  const int s = pclose(pipe);
  if (status) *status = s != -1 && WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

}  // namespace support
