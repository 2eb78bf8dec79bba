// The real plugin on our DIL2 library, loaded by the host runtime: the global methods answer as
// the library does.
#include <gtest/gtest.h>

#include <string>

#include "dil2.h"
#include "host/host.h"

static_assert(sizeof(void*) == 4);

namespace {

std::string RealPluginFile() {
#if defined(_WIN32)
  return host::PluginFile("Varnel");
#else
  return host::PluginFile("libvarnel");
#endif
}

TEST(RealVarnel, GlobalMethodsRunOnTheLibrary) {
  host::Host host;
  host::Plugin& plugin = host.load(RealPluginFile());
  EXPECT_EQ(plugin.version(), 5);

  EXPECT_EQ(host.callGlobal<int32_t>("NewtonDILStartup() as Integer"), 0);
  EXPECT_EQ(host.callGlobal<int32_t>("NewtonDILObjCount() as Integer"), 0);
  EXPECT_EQ(host.callGlobal<int32_t>("NewtonDILAllocatedMemory() as Integer"), FD_AllocatedMemory());
  EXPECT_EQ(host.callGlobal<bool>("NewtonDILHasTCP() as Boolean"), CD_CheckTCP() == 0);
  EXPECT_EQ(host.callGlobal<bool>("NewtonDILHasSerial() as Boolean"), CD_CheckMNPSerial() == 0);
  EXPECT_TRUE(host.callGlobal<bool>("NewtonDILHasSerial() as Boolean"));  // serial pipes exist here
  EXPECT_FALSE(host.callGlobal<bool>("NewtonDILHasADSP() as Boolean"));
  EXPECT_FALSE(host.callGlobal<bool>("NewtonDILHasCTB(toolName as String) as Boolean", "Modem"));
  host.callGlobal("NewtonDILDebug(objCreation as Boolean, leaksDetailed as Boolean, tracePipeIO as Boolean)",
                  true, false, true);
  host.callGlobal("NewtonDILDebug(objCreation as Boolean, leaksDetailed as Boolean, tracePipeIO as Boolean)",
                  false, false, false);

  // A restart, then an unload while the library runs.
  EXPECT_EQ(host.callGlobal<int32_t>("NewtonDILStartup() as Integer"), 0);
  host.callGlobal("NewtonDILShutdown()");
  EXPECT_EQ(host.callGlobal<int32_t>("NewtonDILStartup() as Integer"), 0);
  EXPECT_TRUE(host.unload(plugin));
  EXPECT_EQ(host.live(), host::LiveCounts{});
}

}  // namespace
