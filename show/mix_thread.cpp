// The mixing thread: batches of blocks in, samples out, in the order they came.
#include "show/mix_thread.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <system_error>

#include "platform/threads.h"

namespace show {

// Turns blocks of sound into samples on a second thread. Add gathers blocks and their voices in
// open_, which the machine's thread alone touches and so needs no lock. Send moves the whole batch
// into queue_ under mutex_; Run takes batches out oldest first and has Mix fill each block's
// samples. The counts sent_ and mixed_ tell Settle when nothing is left to mix.
MixThread::MixThread(std::function<void(std::exception_ptr)> done) : done_(std::move(done)) {
  try {
    thread_ = platform::StartQuietThread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread may start (a limit on processes or memory): the machine's thread mixes.
  }
}

MixThread::~MixThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Run tests this before it looks at the queue, so the batch in hand is finished and the queued
    // ones are dropped.
    stopping_ = true;
  }
  ready_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void MixThread::Add(const platform::MixJob& job, std::shared_ptr<const void> owner, int16_t* out,
                    std::atomic<bool>* ready) {
  Block block;
  block.Frames = job.Frames;
  block.Active = job.Active;
  block.Plain = job.Plain;
  block.Memory = job.Memory;
  block.Count = job.Count;
  // An index, not a pointer, since the insert below can move the voices: with 14 gathered already,
  // a block of 3 gets 14 and later reads voices 14 to 16.
  block.FirstVoice = open_.Voices.size();
  block.Owner = std::move(owner);
  block.Out = out;
  block.Ready = ready;
  open_.Voices.insert(open_.Voices.end(), job.Voices.begin(), job.Voices.begin() + job.Count);
  open_.Blocks.push_back(std::move(block));
}

void MixThread::Send() {
  if (open_.Blocks.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(open_));
  }
  open_ = Batch{};
  ++sent_;
  ready_.notify_one();
}

void MixThread::Settle() {
  // Asked before every write to the card's sample memory: most come with nothing to mix.
  if (open_.Blocks.empty() && mixed_.load() == sent_) return;
  Send();
  std::unique_lock<std::mutex> lock(mutex_);
  if (mixed_ == sent_) return;
  settling_ = true;
  settled_.wait(lock, [this] { return mixed_ == sent_ || stopping_; });
  settling_ = false;
}

void MixThread::Run() {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), "quaxel-mix");  // told apart in top and perf
#endif
  for (;;) {
    Batch batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    std::exception_ptr failure;
    try {
      Mix(batch);
    } catch (...) {
      failure = std::current_exception();  // memory ran out
    }
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted after a failure too, or Settle would wait for ever; done under mutex_, so the
      // count cannot change between Settle's test and its sleep.
      ++mixed_;
      wake = settling_;
    }
    if (wake) settled_.notify_all();
    done_(failure);
  }
}

void MixThread::Mix(Batch& batch) {
  platform::MixJob job;
  for (Block& block : batch.Blocks) {
    job.Frames = block.Frames;
    job.Active = block.Active;
    job.Plain = block.Plain;
    job.Memory = block.Memory;
    job.Count = block.Count;
    std::copy_n(batch.Voices.begin() + static_cast<std::ptrdiff_t>(block.FirstVoice), block.Count,
                job.Voices.begin());
    platform::MixTaken(job, sums_, block.Out);
    block.Ready->store(true, std::memory_order_release);
    // Let go only after the store above, as this may be the last owner of what Ready and Out point
    // to.
    block.Owner.reset();
  }
}

}  // namespace show
