// Containment through the host: values shared between holders, frames kept alive by their held
// parts and disposed exactly once, values that leave a container, loops of frames, and the
// container links that ContainedIn and Contains walk.
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "objects/object_test_fixture.h"

static_assert(sizeof(void*) == 4);

namespace object_testing {
namespace {

using fake_dil::CalledOnceWith;
using fake_dil::CountWith;
using fake_dil::NotCalled;

class ContainmentTest : public ObjectTest {
 protected:
  // A frame holding `value` in slot `name`; the value's own object is let go.
  host::Ref FrameWith(const char* name, host::Ref value) {
    host::Ref frame = Frame();
    host().call(frame, kSetFrameSlot, name, value);
    return frame;
  }
  int Disposals(uint32_t ref) { return CountWith("FD_DeepDispose", {ref}); }
  // True while the library still has the object's value (a freed one gives an error).
  bool Alive(const host::Borrowed& object) {
    FD_GetLength(Ref(object));
    return FD_GetError() == 0;
  }
};

// Taking a slot value twice gives one instance, locked twice, that holds the frame twice.
TEST_F(ContainmentTest, SharedSlotValueHoldsItsFrameUntilItsLastHolderGoes) {
  host::Ref frame = FrameWith("s", String("text"));
  const uint32_t frame_ref = Ref(frame);
  host::Ref first = host().call<host::Ref>(frame, kSlotNamed, "s");
  host::Ref second = host().call<host::Ref>(frame, kSlotAt, 0);
  EXPECT_EQ(first.raw(), second.raw());
  EXPECT_EQ(first->lockCount(), 2);
  const uint32_t value_ref = Ref(first);
  EXPECT_EQ(ObjCount(), 2);
  fake_dil::ClearLog();

  frame.reset();
  first.reset();
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  EXPECT_EQ(host().call<std::string>(second, kAsString), "text");
  second.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {frame_ref}));
  EXPECT_EQ(Disposals(value_ref), 0);
  EXPECT_EQ(ObjCount(), 0);
}

// No instance for a part: nil with -108, never nil with Error 0; the frame lends the part, so
// nothing is given back.
TEST_F(ContainmentTest, PartWithoutAnInstanceRecordsOutOfMemory) {
  host::Ref frame = FrameWith("s", String("text"));
  reports_.clear();
  fake_dil::ClearLog();
  host().failOnCall("PluginNewInstance", 1);
  EXPECT_TRUE(host().call<host::Ref>(frame, kSlotNamed, "s").isNil());
  EXPECT_EQ(Error(), -108);
  EXPECT_EQ(reports_, std::vector<int32_t>{-108});
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  EXPECT_EQ(ObjCount(), 1);
  host::Ref part = host().call<host::Ref>(frame, kSlotNamed, "s");
  EXPECT_EQ(host().call<std::string>(part, kAsString), "text");
}

TEST_F(ContainmentTest, ImmediateSlotValuesAreNewInstancesEachTime) {
  host::Ref array = Array();
  host().call(array, kAppend, host::Ref(Made(kMakeInt, 4)));
  host::Ref first = host().call<host::Ref>(array, kSlotAt, 0);
  host::Ref second = host().call<host::Ref>(array, kSlotAt, 0);
  EXPECT_NE(first.raw(), second.raw());
  EXPECT_EQ(host().call<int32_t>(second, kAsInteger), 4);
  EXPECT_TRUE(host().call<bool>(second, kContainedIn, array));
  EXPECT_EQ(ObjCount(), 1);
}

// A value taken out of a frame, held after the frame's object has gone, reads on; the frame is
// disposed once when the value goes.
TEST_F(ContainmentTest, HeldSlotValueKeepsFrameAlive) {
  host::Ref frame = FrameWith("name", String("Ada"));
  host::Ref name = host().call<host::Ref>(frame, kSlotNamed, "name");
  host::Ref inner = FrameWith("x", String("x"));
  host().call(frame, kSetFrameSlot, "inner", inner);
  inner.reset();
  host::Ref x = host().call<host::Ref>(host().call<host::Ref>(frame, kSlotNamed, "inner"), kSlotNamed, "x");
  const uint32_t frame_ref = Ref(frame);
  fake_dil::ClearLog();
  frame.reset();
  EXPECT_EQ(host().call<std::string>(name, kAsString), "Ada");
  name.reset();
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));  // x still holds inner, which holds the frame
  EXPECT_EQ(host().call<std::string>(x, kAsString), "x");
  x.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {frame_ref}));
}

