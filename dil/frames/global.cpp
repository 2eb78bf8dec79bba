// The process-wide heap behind the C interface, its lock, its started state and FD_GetError.
#include "frames/global.h"

#include <atomic>
#include <new>

namespace frames {

namespace {

// Both live in static storage and are never destroyed, so that a call during exit still finds
// them; what the heap holds is freed when the library is unloaded (see Unload below).
alignas(std::recursive_mutex) unsigned char g_mutex_storage[sizeof(std::recursive_mutex)];
alignas(Heap) unsigned char g_heap_storage[sizeof(Heap)];

std::recursive_mutex& HeapMutex() {
  static std::recursive_mutex* mutex = new (g_mutex_storage) std::recursive_mutex;
  return *mutex;
}

std::atomic<bool> g_started{false};
thread_local int32_t t_last_error = 0;

// Unloading the library (or the end of the process) frees every object, so that nothing the
// heap allocated outlives the code that could reach it. Later calls find the family ended.
struct Unload {
  ~Unload() {
    HeapGuard guard;
    GlobalHeap().FreeAll();
    g_started.store(false, std::memory_order_relaxed);
    detail::g_started_heap.store(nullptr, std::memory_order_relaxed);
  }
} g_unload;

}  // namespace

namespace detail {
std::atomic<const Heap*> g_started_heap{nullptr};
// While it is 0, a success can leave the thread-local record alone. A thread that ends with a
// failure recorded keeps it above 0, which only sends the others to their own records.
std::atomic<int32_t> g_failed_records{0};
void ClearRecordedFailure() { SetLastError(0); }
}  // namespace detail

HeapGuard::HeapGuard() : lock_(HeapMutex()) {}
HeapGuard::~HeapGuard() = default;

Heap& GlobalHeap() {
  static Heap* heap = new (g_heap_storage) Heap;
  return *heap;
}

bool FramesStarted() { return g_started.load(std::memory_order_acquire); }
void SetFramesStarted(bool started) {
  g_started.store(started, std::memory_order_release);
  detail::g_started_heap.store(started ? &GlobalHeap() : nullptr, std::memory_order_release);
}

void SetLastError(int32_t code) {
  int32_t old = t_last_error;
  if ((old != 0) != (code != 0)) detail::g_failed_records.fetch_add(code != 0 ? 1 : -1, std::memory_order_relaxed);
  t_last_error = code;
}

void ClearLastError() {
  // This thread's own count is visible to it, so 0 means its record holds no failure either.
  if (detail::g_failed_records.load(std::memory_order_relaxed) == 0) return;
  SetLastError(0);
}

int32_t LastError() { return t_last_error; }

}  // namespace frames
