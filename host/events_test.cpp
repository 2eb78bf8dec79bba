// Tests of host-defined subclasses whose events run C++ callables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_plugin_fixture.h"

using ::testing::HasSubstr;

namespace {

class EventTest : public TestPluginHost {};

TEST_F(EventTest, EventRunsTheCallableWithTheInstanceAndArguments) {
  void* seen_self = nullptr;
  int32_t seen_count = 0;
  std::string seen_note;
  host().defineClass("Watched", "Gadget").on("Changed", [&](host::Borrowed self, int32_t count, std::string note) {
    seen_self = self.raw();
    seen_count = count;
    seen_note = note;
    return count * 10;
  });
  host::Ref g = host().make("Watched");
  EXPECT_TRUE(g->isA("Gadget"));
  EXPECT_EQ(g->className(), "Watched");
  host().set(g, "Count", 4);  // inherited from Gadget
  EXPECT_EQ(host().call<int32_t>(g, "Notify(note as String) as Integer", "moved"), 40);
  EXPECT_EQ(seen_self, g.raw());
  EXPECT_EQ(seen_count, 4);
  EXPECT_EQ(seen_note, "moved");
  // A plain Gadget has no implementation: GetEventInstance gave the plugin 0.
  host::Ref plain = host().make("Gadget");
  EXPECT_EQ(host().call<int32_t>(plain, "Notify(note as String) as Integer", "x"), -1);
}

TEST_F(EventTest, EachClassHasItsOwnImplementationAndSubclassesInheritIt) {
  host().defineClass("A", "Gadget").on("Changed(count as Integer, note as String) as Integer",
                                       [](host::Borrowed, int32_t, host::Borrowed note) { return 1; });
  host().defineClass("B", "Gadget").on("Changed", [](host::Borrowed, int32_t, std::string) { return 2; });
  host().defineClass("C", "A");
  host::Ref a = host().make("A"), b = host().make("B"), c = host().make("C");
  EXPECT_EQ(host().call<int32_t>(a, "Notify(note as String) as Integer", "x"), 1);
  EXPECT_EQ(host().call<int32_t>(b, "Notify(note as String) as Integer", "x"), 2);
  EXPECT_EQ(host().call<int32_t>(c, "Notify(note as String) as Integer", "x"), 1);
  EXPECT_TRUE(c->isA("A"));
  EXPECT_FALSE(c->isA("B"));
}

TEST_F(EventTest, LentMemoryBlockIsKeptOnlyWithALockOfOurOwn) {
  std::string received;
  host::Ref kept;
  host().defineClass("Collector", "Sink").on("Take", [&](host::Borrowed self, host::Borrowed data, int32_t count) {
    EXPECT_TRUE(data->foreign());
    EXPECT_EQ(data->size(), 0);  // a block over foreign bytes
    EXPECT_EQ(data->lockCount(), 1);
    received.assign(reinterpret_cast<const char*>(data->bytes(static_cast<size_t>(count)).data()), static_cast<size_t>(count));
    kept = data->lock();
    return 7;
  });
  host::Ref g = host().make("Gadget");
  host::Ref sink = host().make("Collector");
  EXPECT_EQ(host().call<int32_t>(g, "Send(sink as Sink, text as String) as Integer", sink, "bytes"), 7);
  EXPECT_EQ(received, "bytes");
  EXPECT_EQ(kept->lockCount(), 1);  // the plugin let its lock go; ours keeps the block
  EXPECT_EQ(host().live().memory_blocks, 1);
  kept.reset();
  EXPECT_EQ(host().live().memory_blocks, 0);
}

TEST_F(EventTest, ByRefBooleanAndDoubleEvents) {
  host().defineClass("Meter", "Sink")
      .on("Progress", [](host::Borrowed, int32_t* done) {
        *done += 100;
        return *done < 150;
      })
      .on("Ratio", [](host::Borrowed, double scale) { return scale / 4; });
  host::Ref g = host().make("Gadget");
  host::Ref meter = host().make("Meter");
  host().set(g, "Count", 20);
  EXPECT_EQ(host().call<int32_t>(g, "Poll(sink as Sink) as Integer", meter), 120);
  host().set(g, "Count", 70);
  EXPECT_EQ(host().call<int32_t>(g, "Poll(sink as Sink) as Integer", meter), -170);
  host().set(g, "Level", 3.0);
  EXPECT_EQ(host().call<double>(g, "Rate(sink as Sink) as Double", meter), 0.75);
  // Events the class does not implement: the plugin saw 0.
  EXPECT_EQ(host().call<int32_t>(g, "Send(sink as Sink, text as String) as Integer", meter, "x"), -1);
}

TEST_F(EventTest, CallableThatDoesNotFitTheDeclarationIsRejected) {
  host::ClassBuilder b = host().defineClass("Wrong", "Sink");
  struct Case {
    std::function<void()> bind;
    const char* message;
  } cases[] = {
      {[&] { b.on("Take", [](host::Borrowed, std::string, int32_t) { return 0; }); },
       "event \"Take(data as MemoryBlock, byteCount as Integer) as Integer\" of Wrong: parameter 'data' is MemoryBlock, the callable takes std::string"},
      {[&] { b.on("Take", [](host::Borrowed, host::Borrowed) { return 0; }); },
       "event \"Take(data as MemoryBlock, byteCount as Integer) as Integer\" of Wrong: the callable takes 1 parameters after the instance, the event has 2"},
      {[&] { b.on("Take", [](host::Borrowed, host::Borrowed, int32_t) {}); },
       "event \"Take(data as MemoryBlock, byteCount as Integer) as Integer\" of Wrong: the result is Integer, the callable gives void"},
      {[&] { b.on("Progress", [](host::Borrowed, int32_t) { return true; }); },
       "event \"Progress(ByRef done as Integer) as Boolean\" of Wrong: parameter 'done' is ByRef Integer, the callable takes int32_t"},
      {[&] { b.on("Ratio", [](host::Borrowed, double) { return 1; }); },
       "event \"Ratio(scale as Double) as Double\" of Wrong: the result is Double, the callable gives int32_t"},
      {[&] { b.on("Flush", [](host::Borrowed) {}); },
       "class Wrong has no event \"Flush\"; its events: \"Take(data as MemoryBlock, byteCount as Integer) as Integer\", "
       "\"Progress(ByRef done as Integer) as Boolean\", \"Ratio(scale as Double) as Double\""},
      {[&] { host().defineClass("Wrong", "Sink"); }, "a class named Wrong exists already"},
      {[&] { host().defineClass("Orphan", "Nowhere"); }, "no class named Nowhere is registered"},
  };
  for (const Case& c : cases) {
    try {
      c.bind();
      ADD_FAILURE() << "no exception; expected: " << c.message;
    } catch (const host::HostError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(EventTest, ExceptionInACallableIsRethrownAfterThePluginReturns) {
  host().defineClass("Thrower", "Gadget").on("Changed", [](host::Borrowed, int32_t, std::string note) -> int32_t {
    throw std::runtime_error("refused " + note);
  });
  host::Ref g = host().make("Thrower");
  EXPECT_THAT([&] { host().call<int32_t>(g, "Notify(note as String) as Integer", "it"); },
              ::testing::ThrowsMessage<std::runtime_error>("refused it"));
  EXPECT_EQ(host().callGlobal<int32_t>("GadgetCount() as Integer"), 1);  // the host goes on working
}

}  // namespace
