// The ten global methods: starting and ending DIL2, the debug switches, counts and transport checks.
#include "core/class_list.h"
#include "core/debug_output.h"
#include "core/host_interface.h"
#include "core/plugin_state.h"
#include "dil2.h"
#include "registry/registry.h"

// The functions here are thin entries the host calls through the table at the end, which ties each
// address to its declaration. Starting, ending and counting pass on to the library state and the
// registry, the transport checks turn a DIL2 result into a Boolean, and the debug switches are
// stored in plugin_state for other code to read.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

int32_t HOST_CALL NewtonDILStartup() {
  // Ends whatever is still running, so a second start begins afresh; with nothing started it makes
  // no DIL2 call.
  LibraryShutdown();
  return LibraryStartup();
}

void HOST_CALL NewtonDILShutdown() { LibraryShutdown(); }

void HOST_CALL NewtonDILDebug(uint32_t obj_creation, uint32_t leaks_detailed, uint32_t trace_pipe_io) {
  (void)leaks_detailed;  // has no effect
  // IsTrue looks at the low byte only, so 0x100 counts as false.
  plugin_state.obj_creation = IsTrue(obj_creation);
  plugin_state.trace_pipe_io = IsTrue(trace_pipe_io);
}

int32_t HOST_CALL NewtonDILAllocatedMemory() { return FD_AllocatedMemory(); }

int32_t HOST_CALL NewtonDILObjCount() { return RegistryCount(); }

void HOST_CALL NewtonDILDumpObjects() {
  DebugOutputText("<<< ShowLeaks() only works with Debugging version of DIL APIs! >>>\n");
}

HostBoolean HOST_CALL NewtonDILHasADSP() { return CD_CheckADSP() == 0 ? 1 : 0; }
HostBoolean HOST_CALL NewtonDILHasSerial() { return CD_CheckMNPSerial() == 0 ? 1 : 0; }
HostBoolean HOST_CALL NewtonDILHasTCP() { return CD_CheckTCP() == 0 ? 1 : 0; }
HostBoolean HOST_CALL NewtonDILHasCTB(HostString tool_name) {
  return CD_CheckCTB(StringText(tool_name)) == 0 ? 1 : 0;
}

// The parameters in a declaration must agree in number, order and type with the function beside
// it, because HostFn erases the signature and the compiler cannot check the pair.
MethodRecord global_methods[] = {
    {HostFn(&NewtonDILStartup), 0, "NewtonDILStartup() as Integer"},
    {HostFn(&NewtonDILShutdown), 0, "NewtonDILShutdown()"},
    {HostFn(&NewtonDILDebug), 0,
     "NewtonDILDebug(objCreation as Boolean, leaksDetailed as Boolean, tracePipeIO as Boolean)"},
    {HostFn(&NewtonDILAllocatedMemory), 0, "NewtonDILAllocatedMemory() as Integer"},
    {HostFn(&NewtonDILObjCount), 0, "NewtonDILObjCount() as Integer"},
    {HostFn(&NewtonDILDumpObjects), 0, "NewtonDILDumpObjects()"},
    {HostFn(&NewtonDILHasADSP), 0, "NewtonDILHasADSP() as Boolean"},
    {HostFn(&NewtonDILHasSerial), 0, "NewtonDILHasSerial() as Boolean"},
    {HostFn(&NewtonDILHasTCP), 0, "NewtonDILHasTCP() as Boolean"},
    {HostFn(&NewtonDILHasCTB), 0, "NewtonDILHasCTB(toolName as String) as Boolean"},
};
static_assert(sizeof(global_methods) / sizeof(global_methods[0]) == 10);

}  // namespace

std::span<MethodRecord> GlobalMethods() { return global_methods; }

}  // namespace varnel
