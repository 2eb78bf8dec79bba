// FD_IsPointerObject's lock-free answers: a reference through its object's life, the error record
// it leaves, the table's bounds, and a reader on another thread while the table grows.
#include <atomic>
#include <thread>
#include <vector>

#include "dil2.h"
#include "fd_impl.h"
#include "frames/limits.h"
#include "frames/live_table.h"
#include "test_util.h"

namespace {

using namespace fdimpl;

TEST(LiveTable, OnlyReservedSlotsOfTheSetGenerationAreLive) {
  frames::LiveTable t;
  EXPECT_FALSE(t.IsLive(0, 1));  // nothing reserved
  t.Reserve(5000);               // two chunks
  t.Set(4999, 7);
  EXPECT_TRUE(t.IsLive(4999, 7));
  EXPECT_FALSE(t.IsLive(4999, 6));
  EXPECT_FALSE(t.IsLive(4998, 0)) << "generation 0 is never live";
  EXPECT_FALSE(t.IsLive(9000, 7)) << "beyond the reserved chunks";
  EXPECT_FALSE(t.IsLive(frames::LiveTable::kMaxSlots, 7));
  EXPECT_FALSE(t.IsLive(0xFFFFFFFFu, 7));
  t.Set(4999, 0);
  EXPECT_FALSE(t.IsLive(4999, 7));
  EXPECT_FALSE(t.IsLive(4999, 0)) << "a dead slot is not live for generation 0 either";
  t.Set(4999, 7);
  t.Reset();
  EXPECT_FALSE(t.IsLive(4999, 7)) << "freed room reads as nothing reserved";
  t.Reserve(1);
  t.Set(0, 1);
  EXPECT_TRUE(t.IsLive(0, 1));
}

// The exported call answers by its own inline path, so both it and fdimpl's are followed.
TEST(IsPointerObject, FollowsTheObjectsLifeAndKeepsTheErrorRecord) {
  struct Entry {
    const char* name;
    int32_t (*is_pointer_object)(DILRef);
  };
  for (Entry entry : {Entry{"fdimpl", IsPointerObject}, Entry{"exported", FD_IsPointerObject}}) {
    SCOPED_TRACE(entry.name);
    auto IsPointerObject = entry.is_pointer_object;
    ASSERT_EQ(0, RealStartup(0, 8));
    DILRef f = MakeFrame();
    EXPECT_EQ(1, IsPointerObject(f));
    EXPECT_EQ(0, GetError());
    MakeInt(1 << 29);  // a failure, then answers that must clear it
    ASSERT_NE(0, GetError());
    EXPECT_EQ(1, IsPointerObject(f));
    EXPECT_EQ(0, GetError());
    MakeInt(1 << 29);
    EXPECT_EQ(0, IsPointerObject(MakeInt(3)));
    EXPECT_EQ(0, GetError());
    EXPECT_EQ(0, IsPointerObject(kDILRefNil));
    EXPECT_EQ(0, GetError());

    ASSERT_EQ(0, Dispose(f));
    EXPECT_EQ(0, IsPointerObject(f));
    EXPECT_EQ(kDILErrBadRef, GetError());
    // Made and freed until the freed slot is taken again: the old reference stays dead.
    DILRef again = kDILRefNil;
    for (uint32_t i = 0; i <= frames::kReuseDelay + 1; ++i) {
      again = MakeString("x");
      if ((again & 0x7FFFFCu) == (f & 0x7FFFFCu)) break;
      Dispose(again);
    }
    ASSERT_EQ(again & 0x7FFFFCu, f & 0x7FFFFCu) << "the slot came back";
    EXPECT_EQ(1, IsPointerObject(again));
    EXPECT_EQ(0, IsPointerObject(f));
    EXPECT_EQ(kDILErrBadRef, GetError());

    ASSERT_EQ(0, Shutdown());
    EXPECT_EQ(0, IsPointerObject(again));
    EXPECT_EQ(kDILErrNotStarted, GetError());
    ASSERT_EQ(0, RealStartup(0, 8));
    EXPECT_EQ(0, IsPointerObject(again)) << "a restart frees everything";
    EXPECT_EQ(kDILErrBadRef, GetError());
    Shutdown();
  }
}

TEST(IsPointerObject, ReaderOnAnotherThreadWhileTheTableGrows) {
  ASSERT_EQ(0, RealStartup(0, 8));
  DILRef live = MakeFrame();
  DILRef dead = MakeFrame();
  Dispose(dead);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (IsPointerObject(live) != 1 || IsPointerObject(dead) != 0) ++wrong;
    }
  });
  std::vector<DILRef> made;
  for (int i = 0; i < 20000; ++i) made.push_back(MakeString("grow"));  // several chunks
  for (DILRef r : made) Dispose(r);
  done = true;
  reader.join();
  EXPECT_EQ(0, wrong.load());
  Shutdown();
}

}  // namespace