// An object that let its reference go (a new value, Dispose) while a part still holds the record is
// not handed out again for that reference: a new instance is made and shares the record.
TEST_F(ContainmentTest, OwnerThatLetGoIsNotHandedOutAgain) {
  host::Ref frame = Frame();
  {
    host::Ref array = Array();
    host().call(array, kAppend, host::Ref(String("e")));
    host().call(frame, kSetFrameSlot, "a", array);
  }
  for (const char* let_go : {kMakeNIL, kDispose}) {
    SCOPED_TRACE(let_go);
    host::Ref array = host().call<host::Ref>(frame, kSlotNamed, "a");
    host::Ref element = host().call<host::Ref>(array, kSlotAt, 0);
    host().call(array, let_go);
    host::Ref again = host().call<host::Ref>(frame, kSlotNamed, "a");
    EXPECT_NE(again.raw(), array.raw());
    EXPECT_EQ(Type(again), 1);
    EXPECT_EQ(Length(again), 1);
    EXPECT_EQ(Type(array), let_go == kDispose ? -2 : 0);
    EXPECT_EQ(host().call<host::Ref>(again, kSlotAt, 0).raw(), element.raw());
  }
  EXPECT_EQ(ObjCount(), 1);
}

// A value that left its container is ours: without a record it goes back to the library at once.
TEST_F(ContainmentTest, UnrecordedValueThatLeftItsContainerGoesBack) {
  struct Case {
    const char* name;
    bool frame;
    const char* remove;
  };
  const Case cases[] = {
      {"frame slot removed", true, kRemoveFrameSlot},
      {"frame slot displaced", true, kSetFrameSlot},
      {"element removed", false, kRemoveArraySlot},
      {"element displaced", false, kSetArraySlot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref container = c.frame ? Frame() : Array();
    {
      host::Ref value = Made(kMakeArrayOfSize, 2);  // a value with inside of its own
      if (c.frame) {
        host().call(container, kSetFrameSlot, "s", value);
      } else {
        host().call(container, kAppend, value);
      }
    }
    ASSERT_EQ(ObjCount(), 1);
    const int64_t value_ref =
        c.frame ? FD_GetFrameSlot(Ref(container), "s") : FD_GetArraySlot(Ref(container), 0);
    fake_dil::ClearLog();
    host::Ref replacement = Made(kMakeInt, 0);
    if (c.remove == kRemoveFrameSlot) host().call(container, kRemoveFrameSlot, "s");
    if (c.remove == kSetFrameSlot) host().call(container, kSetFrameSlot, "s", replacement);
    if (c.remove == kRemoveArraySlot) host().call(container, kRemoveArraySlot, 0);
    if (c.remove == kSetArraySlot) host().call(container, kSetArraySlot, 0, replacement);
    EXPECT_EQ(Error(), 0);
    EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {value_ref}));
  }
}

// The record of a removed value can outlive its owner (a part of the value still holds it): the
// record is found all the same, lets go of the container, and disposes of the value at its end.
TEST_F(ContainmentTest, RemovedValueWhoseOwnerLetGo) {
  host::Ref frame = Frame();
  {
    host::Ref array = Array();
    host().call(array, kAppend, host::Ref(String("element")));
    host().call(frame, kSetFrameSlot, "a", array);
  }
  host::Ref element;
  uint32_t array_ref;
  {
    host::Ref array = host().call<host::Ref>(frame, kSlotNamed, "a");
    array_ref = Ref(array);
    element = host().call<host::Ref>(array, kSlotAt, 0);
  }
  const uint32_t frame_ref = Ref(frame);
  host().call(frame, kRemoveFrameSlot, "a");
  EXPECT_EQ(Length(frame), 0);
  fake_dil::ClearLog();
  frame.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {frame_ref}));  // the element no longer holds it
  EXPECT_EQ(host().call<std::string>(element, kAsString), "element");
  element.reset();
  EXPECT_EQ(Disposals(array_ref), 1);
}

// A value fetched twice and then removed: both links go, and the value is still disposed once.
TEST_F(ContainmentTest, ValueFetchedTwiceThenRemoved) {
  host::Ref frame = FrameWith("s", String("x"));
  host::Ref value = host().call<host::Ref>(frame, kSlotNamed, "s");
  host::Ref again = host().call<host::Ref>(frame, kSlotNamed, "s");
  host().call(frame, kRemoveFrameSlot, "s");
  const uint32_t frame_ref = Ref(frame);
  const uint32_t value_ref = Ref(value);
  fake_dil::ClearLog();
  frame.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {frame_ref}));
  value.reset();
  EXPECT_EQ(host().call<std::string>(again, kAsString), "x");
  again.reset();
  EXPECT_EQ(Disposals(value_ref), 1);
}

