// Tests of ownership: claims, containers, shared values, cycles and the byte count.
#include "frames/heap.h"
#include "frames/nsof.h"
#include "test_util.h"

namespace frames {
namespace {

// Checks when the heap frees objects as claims, container slots, classes and slot names come and
// go. The tests build object graphs in the fixture's own heap, dispose parts of them and ask Alive
// which refs still stand; many also compare AllocatedBytes with its value at the start, which
// shows a leak that no ref would. The rule they follow is that the maker of an object has a claim
// on it, that storing it normally passes the claim to the container, and that a removal or
// displacement hands a claim back.
class OwnershipTest : public ::testing::Test {
 protected:
  // A freed ref is expected to read as kInvalid, so a test may ask about a ref after its object is
  // gone.
  bool Alive(Ref r) const { return h.KindOf(r) != Kind::kInvalid; }

  Heap h;
};

TEST_F(OwnershipTest, DisposingAContainerFreesWhatOnlyItHolds) {
  // A new heap may already count its built-ins, so the end is compared with this value and not
  // with zero.
  size_t start = h.AllocatedBytes();
  Ref f = Frame(h), s = Str(h, "Ada"), a = Array(h);
  Set(h, f, "name", s);
  Set(h, f, "list", a);
  Append(h, a, Str(h, "x"));
  EXPECT_OK(h.Dispose(s)) << "s belongs to the frame now: nothing happens";
  EXPECT_TRUE(Alive(s));
  ASSERT_OK(h.Dispose(f));
  EXPECT_FALSE(Alive(f));
  EXPECT_FALSE(Alive(s));
  EXPECT_FALSE(Alive(a));
  // No variable names the string "x", so only the byte count shows that it went too.
  EXPECT_EQ(start, h.AllocatedBytes());
}

TEST_F(OwnershipTest, SharedValueSurvivesDisposalOfOneContainer) {
  Ref f = Frame(h), g = Frame(h), s = Str(h, "shared");
  Set(h, f, "v", s);
  // s now has two holders and no claim, so the last of the two frames to go frees it.
  Set(h, g, "v", s);
  ASSERT_OK(h.Dispose(f));
  EXPECT_FALSE(Alive(f));
  ASSERT_TRUE(Alive(s));
  frames::String text;
  ASSERT_OK(h.GetString(s, &text));
  EXPECT_EQ("shared", text);
  ASSERT_OK(h.Dispose(g));
  EXPECT_FALSE(Alive(s));
}

TEST_F(OwnershipTest, OwnedValueOutlivesItsContainerUntilDisposed) {
  Ref f = Frame(h), s = Str(h, "kept");
  Ref borrowed;
  Set(h, f, "v", s);
  // A get passes no claim: the single Dispose of s below is enough to free it.
  ASSERT_OK(h.GetFrameSlot(f, "v", &borrowed));
  Ref removed;
  ASSERT_OK(h.RemoveFrameSlot(f, "v", &removed));
  EXPECT_EQ(s, removed);
  ASSERT_OK(h.Dispose(f));
  EXPECT_TRUE(Alive(s)) << "a removal hands the value back owned";
  ASSERT_OK(h.Dispose(s));
  EXPECT_FALSE(Alive(s));
}

TEST_F(OwnershipTest, DisplacedValuesAreOwnedByTheCaller) {
  size_t start = h.AllocatedBytes();
  Ref a = Array(h, 1), f = Frame(h);
  Ref x = Str(h, "x"), y = Str(h, "y");
  Ref old;
  ASSERT_OK(h.SetArraySlot(a, 0, x, &old));
  ASSERT_OK(h.SetArraySlot(a, 0, y, &old));
  EXPECT_EQ(x, old);
  Set(h, f, "v", y);
  ASSERT_OK(h.SetFrameSlot(f, "v", IntRef(1), &old));
  EXPECT_EQ(y, old) << "y is owned once more; it still lies in the array";
  ASSERT_OK(h.Dispose(a));
  EXPECT_TRUE(Alive(y));
  EXPECT_TRUE(Alive(x));
  // Each has one claim left: x from the array's displacement, y from the frame's, f from its
  // making.
  for (Ref r : {x, y, f}) ASSERT_OK(h.Dispose(r));
  EXPECT_EQ(start, h.AllocatedBytes());
}

TEST_F(OwnershipTest, FrameThatContainsItselfIsFreed) {
  size_t start = h.AllocatedBytes();
  Ref f = Frame(h);
  Set(h, f, "self", f);
  Set(h, f, "name", Str(h, "loop"));
  EXPECT_TRUE(Alive(f)) << "storing a frame in itself keeps the caller's claim";
  // From here the frame's only holder is its own slot, so counting holders alone would never free
  // it.
  ASSERT_OK(h.Dispose(f));
  EXPECT_FALSE(Alive(f));
  EXPECT_EQ(start, h.AllocatedBytes());
}

TEST_F(OwnershipTest, CycleThroughTwoObjectsIsFreedOnceUnowned) {
  size_t start = h.AllocatedBytes();
  Ref a = Array(h), f = Frame(h);
  Append(h, a, f);  // f now belongs to a
  Set(h, f, "parent", a);  // a in its own child: the caller keeps its claim on a
  EXPECT_TRUE(Alive(a));
  EXPECT_TRUE(Alive(f));
  ASSERT_OK(h.Dispose(f));
  EXPECT_TRUE(Alive(f)) << "f is borrowed from a";
  ASSERT_OK(h.Dispose(a));
  EXPECT_FALSE(Alive(a));
  EXPECT_FALSE(Alive(f));
  EXPECT_EQ(start, h.AllocatedBytes());
}

TEST_F(OwnershipTest, CycleStaysWhileSomethingOutsideHoldsIt) {
  Ref outer = Array(h), a = Array(h), b = Array(h);
  Append(h, a, b);
  Append(h, b, a);  // a owned by the caller still, and in b
  Append(h, outer, a);  // passes the claim: outer reaches the cycle
  EXPECT_TRUE(Alive(a));
  Ref removed;
  // This opens the cycle and hands out a claim on a; b stays because a still holds it.
  ASSERT_OK(h.RemoveArraySlot(b, 0, &removed));
  ASSERT_OK(h.Dispose(removed));
  EXPECT_TRUE(Alive(a)) << "outer still holds a";
  EXPECT_TRUE(Alive(b));
  ASSERT_OK(h.Dispose(outer));
  EXPECT_FALSE(Alive(a));
  EXPECT_FALSE(Alive(b));
}

TEST_F(OwnershipTest, DroppedClassAndSlotNamesAreFreed) {
  size_t start = h.AllocatedBytes();
  Ref a = Array(h, 0, "oneClass"), f = Frame(h);
  ASSERT_OK(h.SetClass(a, Sym(h, "otherClass")));
  Set(h, f, "onlyHere", IntRef(1));
  Ref removed;
  ASSERT_OK(h.RemoveFrameSlot(f, "onlyHere", &removed));
  ASSERT_OK(h.Dispose(a));
  ASSERT_OK(h.Dispose(f));
  // No ref to the dropped symbols was kept, so the byte count is the only witness.
  EXPECT_EQ(start, h.AllocatedBytes());
}

TEST_F(OwnershipTest, GivenUpClassesAndSlotNamesStayValidWhileTheirContainerLives) {
  size_t start = h.AllocatedBytes();
  auto name_of = [&](Ref symbol) {
    const char* name = nullptr;
    return h.GetSymbol(symbol, &name).ok() ? std::string(name) : std::string("<gone>");
  };
  Ref a = Array(h, 0, "oneClass"), f = Frame(h);
  Ref array_class, frame_class, tag;
  // Borrowed: the name must still be readable after the array gives up this class.
  ASSERT_OK(h.GetClass(a, &array_class));
  ASSERT_OK(h.SetClass(a, Sym(h, "otherClass")));
  EXPECT_EQ("oneClass", name_of(array_class));

  ASSERT_OK(h.SetClass(f, Sym(h, "firstClass")));
  ASSERT_OK(h.GetClass(f, &frame_class));
  ASSERT_OK(h.SetClass(f, Sym(h, "secondClass")));
  EXPECT_EQ("firstClass", name_of(frame_class));

  Set(h, f, "onlyHere", IntRef(1));
  // Index 1, because the class set above takes slot 0.
  ASSERT_OK(h.GetIndFrameSlotName(f, 1, &tag));
  Ref removed;
  ASSERT_OK(h.RemoveFrameSlot(f, "onlyHere", &removed));
  EXPECT_EQ("onlyHere", name_of(tag));
  // A name given up again and again is kept once.
  size_t once = h.AllocatedBytes();
  for (int i = 0; i < 100; ++i) {
    Set(h, f, "onlyHere", IntRef(i));
    ASSERT_OK(h.RemoveFrameSlot(f, "onlyHere", &removed));
  }
  // `once` was read after the first removal, when the name was already kept, so 100 more rounds
  // add nothing.
  EXPECT_EQ(once, h.AllocatedBytes());

  ASSERT_OK(h.Dispose(a));
  ASSERT_OK(h.Dispose(f));
  EXPECT_FALSE(Alive(array_class));
  EXPECT_FALSE(Alive(frame_class));
  EXPECT_FALSE(Alive(tag));
  EXPECT_EQ(start, h.AllocatedBytes());
}

TEST_F(OwnershipTest, AllocatedMemoryReturnsToStartAfterMixedWorkload) {
  size_t start = h.AllocatedBytes();
  size_t objects = h.LiveObjects();
  std::vector<Ref> roots;
  for (int i = 0; i < 50; ++i) {
    Ref entry = Frame(h);
    Set(h, entry, "name", Str(h, "Person " + std::to_string(i)));
    Set(h, entry, "age", IntRef(i));
    Ref phones = Array(h, 0, "phones");
    Append(h, phones, Str(h, "555-" + std::to_string(i)));
    Set(h, entry, "phones", phones);
    Ref real;
    ASSERT_OK(h.MakeReal(i / 4.0, &real));
    Set(h, entry, "score", real);
    if (i % 3 == 0) Set(h, entry, "self", entry);
    // roots.back() is the copy made in the round before; the slot takes its claim, so the later
    // Dispose of that copy changes nothing and it goes with the soup.
    if (!roots.empty() && i % 5 == 0) Set(h, entry, "prev", roots.back());
    if (i % 7 == 0) {
      Ref removed;
      ASSERT_OK(h.RemoveFrameSlot(entry, "name", &removed));
      ASSERT_OK(h.Dispose(removed));
    }
    std::vector<uint8_t> bytes;
    ASSERT_OK(Flatten(h, entry, &bytes));
    Ref copy;
    ASSERT_OK(Unflatten(h, bytes, &copy));
    // Originals land at even places and copies at odd ones, which the two loops below depend on.
    roots.push_back(entry);
    roots.push_back(copy);
  }
  Ref soup = Array(h);
  for (size_t i = 0; i < roots.size(); i += 2) Append(h, soup, roots[i]);
  for (size_t i = 1; i < roots.size(); i += 2) ASSERT_OK(h.Dispose(roots[i]));
  EXPECT_GT(h.AllocatedBytes(), start);
  ASSERT_OK(h.Dispose(soup));
  EXPECT_EQ(start, h.AllocatedBytes());
  EXPECT_EQ(objects, h.LiveObjects());
}

TEST_F(OwnershipTest, DisposingImmediatesAndBuiltinsChangesNothing) {
  size_t start = h.AllocatedBytes();
  EXPECT_OK(h.Dispose(IntRef(5)));
  EXPECT_OK(h.Dispose(kNil));
  Ref cls;
  Ref a = Array(h);
  ASSERT_OK(h.GetClass(a, &cls));
  EXPECT_OK(h.Dispose(cls));
  EXPECT_TRUE(Alive(cls));
  ASSERT_OK(h.Dispose(a));
  EXPECT_TRUE(Alive(cls)) << "'array is kept until the heap is cleared";
  EXPECT_EQ(start, h.AllocatedBytes());
}

TEST_F(OwnershipTest, SlotNameStaysValidWhileItsFrameLives) {
  Ref f = Frame(h), g = Frame(h);
  Set(h, f, "shared", IntRef(1));
  Set(h, g, "shared", IntRef(2));
  Ref tag;
  ASSERT_OK(h.GetIndFrameSlotName(f, 0, &tag));
  EXPECT_OK(h.Dispose(tag)) << "borrowed";
  ASSERT_OK(h.Dispose(f));
  EXPECT_TRUE(Alive(tag)) << "g names its slot with the same symbol";
  ASSERT_OK(h.Dispose(g));
  // No frame names it any more and it is not a built-in, so it goes with its last holder.
  EXPECT_FALSE(Alive(tag));
}

}  // namespace
}  // namespace frames
