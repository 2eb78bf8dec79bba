// REALPluginMain: keeps the host's resolver, then registers the version, the classes and the globals.
#include "core/class_list.h"
#include "core/host_interface.h"

static_assert(sizeof(void*) == 4);

#if defined(_WIN32)
#  define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#  define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PLUGIN_EXPORT void HOST_CALL REALPluginMain(varnel::Resolver resolver) {
  using namespace varnel;
  SetResolver(resolver);
  RegisterPluginVersion(static_cast<int32_t>(kPluginVersion));
  for (ClassRecord* record : ClassList()) PluginRegisterClass(record);
  for (MethodRecord& record : GlobalMethods()) PluginRegisterMethod(&record);
}
