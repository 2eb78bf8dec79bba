// Tests of the allocation seam: its two failure modes, its per-thread count, and a failing make.
#include "frames/alloc.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "fd_impl.h"

namespace frames {
namespace {

// Allocates once through the seam; true when that allocation failed.
bool FailsOnce() {
  try {
    Bytes b(1);
    return false;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

class AllocTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAllocationFailure(0, 0); }
};

TEST_F(AllocTest, NthFailsOnceAndFromNthFailsOnward) {
  struct Case {
    int32_t mode, n;
    bool fails[5];
  } cases[] = {
      {0, 2, {false, false, false, false, false}},
      {1, 2, {false, true, false, false, false}},
      {2, 2, {false, true, true, true, true}},
      {1, 0, {false, false, false, false, false}},   // n <= 0 is off
      {2, -3, {false, false, false, false, false}},
      {7, 1, {false, false, false, false, false}},   // an unknown mode is off
  };
  for (const Case& c : cases) {
    SetAllocationFailure(c.mode, c.n);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.fails[i], FailsOnce()) << c.mode << "/" << c.n << " #" << i;
    EXPECT_EQ(5, AllocationCount());
  }
}

TEST_F(AllocTest, CountsTheCallingThreadAlone) {
  SetAllocationFailure(2, 1);
  bool other_failed = true;
  int32_t other_count = -1;
  std::thread([&] {
    other_failed = FailsOnce();
    other_count = AllocationCount();
  }).join();
  EXPECT_FALSE(other_failed);
  EXPECT_EQ(1, other_count);  // the other thread counts its own
  EXPECT_EQ(0, AllocationCount());
  EXPECT_TRUE(FailsOnce());
}

TEST_F(AllocTest, FailedMakeReportsMemoryAndTheNextCallWorks) {
  ASSERT_EQ(0, fdimpl::RealStartup(0, 8));
  int32_t before = fdimpl::AllocatedMemory();
  SetAllocationFailure(1, 1);
  EXPECT_EQ(kDILRefNil, fdimpl::MakeString("Ada"));
  EXPECT_EQ(kDILErrMemory, fdimpl::GetError());
  EXPECT_EQ(before, fdimpl::AllocatedMemory());
  SetAllocationFailure(0, 0);
  DILRef s = fdimpl::MakeString("Ada");
  EXPECT_EQ(0, fdimpl::GetError());
  EXPECT_EQ(0, fdimpl::Dispose(s));
  EXPECT_EQ(before, fdimpl::AllocatedMemory());
  fdimpl::Shutdown();
}

}  // namespace
}  // namespace frames
