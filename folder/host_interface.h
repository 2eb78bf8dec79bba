// The plugin's side of the plugin host interface: the resolver and the three host routines it uses.
#pragma once

#include <cstdint>

static_assert(sizeof(void*) == 4, "the host interface is 32-bit");

#if defined(_WIN32)
#define SEDRA_CDECL __cdecl
#else
#define SEDRA_CDECL
#endif

namespace sedra {

// A reference to a host object (here a FolderItem); null is nil.
struct HostValue;
using HostObject = HostValue*;

// Maps a routine's entry name to its address, or to null when the host has no such routine.
using Resolver = void*(SEDRA_CDECL*)(const char* entry_name);

// Method definition record: function, a word that is always 0, declaration.
struct MethodRecord {
  const void* function;
  uint32_t reserved;
  const char* declaration;
};
static_assert(sizeof(MethodRecord) == 12);
static_assert(__builtin_offsetof(MethodRecord, function) == 0);
static_assert(__builtin_offsetof(MethodRecord, reserved) == 4);
static_assert(__builtin_offsetof(MethodRecord, declaration) == 8);

// Keeps the resolver for as long as the plugin is loaded; forgets every routine found before.
void HoldResolver(Resolver resolver);

// Each routine is looked up at its first use and kept. While the host has none under its name,
// the lookup is repeated at each use and the call is skipped: it does nothing and gives nil.
void RegisterPluginVersion(int32_t version);
void PluginRegisterMethod(MethodRecord* record);
// The host's FolderItem for a NUL-terminated path, with one lock for the caller, or nil.
HostObject FolderItemFromPath(const char* path);

}  // namespace sedra
