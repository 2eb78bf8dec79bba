// The real plugin on our DIL2 library, loaded by the host runtime: the global methods answer as
// the library does, and a serial pipe opens, listens and sees a device call in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dil2.h"
#include "host/host.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

// Drives the built plugin from outside, naming its methods by their declaration strings as a host
// program would. The first test sets the global methods' answers against direct calls to the
// library, then restarts the library and unloads the plugin with it still running. The second,
// built only outside Windows, puts a pseudo-terminal behind serial port 4 and plays the device by
// writing to the master end. Both load the plugin into a host of their own and unload it at the
// end.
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
  // The expected value is read straight from the library, so this holds only while plugin and test
  // share one loaded copy and nothing is allocated between the two calls.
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
  // Left running on purpose: no NewtonDILShutdown follows, so the unload itself has to end the
  // library.
  EXPECT_EQ(host.callGlobal<int32_t>("NewtonDILStartup() as Integer"), 0);
  EXPECT_TRUE(host.unload(plugin));
  EXPECT_EQ(host.live(), host::LiveCounts{});
}

#ifndef _WIN32
// OpenSerial and Listen reach a real serial port (a pseudo-terminal here); the device's link request
// makes ConnectionRequest true.
TEST(RealVarnel, OpenSerialListensAndSeesTheDeviceCallIn) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The slave end can be opened only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  setenv("DIL2_SERIAL_4", ptsname(master), 1);
  host::Host host;
  host::Plugin& plugin = host.load(RealPluginFile());
  ASSERT_EQ(host.callGlobal<int32_t>("NewtonDILStartup() as Integer"), 0);
  {
    // The inner block drops this reference before the library is shut down and the plugin
    // unloaded.
    host::Ref pipe = host.make("NewtonDILPipe");
    const char kOpenSerial[] = "OpenSerial(portNum as Integer, baud as Integer) as Boolean";
    // A refused baud rate must leave the pipe object usable, since the same one is opened at 38400
    // next.
    EXPECT_FALSE(host.call<bool>(pipe, kOpenSerial, 4, 1200));
    EXPECT_EQ(host.get<int32_t>(pipe, "Error"), kDILErrBaud);
    ASSERT_TRUE(host.call<bool>(pipe, kOpenSerial, 4, 38400));
    EXPECT_EQ(host.get<std::string>(pipe, "ConnectionName"), "Serial MNP");
    ASSERT_TRUE(host.call<bool>(pipe, "Listen() as Boolean"));
    EXPECT_FALSE(host.call<bool>(pipe, "ConnectionRequest() as Boolean"));
    // The Newton's link request, as captured.
    const uint8_t lr[] = {0x16, 0x10, 0x02, 0x26, 0x01, 0x02, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00,
                          0xFF, 0x02, 0x01, 0x02, 0x03, 0x01, 0x08, 0x04, 0x02, 0x40, 0x00, 0x08, 0x01,
                          0x03, 0x09, 0x01, 0x01, 0x0E, 0x04, 0x03, 0x04, 0x00, 0xFA, 0xC5, 0x06, 0x01,
                          0x04, 0x00, 0x00, 0xE1, 0x00, 0x10, 0x03, 0xB9, 0xBF};
    ASSERT_EQ(write(master, lr, sizeof lr), static_cast<ssize_t>(sizeof lr));
    bool asked = false;
    // The request arrives through the terminal in its own time, so the test polls: up to 2000
    // tries with 2 ms pauses, at least 4 seconds before it gives up.
    for (int i = 0; i < 2000 && !asked; ++i) {
      asked = host.call<bool>(pipe, "ConnectionRequest() as Boolean");
      if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(asked);
    host.call(pipe, "Close()");
  }
  host.callGlobal("NewtonDILShutdown()");
  EXPECT_TRUE(host.unload(plugin));
  close(master);
  unsetenv("DIL2_SERIAL_4");
}
#endif

}  // namespace
