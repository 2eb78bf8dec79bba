// Test support: a replacement operator new that can be told to fail, for allocation-failure tests.
//
//   {
//     varnel_testing::FailNthAllocation fail(2);  // the second allocation from here on throws
//     EXPECT_THROW(RegistryBind(&object, frame), std::bad_alloc);
//   }
//
// A program that links varnel_failing_new has every form of new and delete replaced (they pair
// malloc with free); nothing fails until one of the scopes below asks for it. Not thread-safe.
#pragma once

#include <cstddef>

static_assert(sizeof(void*) == 4);

namespace varnel_testing {

// While alive, the nth allocation from its construction on throws std::bad_alloc (n = 1: the
// next one); the ones after it succeed again.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(int n);
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
};

// While alive, every allocation of at least `size` bytes throws std::bad_alloc.
class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(std::size_t size);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

}  // namespace varnel_testing
