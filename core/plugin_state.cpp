// The plugin-wide flags, starting and ending DIL2, and the module-level object that ends it at unload.
#include "core/plugin_state.h"

#include "dil2.h"
#include "registry/registry.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

PluginState plugin_state;

int32_t LibraryStartup() {
  if (!plugin_state.communications_started) {
    int32_t code = CD_Startup();
    if (code != 0) return code;
    plugin_state.communications_started = true;
  }
  if (!plugin_state.protocol_started) {
    int32_t code = PD_Startup();
    if (code != 0) return code;
    plugin_state.protocol_started = true;
  }
  if (plugin_state.frames_started) return 0;
  int32_t code = FD_RealStartup(0, 8);
  if (code != 0) return code;
  plugin_state.frames_started = true;
  RegistryCreate();
  return 0;
}

void LibraryShutdown() {
  if (plugin_state.protocol_started) {
    PD_Shutdown();
    plugin_state.protocol_started = false;
  }
  if (plugin_state.communications_started) {
    CD_Shutdown();
    plugin_state.communications_started = false;
  }
  if (plugin_state.frames_started) {
    FD_Shutdown();
    plugin_state.frames_started = false;
    RegistryDestroy();
  }
}

namespace {

// Constructed at load, doing nothing; destroyed at unload, ending every family still running, so
// a plugin unloaded without NewtonDILShutdown still shuts the library down once.
struct ShutdownAtUnload {
  ShutdownAtUnload() = default;
  ~ShutdownAtUnload() { LibraryShutdown(); }
};
ShutdownAtUnload shutdown_at_unload;

}  // namespace
}  // namespace varnel
