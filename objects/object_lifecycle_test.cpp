// NewtonDILObject through the host: construction and destruction, sessions, the Make methods and
// the library calls they make, the readers, sharing through ObjectFromRef, and MakeRef.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "objects/object_test_fixture.h"

// Drives NewtonDILObject through the host as a script would, against a fake library that logs its
// calls and can be told what to answer. The tests check two sides: what a caller reads back, and
// which library calls were made, in what order and with what arguments. MarkError puts -1234 in
// the session's error, which lets a test tell "nothing recorded" from "success recorded as 0",
// while reports_ gathers the codes reported. Calls are counted from the last ClearLog, so it has
// to come after the setup and before the step under test.
static_assert(sizeof(void*) == 4);

namespace object_testing {
namespace {

using fake_dil::CalledOnceWith;
using fake_dil::NotCalled;

// The position is the contract: type 4 picks IsInt, type 8 picks IsString. A method inserted or
// moved here makes the Make table below test the wrong one. The negative types, -1 for unknown and
// -2 for no value, have no entry and must not be used as an index.
constexpr const char* kIsMethods[] = {
    "IsNIL() as Boolean",    "IsArray() as Boolean",  "IsFrame() as Boolean",        "IsMagicPointer() as Boolean",
    "IsInt() as Boolean",    "IsChar() as Boolean",   "IsTrue() as Boolean",         "IsReal() as Boolean",
    "IsString() as Boolean", "IsSymbol() as Boolean", "IsLBO() as Boolean",
};  // indexed by the type code each tests

using LifecycleTest = ObjectTest;

TEST_F(LifecycleTest, NewObjectHoldsNothingAndRecordsNothing) {
  MarkError();
  host::Ref object = Object();
  host::DebugMark mark = host().debugMark();
  EXPECT_EQ(Type(object), -2);
  EXPECT_EQ(Length(object), 0);
  EXPECT_EQ(ID(object), -1);
  EXPECT_FALSE(host().get<bool>(object, "IsPointerObject"));
  EXPECT_FALSE(host().get<bool>(object, "IsBinaryObject"));
  for (const char* is : kIsMethods) EXPECT_FALSE(host().call<bool>(object, is)) << is;
  EXPECT_EQ(host().call<std::string>(object, kAsString), "");
  EXPECT_EQ(host().call<int32_t>(object, kAsInteger), 0);
  EXPECT_EQ(host().call<double>(object, kAsDouble), 0.0);
  EXPECT_EQ(Error(), -1234);
  EXPECT_TRUE(reports_.empty());
  // The empty log shows that the readers answer from has_value and the stored fields when there is
  // no value, without asking the library about a reference that was never bound.
  EXPECT_TRUE(fake_dil::Calls().empty()) << fake_dil::LogText();
  EXPECT_TRUE(host().debugTextsSince(mark).empty());

  // Made without the session constructor, so its Session is still the null that ObjectConstructor
  // put there.
  host::Ref plain = host().make("NewtonDILObject");
  EXPECT_TRUE(host().get<host::Ref>(plain, "Session").isNil());
  EXPECT_EQ(host().get<host::Ref>(object, "Session").raw(), session_.raw());
}

// DebugIDs count constructions across sessions and are never given out again.
TEST_F(LifecycleTest, DebugIDsFollowConstructionOrder) {
  host::Ref other_session = host().make("NewtonDILSession");
  host::Ref a = Object();
  host::Ref b = host().make("NewtonDILObject");
  host().call(b, kInit, other_session);
  host::Ref c = Object();
  // The numbers are absolute, so the test relies on the creation counter standing at 0 when it
  // begins. The second session takes no number, because the counter moves only in
  // ObjectConstructor.
  EXPECT_EQ(host().get<int32_t>(a, "DebugID"), 1);
  EXPECT_EQ(host().get<int32_t>(b, "DebugID"), 2);
  EXPECT_EQ(host().get<int32_t>(c, "DebugID"), 3);
  // Destroying b lowers the count of living objects but not the creation counter, so the next ID
  // is 4 and not 2 again.
  b.reset();
  host::Ref d = Object();
  EXPECT_EQ(host().get<int32_t>(d, "DebugID"), 4);
}

TEST_F(LifecycleTest, CreationTraceOnlyUnderTheSwitch) {
  host::DebugMark quiet = host().debugMark();
  {
    // This silent object uses up DebugID 1 and is gone before tracing starts, which is why the
    // traced one below is number 2 with a total of 1.
    host::Ref object = Made(kMakeString, "x");
  }
  EXPECT_TRUE(host().debugTextsSince(quiet).empty());

  host().callGlobal(kDebug, true, false, false);
  host::DebugMark mark = host().debugMark();
  {
    host::Ref object = Made(kMakeString, "x");
    // A second call of the session constructor, now with a string in the object: its trace line
    // shows type 8, where the first one, made before the value, shows -2.
    host().call(object, kInit, session_);
  }
  EXPECT_EQ(host().debugTextsSince(mark),
            (std::vector<std::string>{"obj 2 created (total: 1)\n", "dilObjConst2 called on 2 (current type: -2)\n",
                                      "dilObjConst2 called on 2 (current type: 8)\n", "destructing 2...\n",
                                      "... destruct of 2 done\n"}));
}

TEST_F(LifecycleTest, ObjectWithoutSessionNeverFailsAndSaysSoWhenDestroyed) {
  MarkError();
  host::DebugMark mark = host().debugMark();
  {
    // The session constructor is not called, so recording has no session to write to and the error
    // marked above must survive each failure below.
    host::Ref object = host().make("NewtonDILObject");
    host().call(object, kMakeInt, 7);
    EXPECT_EQ(host().call<std::string>(object, kAsString), "");  // -50, nowhere to record it
    EXPECT_EQ(host().call<int32_t>(object, kAsInteger), 7);
    host().call(object, kAppend, host::nil);
    EXPECT_TRUE(host().get<host::Ref>(object, "Session").isNil());
  }
  EXPECT_EQ(Error(), -1234);
  // Printed although tracing is off: the destructor's complaint about a missing session does not
  // depend on the switch.
  EXPECT_EQ(host().debugTextsSince(mark), (std::vector<std::string>{"OOPS - no session in object 1!\n"}));
}

// Giving an object a second session lets the first one go.
TEST_F(LifecycleTest, SecondSessionReplacesTheFirst) {
  host::Ref other_session = host().make("NewtonDILSession");
  // Taken before the object exists, so the one lock more seen below is the object's own.
  int locks = session_->lockCount();
  host::Ref object = Object();
  EXPECT_EQ(session_->lockCount(), locks + 1);
  host().call(object, kInit, other_session);
  EXPECT_EQ(session_->lockCount(), locks);
  EXPECT_EQ(host().get<host::Ref>(object, "Session").raw(), other_session.raw());
  // Nil is accepted too: the held session is let go and none takes its place.
  host().call(object, kInit, host::nil);
  EXPECT_TRUE(host().get<host::Ref>(object, "Session").isNil());
}

// One row of the Make table. args[0] carries the declaration by which the method is found, and the
// rest are its arguments; `type` is also the index into kIsMethods, so a row needs a type of 0 or
// more.
struct MakeCase {
  const char* name;
  std::vector<host::Arg> args;  // the declaration first
  const char* library_call;     // null: no library make
  std::vector<fake_dil::Match> call_args;
  int32_t type;
  bool pointer;
};

// What each Make passes to the library, and what the object holds afterwards.
TEST_F(LifecycleTest, MakeMethodsPassTheirArgumentsAndSetTheType) {
  // FD_MakeChar must get the code of the first character, not its first byte: C3 A9 gives 0xE9 and
  // E4 B8 AD gives 0x4E2D, and the text after it is ignored. A lone E9 followed by "t" is not
  // valid UTF-8 and goes through as the byte's own value. An empty class name reaches FD_MakeArray
  // as null, just as when no class is given.
  const MakeCase cases[] = {
      {"int", {kMakeInt, 5}, "FD_MakeInt", {5}, 4, false},
      {"char", {kMakeChar, "A"}, "FD_MakeChar", {65}, 5, false},
      {"char from empty text", {kMakeChar, ""}, "FD_MakeChar", {0}, 5, false},
      {"char beyond ASCII", {kMakeChar, "\xC3\xA9t\xC3\xA9"}, "FD_MakeChar", {0xE9}, 5, false},
      {"char of three bytes", {kMakeChar, "\xE4\xB8\xAD"}, "FD_MakeChar", {0x4E2D}, 5, false},
      {"char from a lone byte", {kMakeChar, "\xE9t"}, "FD_MakeChar", {0xE9}, 5, false},
      {"string", {kMakeString, "abc"}, "FD_MakeString", {"abc"}, 8, true},
      {"symbol", {kMakeSymbol, "foo"}, "FD_MakeSymbol", {"foo"}, 9, true},
      {"double", {kMakeDouble, 2.5}, "FD_MakeReal", {2.5}, 7, true},
      {"frame", {kMakeFrame}, "FD_MakeFrame", {}, 2, true},
      {"array", {kMakeArray}, "FD_MakeArray", {0, nullptr}, 1, true},
      {"array of size", {kMakeArrayOfSize, 3}, "FD_MakeArray", {3, nullptr}, 1, true},
      {"array, empty class", {kMakeArrayOfClass, 3, ""}, "FD_MakeArray", {3, nullptr}, 1, true},
      {"array of class", {kMakeArrayOfClass, 2, "point"}, "FD_MakeArray", {2, "point"}, 1, true},
      {"nil", {kMakeNIL}, nullptr, {}, 0, false},
      {"true", {kMakeTrue}, nullptr, {}, 6, false},
      {"boolean true", {kMakeBoolean, true}, nullptr, {}, 6, false},
      {"boolean false", {kMakeBoolean, false}, nullptr, {}, 0, false},
  };
  for (const MakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref object = Object();
    // Several rows use the same library function, so without this CalledOnceWith would also count
    // the calls of earlier rows.
    fake_dil::ClearLog();
    MarkError();
    const std::string declaration(c.args[0].text);
    host().callMethod(object, declaration, std::span<const host::Arg>(c.args).subspan(1), host::Want::kVoid);
    if (c.library_call) {
      EXPECT_TRUE(CalledOnceWith(c.library_call, c.call_args));
    }
    EXPECT_EQ(Type(object), c.type);
    EXPECT_EQ(host().get<bool>(object, "IsPointerObject"), c.pointer);
    EXPECT_EQ(host().call<bool>(object, kIsMethods[c.type]), true);
    // Immediates such as integers and nil take up no library object. The previous row's object was
    // destroyed at the end of its pass, so the count does not grow from row to row.
    EXPECT_EQ(ObjCount(), c.pointer ? 1 : 0);
    EXPECT_EQ(Error(), -1234);  // the Make methods record nothing
  }
}

// A Make once took the nil of a refused make for its value, typed as what it should have made,
// with nothing recorded: out of memory looked like success.
TEST_F(LifecycleTest, MakeTheLibraryRefusedRecordsItsCodeAndHoldsNothing) {
  struct Case {
    const char* make;
    const char* library_call;
    int32_t code;
  } cases[] = {
      {kMakeString, "FD_MakeString", kDILErrMemory}, {kMakeSymbol, "FD_MakeSymbol", kDILErrMemory},
      {kMakeFrame, "FD_MakeFrame", kDILErrMemory},   {kMakeArray, "FD_MakeArray", kDILErrMemory},
      {kMakeDouble, "FD_MakeReal", kDILErrMemory},   {kMakeInt, "FD_MakeInt", kDILErrIntRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    // Starts with a value, so that the -2 expected below proves the old one was dropped as well.
    // The refusal is scripted after this line; otherwise the kMakeInt row would already fail here.
    host::Ref object = Made(kMakeInt, 1);
    fake_dil::On(c.library_call).Returns(kDILRefNil).SetsError(c.code);
    reports_.clear();
    // These comparisons are of addresses, not text: the table has to hold the named constants
    // themselves, not literals that read the same.
    if (c.make == kMakeString || c.make == kMakeSymbol) {
      host().call(object, c.make, "abc");
    } else if (c.make == kMakeDouble) {
      host().call(object, c.make, 2.5);
    } else if (c.make == kMakeInt) {
      // An integer reference is the value shifted left by two, and 1 << 30 shifted so no longer
      // fits in 32 bits.
      host().call(object, c.make, 1 << 30);
    } else {
      host().call(object, c.make);
    }
    EXPECT_EQ(Error(), c.code);
    EXPECT_EQ(reports_, std::vector<int32_t>{c.code});
    EXPECT_EQ(Type(object), -2) << "the object holds no value";
    EXPECT_EQ(ObjCount(), 0);
  }
}

TEST_F(LifecycleTest, ImmediatesReadBackWithTheirReferences) {
  host::Ref nil = Made(kMakeNIL);
  host::Ref truth = Made(kMakeTrue);
  host::Ref five = Made(kMakeInt, 5);
  // Immediate references encode their value and are no handles, so fixed numbers can be expected:
  // 2 for nil, 10 for true, and 5 << 2 = 20 for five.
  EXPECT_EQ(ID(nil), 2);
  EXPECT_EQ(ID(truth), 10);
  EXPECT_EQ(ID(five), 5 << 2);
  EXPECT_EQ(host().call<int32_t>(five, kAsInteger), 5);
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(ObjCount(), 0);
}

struct AsStringCase {
  const char* name;
  const char* make;
  const char* text;  // argument of the Make
  std::string expected;
};

TEST_F(LifecycleTest, AsStringGivesTheWholeText) {
  // For the four-character text the library counts 4 × 2 + 2 = 10 bytes, while UTF-8 needs 4 × 3 +
  // 1 = 13, so a block of Length bytes would cut it short. A surrogate pair is two units inside
  // and four bytes outside, which stays within three bytes for each unit.
  const AsStringCase cases[] = {
      {"string", kMakeString, "abc", "abc"},
      {"empty string", kMakeString, "", ""},
      // UTF-16 inside: Length (10) is smaller than the UTF-8 text (13 bytes with its end).
      {"text beyond ASCII", kMakeString, "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE2\x82\xAC",
       "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE2\x82\xAC"},
      {"mixed text", kMakeString, "caf\xC3\xA9 \xE2\x82\xAC!", "caf\xC3\xA9 \xE2\x82\xAC!"},
      {"text with a surrogate pair", kMakeString, "a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
      {"symbol", kMakeSymbol, "Name", "Name"},
      {"character", kMakeChar, "A", "A"},
      {"character beyond ASCII", kMakeChar, "\xC3\xA9", "\xC3\xA9"},
      {"character of three bytes", kMakeChar, "\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const AsStringCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref object = Made(c.make, c.text);
    MarkError();
    EXPECT_EQ(host().call<std::string>(object, kAsString), c.expected);
    EXPECT_EQ(Error(), c.make == kMakeString ? 0 : -1234);  // only a string's reading is recorded
  }
}

TEST_F(LifecycleTest, AsStringOfOtherKindsRecordsBadArgument) {
  for (const char* make : {kMakeFrame, kMakeNIL, kMakeTrue}) {
    host::Ref object = Made(make);
    reports_.clear();
    EXPECT_EQ(host().call<std::string>(object, kAsString), "");
    EXPECT_EQ(Error(), -50);
    EXPECT_EQ(reports_, std::vector<int32_t>{-50});
  }
  // 65 is the code of "A": the empty answer shows that an integer is not read as a character.
  host::Ref integer = Made(kMakeInt, 65);
  EXPECT_EQ(host().call<std::string>(integer, kAsString), "");
  EXPECT_EQ(Error(), -50);
}

TEST_F(LifecycleTest, AsStringBlockAndItsFailures) {
  host::Ref text = String("abc");
  fake_dil::ClearLog();
  EXPECT_EQ(host().call<std::string>(text, kAsString), "abc");
  // Length 8 (four 16-bit units): room for 3 bytes each and the end.
  EXPECT_TRUE(CalledOnceWith("FD_GetString", {Ref(text), fake_dil::NotNull(), 13}));

  // The device error code is stored as it is, not translated.
  fake_dil::On("FD_GetString").Returns(-98606);
  reports_.clear();
  EXPECT_EQ(host().call<std::string>(text, kAsString), "");
  EXPECT_EQ(Error(), -98606);
  EXPECT_EQ(reports_, std::vector<int32_t>{-98606});
  // AsString keeps the raw code, so the translating call must not be made; AsInteger, tested
  // further down, does translate.
  EXPECT_TRUE(NotCalled("PD_GetNewtonError"));

  // With the block refused the answer is "" again, and only the recorded -108 tells it from an
  // empty string.
  host().failOnCall("newMemoryBlock", 1);
  EXPECT_EQ(host().call<std::string>(text, kAsString), "");
  EXPECT_EQ(Error(), -108);
}

// A string whose Length reads 0 has no room for the zero byte: it reads as "".
TEST_F(LifecycleTest, StringOfLengthZeroReadsEmpty) {
  // Scripted before the string is made, because Length is read once at the bind and kept in the
  // object; a later answer would not reach it.
  fake_dil::On("FD_GetLength").Returns(0);
  host::Ref text = String("abc");
  ASSERT_EQ(Length(text), 0);
  MarkError();
  EXPECT_EQ(host().call<std::string>(text, kAsString), "");
  // Reading the empty string counts as a success and is recorded: 0 replaces the marked -1234.
  EXPECT_EQ(Error(), 0);
  EXPECT_TRUE(NotCalled("FD_GetString"));
  EXPECT_EQ(host().callCount("newMemoryBlock"), 0);
}

TEST_F(LifecycleTest, AsIntegerAndAsDoubleRecordTheLibraryError) {
  host::Ref real = Made(kMakeDouble, 2.5);
  host::Ref text = String("x");
  EXPECT_EQ(host().call<double>(real, kAsDouble), 2.5);
  EXPECT_EQ(Error(), 0);
  reports_.clear();
  EXPECT_EQ(host().call<int32_t>(text, kAsInteger), 0);
  EXPECT_EQ(Error(), kDILErrWrongKind);
  EXPECT_EQ(reports_, std::vector<int32_t>{kDILErrWrongKind});

  // The library's -98606 is not what gets recorded here: PD_GetNewtonError is asked for the code
  // behind it, and its -48001 ends up in the session. Since 77 comes back despite the error, a
  // caller has to look at the error and not at the value.
  fake_dil::On("FD_GetInt").Returns(77).SetsError(-98606);
  fake_dil::On("PD_GetNewtonError").Returns(-48001);
  EXPECT_EQ(host().call<int32_t>(text, kAsInteger), 77);  // the value read is returned all the same
  EXPECT_EQ(Error(), -48001);
}

// A second Make lets the first value go, and Dispose returns the object to having none.
TEST_F(LifecycleTest, NewValueReleasesTheOldAndDisposeTwiceReleasesOnce) {
  host::Ref object = String("first");
  // Read now, because the next Make overwrites the reference in the object.
  const uint32_t first = Ref(object);
  host().call(object, kMakeString, "second");
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {first}));
  // The new string is made before the old one goes: FD_MakeString runs as an argument of
  // MakeValue, and the release happens later, inside ObjectSetValue.
  EXPECT_TRUE(fake_dil::InOrder({{"FD_MakeString", {"second"}}, {"FD_DeepDispose", {first}}}));
  EXPECT_EQ(ObjCount(), 1);

  const uint32_t second = Ref(object);
  fake_dil::ClearLog();
  host().call(object, kDispose);
  // Finds has_value already 0 and makes no library call.
  host().call(object, kDispose);
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {second}));
  EXPECT_EQ(Type(object), -2);
  EXPECT_EQ(Length(object), 0);
  EXPECT_EQ(ID(object), -1);
  // Dispose drops the value but not the session, so the object can take a new value and still
  // record errors.
  EXPECT_EQ(host().get<host::Ref>(object, "Session").raw(), session_.raw());
  EXPECT_EQ(ObjCount(), 0);
  host().call(object, kMakeInt, 3);
  EXPECT_EQ(host().call<int32_t>(object, kAsInteger), 3);
}

// The library handing out an object that another living object holds: both hold it, and it is
// disposed once, when the second lets go.
TEST_F(LifecycleTest, MakeGivingAHeldObjectCountsBothHolders) {
  host::Ref first = String("shared");
  const uint32_t shared = Ref(first);
  // The next FD_MakeString answers with the reference `first` holds, so the text "ignored" ends up
  // in no object. The registry must notice that the reference is already recorded: a second record
  // would dispose of it twice.
  fake_dil::On("FD_MakeString").Returns(shared);
  host::Ref second = String("ignored");
  EXPECT_EQ(Ref(second), shared);
  EXPECT_EQ(ObjCount(), 1);
  fake_dil::ClearLog();
  first.reset();
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  EXPECT_EQ(host().call<std::string>(second, kAsString), "shared");
  second.reset();
  EXPECT_TRUE(CalledOnceWith("FD_DeepDispose", {shared}));
}

TEST_F(LifecycleTest, MakeRefBindsAnyIntegerSafely) {
  host::Ref held = String("held");
  host::Ref object = Object();

  host().call(object, kMakeRef, 5 << 2);
  EXPECT_EQ(Type(object), 4);
  EXPECT_EQ(host().call<int32_t>(object, kAsInteger), 5);

  host().call(object, kMakeRef, 2);
  EXPECT_EQ(Type(object), 0);

  // The reference of a living object: the two share its record, and neither frees it alone.
  host().call(object, kMakeRef, ID(held));
  // MakeRef is given no type by its caller; the 8 comes from ClassifyRef asking the library about
  // the shared reference.
  EXPECT_EQ(Type(object), 8);
  EXPECT_EQ(host().call<std::string>(object, kAsString), "held");
  EXPECT_EQ(ObjCount(), 1);
  fake_dil::ClearLog();
  held.reset();
  EXPECT_TRUE(NotCalled("FD_DeepDispose"));
  EXPECT_EQ(host().call<std::string>(object, kAsString), "held");

  // Invented and stale references are bound as they are, never followed.
  const uint32_t stale = Ref(object);
  // `held` is already gone, so this object was the last holder: the string is disposed of here,
  // and `stale` now names nothing.
  host().call(object, kDispose);
  for (uint32_t invented : {stale, 0x12345679u, 0xFFFFFFFDu, 0x7FFFFFF1u}) {
    SCOPED_TRACE(invented);
    host::DebugMark mark = host().debugMark();
    host().call(object, kMakeRef, static_cast<int32_t>(invented));
    EXPECT_EQ(ID(object), static_cast<int32_t>(invented));
    EXPECT_EQ(Type(object), -1);
    // This is the message from the non-pointer half of ClassifyRef: the library did not take the
    // number for a pointer object, an immediate, an integer or a magic pointer.
    EXPECT_EQ(host().debugTextsSince(mark), (std::vector<std::string>{"*** unknown obj type! ***\n"}));
    EXPECT_EQ(host().call<std::string>(object, kAsString), "");
    // An invented reference still counts as a value, so AsString records -50, where an object with
    // no value at all stays silent.
    EXPECT_EQ(Error(), -50);
    EXPECT_TRUE(host().call<host::Ref>(object, kSlotAt, 0).isNil());
  }
  EXPECT_EQ(ObjCount(), 0);
}

TEST_F(LifecycleTest, ClassifyRefNamesUnknownPointerObjects) {
  host::Ref object = Object();
  // For a pointer, ClassifyRef asks about binary, array, frame and large binary in turn. The first
  // three are forced to no, and a real frame is no large binary, so the last fallback is reached.
  fake_dil::On("FD_IsBinary").Returns(0).Always();
  fake_dil::On("FD_IsArray").Returns(0).Always();
  fake_dil::On("FD_IsFrame").Returns(0).Always();
  // The frame itself is typed correctly despite the forced answers, because ObjectMakeFrame states
  // its type and does not call ClassifyRef.
  host::Ref frame = Frame();
  host::DebugMark mark = host().debugMark();
  host().call(object, kMakeRef, ID(frame));
  EXPECT_EQ(Type(object), -1);
  // is_pointer is read from FD_IsPointerObject at the bind, so it stays right even where the kind
  // is unknown.
  EXPECT_TRUE(host().get<bool>(object, "IsPointerObject"));
  EXPECT_EQ(host().debugTextsSince(mark), (std::vector<std::string>{"*** unknown ptrobj type! ***\n"}));
}

}  // namespace
}  // namespace object_testing
