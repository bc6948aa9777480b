// Test support: the program's operator new and delete with a count of the bytes they hold.
// Every block carries its size in a header of 16 bytes, which keeps the usual alignment.
#include "allocation_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace hostile {
namespace {

// The size sits at the start of the malloc block and the caller's pointer 16 bytes further on, so
// new and delete must use the same offset.
constexpr size_t kHeader = 16;
// Counts requested bytes only, without headers. Constant initialisation makes these counters
// usable by allocations that run before main.
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_base{0};

}  // namespace

size_t LiveBytes() {
  return g_live.load();
}
// With 1000 bytes live at the start and a peak of 1500 this gives 500. The zero case keeps the
// unsigned subtraction from wrapping.
size_t PeakBytesSinceStart() {
  const size_t peak = g_peak.load(), base = g_base.load();
  return peak > base ? peak - base : 0;
}
// Older blocks stay counted: with 1000 live, freeing 400 and then allocating 500 gives a result of
// 100.
void StartMeasuring() {
  g_base = g_live.load();
  g_peak = g_live.load();
}

}  // namespace hostile

void* operator new(std::size_t size) {
  void* block = std::malloc(size + hostile::kHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const size_t live = hostile::g_live += size;
  size_t peak = hostile::g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this thread or another has stored a
  // value at least as high.
  while (live > peak && !hostile::g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(block) + hostile::kHeader;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - hostile::kHeader;
  hostile::g_live -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete[](void* pointer) noexcept {
  operator delete(pointer);
}
// The size argument is ignored because the header already holds it.
void operator delete(void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  operator delete(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  operator delete(pointer);
}