// Setting an element to the object already there leaves it linked as it was.
TEST_F(ContainmentTest, SettingTheSameElementAgainChangesNoCount) {
  host::Ref array = Made(kMakeArrayOfSize, 1);
  host::Ref item = String("x");
  host().call(array, kSetArraySlot, 0, item);
  host().call(array, kSetArraySlot, 0, item);
  EXPECT_EQ(Error(), 0);
  const uint32_t array_ref = Ref(array);
  fake_dil::ClearLog();
  array.reset();
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  EXPECT_EQ(host().call<std::string>(item, kAsString), "x");
  item.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {array_ref}));
}

// Loops of frames: every host object released means everything disposed once and nothing left
// (the fixture checks the registry and the library's memory).
TEST_F(ContainmentTest, FrameHoldingItself) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "slot removed" : "kept");
    host::Ref frame = Frame();
    host().call(frame, kSetFrameSlot, "me", frame);
    host::Ref self = host().call<host::Ref>(frame, kSlotNamed, "me");
    EXPECT_EQ(self.raw(), frame.raw());
    host::Ref again = host().call<host::Ref>(self, kSlotAt, 0);
    EXPECT_TRUE(host().call<bool>(again, kContainedIn, frame));
    if (remove) host().call(frame, kRemoveFrameSlot, "me");
    const uint32_t frame_ref = Ref(frame);
    fake_dil::ClearLog();
    frame.reset();
    self.reset();
    EXPECT_TRUE(NotCalled("FD_DeepDispose"));
    again.reset();
    EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {frame_ref}));
    EXPECT_EQ(ObjCount(), 0);
    EXPECT_EQ(fake_dil::AllocatedMemory(), memory_);
  }
}

TEST_F(ContainmentTest, TwoFramesHoldingEachOther) {
  enum Ending { kFirstGoesFirst, kSecondGoesFirst, kRemovedFromTheSecond, kRemovedFromTheFirst };
  for (const Ending ending : {kFirstGoesFirst, kSecondGoesFirst, kRemovedFromTheSecond, kRemovedFromTheFirst}) {
    SCOPED_TRACE(ending);
    host::Ref a = Frame();
    host::Ref b = Frame();
    host().call(a, kSetFrameSlot, "b", b);
    host().call(b, kSetFrameSlot, "a", a);
    // Read the loop round through Slot, with one frame's own object gone in between.
    b.reset();
    host::Ref b_read = host().call<host::Ref>(a, kSlotNamed, "b");
    host::Ref a_read = host().call<host::Ref>(b_read, kSlotNamed, "a");
    EXPECT_EQ(a_read.raw(), a.raw());
    host::Ref b_again = host().call<host::Ref>(a_read, kSlotNamed, "b");
    EXPECT_EQ(b_again.raw(), b_read.raw());
    EXPECT_EQ(ObjCount(), 2);
    if (ending == kRemovedFromTheSecond) host().call(b_read, kRemoveFrameSlot, "a");
    if (ending == kRemovedFromTheFirst) host().call(a, kRemoveFrameSlot, "b");
    fake_dil::ClearLog();
    if (ending == kSecondGoesFirst) {
      b_read.reset();
      b_again.reset();
    }
    a.reset();
    a_read.reset();
    b_read.reset();
    b_again.reset();
    EXPECT_EQ(ObjCount(), 0);
    EXPECT_EQ(fake_dil::AllocatedMemory(), memory_);
  }
}

// Class() is linked to its object like a slot name: the frame outlives its own object while the
// class object is held, and the class symbol is never disposed by itself.
TEST_F(ContainmentTest, ClassObjectHoldsItsFrame) {
  host::Ref frame = Frame();
  host().call(frame, kSetClass, host::Ref(Made(kMakeSymbol, "person")));
  host::Ref cls = host().call<host::Ref>(frame, kClass);
  const uint32_t frame_ref = Ref(frame);
  const uint32_t class_ref = Ref(cls);
  fake_dil::ClearLog();
  frame.reset();
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  EXPECT_EQ(host().call<std::string>(cls, kAsString), "person");
  cls.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {frame_ref}));
  EXPECT_EQ(Disposals(class_ref), 0);
}

