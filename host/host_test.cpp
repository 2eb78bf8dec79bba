// Tests of the host runtime on the test plugin: registration, calls, properties, values and locks, unloading.
#include "host/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>

#include "test_plugin_fixture.h"

using ::testing::HasSubstr;

namespace {

// Adds nothing to TestPluginHost, which supplies host() and plugin(); it gives the tests below a
// suite name of their own.
class HostTest : public TestPluginHost {};

TEST_F(HostTest, ListsWhatThePluginRegistered) {
  EXPECT_EQ(plugin().version(), 5);
  ASSERT_EQ(plugin().classes().size(), 2u);
  const host::ClassInfo& gadget = *plugin().classes()[0];
  const host::ClassInfo& sink = *plugin().classes()[1];
  EXPECT_EQ(gadget.name, "Gadget");
  EXPECT_EQ(sink.name, "Sink");
  EXPECT_EQ(gadget.data_size, 32);
  EXPECT_EQ(gadget.properties.size(), 6u);
  EXPECT_EQ(gadget.methods.size(), 18u);
  // Lists keep the order of registration, so the checks by index hold as long as the test plugin
  // registers its entries in the same order.
  EXPECT_EQ(gadget.methods[14].declaration, "Send(sink as Sink, text as String) as Integer");
  ASSERT_EQ(sink.events.size(), 3u);
  EXPECT_EQ(gadget.properties[0].getter, host::Access::kDirect);
  EXPECT_EQ(gadget.properties[4].getter, host::Access::kFunction);
  EXPECT_EQ(gadget.properties[2].setter, host::Access::kNone);
  // The host fills in instance-data offsets and event identifiers, distinct per class and event.
  EXPECT_GT(gadget.data_offset, 0);
  EXPECT_NE(gadget.data_offset, sink.data_offset);
  // The set drops duplicates, so a size of 4 proves that the four identifiers differ, also between
  // the two classes. The check for 0 shows that each one was filled in.
  std::set<uint32_t> ids = {gadget.events[0].id, sink.events[0].id, sink.events[1].id, sink.events[2].id};
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(0), 0u);
  EXPECT_EQ(plugin().globals().size(), 7u);
  EXPECT_EQ(plugin().globals()[2].declaration, "Answer as Integer");
}

TEST_F(HostTest, DirectAccessPropertiesReadAndWriteTheInstanceData) {
  host::Ref g = host().make("Gadget");
  host().set(g, "Count", -7);
  host().set(g, "Enabled", true);
  EXPECT_EQ(host().get<int32_t>(g, "Count"), -7);
  // Reads the raw field at offset 4, past the property code, to show that the write through the
  // property landed in the instance data.
  EXPECT_EQ(g->field<int32_t>(4), -7);
  EXPECT_TRUE(host().get<bool>(g, "Enabled"));
  EXPECT_EQ(g->instanceData()[8], 1);
  // Only the low byte of a Boolean field counts.
  g->instanceData()[8] = 0;
  // The field now holds 0 in its low byte and 0xFF in the next. A host that read the whole word
  // would see a nonzero value and report true.
  g->instanceData()[9] = 0xFF;
  EXPECT_FALSE(host().get<bool>(g, "Enabled"));
  // The constructor stored the instance itself at offset 0.
  EXPECT_EQ(g->field<void*>(0), g.raw());
}

TEST_F(HostTest, GetterAndSetterGetTheirParameter) {
  host::Ref g = host().make("Gadget");
  host().set(g, "Level", 2.25);
  // 2.25 has an exact binary form, so comparing for equality is sound here, as it is for the other
  // doubles in these tests.
  EXPECT_EQ(host().get<double>(g, "Level"), 2.25);
  host().set(g, "Count", 5);
  EXPECT_EQ(host().get<int32_t>(g, "Tripled"), 15);  // the getter multiplies by its parameter, 3
}

TEST_F(HostTest, DirectStringFieldHeldByThePlugin) {
  host::Ref g = host().make("Gadget");
  // No label has been set yet, and the empty field comes back as a nil Ref instead of an empty
  // string.
  EXPECT_TRUE(host().get<host::Ref>(g, "Label").isNil());
  host().call(g, "SetLabel(text as String)", "tag");
  host::Ref label = host().get<host::Ref>(g, "Label");
  EXPECT_EQ(label->text(), "tag");
  EXPECT_EQ(label->lockCount(), 2);  // the plugin's and ours
  // Asked for as std::string, the same property gives a copy of the text and leaves no Ref to
  // release.
  EXPECT_EQ(host().get<std::string>(g, "Label"), "tag");
}

