// Finds the host's routines through the resolver at first use and calls them (cdecl).
#include "host_interface.h"

namespace sedra {
namespace {

struct Routine {
  const char* name;
  void* address;
};

Resolver the_resolver = nullptr;
Routine register_version{"RegisterPluginVersion", nullptr};
Routine register_method{"PluginRegisterMethod", nullptr};
Routine folder_item_from_path{"FolderItemFromPath", nullptr};

// The routine's address as the given function type, or null while the host has none.
template <typename Function>
Function Find(Routine& routine) {
  if (routine.address == nullptr && the_resolver != nullptr) routine.address = the_resolver(routine.name);
  return reinterpret_cast<Function>(routine.address);
}

}  // namespace

void HoldResolver(Resolver resolver) {
  the_resolver = resolver;
  register_version.address = nullptr;
  register_method.address = nullptr;
  folder_item_from_path.address = nullptr;
}

void RegisterPluginVersion(int32_t version) {
  if (auto call = Find<void(SEDRA_CDECL*)(int32_t)>(register_version)) call(version);
}

void PluginRegisterMethod(MethodRecord* record) {
  if (auto call = Find<void(SEDRA_CDECL*)(MethodRecord*)>(register_method)) call(record);
}

HostObject FolderItemFromPath(const char* path) {
  if (auto call = Find<HostObject(SEDRA_CDECL*)(const char*)>(folder_item_from_path)) return call(path);
  return nullptr;
}

}  // namespace sedra