// SetClass links the class symbol to the object, as a slot set does.
TEST_F(ContainmentTest, SetClassSymbolHoldsItsObject) {
  host::Ref array = Array();
  host::Ref symbol = Made(kMakeSymbol, "points");
  host().call(array, kSetClass, symbol);
  EXPECT_TRUE(host().call<bool>(array, kIsSubClassOf, "points"));
  const uint32_t array_ref = Ref(array);
  fake_dil::ClearLog();
  array.reset();
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  EXPECT_EQ(host().call<std::string>(symbol, kAsString), "points");
  symbol.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {array_ref}));
}

// A value that lies in two places and is taken out of both, or taken out of one and fetched from
// the other: it is disposed once its holders go.
TEST_F(ContainmentTest, ValueInTwoPlacesTakenOutOfBoth) {  // the second claim handed back was kept
  enum Ending { kFromBoth, kTwiceFromOne, kFetchedFromTheOther };
  for (const Ending ending : {kFromBoth, kTwiceFromOne, kFetchedFromTheOther}) {
    SCOPED_TRACE(ending);
    host::Ref a = Array();
    host::Ref b = Array();
    host::Ref value = String("x");
    host().call(a, kAppend, value);
    host().call(ending == kTwiceFromOne ? a : b, kAppend, value);
    host().call(a, kRemoveArraySlot, 0);
    if (ending == kFetchedFromTheOther) {
      EXPECT_EQ(host().call<host::Ref>(b, kSlotAt, 0).raw(), value.raw());
    } else {
      host().call(ending == kTwiceFromOne ? a : b, kRemoveArraySlot, 0);
    }
    EXPECT_EQ(Error(), 0);
    const uint32_t value_ref = Ref(value);
    fake_dil::ClearLog();
    value.reset();
    EXPECT_EQ(Disposals(value_ref), 1);
    a.reset();
    b.reset();
    EXPECT_EQ(fake_dil::AllocatedMemory(), memory_);
  }
}

// Loops that the registry does not link, with a frame that must outlive them.
TEST_F(ContainmentTest, FrameInALoopOutlivesTheLoopsOtherHolders) {  // the held frame was freed
  {
    // a and b hold each other, and c holds a: the loop was reached from c when it was closed.
    host::Ref a = Frame();
    host::Ref b = Frame();
    host::Ref c = Frame();
    host().call(c, kSetFrameSlot, "x", a);
    host().call(b, kSetFrameSlot, "y", a);
    host().call(a, kSetFrameSlot, "z", b);
    a.reset();
    c.reset();
    EXPECT_TRUE(Alive(b));
    EXPECT_FALSE(host().call<host::Ref>(b, kSlotNamed, "y").isNil());
  }
  EXPECT_EQ(ObjCount(), 0);
  EXPECT_EQ(fake_dil::AllocatedMemory(), memory_);
  {
    // A frame that holds itself, set to itself again.
    host::Ref frame = Frame();
    host().call(frame, kSetFrameSlot, "me", frame);
    host().call(frame, kSetFrameSlot, "me", frame);
    EXPECT_TRUE(Alive(frame));
    EXPECT_EQ(host().call<host::Ref>(frame, kSlotNamed, "me").raw(), frame.raw());
  }
  EXPECT_EQ(fake_dil::AllocatedMemory(), memory_);
  {
    // b holds a, a holds itself, then a's own slot is set to b.
    host::Ref a = Frame();
    host::Ref b = Frame();
    host().call(b, kSetFrameSlot, "a", a);
    host().call(a, kSetFrameSlot, "s", a);
    host().call(a, kSetFrameSlot, "s", b);
    a.reset();
    EXPECT_TRUE(Alive(b));
  }
  EXPECT_EQ(fake_dil::AllocatedMemory(), memory_);
}

