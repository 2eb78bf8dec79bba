// Plugin-wide state shared by every class: which DIL2 families are running, the debug switches,
// and the two operations that start and end the library.
#pragma once

#include <cstdint>

static_assert(sizeof(void*) == 4);

namespace varnel {

// One instance for the whole plugin, all false at load. Plain Booleans: every call comes from the
// host's thread.
struct PluginState {
  bool communications_started = false;  // CD_Startup succeeded and CD_Shutdown has not run since
  bool protocol_started = false;        // PD_Startup succeeded and PD_Shutdown has not run since
  bool frames_started = false;          // FD_RealStartup succeeded and FD_Shutdown has not run since
  bool obj_creation = false;            // trace making and destruction of objects and registry errors
  bool trace_pipe_io = false;           // trace pipe reads and writes
};

extern PluginState plugin_state;

inline bool FramesStarted() { return plugin_state.frames_started; }
inline bool TraceObjCreation() { return plugin_state.obj_creation; }
inline bool TracePipeIO() { return plugin_state.trace_pipe_io; }

// Starts each family whose flag is clear, in the order communications (CD_Startup), protocol
// (PD_Startup), frames (FD_RealStartup(0, 8)), setting its flag on success. Returns 0 when all run,
// else the code of the first start-up call that failed; the families started before it stay
// started. Once frames start, the registry table is created. Callers: NewtonDILStartup and the
// constructors of NewtonDILSession and NewtonDILPipe, which store the result in their Error.
int32_t LibraryStartup();

// Ends each started family: protocol (PD_Shutdown), communications (CD_Shutdown), frames
// (FD_Shutdown, then the registry table is discarded). Always leaves all three flags clear.
// Runs for NewtonDILShutdown, at the start of NewtonDILStartup, and when the plugin is unloaded.
void LibraryShutdown();

}  // namespace varnel
