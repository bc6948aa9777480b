// The demo's drawing, direct or deferred: the frame records, the threads that draw them,
// display memory followed in order and the refreshes held until their pixels are known.
#include "show/frames.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "mesh/draw.h"
#include "mesh/rotate.h"
#include "mesh/sort.h"
#include "platform/threads.h"
#include "show/demo.h"
#include "show/mix_thread.h"
#include "video/pixels.h"
#include "video/screen.h"

namespace show {

namespace {

using platform::Area;
using platform::kFrameBytes;

// One of the turned arrays as the turns noted so far leave it: the array as the demo's Mesh
// last held it (Under), with elements 0..Count - 1 turned from Records when a turn was noted
// since. A turn writes the same elements whatever the angles, so the last one noted is all.
struct TurnNote {
  std::shared_ptr<const std::vector<mesh::Vector3>> Under;
  std::shared_ptr<const std::vector<mesh::Vector3>> Records;  // null: no turn since
  size_t Count = 0;
  mesh::Vector3 Pivot{};
  std::array<int16_t, 3> Angles{};
};

TurnNote Unturned(std::shared_ptr<const std::vector<mesh::Vector3>> under) {
  TurnNote note;
  note.Under = std::move(under);
  return note;
}

// The rotated arrays a sort or a draw reads, made once, by the first thread that needs them
// (frames drawn at once may share them).
class Turned {
 public:
  Turned(TurnNote vertices, TurnNote normals, const mesh::TrigTable& table)
      : Vertices(std::move(vertices)), Normals(std::move(normals)), table_(table) {}
  const TurnNote Vertices, Normals;

  const mesh::Mesh& Arrays() const {
    std::call_once(made_, [this] {
      mesh_.RotatedVertices = *Vertices.Under;
      mesh_.RotatedNormals = *Normals.Under;
      const auto& v = Vertices.Angles;
      const auto& n = Normals.Angles;
      if (Vertices.Records) {
        mesh::TurnVertices(Vertices.Records->data(), Vertices.Count, Vertices.Pivot, table_, v[0],
                           v[1], v[2], mesh_.RotatedVertices.data());
      }
      if (Normals.Records) {
        mesh::TurnNormals(Normals.Records->data(), Normals.Count, table_, n[0], n[1], n[2],
                          mesh_.RotatedNormals.data());
      }
    });
    return mesh_;
  }

 private:
  const mesh::TrigTable& table_;
  mutable std::once_flag made_;
  mutable mesh::Mesh mesh_;
};

// The steps of one frame, each with copies of what it reads. Entries of the draw list that
// the frame's own sort has not made are carried along as the list held them.
struct SortStep {
  std::shared_ptr<const Turned> Turn;  // the rotated arrays at the sort
  int First = 1;                             // Input holds entries First..Last
  int Last = 0;
  std::vector<mesh::Face> Input;
};
struct DrawStep {
  std::shared_ptr<const Turned> Turn;  // the rotated arrays at the draw
  mesh::Placement At;
  std::shared_ptr<const video::LightMaps> Maps;
  uint8_t Half = 0, Choose = 0, Slot = 0, Mask = 0;
  int First = 1;  // Entries holds entries First.. up to the draw's count
  std::vector<mesh::Face> Entries;
};
struct ListStep {  // entries written over the frame's own sort (a refresh after it)
  int First = 1;
  std::vector<mesh::Face> Entries;
};
struct BlitStep {
  std::shared_ptr<const Area> Source;
  uint16_t X1, Y1, X2, Y2, DestX, DestY, Stride;
};
struct ShiftStep {
  int16_t X, Rows;
};
struct LineStep {
  uint16_t X, Y, Count;
  uint8_t Colour;
};
using Step = std::variant<SortStep, DrawStep, ListStep, BlitStep, ShiftStep, LineStep>;

enum : int { kRecorded = 0, kDrawing = 1, kDone = 2 };

// The longest run of frames or states waiting on one another that skipping leaves.
constexpr int kLongestChain = 32;

struct Frame {
  std::vector<Step> Steps;
  std::shared_ptr<const Area> Base;  // the back buffer it starts from; null: a cleared one
  // The current light map at its start, or 0: the one the frame MapFrom leaves.
  uint8_t InitialMap = 0;
  std::shared_ptr<Frame> MapFrom;
  bool Chooses = false;    // a draw of it chooses light maps
  int SortedLast = 0;      // entries 1..SortedLast of the list are its own sort's (0: none)
  bool Submitted = false;  // handed to the workers (the machine's thread only)
  std::atomic<int> Stage{kRecorded};
  // Written by the one thread that draws it, read once Stage is kDone.
  std::shared_ptr<video::BackBuffer> Picture;
  std::vector<mesh::Face> Sorted;  // entries 1..SortedLast after its steps
  uint8_t FinalMap = 0;            // the current map it leaves; 0: the one it started with
};

// A state presented at an offset below kEdge holds, once resolved, every byte but those
// from kEdge to the end of the frame bytes: those are the frame's own, copied by whoever
// needs them first (as a rule the drawing thread preparing its refresh), and the state over
// it needs none of them. The shake's offsets reach 10,224.
constexpr size_t kEdge = 10240;

struct Middle {
  std::shared_ptr<Area> Bytes;  // the state's
  std::shared_ptr<video::BackBuffer> Picture;  // the frame's (let go once copied)
  size_t At = 0;
  std::atomic<int> Stage{0};  // 0: to copy, 1: being copied, 2: copied
};

// Copies the middle here unless another thread has, or does: returns once it is in.
void EnsureCopied(Middle& middle) {
  int expected = 0;
  if (middle.Stage.compare_exchange_strong(expected, 1)) {
    std::memcpy(middle.Bytes->data() + kEdge, middle.Picture->Bytes.data() + (kEdge - middle.At),
                kFrameBytes - kEdge);
    middle.Picture.reset();
    middle.Stage.store(2);
    return;
  }
  while (middle.Stage.load() != 2) std::this_thread::yield();  // a copy of 53 KB
}

// Display memory's frame bytes: known, or a frame presented at byte At over another state
// (At 0: the frame alone). Resolved on the machine's thread, which alone holds these.
struct Screen {
  int Depth = 0;  // states under it not resolved yet
  std::shared_ptr<const Area> Bytes;
  std::shared_ptr<Middle> Pending;  // bytes kEdge.. of the frame bytes still to copy
  std::shared_ptr<Frame> Presented;
  size_t At = 0;
  std::shared_ptr<Screen> Under;
};

// A refresh held until its pixels are known and the host's work on them is done, or a block
// of sound held behind the refreshes before it, so that the host gets both in their order.
struct Held {
  bool IsSound = false;
  bool Joins = false;   // a later block straight after it may join it (not one being mixed)
  bool Silent = false;  // every sample 0, and none kept in Sound
  uint64_t FirstFrame = 0;
  uint64_t Frames = 0;
  std::vector<int16_t> Sound;
  std::vector<uint32_t> Blocks;  // the frames of each block joined (empty: one)
  uint64_t Time = 0;
  uint64_t Index = 0;
  std::array<uint8_t, platform::kDacBytes> Dac{};
  Whereabouts Where;
  std::shared_ptr<Screen> State;
  std::shared_ptr<const Area> Pixels;
  std::shared_ptr<Middle> Pending;  // of Pixels, copied before the host's work
  std::shared_ptr<const void> Work;
  std::atomic<bool> Prepared{false};
};

// Entries first..last of the list are those Frame's sort left.
struct SortedRange {
  std::shared_ptr<Frame> From;
  int First = 0;
  int Last = 0;
};

// Buffers handed back when nothing holds them any more, for the next taker: fresh 64 KB of
// memory for every frame (back buffers) or every state of display memory (the shake makes one
// a refresh, the noise scene one a frame) costs more in page faults than the work on it. A
// buffer taken holds what its last holder left in it (zeros when new). Giving one back never
// throws: when the list cannot grow, the buffer is freed.
template <typename T>
struct Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<T>> free;

