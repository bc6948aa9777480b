// A quiet replay of a headless run over a span of refreshes.
#include "host/run/replay.h"

#include "host/run/terminal.h"
#include "platform/machine.h"

namespace host {

namespace {

// Hands the sink the refreshes up to last, then ends the run; everything else is dropped
// (the run itself has given the console, the sound and the trace).
class ReplayHost : public platform::Host {
 public:
  ReplayHost(Sink& sink, uint64_t last) : sink_(sink), last_(last) {}

  void DisplayRefresh(const platform::Refresh& refresh) override {
    sink_.Refresh(refresh);
    if (!sink_.Failure.empty()) throw platform::ProgramExit{1};
    if (refresh.Index >= last_) throw platform::ProgramExit{0};
  }
  // A signal that came after the replay started stops it; one that ended the run itself
  // does not (what was recorded up to it is finished).
  void Pace(platform::Machine& /*machine*/) override { StopOnSignal(); }
  void StopOnSignal() {
    if (SignalsReceived() != signals_before_) {
      signal_ = PendingSignal();
      throw platform::ProgramExit{128 + signal_};
    }
  }
  // The keys are the run's, given with the options; the run's answers stop there too.
  std::optional<platform::Keystroke> WaitKey() override { return std::nullopt; }

  int Signal() const { return signal_; }

 private:
  Sink& sink_;
  const uint64_t last_;
  const int signals_before_ = SignalsReceived();
  int signal_ = 0;
};

}  // namespace

bool ReplayRefreshes(const show::ShowOptions& options, uint64_t first, uint64_t last, Sink& sink,
                     std::string& error) {
  ReplayHost host(sink, last);
  show::ShowOptions replay = options;
  replay.QuietUntil = platform::RefreshStart(first);
  replay.QuietPace = [&host] { host.StopOnSignal(); };  // the way to the stretch, too
  show::Show show(host, std::move(replay));
  show.Run();
  if (host.Signal() != 0) {
    error = "stopped by a signal while encoding";
    return false;
  }
  if (!sink.Failure.empty()) {
    error = sink.Failure;
    return false;
  }
  return true;
}

}  // namespace host
