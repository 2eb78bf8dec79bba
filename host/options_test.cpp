// Tests of the host options (withheld routines, failing allocations, the call log) and of plugin faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_plugin_fixture.h"

using ::testing::HasSubstr;

namespace {

// Drives the test plugin through a host whose routines can be hidden, made to fail or logged, and
// checks what the plugin and the log show afterwards. The later tests take the plugin's side: they
// fetch routine addresses with resolve and misuse them, first with faults merely recorded, then
// with a fault that surfaces as an exception from the running call. The fixture supplies the host,
// and options set in a test act on the calls that follow them.
class OptionsTest : public TestPluginHost {};

TEST_F(OptionsTest, WithheldRoutineLooksUpAsZeroUntilItIsOffered) {
  host().withhold("REALBuildString");
  host().setLogCalls(true);
  host::Ref g = host().make("Gadget");
  EXPECT_TRUE(host().call<host::Ref>(g, "Echo(text as String) as String", "a").isNil());
  ASSERT_FALSE(host().log().empty());
  // The failed lookup has to be the newest entry: with no routine to build its result, Echo
  // returned nil and nothing was logged after it.
  EXPECT_EQ(host().log().back().routine, "REALBuildString");
  EXPECT_EQ(host().log().back().detail, "withheld");
  EXPECT_TRUE(host().log().back().lookup);
  host().unwithhold("REALBuildString");  // the plugin looks again while it has nothing
  EXPECT_EQ(host().call<std::string>(g, "Echo(text as String) as String", "a"), "a!");
  // The count is 1 although Echo ran twice, because a withheld lookup is not a call.
  EXPECT_EQ(host().callCount("REALBuildString"), 1);
}

// Names the withheld routine in the options that the fixture asks for, instead of calling withhold
// inside the test.
class WithheldEventsTest : public TestPluginHost {
  host::Options HostOptions() override {
    host::Options o;
    o.withheld = {"GetEventInstance"};
    return o;
  }
};

// The handler would return 5, so a result of -1 shows that it was never reached, although the
// class does implement the event.
TEST_F(WithheldEventsTest, PluginWithoutGetEventInstanceSeesNoImplementation) {
  host().defineClass("Watched", "Gadget").on("Changed", [](host::Borrowed, int32_t, std::string) { return 5; });
  host::Ref g = host().make("Watched");
  EXPECT_EQ(host().call<int32_t>(g, "Notify(note as String) as Integer", "x"), -1);
}

TEST_F(OptionsTest, NthCallOfAnAllocatingRoutineFails) {
  host::Ref g = host().make("Gadget");
  const char* clone = "Clone() as Gadget";
  // With 2, the first Clone succeeds, the second gets nil and the third works again, so without a
  // third argument the failure happens once.
  host().failOnCall("PluginNewInstance", 2);
  host::Ref first = host().call<host::Ref>(g, clone);
  host::Ref second = host().call<host::Ref>(g, clone);
  host::Ref third = host().call<host::Ref>(g, clone);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second.isNil());
  EXPECT_TRUE(third);
  // The three are g, first and third.
  EXPECT_EQ(host().callGlobal<int32_t>("GadgetCount() as Integer"), 3);  // no constructor ran for the failed one

  host().failOnCall("newMemoryBlock", 1, -1);  // every call from the next one on
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host().call<host::Ref>(g, "MakeBlock(size as Integer) as MemoryBlock", 4).isNil());
  // A position of 0 switches the failure off, so the next MakeBlock gets its block.
  host().failOnCall("newMemoryBlock", 0);
  EXPECT_TRUE(host().call<host::Ref>(g, "MakeBlock(size as Integer) as MemoryBlock", 4));

  host().failOnCall("REALBuildString", 1);
  EXPECT_TRUE(host().call<host::Ref>(g, "Echo(text as String) as String", "x").isNil());
  host().failOnCall("FolderItemFromPath", 1);
  EXPECT_TRUE(host().call<host::Ref>(g, "Locate(path as String) as FolderItem", "/").isNil());

  // The refusal comes from failOnCall itself, as a HostError, before the plugin is called.
  EXPECT_THAT([&] { host().failOnCall("REALLockObject", 1); },
              ::testing::ThrowsMessage<host::HostError>(HasSubstr("is not a routine that can be made to fail")));
}