  static std::shared_ptr<T> Take(const std::shared_ptr<Pool>& pool) {
    std::unique_ptr<T> item;
    {
      std::lock_guard<std::mutex> lock(pool->mutex);
      if (!pool->free.empty()) {
        item = std::move(pool->free.back());
        pool->free.pop_back();
      }
    }
    if (!item) item = std::make_unique<T>();
    return std::shared_ptr<T>(item.release(), [pool](T* p) {
      std::unique_ptr<T> back(p);
      std::lock_guard<std::mutex> lock(pool->mutex);
      try {
        pool->free.push_back(std::move(back));
      } catch (const std::bad_alloc&) {
      }
    });
  }
};
using PicturePool = Pool<video::BackBuffer>;
using AreaPool = Pool<Area>;

std::shared_ptr<Area> CopyOf(const std::shared_ptr<AreaPool>& pool, const Area& of) {
  std::shared_ptr<Area> area = AreaPool::Take(pool);
  *area = of;
  return area;
}

// A job for a worker: a frame to draw, or a refresh to prepare for the host.
struct Job {
  std::shared_ptr<Frame> Draw;
  std::shared_ptr<Held> Prepare;
};

constexpr size_t kMostTogether = platform::Host::kMostPreparedTogether;

// Draw lists to sort and draw into, kept for the next frame (a list is some tens of KB, and
// a frame drawn for the light map another leaves takes a second one meanwhile). Not
// thread_local: registering a thread_local's destructor can abort when memory runs out;
// giving a list back never allocates.
class DrawLists {
  struct Node {
    mesh::DrawList List;
    Node* Next = nullptr;
  };

 public:
  DrawLists() = default;
  DrawLists(const DrawLists&) = delete;
  DrawLists& operator=(const DrawLists&) = delete;
  ~DrawLists() {
    while (free_) delete std::exchange(free_, free_->Next);
  }
  class Lease {
   public:
    explicit Lease(DrawLists& pool) : pool_(pool), node_(pool.Take()) {}
    ~Lease() { pool_.Give(node_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    mesh::DrawList& Get() const { return node_->List; }

   private:
    DrawLists& pool_;
    Node* node_;
  };

 private:
  Node* Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_) return std::exchange(free_, free_->Next);
    }
    return new Node;  // may throw bad_alloc, as a fresh list did
  }
  void Give(Node* node) {
    std::lock_guard<std::mutex> lock(mutex_);
    node->Next = free_;
    free_ = node;
  }
  std::mutex mutex_;
  Node* free_ = nullptr;
};

}  // namespace

struct FramePipeline::State {
  // The workers and their queue. Each wake-up is a system call on the thread that makes
  // it, so the machine's thread makes as few as it can: one worker with nothing to do keeps
  // looking for work a short while before it sleeps (the next job is seldom far), a job is
  // handed over with a wake-up only when no worker is awake to take it soon or two wait,
  // and a worker that takes a job with more waiting wakes the next.
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable progress;
  std::deque<Job> jobs;
  std::atomic<size_t> queued{0};  // jobs.size(), for the worker looking without the lock
  std::atomic<bool> stopping{false};
  bool looking = false;  // a worker is looking for work
  int sleeping = 0;      // workers waiting for work
  int wakes = 0;         // of them, those woken and not running yet
  std::atomic<uint64_t> progress_count{0};
  std::atomic<int> waiting{0};  // threads waiting for progress
  // A job that failed on a worker (memory running out): thrown again on the thread that
  // waits, so that the run ends as it would had the frame been drawn there.
  std::exception_ptr failure;
  std::shared_ptr<PicturePool> pictures = std::make_shared<PicturePool>();
  std::shared_ptr<AreaPool> areas = std::make_shared<AreaPool>();
  DrawLists lists;
  platform::Host* host = nullptr;

  int workers = 0;
  bool skip = false;
  size_t most_held = 8;

