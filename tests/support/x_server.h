// Test support: an X server of the test's own (Xvfb) on the first free display.
#pragma once

#include <sys/types.h>

#include <string>

namespace support {

class XServer {
 public:
  XServer() = default;
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts Xvfb with one screen of the given size ("1280x1024x24"), listening on no TCP port;
  // keep: the server stays as it is when its last client goes (so a second run in one test
  // finds it ready). False when it did not start or named no display.
  bool Start(const std::string& screen, bool keep = false);
  // The display's name (":N"), once started.
  const std::string& Display() const { return display_; }
  // Ends the server, as when the session ends: asked to stop, then killed after 5 s.
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace support
