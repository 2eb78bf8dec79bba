// Tests of the allocation seam: its two failure modes, its per-thread count, and a failing make.
#include "frames/alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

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

// Blocks of every small size stay apart while they live, also when they are freed on a thread
// other than the one that took them and taken again there.
TEST_F(AllocTest, SmallBlocksStayApartAcrossThreads) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (int round = 0; round < 50; ++round) {
    for (size_t size = 1; size <= 200; size += 7) {
      auto* p = static_cast<unsigned char*>(Allocate(size));
      std::memset(p, static_cast<int>(size & 0xFF), size);
      blocks.emplace_back(p, size);
    }
  }
  std::thread([&] {
    for (size_t i = 0; i < blocks.size(); i += 2) Free(blocks[i].first, blocks[i].second);
    for (size_t i = 0; i < blocks.size(); i += 2) {
      blocks[i].first = static_cast<unsigned char*>(Allocate(blocks[i].second));
      std::memset(blocks[i].first, static_cast<int>(blocks[i].second & 0xFF), blocks[i].second);
    }
  }).join();
  for (auto [p, size] : blocks) {
    for (size_t k = 0; k < size; ++k) ASSERT_EQ(static_cast<unsigned char>(size & 0xFF), p[k]) << size;
  }
  for (auto [p, size] : blocks) Free(p, size);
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
