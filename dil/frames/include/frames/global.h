// The process-wide heap behind the C interface, its lock, its started state and FD_GetError.
#ifndef FRAMES_GLOBAL_H
#define FRAMES_GLOBAL_H

#include <cstdint>
#include <mutex>

#include "frames/heap.h"

namespace frames {

// One recursive mutex guards the process-wide heap: every FD_ call holds it while it works on
// the heap (never while a caller's callback runs), so the simulator's thread and the host's
// thread may both use the C interface. Code in dil/ that uses GlobalHeap() directly holds a
// HeapGuard for as long as it uses the heap or references from it.
class HeapGuard {
 public:
  HeapGuard();
  ~HeapGuard();
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;

  // Lets go of the heap for a while (around a caller's callback) and takes it again.
  void Unlock() { lock_.unlock(); }
  void Lock() { lock_.lock(); }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

Heap& GlobalHeap();

// Started by FD_RealStartup, ended by FD_Shutdown (which also clears the heap). Hold a HeapGuard.
bool FramesStarted();
void SetFramesStarted(bool started);

// The code FD_GetError gives: that of the calling thread's last FD_ call (PD_GetNewtonInfo sets
// it too).
void SetLastError(int32_t code);
int32_t LastError();

}  // namespace frames

#endif  // FRAMES_GLOBAL_H
