// The resolver the host handed to REALPluginMain, and the lookups made through it.
#include "plugin_abi.h"

namespace plugin_abi {
namespace {
Resolver g_resolver = nullptr;
}  // namespace

void SetResolver(Resolver r) { g_resolver = r; }

void* Lookup(const char* name, void** cache) {
  if (!*cache && g_resolver) *cache = g_resolver(name);
  return *cache;
}

}  // namespace plugin_abi
