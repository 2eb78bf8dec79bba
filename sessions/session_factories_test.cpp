// The session's object factories through the host: each factory's object, value and session,
// NewBoolean and NewRef, instances that cannot be made, and Unflatten from a reader fed with the
// bytes that Flatten wrote.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dil/gtest.h"
#include "sessions/session_ops_fixture.h"

// Calls the session's factories by their declarations, as host code would, and checks the object
// that comes back, the session's Error and the library calls logged by fake_dil. One table of
// cases drives both the success test and the test where no instance can be made. For Unflatten the
// fixture defines two host classes around one buffer: Sink appends what Flatten writes to stream_,
// and Source reads it back from offset_. A test that refills the buffer for another read must
// therefore also set offset_ back to 0.
static_assert(sizeof(void*) == 4);

namespace {

using fake_dil::CalledOnceWith;
using fake_dil::Match;

// Spelled as in the row of the session's method table, so the two have to be kept in step. The
// three declarations below it are called on objects, not on the session.
constexpr char kUnflatten[] = "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject";
constexpr char kFlatten[] = "Flatten(writer as NewtonDILBinaryIOHandler) as Boolean";
constexpr char kSetFrameSlot[] = "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)";
constexpr char kAppendArraySlot[] = "AppendArraySlot(slotItem as NewtonDILObject)";

// INT32_MIN cannot be confused with an expected figure: -2 is a real Type in the table and 0 a
// real Length, so neither could serve as the mark.
constexpr int32_t kNotChecked = INT32_MIN;  // a figure that is the library's to choose: not checked

struct Factory {
  const char* declaration;
  std::vector<host::Arg> args;
  int32_t type;                 // the new object's Type
  int32_t length;               // its Length, or kNotChecked
  const char* make;             // the library maker the value step calls, or null
  std::vector<Match> make_args;
};

// The rows also fix what the value steps pass on. NewChar turns "A" into the code 65, and NewArray
// without a size asks the library for size 0 and a null class, where the sized form passes 3 and
// still a null class. NewBoolean has two rows because its argument decides the type: 6 for true, 0
// for false, the same as NewNIL.
std::vector<Factory> Factories() {
  return {
      {"NewObject() as NewtonDILObject", {}, -2, 0, nullptr, {}},
      {"NewRef(ref as Integer) as NewtonDILObject", {20}, kNotChecked, kNotChecked, nullptr, {}},
      {"NewInt(v as Integer) as NewtonDILObject", {-42}, 4, 0, "FD_MakeInt", {-42}},
      {"NewChar(s as String) as NewtonDILObject", {"A"}, 5, 0, "FD_MakeChar", {65}},
      {"NewString(s as String) as NewtonDILObject", {"abc"}, 8, kNotChecked, "FD_MakeString", {"abc"}},
      {"NewSymbol(s as String) as NewtonDILObject", {"name"}, 9, kNotChecked, "FD_MakeSymbol", {"name"}},
      {"NewDouble(v as Double) as NewtonDILObject", {3.5}, 7, kNotChecked, "FD_MakeReal", {3.5}},
      {"NewFrame() as NewtonDILObject", {}, 2, 0, "FD_MakeFrame", {}},
      {"NewTrue() as NewtonDILObject", {}, 6, 0, nullptr, {}},
      {"NewBoolean(value as Boolean) as NewtonDILObject", {true}, 6, 0, nullptr, {}},
      {"NewBoolean(value as Boolean) as NewtonDILObject", {false}, 0, 0, nullptr, {}},
      {"NewNIL() as NewtonDILObject", {}, 0, 0, nullptr, {}},
      {"NewArray() as NewtonDILObject", {}, 1, 0, "FD_MakeArray", {0, nullptr}},
      {"NewArray(size as Integer) as NewtonDILObject", {3}, 1, 3, "FD_MakeArray", {3, nullptr}},
      {"NewArray(size as Integer, objClass as String) as NewtonDILObject", {2, "names"}, 1, 2, "FD_MakeArray",
       {2, "names"}},
  };
}

class SessionFactoriesTest : public session_ops_testing::SessionOpsTest {
 protected:
  // GoogleTest makes a new fixture for each test, so both classes are defined afresh and every
  // test starts with an empty stream_ and offset_ 0.
  void SetUp() override {
    SessionOpsTest::SetUp();
    host().defineClass("Sink", "NewtonDILBinaryIOHandler")
        .on("Write", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          std::span<uint8_t> bytes = data.bytes(static_cast<size_t>(count));
          stream_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          return 0;
        });
    host().defineClass("Source", "NewtonDILBinaryIOHandler")
        .on("Read", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          // Never copies more than is left in the buffer. The subtraction is unsigned, so it
          // relies on offset_ not being beyond stream_.size(); clearing the buffer without
          // resetting offset_ would break that for the next read.
          size_t n = std::min(static_cast<size_t>(count), stream_.size() - offset_);
          std::memcpy(data.address(), stream_.data() + offset_, n);
          offset_ += n;
          // A block filled completely answers 0, a partly filled one the number of bytes copied:
          // with 3 bytes left, a request for 8 gives 3.
          return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
        });
  }
  std::string Printed(const host::Ref& object) {
    host::Ref block = host().newMemoryBlock(512);
    int32_t n = host().call<int32_t>(object, "PrintToMem(buf as MemoryBlock) as Integer", block);
    // The count is capped at the block's 512 bytes, so that the string is not built from memory
    // beyond it.
    return std::string(reinterpret_cast<const char*>(block->address()), static_cast<size_t>(std::min(n, 512)));
  }

  std::string stream_;
  size_t offset_ = 0;
};