TEST_F(HostTest, DirectObjectFieldWrittenByTheHostHoldsALock) {
  host::Ref a = host().make("Gadget");
  {
    host::Ref b = host().make("Gadget");
    host().set(a, "Partner", b);
    // One lock is held by b and one by the field of a. When b goes out of scope the field's lock
    // alone keeps the partner alive.
    EXPECT_EQ(b->lockCount(), 2);
  }
  host::Ref partner = host().get<host::Ref>(a, "Partner");
  EXPECT_TRUE(partner->isA("Gadget"));
  // Released first so that the field holds the last lock; otherwise writing nil below would not
  // destroy the partner.
  partner.reset();
  EXPECT_EQ(host().liveInstances("Gadget"), 2);
  host().set(a, "Partner", host::nil);  // releases the field's lock: the partner goes
  EXPECT_EQ(host().liveInstances("Gadget"), 1);
  host::Ref c = host().make("Gadget");
  host().set(a, "Partner", c);
  // Drops the test's own lock, so that c hangs on the field of a alone when a is released next.
  c.reset();
  a.reset();  // the owner's field lock is dropped with it
  EXPECT_EQ(host().liveInstances("Gadget"), 0);
}

TEST_F(HostTest, MethodsTakeAndGiveEveryType) {
  host::Ref g = host().make("Gadget");
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Count starts at 0, so adding the smallest integer gives that same integer. The next call adds
  // 40 to it, which moves away from the limit and cannot overflow.
  EXPECT_EQ(host().call<int32_t>(g, "Add(amount as Integer) as Integer", kMin), kMin);
  EXPECT_EQ(host().call<int32_t>(g, "Add(amount as Integer) as Integer", 40), kMin + 40);
  host().set(g, "Count", 2);
  EXPECT_TRUE(host().call<bool>(g, "Toggle(on as Boolean) as Boolean", false));
  EXPECT_FALSE(host().call<bool>(g, "Toggle(on as Boolean) as Boolean", true));
  EXPECT_TRUE(host().get<bool>(g, "Enabled"));
  host().set(g, "Level", 1.5);
  EXPECT_EQ(host().call<double>(g, "Scale(factor as Double) as Double", -4.0), -6.0);
  EXPECT_EQ(host().call<std::string>(g, "Echo(text as String) as String", "hi"), "hi!");
  // A nil string reaches the plugin as an empty text, so what comes back is the added "!" alone.
  EXPECT_EQ(host().call<std::string>(g, "Echo(text as String) as String", host::nil), "!");
  int32_t value = 9;
  // The pointer stands for a ByRef argument. The call gives back the 9 that went in, and the Count
  // of 2 set above is written to the variable.
  EXPECT_EQ(host().call<int32_t>(g, "Swap(ByRef value as Integer) as Integer", &value), 9);
  EXPECT_EQ(value, 2);
  // Integers, booleans and object references take one argument word and a double takes two, so a
  // wrong layout would disturb the values after c. Passing g itself shows that the plugin gets the
  // very reference the host holds.
  EXPECT_EQ(host().call<std::string>(g, "Mix(a as Integer, b as Boolean, c as Double, d as String, e as Gadget) as String",
                                     -3, true, 0.125, "txt", g),
            "a=-3 b=true c=0.125 d=txt e=self");
  host::Ref other = host().make("Gadget");
  EXPECT_EQ(host().call<std::string>(g, "Mix(a as Integer, b as Boolean, c as Double, d as String, e as Gadget) as String",
                                     7, false, 1e3, "", other),
            "a=7 b=false c=1000.000 d= e=other");
}

