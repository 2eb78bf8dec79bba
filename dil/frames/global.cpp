// The process-wide heap behind the C interface, its lock, its started state and FD_GetError.
#include "frames/global.h"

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

bool g_started = false;
thread_local int32_t t_last_error = 0;

// Unloading the library (or the end of the process) frees every object, so that nothing the
// heap allocated outlives the code that could reach it. Later calls find the family ended.
struct Unload {
  ~Unload() {
    HeapGuard guard;
    GlobalHeap().FreeAll();
    g_started = false;
  }
} g_unload;

}  // namespace

HeapGuard::HeapGuard() : lock_(HeapMutex()) {}
HeapGuard::~HeapGuard() = default;

Heap& GlobalHeap() {
  static Heap* heap = new (g_heap_storage) Heap;
  return *heap;
}

bool FramesStarted() { return g_started; }
void SetFramesStarted(bool started) { g_started = started; }

void SetLastError(int32_t code) { t_last_error = code; }
int32_t LastError() { return t_last_error; }

}  // namespace frames
