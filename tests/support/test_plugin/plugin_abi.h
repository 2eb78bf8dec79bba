// The plugin side of the host interface, as the small test plugins use it: records and routines.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "plugins are 32-bit");

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#define PLUGIN_CDECL __attribute__((__cdecl__))

namespace plugin_abi {

using Resolver = void*(PLUGIN_CDECL*)(const char* name);
using Ref = void*;  // a host value: instance, string, MemoryBlock or FolderItem; null is nil

constexpr uint32_t kDirect = 0xFFFFFFFF;  // getter or setter: the host reads or writes the field itself

struct ClassRecord {
  uint32_t version;
  const char* name;
  const char* superclass;
  uint32_t data_size;
  uint32_t data_offset;  // written by the host
  const void* constructor;
  const void* destructor;
  const void* properties;
  uint32_t property_count;
  const void* methods;
  uint32_t method_count;
  void* events;
  uint32_t event_count;
  const void* event_instances;
  uint32_t event_instance_count;
  const char* interfaces;
  uint32_t reserved[2];
};
static_assert(sizeof(ClassRecord) == 72 && offsetof(ClassRecord, data_offset) == 16);
static_assert(offsetof(ClassRecord, events) == 44 && offsetof(ClassRecord, interfaces) == 60);

struct PropertyRecord {
  const char* group;
  const char* name;
  const char* type;
  uint32_t flags;
  uint32_t getter;  // a function address, kDirect, or 0
  uint32_t setter;
  uint32_t param;
  uint32_t reserved[3];
};
static_assert(sizeof(PropertyRecord) == 40 && offsetof(PropertyRecord, param) == 24);

struct MethodRecord {
  const void* function;
  uint32_t flags;
  const char* declaration;
};
static_assert(sizeof(MethodRecord) == 12);

struct EventRecord {
  const char* declaration;
  uint32_t id;  // written by the host
};
static_assert(sizeof(EventRecord) == 8);

// The host string record: the second word points at a length byte, the text and a NUL.
struct HostString {
  uint32_t reserved;
  const uint8_t* data;
};

inline const char* StringText(Ref s) { return s ? reinterpret_cast<const char*>(static_cast<HostString*>(s)->data + 1) : ""; }

inline uint8_t* InstanceData(Ref instance, const ClassRecord& cls) {
  return static_cast<uint8_t*>(instance) + cls.data_offset;
}

inline uint32_t Fn(const void* f) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f)); }

// Routines, looked up by name at first use and kept; while a lookup gives 0 it is repeated at each
// use and the call is skipped.
void SetResolver(Resolver r);
void* Lookup(const char* name, void** cache);

#define PLUGIN_ROUTINE(name, Type)                       \
  inline Type name##Routine() {                          \
    static void* cache = nullptr;                        \
    return reinterpret_cast<Type>(Lookup(#name, &cache)); \
  }

using VersionFn = void(PLUGIN_CDECL*)(int32_t);
using RegisterFn = void(PLUGIN_CDECL*)(void*);
using NewInstanceFn = Ref(PLUGIN_CDECL*)(const char*);
using BuildStringFn = Ref(PLUGIN_CDECL*)(const char*, int32_t);
using RefFn = void(PLUGIN_CDECL*)(Ref);
using EventInstanceFn = void*(PLUGIN_CDECL*)(Ref, uint32_t);
using NewBlockFn = Ref(PLUGIN_CDECL*)(int32_t);
using BlockPtrFn = void*(PLUGIN_CDECL*)(Ref);
using BlockSizeFn = int32_t(PLUGIN_CDECL*)(Ref);
using PtrBlockFn = Ref(PLUGIN_CDECL*)(void*);
using FolderItemFn = Ref(PLUGIN_CDECL*)(const char*);

PLUGIN_ROUTINE(RegisterPluginVersion, VersionFn)
PLUGIN_ROUTINE(PluginRegisterClass, RegisterFn)
PLUGIN_ROUTINE(PluginRegisterMethod, RegisterFn)
PLUGIN_ROUTINE(PluginNewInstance, NewInstanceFn)
PLUGIN_ROUTINE(REALBuildString, BuildStringFn)
PLUGIN_ROUTINE(REALLockObject, RefFn)
PLUGIN_ROUTINE(REALUnlockObject, RefFn)
PLUGIN_ROUTINE(REALUnlockString, RefFn)
PLUGIN_ROUTINE(GetEventInstance, EventInstanceFn)
PLUGIN_ROUTINE(newMemoryBlock, NewBlockFn)
PLUGIN_ROUTINE(memoryBlockGetPtr, BlockPtrFn)
PLUGIN_ROUTINE(memoryBlockGetSize, BlockSizeFn)
PLUGIN_ROUTINE(PtrToMemoryBlock, PtrBlockFn)
PLUGIN_ROUTINE(FolderItemFromPath, FolderItemFn)

}  // namespace plugin_abi
