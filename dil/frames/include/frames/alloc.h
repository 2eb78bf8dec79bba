// The one seam every allocation of our DIL2 goes through: counted per thread, failed on demand.
#ifndef FRAMES_ALLOC_H
#define FRAMES_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define FRAMES_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(FRAMES_SANITIZED)
#define FRAMES_POOL 0  // the sanitizer sees every block on its own, leaks and reuse included
#elif defined(_WIN32)
#define FRAMES_POOL 0  // the per-thread caches need thread-local destructors that run before the
                       // thread's storage goes, which the Windows toolchain does not promise
#else
#define FRAMES_POOL 1
#endif

namespace frames {

// The pool's size classes (alloc.cpp): blocks of up to kMaxPooledBytes, kPoolGrain bytes apart.
constexpr size_t kPoolGrain = 8;
constexpr size_t kMaxPooledBytes = 256;

// The test-only failure setting of the calling thread (DILX_FailAllocation): mode 1 fails the
// nth allocation from now, mode 2 every allocation from the nth on, mode 0 (or n <= 0) none.
// Either call restarts the thread's count.
void SetAllocationFailure(int32_t mode, int32_t n);
// Allocations counted on the calling thread since the last SetAllocationFailure.
int32_t AllocationCount();

// Counts one allocation of the calling thread; throws std::bad_alloc when the setting fails it.
void CountAllocation();
// `bytes`, counted; throws std::bad_alloc. Small blocks come from a size-class pool, larger
// ones from the global allocator. Free takes the size that was asked.
void* Allocate(size_t bytes);
void Free(void* p, size_t bytes) noexcept;
// The bytes that Allocate(bytes) takes: the size of its pool class, or `bytes` for a larger block.
inline size_t AllocationSize(size_t bytes) {
#if FRAMES_POOL
  if (bytes != 0 && bytes <= kMaxPooledBytes) return (bytes + kPoolGrain - 1) / kPoolGrain * kPoolGrain;
#endif
  return bytes;
}

// The standard allocator over the seam, for every container of the library.
template <typename T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <typename U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT: converting, as allocators are
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { Free(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const Allocator<U>&) const noexcept { return true; }
};

template <typename T>
using Vector = std::vector<T, Allocator<T>>;
using Bytes = Vector<uint8_t>;
using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

// A base that makes `new` of a class go through the seam. Only the sized delete is declared, so
// that it is the one called.
struct Counted {
  static void* operator new(size_t bytes) { return Allocate(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { Free(p, bytes); }
};

}  // namespace frames

#endif  // FRAMES_ALLOC_H
