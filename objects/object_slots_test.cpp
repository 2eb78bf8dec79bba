// NewtonDILObject's slots, arrays and class through the host: guards, Length upkeep, the library
// calls, and the order in which a removal records, keeps Length and reports.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objects/object_test_fixture.h"

static_assert(sizeof(void*) == 4);

namespace object_testing {
namespace {

using fake_dil::Any;
using fake_dil::CalledOnceWith;
using fake_dil::CountWith;
using fake_dil::NotCalled;

using SlotsTest = ObjectTest;

TEST_F(SlotsTest, EmptyArrayGrowsByAppend) {
  host::Ref array = Array();
  host::Ref item = String("one");
  EXPECT_EQ(Length(array), 0);
  MarkError();
  EXPECT_TRUE(host().call<host::Ref>(array, kSlotAt, 0).isNil());
  EXPECT_EQ(Error(), -1234);  // out of the stored range: nothing asked, nothing recorded

  host().call(array, kAppend, item);
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(Length(array), 1);
  EXPECT_TRUE(CalledOnceWith("FD_AppendArraySlot", {Ref(array), Ref(item)}));
  EXPECT_FALSE(host().call<bool>(item, kContainedIn, array));  // put in, never fetched
  host::Ref element = host().call<host::Ref>(array, kSlotAt, 0);
  EXPECT_EQ(element.raw(), item.raw());  // the same library object is the same host object
  EXPECT_TRUE(host().call<bool>(item, kContainedIn, array));

  host().call(array, kInsert, 0, host::Ref(Made(kMakeInt, 9)));
  EXPECT_EQ(Length(array), 2);
  EXPECT_EQ(host().call<int32_t>(host().call<host::Ref>(array, kSlotAt, 0), kAsInteger), 9);
}

struct GuardCase {
  const char* name;
  const char* make;         // the receiver's Make
  std::vector<host::Arg> args;  // the declaration first; the item is added last when `with_item`
  int item;                 // 0 nil item, 1 item without a value, 2 a good item, -1 no item argument
  const char* library_call;
};

// Wrong kind of receiver, nil item, item without a value: -50, nothing changed, the library not asked.
TEST_F(SlotsTest, GuardsRecordBadArgument) {
  const GuardCase cases[] = {
      {"append to a frame", kMakeFrame, {kAppend}, 2, "FD_AppendArraySlot"},
      {"append nil", kMakeArray, {kAppend}, 0, "FD_AppendArraySlot"},
      {"append a valueless item", kMakeArray, {kAppend}, 1, "FD_AppendArraySlot"},
      {"insert into a frame", kMakeFrame, {kInsert, 0}, 2, "FD_InsertArraySlot"},
      {"insert nil", kMakeArray, {kInsert, 0}, 0, "FD_InsertArraySlot"},
      {"set in a frame", kMakeFrame, {kSetArraySlot, 0}, 2, "FD_SetArraySlot"},
      {"set a valueless item", kMakeArrayOfSize, {kSetArraySlot, 0}, 1, "FD_SetArraySlot"},
      {"remove from a frame", kMakeFrame, {kRemoveArraySlot, 0}, -1, "FD_RemoveArraySlot"},
      {"set a slot of an array", kMakeArray, {kSetFrameSlot, "a"}, 2, "FD_SetFrameSlot"},
      {"set a slot to nil", kMakeFrame, {kSetFrameSlot, "a"}, 0, "FD_SetFrameSlot"},
      {"remove a slot of an array", kMakeArray, {kRemoveFrameSlot, "a"}, -1, "FD_RemoveFrameSlot"},
      {"slot by name of an array", kMakeArray, {kSlotNamed, "a"}, -1, "FD_GetFrameSlot"},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref receiver = c.make == kMakeArrayOfSize ? Made(c.make, 2) : Made(c.make);
    host::Ref valueless = Object();
    host::Ref good = String("x");
    std::vector<host::Arg> args(c.args.begin() + 1, c.args.end());
    if (c.item == 0) args.emplace_back(host::nil);
    if (c.item == 1) args.emplace_back(valueless);
    if (c.item == 2) args.emplace_back(good);
    const int32_t length = Length(receiver);
    fake_dil::ClearLog();
    reports_.clear();
    host().callMethod(receiver, std::string(c.args[0].text), args, host::Want::kAny);
    EXPECT_EQ(Error(), -50);
    EXPECT_EQ(reports_, std::vector<int32_t>{-50});
    EXPECT_TRUE(NotCalled(c.library_call));
    EXPECT_EQ(Length(receiver), length);
  }
  host::Ref array = Array();
  EXPECT_FALSE(host().call<bool>(array, kHasFrameSlot, "a"));
  EXPECT_EQ(Error(), -50);
  host::Ref integer = Made(kMakeInt, 1);
  EXPECT_TRUE(host().call<host::Ref>(integer, kSlotAt, 0).isNil());  // Length 0: out of range first
}

// Indexes of insert, set and remove go to the library unchecked; its error is recorded.
TEST_F(SlotsTest, ArrayIndexesAreTheLibrarys) {
  host::Ref array = Made(kMakeArrayOfSize, 2);
  host::Ref item = String("x");
  fake_dil::ClearLog();
  host().call(array, kInsert, 99, item);
  EXPECT_TRUE(CalledOnceWith("FD_InsertArraySlot", {Ref(array), 99, Ref(item)}));
  EXPECT_EQ(Error(), kDILErrIndexRange);
  host().call(array, kSetArraySlot, -1, item);
  EXPECT_TRUE(CalledOnceWith("FD_SetArraySlot", {Ref(array), -1, Ref(item)}));
  EXPECT_EQ(Error(), kDILErrIndexRange);
  host().call(array, kRemoveArraySlot, 5);
  EXPECT_TRUE(CalledOnceWith("FD_RemoveArraySlot", {Ref(array), 5}));
  EXPECT_EQ(Error(), kDILErrIndexRange);
  EXPECT_TRUE(CalledOnceWith("FD_GetLength", {Ref(array)}));  // nil came back: Length is read again
  EXPECT_EQ(Length(array), 2);

  host().call(array, kSetArraySlot, 1, item);
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(Length(array), 2);
  host().call(array, kRemoveArraySlot, 1);
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(Length(array), 1);
  EXPECT_EQ(host().call<std::string>(item, kAsString), "x");
}

TEST_F(SlotsTest, SlotNamesAsText) {
  host::Ref array = Made(kMakeArrayOfSize, 3);
  EXPECT_EQ(host().call<std::string>(array, kSlotNameAsStr, 2), "[2]");
  EXPECT_EQ(host().call<std::string>(array, kSlotNameAsStr, -1), "");
  EXPECT_EQ(host().call<std::string>(array, kSlotNameAsStr, 3), "");

  host::Ref frame = Frame();
  host::Ref value = Made(kMakeInt, 1);
  host().call(frame, kSetFrameSlot, "name", value);
  host().call(frame, kSetFrameSlot, "age", value);
  fake_dil::ClearLog();
  EXPECT_EQ(host().call<std::string>(frame, kSlotNameAsStr, 1), "age");
  ASSERT_EQ(fake_dil::Count("FD_GetIndFrameSlotName"), 1);
  const int64_t symbol = fake_dil::CallsTo("FD_GetIndFrameSlotName")[0].result.integer;
  EXPECT_TRUE(fake_dil::InOrder({{"FD_GetIndFrameSlotName", {Ref(frame), 1}},
                                 {"FD_GetSymbol", {symbol}},
                                 {"FD_Dispose", {symbol}}}));
  EXPECT_EQ(host().call<std::string>(frame, kSlotNameAsStr, 2), "");

  host::Ref name = host().call<host::Ref>(frame, kSlotName, 0);
  EXPECT_EQ(Type(name), 9);
  EXPECT_EQ(host().call<std::string>(name, kAsString), "name");
  EXPECT_TRUE(host().call<bool>(name, kContainedIn, frame));
  EXPECT_TRUE(host().call<host::Ref>(frame, kSlotName, 2).isNil());

  fake_dil::On("FD_GetIndFrameSlotName").Returns(kDILRefNil).SetsError(kDILErrWrongKind);
  EXPECT_EQ(host().call<std::string>(frame, kSlotNameAsStr, 0), "");
  EXPECT_EQ(Error(), kDILErrWrongKind);
}

// A slot name or class that the frame gives up still reads as itself while the frame lives.
TEST_F(SlotsTest, NameAndClassObjectsOutliveTheirSlotAndClass) {
  host::Ref frame = Frame();
  host().call(frame, kSetFrameSlot, "gone", host::Ref(Made(kMakeInt, 1)));
  host::Ref name = host().call<host::Ref>(frame, kSlotName, 0);
  host().call(frame, kRemoveFrameSlot, "gone");
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(host().call<std::string>(name, kAsString), "gone");
  EXPECT_EQ(Type(name), 9);

  host().call(frame, kSetClass, host::Ref(Made(kMakeSymbol, "first")));
  host::Ref cls = host().call<host::Ref>(frame, kClass);
  host().call(frame, kSetClass, host::Ref(Made(kMakeSymbol, "second")));
  EXPECT_EQ(host().call<std::string>(cls, kAsString), "first");
}

// Length after each slot change, and the displaced value let go of the frame.
TEST_F(SlotsTest, FrameSlotsKeepLength) {
  host::Ref frame = Frame();
  host::Ref first = String("first");
  host::Ref second = String("second");
  host().call(frame, kSetFrameSlot, "a", first);
  EXPECT_EQ(Length(frame), 1);
  host().call(frame, kSetFrameSlot, "b", host::Ref(Made(kMakeInt, 2)));
  EXPECT_EQ(Length(frame), 2);
  fake_dil::ClearLog();
  host().call(frame, kSetFrameSlot, "A", second);  // names are compared without case
  EXPECT_EQ(Length(frame), 2);
  EXPECT_TRUE(NotCalled("FD_GetLength"));
  EXPECT_TRUE(host().call<bool>(frame, kHasFrameSlot, "a"));
  EXPECT_FALSE(host().call<bool>(frame, kHasFrameSlot, "zz"));

  host().call(frame, kRemoveFrameSlot, "zz");
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(Length(frame), 2);
  host().call(frame, kRemoveFrameSlot, "b");
  EXPECT_EQ(Length(frame), 1);

  // The displaced first string no longer holds the frame: the frame goes with its last holders.
  const uint32_t frame_ref = Ref(frame);
  const uint32_t first_ref = Ref(first);
  fake_dil::ClearLog();
  frame.reset();
  second.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {frame_ref}));
  EXPECT_EQ(host().call<std::string>(first, kAsString), "first");
  first.reset();
  EXPECT_EQ(CountWith("FD_DeepDispose", {first_ref}), 1);
}

