// The replacement operator new and delete behind failing_new.h. The scopes' functions live in this
// file, so a program that uses them links the replacements too.
#include "tests/support/varnel/failing_new.h"

#include <cstdlib>
#include <new>

static_assert(sizeof(void*) == 4);

// The replacements below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
int allocations_until_failure = 0;  // 0: never fail
std::size_t large_size = 0;         // 0: no size fails
}  // namespace

void* operator new(std::size_t size) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) throw std::bad_alloc();
  if (large_size > 0 && size >= large_size) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace varnel_testing {

FailNthAllocation::FailNthAllocation(int n) { allocations_until_failure = n; }
FailNthAllocation::~FailNthAllocation() { allocations_until_failure = 0; }

FailLargeAllocations::FailLargeAllocations(std::size_t size) { large_size = size; }
FailLargeAllocations::~FailLargeAllocations() { large_size = 0; }

}  // namespace varnel_testing
