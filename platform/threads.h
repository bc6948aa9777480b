// Threads of the program's own that never take a signal. A signal sent to the program
// (Ctrl-C, kill) goes to any thread that does not block it; one taken by a worker would not
// wake the main thread from the read or the wait it is in, and the run would not end. So
// every thread the program starts blocks them all, and the main thread alone takes them.
#pragma once

#include <thread>
#include <utility>

#if !defined(__EMSCRIPTEN__)
#include <pthread.h>

#include <csignal>
#endif

namespace platform {

// While it lives, this thread blocks every signal; a thread started meanwhile (by
// std::thread or std::async) inherits that and keeps it.
class SignalsBlockedHere {
 public:
#if defined(__EMSCRIPTEN__)
  SignalsBlockedHere() = default;
#else
  SignalsBlockedHere() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlockedHere() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
#endif
  SignalsBlockedHere(const SignalsBlockedHere&) = delete;
  SignalsBlockedHere& operator=(const SignalsBlockedHere&) = delete;

 private:
#if !defined(__EMSCRIPTEN__)
  sigset_t old_;
#endif
};

template <typename Function>
std::thread StartQuietThread(Function&& function) {
  [[maybe_unused]] const SignalsBlockedHere blocked;
  return std::thread(std::forward<Function>(function));
}

}  // namespace platform