  std::shared_ptr<Frame> open;  // the frame being recorded
  std::shared_ptr<Screen> screen;
  std::shared_ptr<Area> scratch;  // display memory being plotted into, over screen
  bool scratch_dirty = false;
  std::vector<SortedRange> sorted;
  std::shared_ptr<Frame> map_from;  // null: the demo's own CurrentLightMap is current
  int map_chain = 0;                // frames that chose since one was drawn, while skipping
  // The turns noted since the demo's Mesh last held its rotated arrays (null: none), and
  // copies of its arrays since it last changed, taken when first needed.
  std::shared_ptr<const Turned> turned;
  std::shared_ptr<const std::vector<mesh::Vector3>> rotated_vertices, rotated_normals;
  std::shared_ptr<const std::vector<mesh::Vector3>> vertices, normals;
  std::shared_ptr<const video::LightMaps> maps;
  std::shared_ptr<const Area> picture;
  const void* picture_of = nullptr;
  std::shared_ptr<const Area> zeros = std::make_shared<const Area>();
  std::deque<std::shared_ptr<Held>> held;
  std::vector<int16_t> silence;  // zeros for the longest silent block held
  size_t resolved = 0;  // held[0..resolved) have their pixels
  // With workers: the thread that mixes the sound blocks held (Prepared once mixed).
  std::unique_ptr<MixThread> mixer;

  ~State() {
    mixer.reset();
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
      jobs.clear();
      queued = 0;
    }
    work_ready.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void Start(int count) {
    workers = count;
    if (count == 0) return;
    try {
      for (int i = 0; i < count; ++i) {
        threads.push_back(platform::StartQuietThread([this] { Work(); }));
      }
    } catch (const std::system_error&) {
      // No more threads may start (a limit on processes, or on memory): the frames are
      // drawn by those that did, or here when none did.
    }
    workers = static_cast<int>(threads.size());
  }

