// The allocation seam: a per-thread count and the failure setting that tests give it.
#include "frames/alloc.h"

#include <new>

namespace frames {

namespace {

// Per thread, since the simulator runs the same code on its own thread beside the caller's.
thread_local int32_t t_mode = 0;
thread_local int32_t t_fail_at = 0;
thread_local int32_t t_count = 0;

}  // namespace

void SetAllocationFailure(int32_t mode, int32_t n) {
  t_mode = (mode == 1 || mode == 2) && n > 0 ? mode : 0;
  t_fail_at = n;
  t_count = 0;
}

int32_t AllocationCount() { return t_count; }

void CountAllocation() {
  if (t_count < INT32_MAX) ++t_count;
  if (t_mode == 1 && t_count == t_fail_at) throw std::bad_alloc();
  if (t_mode == 2 && t_count >= t_fail_at) throw std::bad_alloc();
}

void* Allocate(size_t bytes) {
  CountAllocation();
  return ::operator new(bytes);
}

void Free(void* p) noexcept { ::operator delete(p); }

}  // namespace frames