// Connected or not, each factory gives a new object of this session with its value, and leaves
// Error as it was.
TEST_F(SessionFactoriesTest, EachFactoryMakesAnObjectOfThisSession) {
  for (bool connected : {false, true}) {
    host::Ref session = connected ? Connected() : Disconnected();
    for (const Factory& f : Factories()) {
      SCOPED_TRACE(std::string(f.declaration) + (connected ? " connected" : " disconnected"));
      // An odd non-zero value is put in Error first, so that a factory which records anything,
      // even success, is caught below.
      LeaveError(session, -4711);
      // Cleared after the session is set up, so that the checks on FD_ and PD_ calls see only what
      // the factory and the property reads cause.
      fake_dil::ClearLog();
      host::Ref object = host().callMethod(session, f.declaration, f.args, host::Want::kValue).value;
      ASSERT_FALSE(object.isNil());
      // The caller's reference must be the only lock; a second one would keep the object alive
      // after the caller lets go.
      EXPECT_EQ(object->lockCount(), 1);
      // SessionOf is given an object here and yields its session, unlike the function of that name
      // in session.h, which takes a session.
      EXPECT_EQ(SessionOf(object), session.raw());
      if (f.type != kNotChecked) {
        EXPECT_EQ(host().get<int32_t>(object, "Type"), f.type);
      }
      if (f.length != kNotChecked) {
        EXPECT_EQ(host().get<int32_t>(object, "Length"), f.length);
      }
      EXPECT_EQ(Error(session), -4711);
      EXPECT_TRUE(reports_.empty());
      if (f.make != nullptr) {
        EXPECT_TRUE(CalledOnceWith(f.make, f.make_args));
      }
      // Only the NewObject row has Type -2: no value step runs for it, so the object has no ref
      // and its ID is -1.
      if (f.type == -2) {
        EXPECT_EQ(ID(object), -1);
      }
      EXPECT_TRUE(fake_dil::Names("PD_").empty());
    }
  }
}

TEST_F(SessionFactoriesTest, BooleanFactoryGivesTrueOrNil) {
  host::Ref session = Disconnected();
  host::Ref yes = host().call<host::Ref>(session, "NewBoolean(value as Boolean) as NewtonDILObject", true);
  host::Ref no = host().call<host::Ref>(session, "NewBoolean(value as Boolean) as NewtonDILObject", false);
  EXPECT_EQ(ID(yes), kDILRefTrue);
  EXPECT_TRUE(host().call<bool>(yes, "IsTrue() as Boolean"));
  EXPECT_EQ(ID(no), kDILRefNil);
  EXPECT_TRUE(host().call<bool>(no, "IsNIL() as Boolean"));
}