  void Work() {
#ifdef __linux__
    pthread_setname_np(pthread_self(), "quaxel-draw");  // told apart in top and perf
#endif
    std::array<std::shared_ptr<Held>, kMostTogether> batch;
    size_t together = 0;
    for (;;) {
      Job job;
      bool wake_next = false;
      {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping && jobs.empty()) {
          if (!looking) {
            looking = true;
            lock.unlock();
            LookForWork();
            lock.lock();
            looking = false;
            if (stopping || !jobs.empty()) break;
          }
          ++sleeping;
          work_ready.wait(lock, [this] { return stopping || wakes > 0; });
          --sleeping;
          if (wakes > 0) --wakes;
        }
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        // Refreshes waiting to be prepared are taken together (they wait when the workers
        // are behind, and the host may make their work side by side).
        together = 0;
        if (job.Prepare) {
          batch[together++] = std::move(job.Prepare);
          while (together < kMostTogether && !jobs.empty() && jobs.front().Prepare) {
            batch[together++] = std::move(jobs.front().Prepare);
            jobs.pop_front();
          }
        }
        queued = jobs.size();
        wake_next = !jobs.empty() && sleeping > wakes;
        if (wake_next) ++wakes;
      }
      if (wake_next) work_ready.notify_one();
      try {
        if (job.Draw) {
          EnsureDrawn(*job.Draw);
        } else {
          Prepare(batch.data(), together);
          for (size_t i = 0; i < together; ++i) batch[i].reset();
          Progressed();
        }
      } catch (...) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (!failure) failure = std::current_exception();
        }
        progress.notify_all();
      }
    }
  }

  // Until a job comes, for a while (a few hundredths of a millisecond).
  void LookForWork() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(60);
    for (int k = 0; queued.load() == 0 && !stopping.load(); ++k) {
      if ((k & 15) == 15 && std::chrono::steady_clock::now() > until) return;
      std::this_thread::yield();
    }
  }

  void Post(Job job) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      jobs.push_back(std::move(job));
      queued = jobs.size();
      // Workers asleep and not being woken; the others take the job when they are done.
      const int idle = sleeping - wakes;
      wake = idle > 0 && !looking && (idle == workers || jobs.size() > 1);
      if (wake) ++wakes;
    }
    if (wake) work_ready.notify_one();
  }

  // The host's own work on refreshes whose pixels are known.
  void Prepare(const std::shared_ptr<Held>* held, size_t count) {
    std::array<platform::Refresh, kMostTogether> r;
    std::array<std::shared_ptr<const void>, kMostTogether> work;
    for (size_t i = 0; i < count; ++i) {
      if (held[i]->Pending) {
        EnsureCopied(*held[i]->Pending);
        held[i]->Pending.reset();
      }
      r[i].Time = held[i]->Time;
      r[i].Index = held[i]->Index;
      r[i].Pixels = held[i]->Pixels->data();
      r[i].Dac = held[i]->Dac.data();
      r[i].Where = held[i]->Where;
    }
    if (count == 1) {
      work[0] = host->PrepareRefresh(r[0]);
    } else {
      host->PrepareRefreshes(r.data(), count, work.data());
    }
    for (size_t i = 0; i < count; ++i) {
      held[i]->Work = std::move(work[i]);
      held[i]->Prepared.store(true);
    }
  }

  // A job done: whoever waits looks again. (A waiter counts itself in waiting before it
  // looks, under the lock, so either it sees the progress or it is woken.)
  void Progressed() {
    progress_count.fetch_add(1);
    if (waiting.load() > 0) {
      { std::lock_guard<std::mutex> lock(mutex); }
      progress.notify_all();
    }
  }

  // Waits (mutex held by lock) until done() holds.
  template <typename Done>
  void WaitFor(std::unique_lock<std::mutex>& lock, Done done) {
    waiting.fetch_add(1);
    progress.wait(lock, [&] { return failure != nullptr || done(); });
    waiting.fetch_sub(1);
    if (failure) std::rethrow_exception(failure);
  }

  // Draws the frame here unless another thread has it; returns once it is drawn. A frame
  // only ever waits for older frames, so the waits cannot go round.
  void EnsureDrawn(Frame& frame) {
    int expected = kRecorded;
    if (frame.Stage.compare_exchange_strong(expected, kDrawing)) {
      DrawFrame(frame);
      frame.Stage.store(kDone);
      Progressed();
      return;
    }
    if (expected == kDone) return;
    std::unique_lock<std::mutex> lock(mutex);
    WaitFor(lock, [&frame] { return frame.Stage.load() == kDone; });
  }

  void Submit(const std::shared_ptr<Frame>& frame) {
    if (frame->Submitted || workers == 0) return;
    frame->Submitted = true;
    Post(Job{frame, nullptr});
  }

  // The current light map a frame leaves.
  uint8_t FinalMap(Frame& frame) {
    EnsureDrawn(frame);
    if (frame.FinalMap != 0) return frame.FinalMap;
    return StartMap(frame);
  }
  uint8_t StartMap(Frame& frame) {
    if (frame.InitialMap != 0) return frame.InitialMap;
    return frame.MapFrom ? FinalMap(*frame.MapFrom) : 1;
  }

  void DrawFrame(Frame& frame) {
    // The back buffer's margin past the frame only ever holds zeros: nothing writes it
    // but the column shift, which copies the margin's zeros.
    std::shared_ptr<video::BackBuffer> picture = PicturePool::Take(pictures);
    std::memset(picture->Bytes.data(), 0, kFrameBytes);
    if (frame.Base) std::memcpy(picture->Bytes.data(), frame.Base->data(), kFrameBytes);
    // A frame may have to draw an older one first (for the light map it leaves), with a
    // list of its own.
    const DrawLists::Lease lease(lists);
    mesh::DrawList* list = &lease.Get();
    auto write = [](mesh::DrawList& to, int first, const std::vector<mesh::Face>& entries) {
      if (!entries.empty()) std::copy(entries.begin(), entries.end(), &to.Entry(first));
    };
    uint8_t current = frame.InitialMap;
    for (const Step& step : frame.Steps) {
      if (const auto* sort = std::get_if<SortStep>(&step)) {
        write(*list, sort->First, sort->Input);
        mesh::SortDrawList(sort->Turn->Arrays(), *list, 1, static_cast<int16_t>(sort->Last));
      } else if (const auto* draw = std::get_if<DrawStep>(&step)) {
        write(*list, draw->First, draw->Entries);
        if (draw->Choose == 0 && current == 0) current = StartMap(frame);
        mesh::DrawMesh(draw->Turn->Arrays(), draw->At, *list, picture->Bytes, *draw->Maps, current,
                       draw->Half, draw->Choose, draw->Slot, draw->Mask);
      } else if (const auto* entries = std::get_if<ListStep>(&step)) {
        write(*list, entries->First, entries->Entries);
      } else if (const auto* blit = std::get_if<BlitStep>(&step)) {
        video::BlitTransparent(*blit->Source, picture->Bytes, blit->X1, blit->Y1, blit->X2,
                               blit->Y2, blit->DestX, blit->DestY, blit->Stride);
      } else if (const auto* shift = std::get_if<ShiftStep>(&step)) {
        video::ShiftColumn(*picture, shift->X, shift->Rows);
      } else if (const auto* line = std::get_if<LineStep>(&step)) {
        video::DrawVerticalLine(picture->Bytes, line->X, line->Y, line->Count, line->Colour);
      }
    }
    if (frame.SortedLast > 0) {
      frame.Sorted.assign(&list->Entry(1), &list->Entry(frame.SortedLast) + 1);
    }
    // A frame that chose is asked for the map it leaves: known now, so that the frames
    // before it can go (a frame whose faces all missed leaves the one it started with).
    if (frame.Chooses && current == 0) current = StartMap(frame);
    if (current != 0) frame.MapFrom.reset();
    frame.FinalMap = current;
    frame.Picture = std::move(picture);
    // The steps are done with: their copies go here rather than on the machine's thread,
    // which lets go of the frame last.
    std::vector<Step>().swap(frame.Steps);
  }

  // Whether a state's frames are drawn; starts the drawing of those not handed out yet
  // (with no workers, draws them here).
  bool Ready(Screen& state) {
    if (state.Bytes) return true;
    Frame& frame = *state.Presented;
    if (workers == 0) {
      EnsureDrawn(frame);
    } else if (frame.Stage.load() != kDone) {
      Submit(state.Presented);
      return false;
    }
    return !state.Under || Ready(*state.Under);
  }

  // A state's bytes, every one of them.
  const std::shared_ptr<const Area>& Resolve(Screen& state) {
    ResolveEdges(state);
    if (state.Pending) {
      EnsureCopied(*state.Pending);
      state.Pending.reset();
    }
    return state.Bytes;
  }

  // A state's bytes, but for its middle when that is pending (state.Pending).
  const std::shared_ptr<const Area>& ResolveEdges(Screen& state) {
    if (state.Bytes) return state.Bytes;
    Frame& frame = *state.Presented;
    EnsureDrawn(frame);
    const size_t at = state.At;
    if (at == 0) {
      state.Bytes = std::shared_ptr<const Area>(frame.Picture, &frame.Picture->Bytes);
    } else {
      // The frame over the state under it from byte At on; what falls past the 64 KB window
      // is dropped, as the copy into display memory does. Each byte is written once. Of the
      // state under it, bytes 0..At and those past the frame are read.
      Screen& below = *state.Under;
      if (at > kEdge) {
        Resolve(below);
      } else {
        ResolveEdges(below);
      }
      const Area& under = *below.Bytes;
      std::shared_ptr<Area> bytes = AreaPool::Take(areas);
      const uint8_t* picture = frame.Picture->Bytes.data();
      const size_t copied = std::min(kFrameBytes, bytes->size() - at);
      std::memcpy(bytes->data(), under.data(), at);
      if (at < kEdge) {
        std::memcpy(bytes->data() + at, picture, kEdge - at);
        std::memcpy(bytes->data() + kFrameBytes, picture + (kFrameBytes - at),
                    at + copied - kFrameBytes);
        auto middle = std::make_shared<Middle>();
        middle->Bytes = bytes;
        middle->Picture = frame.Picture;
        middle->At = at;
        state.Pending = std::move(middle);
      } else {
        std::memcpy(bytes->data() + at, picture, copied);
      }
      std::memcpy(bytes->data() + at + copied, under.data() + at + copied,
                  bytes->size() - at - copied);
      state.Bytes = std::move(bytes);
    }
    state.Presented.reset();
    state.Under.reset();
    return state.Bytes;
  }

  static const std::shared_ptr<const std::vector<mesh::Vector3>>& Copy(
      std::shared_ptr<const std::vector<mesh::Vector3>>& copy,
      const std::vector<mesh::Vector3>& of) {
    if (!copy) copy = std::make_shared<const std::vector<mesh::Vector3>>(of);
    return copy;
  }

  // The rotated arrays as the turns noted so far leave them.
  std::shared_ptr<const Turned> TurnedNow(const Demo& demo) {
    if (!turned) {
      turned = std::make_shared<const Turned>(
          Unturned(Copy(rotated_vertices, demo.Mesh.RotatedVertices)),
          Unturned(Copy(rotated_normals, demo.Mesh.RotatedNormals)), demo.TrigTable);
    }
    return turned;
  }

  // The turns noted made into the demo's Mesh, which then holds its arrays again; the
  // copies of them go, since what comes next changes them.
  void MakeTurns(Demo& demo) {
    if (turned) {
      const mesh::Mesh& arrays = turned->Arrays();
      demo.Mesh.RotatedVertices = arrays.RotatedVertices;
      demo.Mesh.RotatedNormals = arrays.RotatedNormals;
    }
    turned.reset();
    rotated_vertices.reset();
    rotated_normals.reset();
    vertices.reset();
    normals.reset();
  }

  // Display memory now, as a state of its own.
  std::shared_ptr<Screen> Now() {
    if (scratch && scratch_dirty) {
      screen = std::make_shared<Screen>();
      screen->Bytes = CopyOf(areas, *scratch);
      scratch_dirty = false;
    }
    return screen;
  }
};