// Random edits of a few frames, arrays and strings, with parts fetched and objects let go between
// them: every value a host object holds stays readable with its Length, and once every object is
// gone nothing is left (the fixture checks).
TEST_F(ContainmentTest, RandomEditsKeepEveryHeldValue) {
  const char* const names[] = {"a", "b", "c"};
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    std::vector<host::Ref> held;
    std::string log;
    for (int step = 0; step < 60 && !HasFailure(); ++step) {
      const uint32_t op = random() % 12, i = random(), j = random(), k = random();
      if (held.empty() || op == 0) {
        const uint32_t kind = k % 3;
        held.push_back(kind == 0 ? Frame() : kind == 1 ? Array() : String("s"));
        log += "new " + std::to_string(kind) + "; ";
        continue;
      }
      host::Ref& self = held[i % held.size()];
      host::Ref& item = held[j % held.size()];
      const int32_t type = Type(self);
      const int32_t length = Length(self);
      const int32_t index = length > 0 ? static_cast<int32_t>(k % static_cast<uint32_t>(length)) : -1;
      const char* name = names[k % 3];
      log += std::to_string(op) + " " + std::to_string(i % held.size()) + " " + std::to_string(j % held.size()) + " " +
             std::to_string(k % 3) + "; ";
      host::Ref part;
      if (op == 1) {
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i % held.size()));
      } else if (op == 2) {
        host().call(self, kMakeNIL);
      } else if (type == 2 && op <= 5) {
        if (op == 3) host().call(self, kSetFrameSlot, name, item);
        if (op == 4) host().call(self, kRemoveFrameSlot, name);
        if (op == 5) part = host().call<host::Ref>(self, kSlotNamed, name);
      } else if (type == 1 && op <= 5) {
        if (op == 3) host().call(self, kAppend, item);
        if (op == 4) host().call(self, kInsert, index + 1, item);
        if (op == 5 && index >= 0) host().call(self, kSetArraySlot, index, item);
      } else if ((type == 1 || type == 2) && index >= 0) {
        if (op <= 8) part = host().call<host::Ref>(self, kSlotAt, index);
        if (op > 8 && type == 1) host().call(self, kRemoveArraySlot, index);
      }
      if (!part.isNil()) held.push_back(std::move(part));
      for (const host::Ref& object : held) {
        if (!host().get<bool>(object, "IsPointerObject")) continue;
        ASSERT_TRUE(Alive(object)) << "seed " << seed << ": " << log;
        if (Type(object) == 1 || Type(object) == 2) {
          ASSERT_EQ(FD_GetLength(Ref(object)), Length(object)) << "seed " << seed << ": " << log;
        }
      }
    }
    held.clear();
    ASSERT_EQ(ObjCount(), 0) << "seed " << seed << ": " << log;
    ASSERT_EQ(fake_dil::AllocatedMemory(), memory_) << "seed " << seed << ": " << log;
    fake_dil::ClearLog();
  }
}

TEST_F(ContainmentTest, ContainedInFollowsContainerLinks) {
  host::Ref frame = Frame();
  {
    host::Ref array = Array();
    host().call(array, kAppend, host::Ref(String("e")));
    host().call(frame, kSetFrameSlot, "a", array);
  }
  host::Ref array = host().call<host::Ref>(frame, kSlotNamed, "a");
  host::Ref element = host().call<host::Ref>(array, kSlotAt, 0);
  host::Ref other = Frame();
  host::Ref valueless = Object();
  struct Case {
    const host::Ref* self;
    const host::Ref* item;
    bool contained_in;
  };
  const Case cases[] = {
      {&element, &frame, true}, {&element, &array, true},  {&element, &element, true},
      {&array, &frame, true},   {&array, &element, false}, {&frame, &element, false},
      {&element, &other, false}, {&element, &valueless, false}, {&valueless, &valueless, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host().call<bool>(*c.self, kContainedIn, *c.item), c.contained_in);
    EXPECT_EQ(host().call<bool>(*c.item, kContains, *c.self), c.contained_in);
  }
  EXPECT_FALSE(host().call<bool>(element, kContainedIn, host::nil));
  EXPECT_FALSE(host().call<bool>(element, kContains, host::nil));

  // Once the array's object is destroyed, the element's link to it is not followed any more.
  array.reset();
  EXPECT_FALSE(host().call<bool>(element, kContainedIn, frame));
  EXPECT_TRUE(host().call<bool>(element, kContainedIn, element));
}

// Two frames obtained from each other link round in a loop: a walk for something else ends.
TEST_F(ContainmentTest, ContainedInEndsOnALoopOfLinks) {
  host::Ref a = Frame();
  host::Ref b = Frame();
  host().call(a, kSetFrameSlot, "b", b);
  host().call(b, kSetFrameSlot, "a", a);
  host::Ref b_read = host().call<host::Ref>(a, kSlotNamed, "b");
  host::Ref a_read = host().call<host::Ref>(b, kSlotNamed, "a");
  host::Ref other = Frame();
  EXPECT_TRUE(host().call<bool>(a, kContainedIn, b));
  EXPECT_TRUE(host().call<bool>(b, kContainedIn, a));
  EXPECT_FALSE(host().call<bool>(a, kContainedIn, other));
  EXPECT_FALSE(host().call<bool>(other, kContains, b));
}

}  // namespace
}  // namespace object_testing