TEST_F(SlotsTest, HasFrameSlotRecordsItsOwnCall) {
  host::Ref frame = Frame();
  MarkError();
  EXPECT_FALSE(host().call<bool>(frame, kHasFrameSlot, "a"));
  EXPECT_EQ(Error(), 0);
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(host().call<bool>(frame, kHasFrameSlot, "caf\xC3\xA9"));
  EXPECT_EQ(Error(), kDILErrBadText);
}

// A removal stores the library's error, keeps Length and the links, and only then reports.
TEST_F(SlotsTest, RemovalReportsAfterItsUpkeep) {
  for (const bool frame_case : {false, true}) {
    SCOPED_TRACE(frame_case ? "frame" : "array");
    host::Ref container = frame_case ? Frame() : Array();
    host::Ref item = String("x");
    if (frame_case) {
      host().call(container, kSetFrameSlot, "s", item);
    } else {
      host().call(container, kAppend, item);
    }
    ASSERT_EQ(Length(container), 1);
    fake_dil::On(frame_case ? "FD_RemoveFrameSlot" : "FD_RemoveArraySlot").Returns(Ref(item)).SetsError(-98606);
    fake_dil::On("PD_GetNewtonError").Returns(-48002);
    std::vector<int32_t> length_at_report;
    on_report_ = [&] { length_at_report.push_back(Length(container)); };
    reports_.clear();
    fake_dil::ClearLog();
    if (frame_case) {
      host().call(container, kRemoveFrameSlot, "s");
    } else {
      host().call(container, kRemoveArraySlot, 0);
    }
    on_report_ = nullptr;
    EXPECT_EQ(Error(), -48002);
    EXPECT_EQ(reports_, std::vector<int32_t>{-48002});
    EXPECT_EQ(length_at_report, std::vector<int32_t>{0});
    // The library kept the value: it is not given back.
    EXPECT_TRUE(NotCalled("FD_Dispose"));
    EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  }
}

