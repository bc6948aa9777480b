// The sound card's mixing on a thread of its own, for a show whose frames are drawn apart:
// the machine's thread takes each heard block of sound as the card's voices stood at its
// start (platform::MixJob) and moves the voices on over it; this thread makes the samples,
// a batch of blocks at a time, from the very same arithmetic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mix_job.h"

namespace show {

class MixThread {
 public:
  // done runs on the mixing thread after each batch, with what went wrong in it (a null
  // pointer when nothing did): the caller wakes whoever waits for a block there.
  explicit MixThread(std::function<void(std::exception_ptr)> done);
  ~MixThread();  // stops the thread; blocks not mixed yet stay so
  MixThread(const MixThread&) = delete;
  MixThread& operator=(const MixThread&) = delete;

  // False when no thread could start: nothing may be added then.
  bool Started() const { return thread_.joinable(); }
  // A block to mix: its 2 x job.Frames samples go to out, then *ready is set. owner keeps
  // out and ready alive until then.
  void Add(const platform::MixJob& job, std::shared_ptr<const void> owner, int16_t* out,
           std::atomic<bool>* ready);
  // Blocks added and not sent yet.
  size_t Waiting() const { return open_.Blocks.size(); }
  // Hands the blocks added since the last time over to the thread.
  void Send();
  // Returns once every block added is mixed (the card's sample memory may change then).
  void Settle();

 private:
  struct Block {
    size_t Frames = 0;
    int Active = 0;
    bool Plain = false;
    const uint8_t* Memory = nullptr;
    int Count = 0;
    size_t FirstVoice = 0;  // in the batch's voices
    std::shared_ptr<const void> Owner;
    int16_t* Out = nullptr;
    std::atomic<bool>* Ready = nullptr;
  };
  struct Batch {
    std::vector<Block> Blocks;
    std::vector<platform::Gf1Voice> Voices;
  };
  void Run();
  void Mix(Batch& batch);

  std::function<void(std::exception_ptr)> done_;
  std::vector<double> sums_;  // the mix's sums (the mixing thread alone)
  Batch open_;  // blocks added and not sent (the machine's thread alone)
  uint64_t sent_ = 0;  // batches sent (the machine's thread alone)
  std::mutex mutex_;
  std::condition_variable ready_;    // a batch is queued, or the thread stops
  std::condition_variable settled_;  // a batch is mixed
  std::deque<Batch> queue_;
  std::atomic<uint64_t> mixed_{0};  // batches mixed (written under mutex_)
  bool settling_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace show
