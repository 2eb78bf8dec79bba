// The handle registry on small instance-data records over the DIL2 test double's frame model.
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <random>
#include <set>
#include <vector>

#include "core/plugin_state.h"
#include "tests/support/varnel/failing_new.h"
#include "fake_dil/gtest.h"
#include "host/debug_capture.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

using fake_dil::CountWith;

// Library calls inside the window must be Unrecorded, so that only the registry allocates.
using varnel_testing::FailNthAllocation;

class RegistryTest : public fake_dil::Test {
 protected:
  void SetUp() override {
    fake_dil::Test::SetUp();
    plugin_state.obj_creation = false;
    RegistryCreate();
  }
  void TearDown() override {
    RegistryDestroy();
    plugin_state.obj_creation = false;
    fake_dil::Test::TearDown();
  }

  // A new library frame, owned by whoever binds it.
  static uint32_t Frame() {
    fake_dil::Unrecorded quiet;
    return FD_MakeFrame();
  }
  static int Disposals(uint32_t ref) { return CountWith("FD_DeepDispose", {ref}); }
  static int DisposalsTotal() { return fake_dil::Count("FD_DeepDispose"); }
};

TEST_F(RegistryTest, ImmediatesMakeNoRecord) {
  const uint32_t immediates[] = {FD_MakeInt(5), kDILRefNil, kDILRefTrue, FD_MakeChar('A')};
  for (uint32_t ref : immediates) {
    SCOPED_TRACE(ref);
    RegistryBinding object{reinterpret_cast<HandleRecord*>(0x1234), 0};
    RegistryBind(&object, ref);
    EXPECT_EQ(object.record, nullptr);
    EXPECT_EQ(object.immediate_ref, ref);
    EXPECT_EQ(RegistryCount(), 0);
    EXPECT_EQ(RegistryLookup(ref), nullptr);
    RegistryRelease(&object);
  }
  EXPECT_EQ(DisposalsTotal(), 0);
}

TEST_F(RegistryTest, PointerRecordIsSharedThenDisposedOnce) {
  uint32_t frame = Frame();
  RegistryBinding object{};
  RegistryBind(&object, frame);
  ASSERT_NE(object.record, nullptr);
  EXPECT_EQ(object.record->reference, frame);
  EXPECT_EQ(object.record->count, 1);
  EXPECT_EQ(RegistryCount(), 1);
  EXPECT_EQ(RegistryLookup(frame), &object);

  RegistryRelease(&object);
  EXPECT_EQ(Disposals(frame), 1);
  EXPECT_EQ(RegistryCount(), 0);
  EXPECT_EQ(RegistryLookup(frame), nullptr);
}

