// Encoding in stretches.
#include "host/outputs/stretches.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "host/outputs/ffmpeg_process.h"
#include "host/outputs/frame_scaling.h"
#include "platform/threads.h"

namespace host {

namespace {

// A stretch shorter than this (0.86 s) costs more in its encoder's start, its replay and
// its key frame than it saves at the end, where the workers with the easier scenes wait
// for the others: 45 stretches at L (41 s of show) rather than 15 take 11 % more CPU and
// keep the slowest worker near the mean (bench/README.md, Recording).
constexpr uint64_t kMinStretchFrames = 60;

// One stretch of the recording: the refreshes from first to last, encoded by an ffmpeg of
// their own into their own file.
class Stretch {
 public:
  Stretch(uint64_t first, uint64_t last, std::vector<std::string> args, int since)
      : first_(first), last_(last), args_(std::move(args)), since_(since) {}
  Stretch(const Stretch&) = delete;
  Stretch& operator=(const Stretch&) = delete;
  ~Stretch() {
    if (pipe_ >= 0) close(pipe_);
    if (pid_ >= 0) {
      Kill(pid_);
    }
    if (log_) std::fclose(log_);
  }

  // The refresh's picture, after black frames for the refreshes without one since the last.
  void Refresh(const std::string& ffmpeg, const platform::Refresh& refresh) {
    if (Failed() || refresh.Index < first_ || refresh.Index > last_ || !Start(ffmpeg)) return;
    while (Next() < refresh.Index) {
      if (!Write(black_.data())) return;
    }
    RefreshRgb(refresh, frame_.data());
    Write(frame_.data());
  }

  // Black to the stretch's end (the run had no more pictures), then the encoder's input
  // closed: it writes what it holds back meanwhile, and Wait waits for its end.
  void Close(const std::string& ffmpeg) {
    if (!Start(ffmpeg)) return;
    while (!Failed() && Next() <= last_) Write(black_.data());
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
  }
  void Wait() {
    if (pid_ >= 0) {
      const std::string cause = WaitFor(pid_, log_, since_);
      pid_ = -1;
      if (!cause.empty()) Fail(cause);
    }
  }

  // The encoder started, if it was not yet; false once the stretch has failed.
  bool Start(const std::string& ffmpeg) {
    if (Failed()) return false;  // failed before it started: no encoder for it
    if (started_) return true;
    started_ = true;
    std::string error;
    log_ = std::tmpfile();
    if (!log_) {
      Fail("cannot start ffmpeg: " + ErrnoText(errno));
    } else if (!StartEncoder(ffmpeg, args_, log_, pid_, pipe_, error)) {
      Fail(error);
    }
    return !Failed();
  }
  uint64_t First() const { return first_; }
  uint64_t Last() const { return last_; }
  uint64_t Written() const { return written_.load(std::memory_order_relaxed); }
  // Read by other threads: Failure only once the stretch's thread has ended.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  void Fail(const std::string& cause) {
    if (Failed()) return;
    failure_ = cause;
    failed_.store(true, std::memory_order_release);
  }
  const std::string& Failure() const { return failure_; }

 private:
  uint64_t Next() const { return first_ + Written(); }
  bool Write(const uint8_t* rgb) {
    if (!WriteWhole(pipe_, rgb, kSourceBytes, since_)) {
      close(pipe_);
      pipe_ = -1;
      std::string cause = WaitFor(pid_, log_, since_);
      pid_ = -1;
      Fail(cause.empty() ? "ffmpeg stopped reading the frames" : cause);
      return false;
    }
    written_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  const uint64_t first_, last_;
  const std::vector<std::string> args_;
  const int since_;
  bool started_ = false;
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::FILE* log_ = nullptr;
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(kSourceBytes);
  std::vector<uint8_t> black_ = std::vector<uint8_t>(kSourceBytes, 0);
};

// One worker's stretches in turn (spread over the show, so that the workers' shares of hard
// and easy scenes even out), each fed by a replay of the run of its own and its encoder
// ended at its end.
template <typename Stretch>
class StretchRunner : public Sink {
 public:
  StretchRunner(const std::string& ffmpeg, std::vector<Stretch*> stretches,
                const std::atomic<bool>& stop)
      : ffmpeg_(ffmpeg), stretches_(std::move(stretches)), stop_(stop) {}

  void Refresh(const platform::Refresh& refresh) override {
    // Another stretch has failed, or a stop came: this replay ends here.
    if (stop_.load(std::memory_order_acquire)) {
      Failure = "the recording was stopped";
      return;
    }
    if (at_ == stretches_.size()) return;  // each replay ends after its stretch
    Stretch& stretch = *stretches_[at_];
    // The encoder before ends while this one starts (ffmpeg's own start is most of a gap).
    if (refresh.Index >= stretch.First() && stretch.Start(ffmpeg_)) WaitForEnding();
    stretch.Refresh(ffmpeg_, refresh);
    if (stretch.Failed()) Failure = stretch.Failure();
  }

  void Abort(const std::string& cause) {
    for (; at_ < stretches_.size(); ++at_) stretches_[at_]->Fail(cause);
  }