TEST_F(SlotsTest, ClassAndSubclass) {
  host::Ref frame = Frame();
  host::Ref valueless = Object();
  MarkError();
  EXPECT_TRUE(host().call<host::Ref>(valueless, kClass).isNil());
  EXPECT_FALSE(host().call<bool>(valueless, kIsSubClassOf, "frame"));
  EXPECT_EQ(Error(), -1234);

  host().call(frame, kSetClass, host::nil);
  EXPECT_EQ(Error(), -50);
  host().call(frame, kSetClass, valueless);
  EXPECT_EQ(Error(), -50);
  {
    host::Ref symbol = Made(kMakeSymbol, "person.employee");
    host().call(frame, kSetClass, symbol);
  }
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(Length(frame), 1);  // a frame keeps its class in a slot
  EXPECT_TRUE(host().call<bool>(frame, kIsSubClassOf, "person"));
  EXPECT_FALSE(host().call<bool>(frame, kIsSubClassOf, "place"));

  host::Ref cls = host().call<host::Ref>(frame, kClass);
  EXPECT_EQ(Type(cls), 9);
  EXPECT_EQ(host().call<std::string>(cls, kAsString), "person.employee");
  EXPECT_TRUE(host().call<bool>(cls, kContainedIn, frame));
}

}  // namespace
}  // namespace object_testing