// A slot value S taken out of frame F keeps F alive; F alone is disposed, after both let go.
TEST_F(RegistryTest, HeldSlotValueKeepsFrameAlive) {
  uint32_t f = Frame(), s = Frame();
  RegistryBinding frame{}, slot{};
  RegistryBind(&frame, f);
  RegistryBind(&slot, s);
  RegistryLinkChild(&slot, &frame);
  HandleRecord* frame_record = frame.record;
  EXPECT_EQ(frame_record->count, 2);

  RegistryRelease(&frame);
  EXPECT_EQ(DisposalsTotal(), 0);
  EXPECT_EQ(frame_record->count, 1);
  EXPECT_EQ(RegistryCount(), 2);

  RegistryRelease(&slot);
  EXPECT_EQ(Disposals(f), 1);
  EXPECT_EQ(Disposals(s), 0);
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(RegistryTest, EachLinkCountsAndOneUnlinkRemovesOne) {
  uint32_t f = Frame(), s = Frame();
  RegistryBinding frame{}, slot{};
  RegistryBind(&frame, f);
  RegistryBind(&slot, s);
  RegistryLinkChild(&slot, &frame);
  RegistryLinkChild(&slot, &frame);
  EXPECT_EQ(frame.record->count, 3);

  RegistryUnlinkChild(&slot, &frame);
  EXPECT_EQ(frame.record->count, 2);
  ASSERT_NE(slot.record->parents, nullptr);
  EXPECT_EQ(slot.record->parents->parent, frame.record);
  EXPECT_EQ(slot.record->parents->next, nullptr);

  RegistryRelease(&frame);
  RegistryRelease(&slot);
  EXPECT_EQ(Disposals(f), 1);
  EXPECT_EQ(DisposalsTotal(), 1);
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(RegistryTest, ChildReleasesItsParentsNewestLinkFirst) {
  uint32_t p1 = Frame(), p2 = Frame(), c = Frame();
  RegistryBinding first{}, second{}, child{};
  RegistryBind(&first, p1);
  RegistryBind(&second, p2);
  RegistryBind(&child, c);
  RegistryLinkChild(&child, &first);
  RegistryLinkChild(&child, &second);
  RegistryRelease(&first);
  RegistryRelease(&second);
  EXPECT_EQ(DisposalsTotal(), 0);

  RegistryRelease(&child);
  std::vector<fake_dil::Call> disposals = fake_dil::CallsTo("FD_DeepDispose");
  ASSERT_EQ(disposals.size(), 2u) << fake_dil::LogText();
  EXPECT_EQ(disposals[0].args[0].integer, p2);
  EXPECT_EQ(disposals[1].args[0].integer, p1);
  EXPECT_EQ(RegistryCount(), 0);
}

// A parent is never disposed, nor counted down, by an unlink that finds no entry for it.
TEST_F(RegistryTest, UnlinkWithoutEntryReleasesNothing) {
  struct Case {
    bool obj_creation;
    std::vector<std::string> lines;
  };
  for (const Case& c : {Case{false, {}}, Case{true, {"++ Error in rmvRef!"}}}) {
    SCOPED_TRACE(c.obj_creation);
    plugin_state.obj_creation = c.obj_creation;
    uint32_t p = Frame(), ch = Frame(), other = Frame();
    RegistryBinding parent{}, child{}, unrelated{};
    RegistryBind(&parent, p);
    RegistryBind(&child, ch);
    RegistryBind(&unrelated, other);
    RegistryLinkChild(&child, &unrelated);

    host::DebugMark mark = host::DebugOutputMark();
    RegistryUnlinkChild(&child, &parent);
    EXPECT_EQ(host::DebugLinesSince(mark), c.lines);
    EXPECT_EQ(parent.record->count, 1);
    EXPECT_EQ(unrelated.record->count, 2);
    EXPECT_EQ(DisposalsTotal(), 0);

    RegistryRelease(&parent);
    RegistryRelease(&unrelated);
    RegistryRelease(&child);
    EXPECT_EQ(Disposals(p), 1);
    EXPECT_EQ(Disposals(other), 1);
    EXPECT_EQ(Disposals(ch), 0);
    EXPECT_EQ(RegistryCount(), 0);
    fake_dil::ClearLog();
  }
}

// An object that lies in itself must not keep itself alive.
TEST_F(RegistryTest, LinkToItselfIsNotAHold) {
  uint32_t f = Frame();
  RegistryBinding frame{}, alias{};
  RegistryBind(&frame, f);
  RegistryBind(&alias, f);  // a second object on the same record
  RegistryLinkChild(&frame, &frame);
  RegistryLinkChild(&alias, &frame);
  EXPECT_EQ(frame.record->count, 2);
  EXPECT_EQ(frame.record->parents, nullptr);

  host::DebugMark mark = host::DebugOutputMark();
  plugin_state.obj_creation = true;
  RegistryUnlinkChild(&frame, &frame);
  EXPECT_TRUE(host::DebugLinesSince(mark).empty());

  RegistryRelease(&frame);
  RegistryRelease(&alias);
  EXPECT_EQ(Disposals(f), 1);
  EXPECT_EQ(RegistryCount(), 0);
}

// The library handed out one object twice: both holders are counted, the record is disposed once,
// and the first owner is not handed out after it let go.
TEST_F(RegistryTest, BindOfHeldReferenceCountsBothHolders) {
  uint32_t f = Frame();
  RegistryBinding first{}, second{};
  RegistryBind(&first, f);
  RegistryBind(&second, f);
  EXPECT_EQ(first.record, second.record);
  EXPECT_EQ(first.record->count, 2);
  EXPECT_EQ(RegistryCount(), 1);
  EXPECT_EQ(RegistryLookup(f), &first);

  RegistryRelease(&first);
  EXPECT_EQ(DisposalsTotal(), 0);
  EXPECT_EQ(RegistryLookup(f), nullptr);

  RegistryRelease(&second);
  EXPECT_EQ(Disposals(f), 1);
  EXPECT_EQ(RegistryCount(), 0);
}

// The owner let go while a slot value still holds the frame: lookups name nobody, and an object
// made afterwards for the frame becomes the owner and adds its own count.
TEST_F(RegistryTest, OwnerThatLetGoIsNeverHandedOut) {
  uint32_t f = Frame(), s = Frame();
  RegistryBinding frame{}, slot{}, again{};
  RegistryBind(&frame, f);
  RegistryBind(&slot, s);
  RegistryLinkChild(&slot, &frame);
  HandleRecord* record = frame.record;

  RegistryRelease(&frame);
  EXPECT_EQ(record->owner, nullptr);
  EXPECT_EQ(RegistryLookup(f), nullptr);

  RegistryBind(&again, f);
  EXPECT_EQ(again.record, record);
  EXPECT_EQ(record->count, 2);
  EXPECT_EQ(RegistryLookup(f), &again);

  RegistryRelease(&slot);
  EXPECT_EQ(DisposalsTotal(), 0);
  EXPECT_EQ(RegistryLookup(f), &again);
  RegistryRelease(&again);
  EXPECT_EQ(Disposals(f), 1);
  EXPECT_EQ(Disposals(s), 0);
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(RegistryTest, NoTableLooksUpNothingAndFirstBindCreatesOne) {
  uint32_t f = Frame();
  RegistryBinding before{};
  RegistryBind(&before, f);
  RegistryDestroy();
  EXPECT_EQ(RegistryCount(), 0);
  EXPECT_EQ(RegistryLookup(f), nullptr);
  RegistryDestroy();  // twice is harmless

  uint32_t g = Frame();
  RegistryBinding after{};
  RegistryBind(&after, g);
  EXPECT_EQ(RegistryCount(), 1);
  EXPECT_EQ(RegistryLookup(g), &after);

  // The record of the discarded table is only counted down: its object went with its library.
  RegistryRelease(&before);
  EXPECT_EQ(Disposals(f), 0);
  RegistryRelease(&after);
  EXPECT_EQ(Disposals(g), 1);
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(RegistryTest, NewTableMakesOlderRecordsStale) {
  uint32_t f = Frame(), s = Frame();
  RegistryBinding frame{}, slot{};
  RegistryBind(&frame, f);
  RegistryBind(&slot, s);
  RegistryLinkChild(&slot, &frame);
  RegistryCreate();
  EXPECT_EQ(RegistryCount(), 0);
  EXPECT_EQ(RegistryLookup(f), nullptr);

  RegistryRelease(&frame);
  RegistryRelease(&slot);
  EXPECT_EQ(DisposalsTotal(), 0);
  EXPECT_EQ(RegistryCount(), 0);
}

// A child bound before a restart that is put into a container made after it: its link is given
// back when the child goes, so the new container is still disposed.
TEST_F(RegistryTest, StaleChildGivesBackItsHoldOnACurrentParent) {
  uint32_t old_ref = Frame();
  RegistryBinding old_child{};
  RegistryBind(&old_child, old_ref);
  RegistryCreate();
  uint32_t p = Frame();
  RegistryBinding parent{};
  RegistryBind(&parent, p);
  RegistryLinkChild(&old_child, &parent);
  RegistryRelease(&parent);
  EXPECT_EQ(DisposalsTotal(), 0);

  RegistryRelease(&old_child);
  EXPECT_EQ(Disposals(p), 1);
  EXPECT_EQ(Disposals(old_ref), 0);
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(RegistryTest, TableThatCannotBeAllocatedIsReportedAndRetried) {
  RegistryDestroy();
  for (int n : {1, 2}) {  // the table itself, then its buckets
    SCOPED_TRACE(n);
    host::DebugMark mark = host::DebugOutputMark();
    {
      fake_dil::Unrecorded quiet;
      FailNthAllocation fail(n);
      RegistryCreate();
    }
    EXPECT_EQ(host::DebugLinesSince(mark), std::vector<std::string>{"Error - new tHash failed!"});
    EXPECT_EQ(RegistryCount(), 0);
  }

  // A bind without a table tries again; when that fails too, the failure reaches the caller.
  uint32_t f = Frame();
  RegistryBinding object{};
  {
    fake_dil::Unrecorded quiet;
    FailNthAllocation fail(1);
    EXPECT_THROW(RegistryBind(&object, f), std::bad_alloc);
  }
  EXPECT_EQ(object.record, nullptr);
  RegistryBind(&object, f);
  EXPECT_EQ(RegistryCount(), 1);
  RegistryRelease(&object);
  EXPECT_EQ(Disposals(f), 1);
}

// The record, then the table entry: whichever cannot be had, nothing is counted for the
// reference. The table asks for room only when it grows, so the second allocation of a bind is
// looked for over binds up to the table's first growth.
TEST_F(RegistryTest, BindThatCannotAllocateThrowsAndCountsNothing) {
  std::vector<RegistryBinding> held(20000);  // well past the first growth; never reallocated
  size_t bound = 0;
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    bool failed = false;
    while (!failed && bound < held.size()) {
      uint32_t f = Frame();
      RegistryBinding& object = held[bound];
      int32_t before = RegistryCount();
      {
        fake_dil::Unrecorded quiet;
        FailNthAllocation fail(n);
        try {
          RegistryBind(&object, f);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      if (failed) {
        EXPECT_EQ(object.record, nullptr);
        EXPECT_EQ(RegistryCount(), before);
        EXPECT_EQ(RegistryLookup(f), nullptr);
        RegistryBind(&object, f);
        EXPECT_EQ(object.record->count, 1);
        EXPECT_EQ(RegistryLookup(f), &object);
      }
      ++bound;
    }
    EXPECT_TRUE(failed) << "no bind allocated a " << n << ". time";
  }
  EXPECT_EQ(RegistryCount(), static_cast<int32_t>(bound));
  for (size_t i = 0; i < bound; ++i) RegistryRelease(&held[i]);
  EXPECT_EQ(DisposalsTotal(), static_cast<int>(bound));
  EXPECT_EQ(RegistryCount(), 0);
}

TEST_F(RegistryTest, LinkWhoseEntryCannotBeAllocatedChangesNoCount) {
  uint32_t f = Frame(), s = Frame();
  RegistryBinding frame{}, slot{};
  RegistryBind(&frame, f);
  RegistryBind(&slot, s);
  {
    fake_dil::Unrecorded quiet;
    FailNthAllocation fail(1);
    RegistryLinkChild(&slot, &frame);
  }
  EXPECT_EQ(frame.record->count, 1);
  EXPECT_EQ(slot.record->parents, nullptr);
  RegistryRelease(&slot);
  EXPECT_EQ(Disposals(s), 1);
  RegistryRelease(&frame);
  EXPECT_EQ(Disposals(f), 1);
  EXPECT_EQ(RegistryCount(), 0);
}

// Releasing a long chain of nested containers does not recurse on the stack.
TEST_F(RegistryTest, DeepNestingReleasesWithoutRecursion) {
  constexpr int kDepth = 200000;
  fake_dil::Unrecorded quiet;  // the library calls run unlogged: only the outcome is checked
  std::vector<uint32_t> refs(kDepth);
  std::vector<RegistryBinding> objects(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    refs[i] = FD_MakeFrame();
    RegistryBind(&objects[i], refs[i]);
    if (i > 0) RegistryLinkChild(&objects[i], &objects[i - 1]);
  }
  for (int i = 0; i < kDepth - 1; ++i) RegistryRelease(&objects[i]);
  EXPECT_EQ(RegistryCount(), kDepth);
  RegistryRelease(&objects[kDepth - 1]);
  EXPECT_EQ(RegistryCount(), 0);
  // The outermost container alone was disposed; the others were left to it.
  EXPECT_EQ(FD_IsPointerObject(refs[0]), 0);
  EXPECT_NE(FD_IsPointerObject(refs[1]), 0);
  EXPECT_NE(FD_IsPointerObject(refs[kDepth - 1]), 0);
}

// ---- Random sequences against a reference model ---------------------------------------------
//
// The model keeps, per library object, which test objects are bound to it and the parent links of
// its live record; a record is alive while it is reachable from a bound object through links.
// Links only go from a later object to an earlier one (or to itself), so containment has no
// cycles, as for values taken out of containers.
class RegistryModelTest : public RegistryTest {
 protected:
  static constexpr int kRefs = 10;
  static constexpr int kObjects = 12;

  struct Model {
    std::vector<int> bound;                     // per object: ref index, or -1
    std::map<int, std::vector<int>> links;      // live record's ref -> parent refs, newest first
    std::set<int> alive;                        // refs with a live record
    std::map<int, int> owner;                   // ref -> owning object
    std::vector<int> disposals;                 // per ref
    std::vector<bool> freed;                    // per ref: the library object is gone
  };

  std::vector<uint32_t> refs_;
  std::vector<RegistryBinding> objects_;
  Model model_;
  int expected_disposals_ = 0;

  int RefIndex(uint32_t ref) const {
    for (int i = 0; i < kRefs; ++i)
      if (refs_[i] == ref) return i;
    return -1;
  }

  // Recomputes which records live; records that died are disposed when they lay in nothing.
  void Settle(std::set<int>* newly_disposed) {
    std::set<int> reach;
    std::vector<int> work;
    for (int o = 0; o < kObjects; ++o)
      if (model_.bound[o] >= 0 && !model_.freed[model_.bound[o]]) work.push_back(model_.bound[o]);
    while (!work.empty()) {
      int r = work.back();
      work.pop_back();
      if (!reach.insert(r).second) continue;
      for (int p : model_.links[r]) work.push_back(p);
    }
    for (int r : model_.alive) {
      if (reach.count(r)) continue;
      if (model_.links[r].empty()) newly_disposed->insert(r);
      model_.links.erase(r);
      model_.owner.erase(r);
    }
    model_.alive = reach;
  }
};

TEST_F(RegistryModelTest, RandomSequencesMatchTheModel) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };

    fake_dil::Reset(fake_dil::Model::kRestart);
    RegistryCreate();
    refs_.clear();
    for (int i = 0; i < kRefs; ++i) refs_.push_back(Frame());
    objects_.assign(kObjects, RegistryBinding{});
    model_ = Model{};
    model_.bound.assign(kObjects, -1);
    model_.disposals.assign(kRefs, 0);
    model_.freed.assign(kRefs, false);
    std::set<int> expected;
    int total_disposals = 0;

    // Every disposal is checked at the moment it happens.
    fake_dil::On("FD_DeepDispose").Always().Does([&](fake_dil::Invocation& call) {
      int r = RefIndex(call.Arg<uint32_t>(0));
      ASSERT_GE(r, 0) << "disposal of an unknown reference";
      EXPECT_EQ(expected.count(r), 1u) << "ref " << r << " disposed while the model holds it";
      EXPECT_FALSE(model_.freed[r]) << "ref " << r << " disposed twice";
      ++model_.disposals[r];
      call.RunDefault();
    });

    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      int o = pick(kObjects);
      int op = pick(10);
      expected.clear();
      if (model_.bound[o] < 0) {
        // Bind an unbound object to a live library object (or, now and then, an immediate).
        if (op == 0) {
          RegistryBind(&objects_[o], FD_MakeInt(step));
          EXPECT_EQ(objects_[o].record, nullptr);
          continue;
        }
        int r = pick(kRefs);
        if (model_.freed[r]) continue;
        RegistryBind(&objects_[o], refs_[r]);
        model_.bound[o] = r;
        if (!model_.alive.count(r)) {
          model_.alive.insert(r);
          model_.links[r];
        }
        if (!model_.owner.count(r)) model_.owner[r] = o;
      } else if (op < 4) {
        // Release.
        int r = model_.bound[o];
        model_.bound[o] = -1;
        if (model_.owner.count(r) && model_.owner[r] == o) model_.owner.erase(r);
        Settle(&expected);
        RegistryRelease(&objects_[o]);
      } else {
        int q = pick(kObjects);
        int child = model_.bound[o], parent = model_.bound[q];
        if (parent < 0 || child < parent) continue;  // containment only goes one way
        if (op < 8) {
          RegistryLinkChild(&objects_[o], &objects_[q]);
          if (child != parent) model_.links[child].insert(model_.links[child].begin(), parent);
        } else {
          auto& list = model_.links[child];
          auto it = std::find(list.begin(), list.end(), parent);
          if (it != list.end()) list.erase(it);
          Settle(&expected);
          RegistryUnlinkChild(&objects_[o], &objects_[q]);
        }
      }
      for (int r : expected) model_.freed[r] = true;
      for (int r = 0; r < kRefs; ++r)
        ASSERT_EQ(model_.disposals[r], model_.freed[r] ? 1 : 0) << "ref " << r;
      // A disposed object's slot gets a new library object, so that sequences stay long.
      for (int r = 0; r < kRefs; ++r) {
        if (!model_.freed[r]) continue;
        refs_[r] = Frame();
        model_.freed[r] = false;
        model_.disposals[r] = 0;
        ++total_disposals;
      }
      ASSERT_EQ(RegistryCount(), static_cast<int32_t>(model_.alive.size()));
      for (int r = 0; r < kRefs; ++r) {
        RegistryBinding* want = nullptr;
        if (model_.alive.count(r) && model_.owner.count(r)) want = &objects_[model_.owner[r]];
        ASSERT_EQ(RegistryLookup(refs_[r]), want) << "lookup of ref " << r;
      }
      // No live record names a library object that is gone.
      for (int r : model_.alive) ASSERT_FALSE(model_.freed[r]) << "ref " << r;
      if (HasFatalFailure()) return;
    }

    // Everything lets go: every record goes and the count returns to 0.
    for (int o = 0; o < kObjects; ++o) {
      if (model_.bound[o] < 0) continue;
      int r = model_.bound[o];
      model_.bound[o] = -1;
      if (model_.owner.count(r) && model_.owner[r] == o) model_.owner.erase(r);
      expected.clear();
      Settle(&expected);
      RegistryRelease(&objects_[o]);
      for (int e : expected) model_.freed[e] = true;
    }
    EXPECT_EQ(RegistryCount(), 0);
    EXPECT_TRUE(model_.alive.empty());
    EXPECT_GT(total_disposals, 0);
    for (int r = 0; r < kRefs; ++r) ASSERT_EQ(model_.disposals[r], model_.freed[r] ? 1 : 0);
    RegistryDestroy();
  }
}

}  // namespace
}  // namespace varnel