  // A replay of its own for each stretch, quiet (nothing drawn that its start does not
  // need) up to the stretch: going on from the stretch before would draw every refresh in
  // between, which costs more than starting again.
  void Run(const RefreshReplay& replay) {
    std::string error;
    bool replayed = true;
    for (; at_ < stretches_.size(); ++at_) {
      Stretch& stretch = *stretches_[at_];
      if (replayed && stop_.load(std::memory_order_acquire)) {
        replayed = false;
        error = "the recording was stopped";
      }
      if (replayed) replayed = replay(stretch.First(), stretch.Last(), *this, error);
      // A failed stretch has said why; a replay stopped otherwise (a signal) ends them all.
      if (!replayed) stretch.Fail(error.empty() ? "the replay failed" : error);
      End(stretch);
    }
    WaitForEnding();
  }

 private:
  // The stretch's input closed; its encoder's end is waited for as the next one starts.
  void End(Stretch& stretch) {
    stretch.Close(ffmpeg_);
    WaitForEnding();
    ending_ = &stretch;
  }
  void WaitForEnding() {
    if (ending_) ending_->Wait();
    ending_ = nullptr;
  }

  const std::string& ffmpeg_;
  std::vector<Stretch*> stretches_;
  Stretch* ending_ = nullptr;  // its input closed, its encoder not yet waited for
  const std::atomic<bool>& stop_;
  size_t at_ = 0;
};

}  // namespace

// Up to three stretches a worker, spread over the show, so that no worker is left with
// only the hardest scenes while the others wait; as many for each worker, so that none has
// one more than the others.
constexpr uint64_t kStretchesPerWorker = 3;

uint64_t MostStretches(int workers) {
  return static_cast<uint64_t>(std::max(workers, 1)) * kStretchesPerWorker;
}

uint64_t StretchCount(uint64_t total, int workers) {
  const auto w = static_cast<uint64_t>(workers);
  const uint64_t most = std::max<uint64_t>(1, total / kMinStretchFrames);
  return most < w ? most : w * std::min(kStretchesPerWorker, most / w);
}

bool EncodeInStretches(const StretchJob& job, std::string& error) {
  const uint64_t total = job.Last - job.First + 1;
  const uint64_t count = job.Parts.size();
  const auto workers = static_cast<uint64_t>(job.Workers);
  std::vector<std::unique_ptr<Stretch>> stretches;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t from = job.First + total * k / count;
    const uint64_t to = job.First + total * (k + 1) / count - 1;
    stretches.push_back(std::make_unique<Stretch>(from, to, job.Args(job.Parts[k]), job.Since));
  }
  const uint64_t runners = std::min(workers, count);
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<StretchRunner<Stretch>>> feeds;
  for (uint64_t w = 0; w < runners; ++w) {
    std::vector<Stretch*> mine;
    for (uint64_t k = w; k < count; k += runners) mine.push_back(stretches[k].get());
    feeds.push_back(std::make_unique<StretchRunner<Stretch>>(job.Ffmpeg, std::move(mine), stop));
  }
  std::vector<std::thread> threads;
  threads.reserve(feeds.size());  // no allocation between starting a thread and keeping it
  std::string start_failure;
  try {
    for (auto& feed : feeds) {
      threads.push_back(platform::StartQuietThread([&feed, &job] {
        try {
          feed->Run(job.Replay);
        } catch (const std::exception& e) {
          // Memory ran out in the replay or the encoder's start: its stretches fail.
          feed->Abort(std::string("cannot encode: ") + e.what());
        }
      }));
    }
  } catch (const std::system_error& e) {
    // No thread for every replay (a limit on processes or memory): the ones started stop.
    start_failure = std::string("cannot start the encoders' threads: ") + e.what();
  }
  // Meanwhile, how far they have got, until every one has ended; a failed stretch or a
  // stop ends the others at once (their encoders killed, their replays stopped).
  bool stopped = !start_failure.empty();
  if (stopped) {
    stop.store(true, std::memory_order_release);
    StopAll();
  }
  size_t first_failed = stretches.size();  // the one that failed first, if any
  for (bool running = !stopped; running;) {
    RecordProgress progress;
    progress.Total = total;
    progress.Reached = job.First;
    bool gapless = true, failed = false;
    for (size_t k = 0; k < stretches.size(); ++k) {
      const auto& stretch = stretches[k];
      const uint64_t written = stretch->Written();
      if (first_failed == stretches.size() && stretch->Failed()) first_failed = k;
      progress.Done += written;
      if (gapless) progress.Reached = stretch->First() + written;
      gapless = gapless && stretch->First() + written > stretch->Last();
      failed = failed || stretch->Failed();
    }
    if (job.Progress) job.Progress(progress);
    running = progress.Done < total && !failed;
    if (failed || StopAsked(job.Since)) {
      stop.store(true, std::memory_order_release);
      StopAll();
      running = false;
    }
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& thread : threads) thread.join();
  AllowStarts();
  if (!start_failure.empty()) {
    error = start_failure;
    return false;
  }
  if (first_failed < stretches.size()) {
    error = stretches[first_failed]->Failure();
    return false;
  }
  for (const auto& stretch : stretches) {
    if (stretch->Failed()) {
      error = stretch->Failure();
      return false;
    }
  }
  return true;
}

}  // namespace host
