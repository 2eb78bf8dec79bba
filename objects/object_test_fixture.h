// Test fixture for NewtonDILObject and the handler classes: a session with a reporting error
// handler, objects of that session, and a check that nothing is left behind after each test (no
// host value, no registry record, no library memory).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

// Runs each test against a fresh session whose error handler writes down what it sees, then checks
// that everything was given back. The constants are the declarations by which tests pick a method
// for the host to call. SetUp notes the library memory before the session exists; the helpers make
// objects tied to that session and read their properties through the host; TearDown drops the
// session and compares. A test's own host::Ref locals are gone by then, so they do not count as
// left behind.
static_assert(sizeof(void*) == 4);

namespace object_testing {

// Overloads differ only in their parameter list, so the full text is what tells MakeArray() from
// MakeArray(size as Integer). The guard test compares such a constant by address, so its table
// must use the constant itself; an equal literal need not match.
constexpr char kInit[] = "NewtonDILObject(session as NewtonDILSession)";
constexpr char kDispose[] = "Dispose()";
constexpr char kMakeInt[] = "MakeInt(value as Integer)";
constexpr char kMakeChar[] = "MakeChar(char as String)";
constexpr char kMakeString[] = "MakeString(text as String)";
constexpr char kMakeSymbol[] = "MakeSymbol(name as String)";
constexpr char kMakeDouble[] = "MakeDouble(value as Double)";
constexpr char kMakeFrame[] = "MakeFrame()";
constexpr char kMakeArray[] = "MakeArray()";
constexpr char kMakeArrayOfSize[] = "MakeArray(size as Integer)";
constexpr char kMakeArrayOfClass[] = "MakeArray(size as Integer, objClass as String)";
constexpr char kMakeNIL[] = "MakeNIL()";
constexpr char kMakeTrue[] = "MakeTrue()";
constexpr char kMakeBoolean[] = "MakeBoolean(value as Boolean)";
constexpr char kMakeRef[] = "MakeRef(ref as Integer)";
constexpr char kAsString[] = "AsString() as String";
constexpr char kAsInteger[] = "AsInteger() as Integer";
constexpr char kAsDouble[] = "AsDouble() as Double";
constexpr char kSlotAt[] = "Slot(idx as Integer) as NewtonDILObject";
constexpr char kSlotNamed[] = "Slot(name as String) as NewtonDILObject";
constexpr char kSlotNameAsStr[] = "SlotNameAsStr(idx as Integer) as String";
constexpr char kSlotName[] = "SlotName(idx as Integer) as NewtonDILObject";
constexpr char kAppend[] = "AppendArraySlot(slotItem as NewtonDILObject)";
constexpr char kInsert[] = "InsertArraySlot(index as Integer, slotItem as NewtonDILObject)";
constexpr char kSetArraySlot[] = "SetArraySlot(index as Integer, slotItem as NewtonDILObject)";
constexpr char kRemoveArraySlot[] = "RemoveArraySlot(index as Integer)";
constexpr char kSetFrameSlot[] = "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)";
constexpr char kRemoveFrameSlot[] = "RemoveFrameSlot(slotName as String)";
constexpr char kHasFrameSlot[] = "HasFrameSlot(slotName as String) as Boolean";
constexpr char kContainedIn[] = "ContainedIn(item as NewtonDILObject) as Boolean";
constexpr char kContains[] = "Contains(item as NewtonDILObject) as Boolean";
constexpr char kIsSubClassOf[] = "IsSubClassOf(className as String) as Boolean";
constexpr char kClass[] = "Class() as NewtonDILObject";
constexpr char kSetClass[] = "SetClass(symbol as NewtonDILObject)";
constexpr char kPrintToMem[] = "PrintToMem(buf as MemoryBlock) as Integer";
constexpr char kPrint[] = "Print(printHandler as NewtonDILStringOutputHandler)";
constexpr char kFlatten[] = "Flatten(writer as NewtonDILBinaryIOHandler) as Boolean";
constexpr char kObjCount[] = "NewtonDILObjCount() as Integer";
using varnel_testing::kDebug;

class ObjectTest : public varnel_testing::VarnelTest {
 protected:
  void SetUp() override {
    VarnelTest::SetUp();
    memory_ = fake_dil::AllocatedMemory();
    host().defineClass("Reporter", "NewtonDILErrorHandler")
        .on("Error", [this](host::Borrowed, host::Borrowed session, std::string, bool) {
          // Error is read while the report runs, so the list holds what a handler would see. The
          // hook comes second and may query objects in mid-call; the removal test uses it to find
          // Length already 0.
          reports_.push_back(host().get<int32_t>(session, "Error"));
          if (on_report_) on_report_();
        });
    session_ = host().make("NewtonDILSession");
    host::Ref handler = host().make("Reporter");
    host().set(session_, "ErrorHandler", handler);
    // Library calls made while setting up the session must not count in a test's CalledOnceWith or
    // NotCalled.
    fake_dil::ClearLog();
  }

  void TearDown() override {
    // The hook may hold references to locals of the finished test, so it goes before the session
    // is let go.
    on_report_ = nullptr;
    session_.reset();
    // Both checks need the session gone but the host still there, so the base TearDown comes last.
    EXPECT_EQ(host().callGlobal<int32_t>(kObjCount), 0) << "registry records left";
    EXPECT_EQ(fake_dil::AllocatedMemory(), memory_) << "library memory left";
    VarnelTest::TearDown();
  }

  // A new object of the session, without a value.
  host::Ref Object() {
    host::Ref object = host().make("NewtonDILObject");
    host().call(object, kInit, session_);
    return object;
  }
  // A new object of the session holding what `make` (a Make declaration) makes of `args`.
  template <class... A>
  host::Ref Made(const char* make, const A&... args) {
    host::Ref object = Object();
    // The outcome is not checked: the object comes back even when the Make fails, and a test that
    // cares asks Error().
    host().call(object, make, args...);
    return object;
  }
  host::Ref String(const char* text) { return Made(kMakeString, text); }
  host::Ref Frame() { return Made(kMakeFrame); }
  host::Ref Array() { return Made(kMakeArray); }

  int32_t Type(const host::Borrowed& object) { return host().get<int32_t>(object, "Type"); }
  int32_t Length(const host::Borrowed& object) { return host().get<int32_t>(object, "Length"); }
  int32_t ID(const host::Borrowed& object) { return host().get<int32_t>(object, "ID"); }
  // The cast keeps all 32 bits, so an ID of -2 becomes 0xFFFFFFFE and compares as an unsigned
  // library reference.
  uint32_t Ref(const host::Borrowed& object) { return static_cast<uint32_t>(ID(object)); }
  int32_t Error() { return host().get<int32_t>(session_, "Error"); }
  int32_t ObjCount() { return host().callGlobal<int32_t>(kObjCount); }
  // Sets the session's Error to a value no operation gives, to see whether a call records anything.
  void MarkError() {
    // The status call stores this result as the session's Error. Reports and log are cleared after
    // it, so Error() stays -1234 if a later call records nothing and becomes 0 after a recorded
    // success.
    fake_dil::On("PD_SetStatusText").Returns(-1234);
    host().call(session_, "SetStatusText(txt as String)", "");
    reports_.clear();
    fake_dil::ClearLog();
  }

  host::Ref session_;
  std::vector<int32_t> reports_;  // the session's Error at each report
  std::function<void()> on_report_;
  int32_t memory_ = 0;
};

}  // namespace object_testing
