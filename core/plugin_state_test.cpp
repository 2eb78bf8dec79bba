// Library start-up and shut-down with the registry, and the debug switches, on the plugin code itself.
#include <gtest/gtest.h>

#include "core/class_list.h"
#include "core/plugin_state.h"
#include "fake_dil/gtest.h"
#include "registry/registry.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

class PluginStateTest : public fake_dil::Test {
 protected:
  void TearDown() override {
    LibraryShutdown();
    plugin_state = PluginState{};
    fake_dil::Test::TearDown();
  }
};

// A restart discards the registry: objects bound before it are only counted down afterwards.
TEST_F(PluginStateTest, RestartDiscardsTheRegistry) {
  ASSERT_EQ(LibraryStartup(), 0);
  uint32_t frame;
  {
    fake_dil::Unrecorded quiet;
    frame = FD_MakeFrame();
  }
  RegistryBinding object{};
  RegistryBind(&object, frame);
  EXPECT_EQ(RegistryCount(), 1);

  LibraryShutdown();
  EXPECT_EQ(RegistryCount(), 0);
  EXPECT_FALSE(plugin_state.communications_started || plugin_state.protocol_started ||
               plugin_state.frames_started);
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(RegistryCount(), 0);
  RegistryRelease(&object);
  EXPECT_TRUE(fake_dil::NotCalled("FD_DeepDispose"));
}

// The registry is made only once frames start: the table a bind made ahead of start-up outlives
// the failed start-up and is replaced by the one that succeeds.
TEST_F(PluginStateTest, FramesFailureLeavesTheOthersStartedAndNoFramesFlag) {
  uint32_t frame;
  {
    fake_dil::Unrecorded quiet;
    frame = FD_MakeFrame();
  }
  RegistryBinding object{};
  RegistryBind(&object, frame);
  ASSERT_EQ(RegistryCount(), 1);

  fake_dil::On("FD_RealStartup").Returns(-98003);
  EXPECT_EQ(LibraryStartup(), -98003);
  EXPECT_TRUE(plugin_state.communications_started);
  EXPECT_TRUE(plugin_state.protocol_started);
  EXPECT_FALSE(plugin_state.frames_started);
  EXPECT_EQ(RegistryCount(), 1);
  EXPECT_EQ(RegistryLookup(frame), &object);
  EXPECT_EQ(LibraryStartup(), 0);
  EXPECT_TRUE(plugin_state.frames_started);
  EXPECT_EQ(RegistryCount(), 0);
  RegistryRelease(&object);
  EXPECT_EQ(fake_dil::Count("CD_Startup"), 1);
  EXPECT_EQ(fake_dil::Count("FD_RealStartup"), 2);
}

// A Boolean argument counts by its low byte alone.
TEST_F(PluginStateTest, DebugSwitchesReadTheLowByte) {
  using DebugFn = void(HOST_CALL*)(uint32_t, uint32_t, uint32_t);
  MethodRecord& debug = GlobalMethods()[2];
  ASSERT_STREQ(debug.declaration,
               "NewtonDILDebug(objCreation as Boolean, leaksDetailed as Boolean, tracePipeIO as Boolean)");
  auto fn = reinterpret_cast<DebugFn>(debug.function);
  struct Case {
    uint32_t obj_creation, leaks, trace;
    bool want_obj_creation, want_trace;
  };
  for (const Case& c : {Case{1, 1, 0, true, false}, Case{0x100, 0, 0x101, false, true},
                        Case{0xFF, 0, 0xFF00, true, false}, Case{0, 1, 1, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.obj_creation << " " << c.trace);
    fn(c.obj_creation, c.leaks, c.trace);
    EXPECT_EQ(plugin_state.obj_creation, c.want_obj_creation);
    EXPECT_EQ(plugin_state.trace_pipe_io, c.want_trace);
  }
  EXPECT_TRUE(fake_dil::Calls().empty());
}

}  // namespace
}  // namespace varnel