// The method passes a chosen word through as its Boolean result. 0x100 has a low byte of 0 and
// counts as false, although the word is not zero; 0x1FF has 0xFF there and counts as true.
TEST_F(HostTest, BooleanResultIsItsLowByte) {
  host::Ref g = host().make("Gadget");
  struct {
    uint32_t word;
    bool expected;
  } cases[] = {{0, false}, {1, true}, {0x80, true}, {0x100, false}, {0xFFFFFF00, false}, {0x1FF, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(host().call<bool>(g, "AsFlag(word as Integer) as Boolean", c.word), c.expected) << std::hex << c.word;
  }
}

TEST_F(HostTest, ObjectResultsCarryOneLockForTheCaller) {
  host::Ref g = host().make("Gadget");
  EXPECT_EQ(g->lockCount(), 1);
  {
    host::Ref same = host().call<host::Ref>(g, "Same(other as Gadget) as Gadget", g);
    EXPECT_EQ(same.raw(), g.raw());
    // The result is the same object with a second lock, owned by the Ref named same. Leaving the
    // block releases it, and the count is back at 1.
    EXPECT_EQ(g->lockCount(), 2);
  }
  EXPECT_EQ(g->lockCount(), 1);
  EXPECT_TRUE(host().call<host::Ref>(g, "Same(other as Gadget) as Gadget", host::nil).isNil());

  host().set(g, "Count", 12);
  host::Ref copy = host().call<host::Ref>(g, "Clone() as Gadget");
  ASSERT_TRUE(copy);
  // The clone arrives with one lock in total, the caller's, so the reset below is enough to
  // destroy it.
  EXPECT_EQ(copy->lockCount(), 1);
  EXPECT_EQ(host().get<int32_t>(copy, "Count"), 12);
  // This count is kept by the plugin itself, so it shows that constructors and destructors really
  // ran, apart from the host's own table.
  EXPECT_EQ(host().callGlobal<int32_t>("GadgetCount() as Integer"), 2);
  copy.reset();  // last lock: the destructor runs
  EXPECT_EQ(host().callGlobal<int32_t>("GadgetCount() as Integer"), 1);
}

TEST_F(HostTest, StringsAreRecordsOverALengthByteTextAndNul) {
  host::Ref g = host().make("Gadget");
  host::Ref s = host().call<host::Ref>(g, "Echo(text as String) as String", "abc");
  // Takes the second word of the string record, which points at the length byte.
  const uint8_t* data = static_cast<uint8_t* const*>(s.raw())[1];
  EXPECT_EQ(data[0], 4);
  // Five bytes are compared, so the NUL after the four characters is checked too.
  EXPECT_EQ(std::memcmp(data + 1, "abc!", 5), 0);
  // The length is given explicitly, because a string_view made from the literal alone would stop
  // at the first NUL and hold just "a".
  host::Ref with_nul = host().newString(std::string_view("a\0b", 3));
  EXPECT_EQ(with_nul->text(), std::string("a\0b", 3));
  host::Ref empty = host().newString("");
  // An empty string still has a data area: a length byte of 0 and then the NUL.
  EXPECT_EQ(static_cast<uint8_t* const*>(empty.raw())[1][0], 0);
  EXPECT_EQ(static_cast<uint8_t* const*>(empty.raw())[1][1], 0);
}

TEST_F(HostTest, MemoryBlocksAndFolderItems) {
  host::Ref g = host().make("Gadget");
  host::Ref block = host().call<host::Ref>(g, "MakeBlock(size as Integer) as MemoryBlock", 5);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 5);
  EXPECT_FALSE(block->foreign());
  // Byte i holds i, so the sum read back by the plugin is 0 + 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(std::vector<uint8_t>(block->bytes().begin(), block->bytes().end()), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(host().call<int32_t>(g, "BlockSum(block as MemoryBlock) as Integer", block), 10);

  host::Ref none = host().call<host::Ref>(g, "MakeBlock(size as Integer) as MemoryBlock", 0);
  // A size of 0 still gives a real block and not nil, though one with a null address.
  EXPECT_EQ(none->size(), 0);
  EXPECT_EQ(none->address(), nullptr);  // so that no one writes through it

  const uint8_t bytes[] = {9, 9, 9};
  host::Ref mine = host().newMemoryBlock(bytes);
  // The host filled this block and the plugin reads it: three bytes of 9 make 27.
  EXPECT_EQ(host().call<int32_t>(g, "BlockSum(block as MemoryBlock) as Integer", mine), 27);

  host::Ref folder = host().call<host::Ref>(g, "Locate(path as String) as FolderItem", "/data/x y");
  EXPECT_EQ(folder->kind(), host::Kind::kFolderItem);
  EXPECT_EQ(folder->path(), "/data/x y");
  // The path argument went over as a string, so the one folder item alive is the result held by
  // the Ref.
  EXPECT_EQ(host().live().folder_items, 1);
}