// NewRef gives what MakeRef leaves in a new object of the session, whatever the integer is.
TEST_F(SessionFactoriesTest, NewRefIsANewObjectWithMakeRef) {
  host::Ref session = Disconnected();
  host::Ref frame = Frame(session);
  // The values include a library constant, the ID of a live frame and -1, the ID of an object
  // without a value. The braces around kDILRefTrue turn it into int32_t, because the list needs
  // one element type.
  for (int32_t ref : {20, int32_t{kDILRefTrue}, 0x1235, ID(frame), -1}) {
    SCOPED_TRACE(ref);
    host::Ref made = host().call<host::Ref>(session, "NewRef(ref as Integer) as NewtonDILObject", ref);
    // The same MakeRef is run by hand on an empty object, so the expected Type and ID come from
    // the code itself and not from fixed numbers.
    host::Ref expected = Valueless(session);
    host().call(expected, "MakeRef(ref as Integer)", ref);
    EXPECT_EQ(SessionOf(made), session.raw());
    EXPECT_EQ(host().get<int32_t>(made, "Type"), host().get<int32_t>(expected, "Type"));
    EXPECT_EQ(ID(made), ID(expected));
  }
}

// No instance can be had: nil, and -108 recorded so that the failure is not reported as success.
TEST_F(SessionFactoriesTest, FactoryWithoutAnInstanceRecordsMinus108) {
  host::Ref session = Disconnected();
  for (const Factory& f : Factories()) {
    SCOPED_TRACE(f.declaration);
    reports_.clear();
    fake_dil::ClearLog();
    host().failOnCall("PluginNewInstance", 1);
    host::Ref object = host().callMethod(session, f.declaration, f.args, host::Want::kValue).value;
    EXPECT_TRUE(object.isNil());
    EXPECT_EQ(Error(session), kDILErrMemory);
    // From the second row on, Error still holds -108 from the row before. The one report, counted
    // since reports_ was cleared, shows that this factory recorded the failure itself.
    EXPECT_EQ(reports_.size(), 1u);
    // The value step must be skipped without an instance, or the library would make an object that
    // nothing holds.
    EXPECT_TRUE(fake_dil::Names("FD_Make").empty());
  }
}

TEST_F(SessionFactoriesTest, UnflattenReadsWhatFlattenWrote) {
  host::Ref session = Disconnected();
  host::Ref entry = Frame(session);
  host::Ref name = host().call<host::Ref>(session, "NewString(s as String) as NewtonDILObject", "Ada Lovelace");
  host::Ref age = host().call<host::Ref>(session, "NewInt(v as Integer) as NewtonDILObject", 36);
  host::Ref phones = host().call<host::Ref>(session, "NewArray() as NewtonDILObject");
  host::Ref phone = Frame(session);
  host::Ref number = host().call<host::Ref>(session, "NewString(s as String) as NewtonDILObject", "555-0100");
  host().call(phone, kSetFrameSlot, "number", number);
  host().call(phones, kAppendArraySlot, phone);
  host().call(entry, kSetFrameSlot, "name", name);
  host().call(entry, kSetFrameSlot, "age", age);
  host().call(entry, kSetFrameSlot, "phones", phones);
  host::Ref writer = host().make("Sink");
  ASSERT_TRUE(host().call<bool>(entry, kFlatten, writer));
  ASSERT_FALSE(stream_.empty());

  host::Ref reader = host().make("Source");
  fake_dil::ClearLog();
  host::Ref copy = host().call<host::Ref>(session, kUnflatten, reader);
  ASSERT_FALSE(copy.isNil());
  // The error is read after the call it belongs to; SessionUnflatten decides on that code, not on
  // the ref.
  EXPECT_TRUE(fake_dil::InOrder({"FD_Unflatten", "FD_GetError"}));
  // The reader was asked for the whole stream, with no byte left over.
  EXPECT_EQ(offset_, stream_.size());
  EXPECT_EQ(Error(session), 0);
  EXPECT_EQ(SessionOf(copy), session.raw());
  // The copy must be another object with the same content: the IDs differ while the printed forms
  // agree. The search for the name then rules out two prints that agree only because both are
  // empty.
  EXPECT_NE(ID(copy), ID(entry));
  EXPECT_EQ(Printed(copy), Printed(entry));
  EXPECT_NE(Printed(copy).find("Ada Lovelace"), std::string::npos) << Printed(copy);
}

