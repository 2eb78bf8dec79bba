// The process-wide heap behind the C interface, its lock, its started state and FD_GetError.
#include "frames/global.h"

namespace frames {

namespace {

std::recursive_mutex& HeapMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;  // never destroyed: used until exit
  return *mutex;
}

bool g_started = false;
thread_local int32_t t_last_error = 0;

}  // namespace

HeapGuard::HeapGuard() : lock_(HeapMutex()) {}
HeapGuard::~HeapGuard() = default;

Heap& GlobalHeap() {
  static Heap* heap = new Heap;  // never destroyed: objects may be used until exit
  return *heap;
}

bool FramesStarted() { return g_started; }
void SetFramesStarted(bool started) { g_started = started; }

void SetLastError(int32_t code) { t_last_error = code; }
int32_t LastError() { return t_last_error; }

}  // namespace frames