FramePipeline::FramePipeline(Demo& demo) : demo_(demo) {}

FramePipeline::~FramePipeline() = default;

void FramePipeline::Configure(platform::Host& host, int workers, bool skip) {
  host_ = &host;
  if (!state_ && workers == 0 && !skip) return;  // direct, as it was
  if (!state_) {
    state_ = std::make_unique<State>();
    state_->screen = std::make_shared<Screen>();
    state_->screen->Bytes = std::make_shared<const Area>(demo_.Machine.vga.memory);
    state_->Start(workers);
    // Refreshes and sound blocks (those between two refreshes held as one): eight a worker
    // keep the workers fed through the heavy scenes.
    state_->most_held = 8 * static_cast<size_t>(workers) + 8;
    if (state_->workers > 0) StartMixing();
  }
  state_->host = &host;
  state_->skip = skip;
  direct_ = false;
}



namespace {

// The frame being recorded, started when its first step comes.
Frame& OpenFrame(FramePipeline::State& s, const Demo& demo) {
  if (!s.open) {
    s.open = std::make_shared<Frame>();
    if (s.map_from) {
      s.open->MapFrom = s.map_from;
    } else {
      s.open->InitialMap = demo.LightMaps ? demo.LightMaps->CurrentLightMap : 1;
    }
  }
  return *s.open;
}

// Entries first..last of the demo's list made good from the sorts of earlier frames (the
// frame being recorded keeps its own).
void MakeGood(FramePipeline::State& s, mesh::DrawList& list, int first, int last,
              const Frame* own) {
  for (size_t k = 0; k < s.sorted.size();) {
    SortedRange& r = s.sorted[k];
    if (r.From.get() == own || r.Last < first || r.First > last) {
      ++k;
      continue;
    }
    s.EnsureDrawn(*r.From);
    const std::vector<mesh::Face>& from = r.From->Sorted;
    std::copy(from.begin() + (r.First - 1), from.begin() + r.Last, &list.Entry(r.First));
    s.sorted.erase(s.sorted.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

// Entries 1..last are written anew: earlier frames' sorts no longer hold them.
void Overwritten(FramePipeline::State& s, int last, const Frame* own) {
  for (size_t k = 0; k < s.sorted.size();) {
    SortedRange& r = s.sorted[k];
    if (r.From.get() != own && r.First <= last) r.First = last + 1;
    if (r.First > r.Last) {
      s.sorted.erase(s.sorted.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      ++k;
    }
  }
}

}  // namespace

void FramePipeline::Sort() {
  if (direct_) {
    mesh::SortDrawList(demo_.Mesh, demo_.DrawList, 1, static_cast<int16_t>(demo_.Mesh.FaceCount));
    return;
  }
  State& s = *state_;
  const int last = std::min<int>(demo_.Mesh.FaceCount, mesh::kMaxFaces);
  if (last <= 1) return;  // nothing to order
  Frame& f = OpenFrame(s, demo_);
  SortStep step;
  step.Turn = s.TurnedNow(demo_);
  step.First = f.SortedLast + 1;
  step.Last = last;
  if (step.First <= last) {
    MakeGood(s, demo_.DrawList, step.First, last, &f);
    step.Input.assign(&demo_.DrawList.Entry(step.First), &demo_.DrawList.Entry(last) + 1);
  }
  f.SortedLast = std::max(f.SortedLast, last);
  Overwritten(s, f.SortedLast, &f);
  bool found = false;
  for (SortedRange& r : s.sorted) {
    if (r.From.get() == &f) r.First = 1, r.Last = f.SortedLast, found = true;
  }
  if (!found) s.sorted.push_back(SortedRange{s.open, 1, f.SortedLast});
  f.Steps.emplace_back(std::move(step));
}

void FramePipeline::Draw(bool half, bool choose, uint8_t slot, uint8_t mask) {
  if (direct_) {
    mesh::DrawMesh(demo_.Mesh, demo_.DrawList, demo_.BackBuffer->Bytes, *demo_.LightMaps,
                   half ? 1 : 0, choose ? 1 : 0, slot, mask);
    return;
  }
  State& s = *state_;
  Frame& f = OpenFrame(s, demo_);
  if (!s.maps || s.maps->Generation != demo_.LightMaps->Generation) {
    s.maps = std::make_shared<const video::LightMaps>(*demo_.LightMaps);
  }
  DrawStep step;
  step.Turn = s.TurnedNow(demo_);
  step.At = mesh::PlacementOf(demo_.Mesh);
  step.Maps = s.maps;
  step.Half = half ? 1 : 0;
  step.Choose = choose ? 1 : 0;
  step.Slot = slot;
  step.Mask = mask;
  const int count = std::min<int>(half ? demo_.Mesh.FaceCount / 2 : demo_.Mesh.FaceCount,
                                  mesh::kMaxFaces);
  step.First = f.SortedLast + 1;
  if (step.First <= count) {
    MakeGood(s, demo_.DrawList, step.First, count, &f);
    step.Entries.assign(&demo_.DrawList.Entry(step.First), &demo_.DrawList.Entry(count) + 1);
  }
  if (choose) f.Chooses = true;
  f.Steps.emplace_back(std::move(step));
}

void FramePipeline::BlitPicture(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2,
                                uint16_t dest_x, uint16_t dest_y, uint16_t stride) {
  if (direct_) {
    video::BlitTransparent(demo_.Picture->Bytes, demo_.BackBuffer->Bytes, x1, y1, x2, y2, dest_x,
                           dest_y, stride);
    return;
  }
  State& s = *state_;
  Frame& f = OpenFrame(s, demo_);
  if (s.picture_of != demo_.Picture.get()) {
    s.picture = std::make_shared<const Area>(demo_.Picture->Bytes);
    s.picture_of = demo_.Picture.get();
  }
  f.Steps.emplace_back(BlitStep{s.picture, x1, y1, x2, y2, dest_x, dest_y, stride});
}

void FramePipeline::ShiftColumn(int16_t x, int16_t rows) {
  if (direct_) {
    video::ShiftColumn(*demo_.BackBuffer, x, rows);
    return;
  }
  State& s = *state_;
  Frame& f = OpenFrame(s, demo_);
  f.Steps.emplace_back(ShiftStep{x, rows});
}

void FramePipeline::VerticalLine(uint16_t x, uint16_t y, uint16_t count, uint8_t colour) {
  platform::Machine& m = demo_.Machine;
  if (direct_) {
    video::DrawVerticalLine(m, demo_.BackBuffer->Bytes, x, y, count, colour);
    return;
  }
  State& s = *state_;
  Frame& f = OpenFrame(s, demo_);
  m.Cli();  // the machine sees the line's interrupt flag as it would
  f.Steps.emplace_back(LineStep{x, y, count, colour});
  m.Sti();  // (may end a quiet stretch: the line is drawn into the demo's buffer then)
}

void FramePipeline::Present(uint16_t paragraphs) {
  platform::Machine& m = demo_.Machine;
  if (direct_) {
    video::CopyFrame(m, demo_.BackBuffer->Bytes, m.vga.memory, paragraphs);
    video::ClearFrame(*demo_.BackBuffer);
    return;
  }
  m.PacePresent();
  if (direct_) {
    // The time spent ended a quiet stretch, and the demo's buffers are up to date again.
    const size_t start = static_cast<size_t>(paragraphs) * 16;
    if (start < m.vga.memory.size()) {
      std::memmove(m.vga.memory.data() + start, demo_.BackBuffer->Bytes.data(),
                   std::min(kFrameBytes, m.vga.memory.size() - start));
    }
    video::ClearFrame(*demo_.BackBuffer);
    return;
  }
  State& s = *state_;
  Frame& f = OpenFrame(s, demo_);
  std::shared_ptr<Frame> frame = std::move(s.open);
  s.open.reset();
  if (f.Chooses) s.map_from = frame;
  const size_t at = static_cast<size_t>(paragraphs) * 16;
  if (at >= m.vga.memory.size()) return;  // lands wholly past the window
  auto state = std::make_shared<Screen>();
  state->Presented = frame;
  state->At = at;
  if (at != 0) {
    state->Under = s.Now();
    state->Depth = state->Under->Bytes ? 0 : state->Under->Depth + 1;
  }
  s.screen = std::move(state);
  // While skipping, a long run of presents at offsets (the shake) is resolved now and then,
  // and so is a long run of frames that each carry the light map on: what they hold stays
  // small, and so do the waits and the releases that go down them.
  if (s.skip && s.screen->Depth >= kLongestChain) s.ResolveEdges(*s.screen);
  if (s.skip && f.Chooses && ++s.map_chain >= kLongestChain) {
    s.EnsureDrawn(*frame);
    s.map_chain = 0;
  }
  s.scratch.reset();
  s.scratch_dirty = false;
  if (!s.skip) s.Submit(frame);
}

void FramePipeline::RefreshList() {
  mesh::RefreshDrawList(demo_.Mesh, demo_.DrawList);
  if (direct_) return;
  State& s = *state_;
  const int count = static_cast<int>(
      std::min<size_t>({demo_.Mesh.FaceCount, demo_.Mesh.Faces.size(), mesh::kMaxFaces}));
  if (count == 0) return;
  Overwritten(s, count, s.open.get());
  if (s.open && s.open->SortedLast > 0) {
    // Over the frame's own sort: its later steps read the new entries.
    const int last = std::min(count, s.open->SortedLast);
    s.open->Steps.emplace_back(
        ListStep{1, std::vector<mesh::Face>(&demo_.DrawList.Entry(1), &demo_.DrawList.Entry(last) + 1)});
  }
}

void FramePipeline::ClearScreen() {
  if (direct_) {
    video::ClearScreen(demo_.Machine);
    return;
  }
  State& s = *state_;
  auto state = std::make_shared<Screen>();
  if (!s.scratch) {
    state->Bytes = s.zeros;  // what lies past the frame bytes is never shown
  } else {
    std::fill(s.scratch->begin(), s.scratch->begin() + kFrameBytes, 0);
    state->Bytes = CopyOf(s.areas, *s.scratch);
  }
  s.screen = std::move(state);
  s.scratch_dirty = false;
}

void FramePipeline::PlotOnScreen(int16_t x, int16_t y, uint8_t colour) {
  platform::Machine& m = demo_.Machine;
  if (direct_) {
    video::PlotPixel(m, x, y, colour, m.vga.memory);
    return;
  }
  State& s = *state_;
  if (!s.scratch) s.scratch = CopyOf(s.areas, *s.Resolve(*s.screen));
  s.scratch_dirty = true;
  // Last: the end of its interrupts-off stretch may end a quiet stretch.
  video::PlotPixel(m, x, y, colour, *s.scratch);
}

void FramePipeline::BackBufferFromScreen() {
  platform::Machine& m = demo_.Machine;
  if (direct_) {
    video::CopyFrame(m, m.vga.memory, demo_.BackBuffer->Bytes);
    return;
  }
  State& s = *state_;
  // The copy replaces every frame byte: the steps recorded so far only count for the sort
  // they made and the map they chose.
  Frame& f = OpenFrame(s, demo_);
  if (f.Chooses) s.map_from = s.open;
  auto frame = std::make_shared<Frame>();
  if (s.map_from) {
    frame->MapFrom = s.map_from;
  } else {
    frame->InitialMap = demo_.LightMaps ? demo_.LightMaps->CurrentLightMap : 1;
  }
  frame->Base = s.Resolve(*s.Now());
  s.open = std::move(frame);
}

void FramePipeline::RotateVertices(const std::array<int16_t, 3>& angles) {
  mesh::Mesh& mesh = demo_.Mesh;
  if (direct_) {
    mesh::RotateVertices(mesh, demo_.TrigTable, angles[0], angles[1], angles[2]);
    return;
  }
  State& s = *state_;
  TurnNote normals = s.turned ? s.turned->Normals
                              : Unturned(State::Copy(s.rotated_normals, mesh.RotatedNormals));
  TurnNote vertices{State::Copy(s.rotated_vertices, mesh.RotatedVertices),
                    State::Copy(s.vertices, mesh.Vertices), mesh::TurnedVertices(mesh),
                    mesh.PivotOffset, angles};
  s.turned = std::make_shared<const Turned>(std::move(vertices), std::move(normals), demo_.TrigTable);
}

void FramePipeline::RotateNormals(const std::array<int16_t, 3>& angles) {
  mesh::Mesh& mesh = demo_.Mesh;
  if (direct_) {
    mesh::RotateNormals(mesh, demo_.TrigTable, angles[0], angles[1], angles[2]);
    return;
  }
  State& s = *state_;
  TurnNote vertices = s.turned ? s.turned->Vertices
                               : Unturned(State::Copy(s.rotated_vertices, mesh.RotatedVertices));
  TurnNote normals{State::Copy(s.rotated_normals, mesh.RotatedNormals),
                   State::Copy(s.normals, mesh.Normals), mesh::TurnedNormals(mesh),
                   mesh::Vector3{}, angles};
  s.turned = std::make_shared<const Turned>(std::move(vertices), std::move(normals), demo_.TrigTable);
}

void FramePipeline::LoadMesh(std::string_view file_name) {
  if (state_) state_->MakeTurns(demo_);
  mesh::LoadMesh(demo_.Machine, demo_.Mesh, file_name);
}

void FramePipeline::ReloadMesh(std::string_view file_name) {
  if (state_) state_->MakeTurns(demo_);
  mesh::ReloadMesh(demo_.Machine, demo_.Mesh, file_name);
}

void FramePipeline::FreeMesh() {
  if (state_) state_->MakeTurns(demo_);
  mesh::FreeMesh(demo_.Mesh);
}

void FramePipeline::ModeSet(uint8_t mode) {
  if (direct_) return;
  Flush();
  if (mode != platform::kGraphicsMode) return;
  State& s = *state_;
  s.screen = std::make_shared<Screen>();
  s.screen->Bytes = s.zeros;
  s.scratch.reset();
  s.scratch_dirty = false;
}

void FramePipeline::Refresh(const platform::Refresh& refresh, const Whereabouts& where) {
  State& s = *state_;
  auto held = std::make_shared<Held>();
  held->Time = refresh.Time;
  held->Index = refresh.Index;
  std::copy(refresh.Dac, refresh.Dac + platform::kDacBytes, held->Dac.begin());
  held->Where = where;
  held->State = s.Now();
  s.held.push_back(std::move(held));
  // The sound blocks go to the mixing thread a few refreshes' worth at a time (each hand-off
  // wakes it), well before the refreshes after them are handed over.
  if (s.mixer && s.mixer->Waiting() >= s.most_held / 2) s.mixer->Send();
  Pump(s.most_held);
}

void FramePipeline::Pump(size_t most) {
  State& s = *state_;
  for (;;) {
    const uint64_t seen = s.progress_count.load();
    // In order: a state over another needs that one's bytes first.
    while (s.resolved < s.held.size()) {
      std::shared_ptr<Held> held = s.held[s.resolved];
      if (held->IsSound) {
        ++s.resolved;
        continue;
      }
      if (!s.Ready(*held->State)) break;
      held->Pixels = s.ResolveEdges(*held->State);
      held->Pending = held->State->Pending;
      held->State.reset();
      if (s.workers == 0) {
        s.Prepare(&held, 1);
      } else {
        s.Post(Job{nullptr, std::move(held)});
      }
      ++s.resolved;
    }
    while (s.resolved > 0 && s.held.front()->Prepared.load()) {
      std::shared_ptr<Held> held = std::move(s.held.front());
      s.held.pop_front();
      --s.resolved;
      if (held->IsSound) {
        try {
          const int16_t* lr = held->Silent ? s.silence.data() : held->Sound.data();
          if (held->Blocks.empty()) {
            host_->Audio(held->FirstFrame, lr, held->Frames);
          } else {
            uint64_t first = held->FirstFrame;
            for (const uint32_t frames : held->Blocks) {
              host_->Audio(first, lr, frames);
              first += frames;
              if (!held->Silent) lr += 2 * static_cast<size_t>(frames);
            }
          }
        } catch (...) {
          Discard();
          throw;
        }
        continue;
      }
      platform::Refresh r;
      r.Time = held->Time;
      r.Index = held->Index;
      r.Pixels = held->Pixels->data();
      r.Dac = held->Dac.data();
      r.Work = held->Work.get();
      r.Where = held->Where;
      delivering_ = held->Where;
      try {
        host_->DisplayRefresh(r);
      } catch (...) {
        delivering_.reset();
        Discard();
        throw;
      }
      delivering_.reset();
    }
    if (s.held.size() <= most) return;
    if (s.mixer) s.mixer->Send();  // the sound blocks waited for may not be sent yet
    std::unique_lock<std::mutex> lock(s.mutex);
    s.WaitFor(lock, [&s, seen] { return s.progress_count.load() != seen; });
  }
}

void FramePipeline::Audio(uint64_t first_frame, const int16_t* lr, size_t frames) {
  if (!state_ || state_->held.empty()) {
    host_->Audio(first_frame, lr, frames);
    return;
  }
  State& s = *state_;
  // Silence (a run no one hears gets nothing else) is kept as its length alone, and handed
  // over from zeros kept for it.
  const bool silent = std::all_of(lr, lr + 2 * frames, [](int16_t v) { return v == 0; });
  if (silent && s.silence.size() < 2 * frames) s.silence.resize(2 * frames);
  // A block straight after one still held, with nothing between them, joins it: the host
  // gets them one by one as they came, and the record is made once for them all.
  Held& last = *s.held.back();
  if (last.Joins && last.Silent == silent && first_frame == last.FirstFrame + last.Frames) {
    if (last.Blocks.empty()) last.Blocks.push_back(static_cast<uint32_t>(last.Frames));
    last.Blocks.push_back(static_cast<uint32_t>(frames));
    last.Frames += frames;
    if (!silent) last.Sound.insert(last.Sound.end(), lr, lr + 2 * frames);
    return;
  }
  auto held = std::make_shared<Held>();
  held->IsSound = true;
  held->Joins = true;
  held->Silent = silent;
  held->FirstFrame = first_frame;
  held->Frames = frames;
  if (!silent) held->Sound.assign(lr, lr + 2 * frames);
  held->Prepared.store(true);
  s.held.push_back(std::move(held));
}

void FramePipeline::StartMixing() {
  State* s = state_.get();
  s->mixer = std::make_unique<MixThread>([s](std::exception_ptr failure) {
    if (failure) {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (!s->failure) s->failure = failure;
    }
    s->Progressed();
  });
  if (!s->mixer->Started()) s->mixer.reset();
  demo_.Machine.MixApart(s->mixer != nullptr);
}

void FramePipeline::AudioToMix(uint64_t first_frame, const platform::MixJob& job, size_t skip) {
  State* s = state_.get();
  // Held even with nothing before it: the next refresh hands it over once it is mixed. (A
  // block cut by the end of a quiet stretch, the first after it, is mixed here.)
  if (s && s->mixer && skip == 0) {
    auto held = std::make_shared<Held>();
    held->IsSound = true;
    held->FirstFrame = first_frame;
    held->Frames = job.Frames;
    held->Sound.resize(2 * job.Frames);  // freed here too, once handed over
    s->mixer->Add(job, held, held->Sound.data(), &held->Prepared);
    s->held.push_back(std::move(held));
    // With no refreshes (text mode) the sound alone is handed over, a batch at a time.
    if (s->held.size() > 2 * s->most_held) Pump(s->most_held);
    return;
  }
  platform::MixJob taken = job;
  mix_lr_.resize(2 * job.Frames);
  platform::MixTaken(taken, mix_sums_, mix_lr_.data());
  Audio(first_frame + skip, mix_lr_.data() + 2 * skip, job.Frames - skip);
}

void FramePipeline::SoundMemoryChanging() {
  if (state_ && state_->mixer) state_->mixer->Settle();
}

void FramePipeline::Flush() {
  if (state_) Pump(0);
}

void FramePipeline::Discard() {
  if (!state_) return;
  state_->held.clear();
  state_->resolved = 0;
}

void FramePipeline::EndSkip() {
  if (direct_) return;
  State& s = *state_;
  s.skip = false;
  if (s.workers == 0) Materialize();
}

void FramePipeline::Materialize() {
  Flush();
  State& s = *state_;
  platform::Machine& m = demo_.Machine;
  // Display memory's frame bytes (what lies past them is never shown).
  const std::shared_ptr<const Area> shown = s.scratch ? std::make_shared<const Area>(*s.scratch)
                                                      : s.Resolve(*s.screen);
  std::copy(shown->begin(), shown->begin() + kFrameBytes, m.vga.memory.begin());
  // The back buffer as the frame being recorded has it so far; the list and the map as the
  // sorts and draws up to now leave them.
  MakeGood(s, demo_.DrawList, 1, mesh::kMaxFaces, s.open.get());
  if (s.open) {
    s.EnsureDrawn(*s.open);
    if (demo_.BackBuffer) {
      std::copy(s.open->Picture->Bytes.begin(), s.open->Picture->Bytes.begin() + kFrameBytes,
                demo_.BackBuffer->Bytes.begin());
    }
    if (!s.open->Sorted.empty()) {
      std::copy(s.open->Sorted.begin(), s.open->Sorted.end(), &demo_.DrawList.Entry(1));
    }
    if (demo_.LightMaps) demo_.LightMaps->CurrentLightMap = s.FinalMap(*s.open);
  } else {
    if (demo_.BackBuffer) video::ClearFrame(*demo_.BackBuffer);
    if (demo_.LightMaps && s.map_from) demo_.LightMaps->CurrentLightMap = s.FinalMap(*s.map_from);
  }
  s.MakeTurns(demo_);
  state_.reset();
  demo_.Machine.MixApart(false);
  direct_ = true;
}

}  // namespace show