TEST_F(OptionsTest, LogRecordsEachRoutineCallWithItsArguments) {
  host().setLogCalls(true);
  host::Ref g = host().make("Gadget");
  // Making the Gadget may log entries of its own, so the log is emptied before the two calls under
  // test.
  host().clearLog();
  host().call(g, "SetLabel(text as String)", "ab");
  host().call(g, "SetLabel(text as String)", host::nil);
  std::vector<std::string> routines;
  for (const host::LogEntry& e : host().log()) {
    // Lookups are skipped, and the text from the arrow on, where the result stands, is cut off.
    // Without an arrow, find gives npos and substr keeps the whole detail.
    if (!e.lookup) routines.push_back(e.routine + e.detail.substr(0, e.detail.find(" ->")));
  }
  EXPECT_THAT(routines, ::testing::ElementsAre("REALBuildString(\"ab\", 2)", ::testing::StartsWith("REALUnlockString(0x")));
}

// The test calls the routines as a faulty plugin would.
TEST_F(OptionsTest, PluginFaultsAreRecordedNotFatal) {
  // With throwing off, a fault is added to faults() and the call returns, so one test can go
  // through many of them.
  host().setThrowOnFault(false);
  using One = void (*)(void*);
  auto lock = reinterpret_cast<One>(host().resolve("REALLockObject"));
  auto unlock = reinterpret_cast<One>(host().resolve("REALUnlockObject"));
  auto unlock_string = reinterpret_cast<One>(host().resolve("REALUnlockString"));
  auto block_ptr = reinterpret_cast<void* (*)(void*)>(host().resolve("memoryBlockGetPtr"));
  auto build = reinterpret_cast<void* (*)(const char*, int32_t)>(host().resolve("REALBuildString"));
  auto event = reinterpret_cast<void* (*)(void*, uint32_t)>(host().resolve("GetEventInstance"));
  auto make = reinterpret_cast<void* (*)(const char*)>(host().resolve("PluginNewInstance"));
  EXPECT_EQ(host().resolve("NoSuchRoutine"), nullptr);

  host::Ref g = host().make("Gadget");
  host::Ref s = host().newString("text");
  int bogus = 0;
  // Pairs one misuse with a fragment of the message it must leave; a fragment is enough because
  // some messages contain addresses.
  struct Case {
    std::function<void()> act;
    const char* fault;
  } cases[] = {
      {[&] { unlock(&bogus); }, "not a live host value"},
      {[&] { unlock(s.raw()); }, "REALUnlockObject(0x"},
      {[&] { unlock_string(g.raw()); }, "an instance is not accepted here"},
      {[&] { lock(s.raw()); }, "a string is not accepted here"},
      {[&] { block_ptr(g.raw()); }, "is not a MemoryBlock"},
      {[&] { build(nullptr, 3); }, "REALBuildString: null text with length 3"},
      {[&] { build("x", -1); }, "REALBuildString: negative length -1"},
      {[&] { event(g.raw(), 12345); }, "no event of class Gadget has this identifier"},
      {[&] { make("Nowhere"); }, "PluginNewInstance(\"Nowhere\"): no such class"},
  };
  for (const Case& c : cases) {
    // Clearing before each act makes the expected count exactly one, and the ASSERT protects the
    // access to element 0 below.
    host().clearFaults();
    c.act();
    ASSERT_EQ(host().faults().size(), 1u) << c.fault;
    EXPECT_THAT(host().faults()[0], HasSubstr(c.fault));
  }
  host().clearFaults();
  unlock(nullptr);  // nil is no fault
  unlock_string(nullptr);
  EXPECT_TRUE(host().faults().empty());
  // After the refused calls both counts stand at 1, the lock held by the Ref.
  EXPECT_EQ(g->lockCount(), 1);
  EXPECT_EQ(s->lockCount(), 1);
  host::Ref empty = host::Ref::Adopt(host(), build(nullptr, 0));  // (0, 0) gives "", with a lock for us
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(), "");
}

// Throwing is not switched off here, so the fault made inside the event handler comes out of the
// host's call as a HostError.
TEST_F(OptionsTest, FaultDuringACallThrowsWhenAsked) {
  host().defineClass("Sly", "Gadget").on("Changed", [&](host::Borrowed self, int32_t, std::string) {
    auto unlock = reinterpret_cast<void (*)(void*)>(host().resolve("REALUnlockString"));
    // The value is an instance, not a string, which makes this unlock a fault.
    unlock(self.raw());  // what a faulty plugin might do inside a call
    return 0;
  });
  host::Ref g = host().make("Sly");
  // The message names the method being called and the class Sly of the instance, although the
  // declaration comes from Gadget, then lists the fault on an indented line.
  EXPECT_THAT([&] { host().call<int32_t>(g, "Notify(note as String) as Integer", "x"); },
              ::testing::ThrowsMessage<host::HostError>(
                  HasSubstr("plugin fault during method \"Notify(note as String) as Integer\" of Sly:\n  REALUnlockString(")));
  host().clearFaults();
}

}  // namespace
