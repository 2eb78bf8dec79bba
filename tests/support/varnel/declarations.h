// Test support: the declarations the tests call the plugin's methods by, byte for byte as the
// plugin registers them, and the handles the tests have the DIL2 test double hand out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

static_assert(sizeof(void*) == 4);

namespace varnel_testing {

// What the test double is scripted to hand out: a pipe from CD_Create*, a session from
// PD_CreateSession.
constexpr int32_t kLibraryPipe = 0x100;
constexpr int32_t kHandle = 0x7001;

// NewtonDILPipe.
constexpr char kOpenTCP[] = "OpenTCP(portNum as Integer) as Boolean";
constexpr char kOpenCustom[] = "OpenCustom() as Boolean";
constexpr char kClose[] = "Close()";

// NewtonDILSession.
constexpr char kConnect[] = "Connect(pipe as NewtonDILPipe) as Boolean";
constexpr char kDisconnect[] = "Disconnect()";
constexpr char kSetStatusText[] = "SetStatusText(txt as String)";

// The global methods, in the order the plugin registers them.
constexpr char kDebug[] = "NewtonDILDebug(objCreation as Boolean, leaksDetailed as Boolean, tracePipeIO as Boolean)";
inline const std::vector<std::string> kGlobals = {
    "NewtonDILStartup() as Integer",
    "NewtonDILShutdown()",
    kDebug,
    "NewtonDILAllocatedMemory() as Integer",
    "NewtonDILObjCount() as Integer",
    "NewtonDILDumpObjects()",
    "NewtonDILHasADSP() as Boolean",
    "NewtonDILHasSerial() as Boolean",
    "NewtonDILHasTCP() as Boolean",
    "NewtonDILHasCTB(toolName as String) as Boolean",
};

}  // namespace varnel_testing
