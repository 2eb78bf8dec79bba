// The process-wide heap behind the C interface, its lock, its started state and FD_GetError.
#ifndef FRAMES_GLOBAL_H
#define FRAMES_GLOBAL_H

#include <atomic>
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

// Started by FD_RealStartup, ended by FD_Shutdown (which also clears the heap). Hold a HeapGuard
// to rely on it staying so; without one it is only a hint, as for FD_IsPointerObject.
bool FramesStarted();
void SetFramesStarted(bool started);

// The code FD_GetError gives: that of the calling thread's last FD_ call (PD_GetNewtonInfo sets
// it too).
void SetLastError(int32_t code);
int32_t LastError();
// SetLastError(0), writing only when the record holds a failure.
void ClearLastError();

// Module-private state that PointerObjectAnswer reads inline (hidden, so no lookup through the
// symbol table on the way).
#if defined(__ELF__)
#  define FRAMES_MODULE_LOCAL [[gnu::visibility("hidden")]]
#else
#  define FRAMES_MODULE_LOCAL
#endif
namespace detail {
// The heap while the family is started, null otherwise; read without the lock.
FRAMES_MODULE_LOCAL extern std::atomic<const Heap*> g_started_heap;
// Threads whose error record holds a failure; while it is 0 no record needs clearing.
FRAMES_MODULE_LOCAL extern std::atomic<int32_t> g_failed_records;
// SetLastError(0), called directly rather than through the symbol table.
FRAMES_MODULE_LOCAL void ClearRecordedFailure();
}  // namespace detail

// PointerObjectAnswer without its one call: -1 also while some thread's record may need
// clearing. Laid out for the registry's usual question, a live object.
inline int32_t PointerObjectAnswerWithoutClearing(Ref ref) {
  if (detail::g_failed_records.load(std::memory_order_relaxed) != 0) [[unlikely]] return -1;
  if (!IsPointerRef(ref)) [[unlikely]] return 0;
  const Heap* heap = detail::g_started_heap.load(std::memory_order_acquire);
  if (heap != nullptr && heap->IsLive(ref)) [[likely]] return 1;
  return -1;
}
// FD_IsPointerObject's answer where it needs neither the lock nor a write: 0 for an immediate,
// 1 for a live object (both with a cleared record), -1 when the common path must decide (a dead
// or invented reference, a family not started). Inline, as the registry asks before every lookup.
inline int32_t PointerObjectAnswer(Ref ref) {
  if (detail::g_failed_records.load(std::memory_order_relaxed) != 0) [[unlikely]] detail::ClearRecordedFailure();
  return PointerObjectAnswerWithoutClearing(ref);
}

}  // namespace frames

#endif  // FRAMES_GLOBAL_H
