// Encoding in stretches.
#include "host/outputs/stretches.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "host/outputs/ffmpeg_process.h"
#include "host/outputs/frame_scaling.h"
#include "host/outputs/video_recorder.h"
#include "platform/threads.h"

namespace host {

namespace {

// A stretch shorter than this (two seconds) costs more in its replay and key frame than
// its encoder saves.
constexpr uint64_t kMinStretchFrames = 140;

// One stretch of the recording: the refreshes from first to last, encoded by an ffmpeg of
// their own into their own file.
class Stretch {
 public:
  Stretch(uint64_t first, uint64_t last, std::vector<std::string> args)
      : first_(first), last_(last), args_(std::move(args)) {}
  Stretch(const Stretch&) = delete;
  Stretch& operator=(const Stretch&) = delete;
  ~Stretch() {
    if (pipe_ >= 0) close(pipe_);
    if (pid_ >= 0) {
      kill(pid_, SIGTERM);
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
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

  // Black to the stretch's end (the run had no more pictures), then the encoder's end.
  void End(const std::string& ffmpeg) {
    if (!Start(ffmpeg)) return;
    while (!Failed() && Next() <= last_) Write(black_.data());
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (pid_ >= 0) {
      const std::string cause = WaitFor(pid_, log_);
      pid_ = -1;
      if (!cause.empty()) Fail(cause);
    }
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
  bool Start(const std::string& ffmpeg) {
    if (started_) return !Failed();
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
  bool Write(const uint8_t* rgb) {
    if (!WriteWhole(pipe_, rgb, kSourceBytes)) {
      close(pipe_);
      pipe_ = -1;
      std::string cause = WaitFor(pid_, log_);
      pid_ = -1;
      Fail(cause.empty() ? "ffmpeg stopped reading the frames" : cause);
      return false;
    }
    written_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  const uint64_t first_, last_;
  const std::vector<std::string> args_;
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

// One replay of the run feeding several stretches in turn (spread over the show, so that
// the workers' shares of hard and easy scenes even out), each encoder ended at its stretch's
// end; the refreshes between them pass unconverted.
template <typename Stretch>
class StretchRunner : public Sink {
 public:
  StretchRunner(const std::string& ffmpeg, std::vector<Stretch*> stretches)
      : ffmpeg_(ffmpeg), stretches_(std::move(stretches)) {}

  void Refresh(const platform::Refresh& refresh) override {
    while (at_ < stretches_.size() && refresh.Index > stretches_[at_]->Last()) {
      stretches_[at_++]->End(ffmpeg_);
    }
    if (at_ == stretches_.size()) return;
    Stretch& stretch = *stretches_[at_];
    stretch.Refresh(ffmpeg_, refresh);
    if (stretch.Failed()) Failure = stretch.Failure();
  }

  void Run(const RefreshReplay& replay) {
    std::string error;
    const bool replayed =
        replay(stretches_.front()->First(), stretches_.back()->Last(), *this, error);
    // A failed stretch has said why; a replay stopped otherwise (a signal) ends them all.
    for (; at_ < stretches_.size(); ++at_) {
      if (!replayed) stretches_[at_]->Fail(error.empty() ? "the replay failed" : error);
      stretches_[at_]->End(ffmpeg_);
    }
  }

 private:
  const std::string& ffmpeg_;
  std::vector<Stretch*> stretches_;
  size_t at_ = 0;
};

}  // namespace

void ChooseStretches(RecordOptions& options) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  cores = std::max(cores, 1);
  // An encoder of one thread at 1600 x 1200 keeps about 200 MB; the replay feeding it
  // about 20 MB. Half of the memory available is theirs at most.
  const uint64_t pixels = static_cast<uint64_t>(options.Size.Width) * options.Size.Height;
  const uint64_t each = (48u << 20) + pixels * 96;
  uint64_t available = 0;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") available = kib * 1024;
    meminfo.ignore(64, '\n');
  }
  int stretches = cores;
  if (available > 0) {
    stretches = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(cores),
                                                    std::max<uint64_t>(1, available / 2 / each)));
  }
  options.Stretches = stretches;
  options.ThreadsPerEncoder = stretches > 1 ? std::max(1, cores / stretches) : 0;
}

uint64_t StretchCount(uint64_t total, int workers) {
  // Up to three stretches a worker, spread over the show, so that no worker is left with
  // only the hardest scenes while the others wait; as many for each worker, so that none
  // has one more than the others.
  constexpr uint64_t kStretchesPerWorker = 3;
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
    stretches.push_back(std::make_unique<Stretch>(from, to, job.Args(job.Parts[k])));
  }
  const uint64_t runners = std::min(workers, count);
  std::vector<std::unique_ptr<StretchRunner<Stretch>>> feeds;
  for (uint64_t w = 0; w < runners; ++w) {
    std::vector<Stretch*> mine;
    for (uint64_t k = w; k < count; k += runners) mine.push_back(stretches[k].get());
    feeds.push_back(std::make_unique<StretchRunner<Stretch>>(job.Ffmpeg, std::move(mine)));
  }
  std::vector<std::thread> threads;
  for (auto& feed : feeds) {
    threads.push_back(platform::StartQuietThread([&feed, &job] { feed->Run(job.Replay); }));
  }
  // Meanwhile, how far they have got, until every one has ended or one has failed.
  for (bool running = true; running;) {
    RecordProgress progress;
    progress.Total = total;
    progress.Reached = job.First;
    bool gapless = true, failed = false;
    for (const auto& stretch : stretches) {
      const uint64_t written = stretch->Written();
      progress.Done += written;
      if (gapless) progress.Reached = stretch->First() + written;
      gapless = gapless && stretch->First() + written > stretch->Last();
      failed = failed || stretch->Failed();
    }
    if (job.Progress) job.Progress(progress);
    running = progress.Done < total && !failed;
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& stretch : stretches) {
    if (stretch->Failed()) {
      error = stretch->Failure();
      return false;
    }
  }
  return true;
}

}  // namespace host