TEST_F(HostTest, GlobalMethods) {
  EXPECT_EQ(host().callGlobal<int32_t>("Triple(x as Integer) as Integer", -5), -15);
  // The declaration is matched as it was registered, here without parentheses because the method
  // takes no parameters.
  EXPECT_EQ(host().callGlobal<int32_t>("Answer as Integer"), 42);
  EXPECT_EQ(host().callGlobal<double>("Average(a as Double, b as Double) as Double", 1.0, 4.0), 2.5);
  EXPECT_EQ(host().callGlobal<std::string>("Greet(name as String) as String", "Ada"), "Hello, Ada");
  host::Ref g = host().callGlobal<host::Ref>("NewGadget(count as Integer) as Gadget", 3);
  EXPECT_EQ(g->className(), "Gadget");
  EXPECT_EQ(host().get<int32_t>(g, "Count"), 3);
}

// Each case makes one mistake on the caller's side and compares the whole message, so a change of
// wording in the host must be repeated here.
TEST_F(HostTest, CallerErrorsThrowPreciseMessages) {
  host::Ref g = host().make("Gadget");
  host::Ref sink = host().make("Sink");
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { host().call(g, "Add(x as Integer) as Integer", 1); },
       "class Gadget has no method \"Add(x as Integer) as Integer\"; methods of that name:\n  \"Add(amount as Integer) as Integer\""},
      {[&] { host().call(g, "Add(amount as Integer) as Integer"); },
       "method \"Add(amount as Integer) as Integer\" of Gadget takes 1 argument, 0 given"},
      {[&] { host().call(g, "Add(amount as Integer) as Integer", "7"); },
       "method \"Add(amount as Integer) as Integer\" of Gadget, argument 1 (amount): expected Integer, given the text \"7\""},
      {[&] { host().call(g, "Add(amount as Integer) as Integer", int64_t{1} << 33); },
       "method \"Add(amount as Integer) as Integer\" of Gadget, argument 1 (amount): 8589934592 does not fit 32 bits"},
      {[&] { host().call(g, "Toggle(on as Boolean) as Boolean", 1); },
       "method \"Toggle(on as Boolean) as Boolean\" of Gadget, argument 1 (on): expected Boolean, given the integer 1"},
      {[&] { host().call(g, "Scale(factor as Double) as Double", 2); },
       "method \"Scale(factor as Double) as Double\" of Gadget, argument 1 (factor): expected Double, given the integer 2"},
      {[&] { host().call(g, "Same(other as Gadget) as Gadget", sink); },
       "method \"Same(other as Gadget) as Gadget\" of Gadget, argument 1 (other): expected Gadget, given an instance of Sink"},
      {[&] { host().call(g, "BlockSum(block as MemoryBlock) as Integer", g); },
       "method \"BlockSum(block as MemoryBlock) as Integer\" of Gadget, argument 1 (block): expected MemoryBlock, given an instance of Gadget"},
      {[&] { host().call<std::string>(g, "Add(amount as Integer) as Integer", 1); },
       "method \"Add(amount as Integer) as Integer\" of Gadget gives Integer, but std::string was asked for"},
      {[&] { host().call<int32_t>(g, "Say(text as String)", "x"); },
       "method \"Say(text as String)\" of Gadget gives no result, but an integer was asked for"},
      {[&] { host().call(host::Borrowed(), "Clone() as Gadget"); }, "call of \"Clone() as Gadget\": the value is nil"},
      {[&] { host().callGlobal("Triple(y as Integer) as Integer", 1); },
       "no global method \"Triple(y as Integer) as Integer\" is registered; global methods of that name:\n  \"Triple(x as Integer) as Integer\""},
      {[&] { host().get<int32_t>(g, "Missing"); }, "class Gadget has no property Missing"},
      {[&] { host().get<bool>(g, "Count"); }, "property Count of Gadget gives Integer, but bool was asked for"},
      {[&] { host().set(g, "Label", "x"); }, "property Label of Gadget is read-only"},
      {[&] { host().set(g, "Partner", sink); }, "write of property Partner of Gadget: expected Gadget, given an instance of Sink"},
      {[&] { host().make("Nothing"); }, "no class named Nothing is registered"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception; expected: " << c.message;
    } catch (const host::HostError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A count of 1 is g alone. A Clone or another construction that had slipped through would have
  // raised it.
  EXPECT_EQ(host().callGlobal<int32_t>("GadgetCount() as Integer"), 1);  // nothing above reached the plugin
}