TEST_F(SessionFactoriesTest, PhoneNumberReadsAsText) {  // a 'workPhone binary gave "" with -50
  host::Ref session = Disconnected();
  // A phone as a device sends it: a binary of class 'workPhone holding UTF-16 text.
  const char kPhone[] = "\x02\x03\x12\x07\x09workPhone\x00" "5\x00" "5\x00" "5\x00-\x00" "1\x00" "2\x00" "3\x00" "4\x00\x00";
  // The explicit length keeps the zero bytes inside the text, and the -1 drops the terminator the
  // compiler adds. The literal is split before digits because a hex escape would otherwise take
  // them in: \x00 followed by 5 would be read as one escape.
  stream_ = std::string(kPhone, sizeof kPhone - 1);
  host::Ref phone = host().call<host::Ref>(session, kUnflatten, host().make("Source"));
  ASSERT_FALSE(phone.isNil()) << Error(session);
  EXPECT_EQ(host().get<int32_t>(phone, "Type"), 8);
  EXPECT_TRUE(host().call<bool>(phone, "IsString() as Boolean"));
  EXPECT_EQ(host().call<std::string>(phone, "AsString() as String"), "555-1234");
  EXPECT_EQ(Error(session), 0);
  host::Ref cls = host().call<host::Ref>(phone, "Class() as NewtonDILObject");
  EXPECT_EQ(host().call<std::string>(cls, "AsString() as String"), "workPhone");
  EXPECT_EQ(Printed(phone), "SetClass(\"555-1234\", 'workPhone)");
  // Saved before the buffer is cleared for Sink to write into. Nothing reads from Source again in
  // this test, so offset_ can stay where it is.
  std::string sent = stream_;
  stream_.clear();
  ASSERT_TRUE(host().call<bool>(phone, kFlatten, host().make("Sink")));
  EXPECT_EQ(stream_, sent) << "written back with its class";

  // Host code gives a string a phone class: it stays text, and shows its class.
  host::Ref made = host().call<host::Ref>(session, "NewString(s as String) as NewtonDILObject", "555-0100");
  host::Ref home = host().call<host::Ref>(session, "NewSymbol(s as String) as NewtonDILObject", "homePhone");
  host().call(made, "SetClass(symbol as NewtonDILObject)", home);
  EXPECT_EQ(host().call<std::string>(made, "AsString() as String"), "555-0100");
  EXPECT_EQ(Error(session), 0);
  EXPECT_EQ(Printed(made), "SetClass(\"555-0100\", 'homePhone)");
  EXPECT_TRUE(reports_.empty());
}

TEST_F(SessionFactoriesTest, UnflattenFailures) {
  host::Ref session = Disconnected();
  // A nil reader is turned away before the library is called. The report counts in this test add
  // up from step to step: 1 here, 2 after the next failure.
  EXPECT_TRUE(host().call<host::Ref>(session, kUnflatten, host::nil).isNil());
  EXPECT_EQ(Error(session), kDILErrParam);
  EXPECT_TRUE(fake_dil::NotCalled("FD_Unflatten"));
  EXPECT_EQ(reports_.size(), 1u);

  // Bytes that are not a stream: the code that FD_GetError gives.
  host::Ref reader = host().make("Source");
  stream_ = std::string("\x07\x00\x01", 3);
  EXPECT_TRUE(host().call<host::Ref>(session, kUnflatten, reader).isNil());
  EXPECT_EQ(Error(session), kDILErrNsofVersion);
  EXPECT_EQ(reports_.size(), 2u);

  // A stream read, but no instance for it: -108, and the object given back.
  host::Ref symbol = Symbol(session, "lonely");
  host::Ref writer = host().make("Sink");
  stream_.clear();
  // The failed read above has moved offset_, and the same reader is used again, so it must start
  // at the beginning of the new stream.
  offset_ = 0;
  ASSERT_TRUE(host().call<bool>(symbol, kFlatten, writer));
  fake_dil::ClearLog();
  // Armed just before the call, so that the instance refused is the one meant for the ref already
  // read.
  host().failOnCall("PluginNewInstance", 1);
  EXPECT_TRUE(host().call<host::Ref>(session, kUnflatten, reader).isNil());
  EXPECT_EQ(Error(session), kDILErrMemory);
  // The caller got nil, so the ref can only be learned from the log, which was cleared to leave
  // this one FD_Unflatten call.
  int64_t made = 0;
  for (const fake_dil::Call& call : fake_dil::CallsTo("FD_Unflatten")) made = call.result.integer;
  // Exactly one disposal: with none the ref would leak, with two it would be freed twice.
  EXPECT_EQ(fake_dil::CountWith("FD_DeepDispose", {static_cast<uint32_t>(made)}), 1);
}

}  // namespace
