// The allocation seam: a per-thread count and the failure setting that tests give it, and a
// size-class pool for the many small blocks of the frame model (objects, short strings, slots).
#include "frames/alloc.h"

#include <mutex>
#include <new>

namespace frames {

namespace {

// Per thread, since the simulator runs the same code on its own thread beside the caller's.
struct Failure {
  int32_t mode = 0;
  int32_t fail_at = 0;
  int32_t count = 0;
};
thread_local Failure t_failure;  // one block, so that a count finds the thread's storage once

inline void Count() {
  Failure& f = t_failure;
  if (f.count < INT32_MAX) ++f.count;
  if (f.mode != 0) [[unlikely]] {
    if (f.mode == 1 && f.count == f.fail_at) throw std::bad_alloc();
    if (f.mode == 2 && f.count >= f.fail_at) throw std::bad_alloc();
  }
}

#if FRAMES_POOL

// Blocks of up to kMaxPooled bytes come in classes kGrain bytes apart, carved from chunks that are
// kept for the life of the process. Each thread keeps free blocks of its own (no lock on the
// common path); it hands surplus and, at its end, all of them to one shared list. A freed block
// is the next one handed out of its class, while it is still in the cache.
constexpr size_t kGrain = kPoolGrain;
constexpr size_t kMaxPooled = kMaxPooledBytes;
constexpr size_t kClasses = kMaxPooled / kGrain;
constexpr size_t kChunkBytes = 64u << 10;
constexpr size_t kKeep = 1u << 16;  // free blocks of a class a thread keeps before it hands half on

struct Block {
  Block* next;
};

struct FreeList {
  Block* head = nullptr;
  size_t count = 0;
  void Push(Block* b) {
    b->next = head;
    head = b;
    ++count;
  }
  Block* Pop() {
    Block* b = head;
    head = b->next;
    --count;
    if (head) __builtin_prefetch(head);  // the next Pop reads it
    return b;
  }
};

// Never destroyed, so that blocks freed during the process's end still find it and the chunks
// stay reachable.
struct Shared {
  std::mutex mutex;
  FreeList lists[kClasses];
};

Shared& SharedPool() {
  static Shared* shared = new Shared;
  return *shared;
}

// Plain data, so that a thread reaches its cache without a call; the thread's Flush, made with
// the cache's first use, hands the blocks on when the thread ends.
struct Cache {
  FreeList lists[kClasses];
  bool gone = false;
  bool flushed_at_exit = false;  // the thread's Flush exists
};

thread_local Cache t_cache;

struct Flush {
  ~Flush() {
    Cache& cache = t_cache;
    Shared& s = SharedPool();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (size_t c = 0; c < kClasses; ++c) {
      while (cache.lists[c].head) s.lists[c].Push(cache.lists[c].Pop());
    }
    cache.gone = true;
  }
  void Arm() {}
};

thread_local Flush t_flush;

void ArmFlush(Cache& cache) {
  cache.flushed_at_exit = true;
  t_flush.Arm();
}

size_t ClassOf(size_t bytes) { return (bytes + kGrain - 1) / kGrain - 1; }

// Fills the thread's list of class `c`: from the shared list, else from a new chunk.
void Refill(Cache& cache, size_t c) {
  FreeList& mine = cache.lists[c];
  Shared& s = SharedPool();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    while (s.lists[c].head && mine.count < kKeep / 2) mine.Push(s.lists[c].Pop());
  }
  if (mine.head) return;
  const size_t size = (c + 1) * kGrain;
  auto* chunk = static_cast<unsigned char*>(::operator new(kChunkBytes));
  for (size_t at = kChunkBytes / size * size; at >= size; at -= size) mine.Push(reinterpret_cast<Block*>(chunk + at - size));
}

void* PoolAllocate(size_t bytes) {
  Cache& cache = t_cache;
  size_t c = ClassOf(bytes);
  if (!cache.flushed_at_exit) [[unlikely]] ArmFlush(cache);
  if (cache.gone) return ::operator new(bytes);
  if (!cache.lists[c].head) Refill(cache, c);
  return cache.lists[c].Pop();
}

void PoolFree(void* p, size_t bytes) {
  Cache& cache = t_cache;
  size_t c = ClassOf(bytes);
  Block* b = static_cast<Block*>(p);
  if (!cache.flushed_at_exit) [[unlikely]] ArmFlush(cache);
  if (cache.gone) {
    Shared& s = SharedPool();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lists[c].Push(b);
    return;
  }
  FreeList& mine = cache.lists[c];
  mine.Push(b);
  if (mine.count > kKeep) {
    Shared& s = SharedPool();
    std::lock_guard<std::mutex> lock(s.mutex);
    while (mine.count > kKeep / 2) s.lists[c].Push(mine.Pop());
  }
}

#endif  // FRAMES_POOL

}  // namespace

void SetAllocationFailure(int32_t mode, int32_t n) {
  Failure& f = t_failure;
  f.mode = (mode == 1 || mode == 2) && n > 0 ? mode : 0;
  f.fail_at = n;
  f.count = 0;
}

int32_t AllocationCount() { return t_failure.count; }

void CountAllocation() { Count(); }

void* Allocate(size_t bytes) {
  Count();
#if FRAMES_POOL
  if (bytes != 0 && bytes <= kMaxPooled) return PoolAllocate(bytes);
#endif
  return ::operator new(bytes);
}

void Free(void* p, size_t bytes) noexcept {
  if (!p) return;
#if FRAMES_POOL
  if (bytes != 0 && bytes <= kMaxPooled) return PoolFree(p, bytes);
#endif
  (void)bytes;
  ::operator delete(p);
}

}  // namespace frames