TEST_F(HostTest, OnlyOneHostAtATime) {
  // The constructor throws before it registers itself, so the fixture's Host goes on serving the
  // plugin.
  EXPECT_THROW(host::Host second, host::HostError);
}

TEST_F(HostTest, UnloadRunsTheModuleDestructorsAndTheFileLoadsAgain) {
  {
    host::Ref g = host().make("Gadget");
    // The live Ref g makes the unload fail before anything is changed, which is why the same
    // plugin can be unloaded after the block.
    EXPECT_THAT([&] { host().unload(plugin()); },
                ::testing::ThrowsMessage<host::HostError>(HasSubstr("1 instance is of its classes still alive")));
  }
  // One mark serves both checks below: the output since it grows from the unload line to the
  // unload and load lines.
  host::DebugMark mark = host().debugMark();
  EXPECT_TRUE(host().unload(plugin()));
  EXPECT_EQ(host().debugOutputSince(mark), "test_plugin: unloaded\n");
  EXPECT_EQ(host().findClass("Gadget"), nullptr);
  EXPECT_THROW(host().callGlobal<int32_t>("Answer as Integer"), host::HostError);

  // The Plugin object that plugin() referred to was destroyed by the unload, so from here on the
  // test uses the reference load() returns.
  host::Plugin& again = host().load(host::PluginFile("test_plugin"));
  EXPECT_EQ(host().debugOutputSince(mark), "test_plugin: unloaded\ntest_plugin: loaded\n");
  EXPECT_EQ(again.classes().size(), 2u);
  host::Ref g = host().make("Gadget");
  EXPECT_EQ(host().callGlobal<int32_t>("GadgetCount() as Integer"), 1);  // the module's state began afresh
}

// Not the fixture: these tests need the leak, or the teardown, to stay.
TEST(HostLeaks, LiveCountsShowWhatAPluginLeaked) {
  host::Host host;
  host.load(host::PluginFile("test_plugin"));
  // After loading, before any call, no host value is alive, so whatever is counted later comes
  // from the call below.
  EXPECT_EQ(host.live(), host::LiveCounts{});
  host.callGlobal("LeakString(text as String)", "lost");
  host::LiveCounts expected;
  expected.strings = 1;
  EXPECT_EQ(host.live(), expected);
  // The listing names the text and the remaining lock, which is what helps to find the place of a
  // leak.
  EXPECT_THAT(host.describeLive(), HasSubstr("string \"lost\", 1 lock"));
  std::ostringstream shown;
  shown << host.live();
  // The singular form is used for a count of 1, and the kinds with a count of 0 are left out.
  EXPECT_EQ(shown.str(), "{1 string}");
}

TEST(HostLeaks, TeardownDestroysInstancesLeftAlive) {
  // Taken with the free function because no Host exists yet, and before loading, so that the load
  // line is part of the output compared below.
  host::DebugMark mark = host::DebugOutputMark();
  {
    host::Host host;
    host.load(host::PluginFile("test_plugin"));
    // The Refs are declared after the Host, so they are released first, while it still exists. The
    // Host's destructor then finds the two instances alive.
    host::Ref a = host.make("Gadget");
    host::Ref b = host.make("Gadget");
    host.set(a, "Partner", b);
    // Each instance now has two locks, one from its Ref and one from the other's field. Releasing
    // the Refs leaves one each.
    host.set(b, "Partner", a);  // a cycle, so neither goes when the Refs do
    host.call(a, "SetLabel(text as String)", "kept");
  }
  // Read after the block because the unload line is written while the Host is being destroyed. It
  // shows that the leftover instances did not keep the module from being closed.
  EXPECT_EQ(host::DebugOutputSince(mark), "test_plugin: loaded\ntest_plugin: unloaded\n");
}

}  // namespace
