// The host routines, each resolved by entry name at its first use and kept once found.
#include "core/host_interface.h"

#include <cstring>

// Turns host calls into lookups by entry name. Each wrapper asks its Routine for an address, which
// comes from the stored resolver at first and from the cache afterwards, and then calls it or
// gives an empty result. SetResolver therefore has to run before a wrapper can have an effect.
// InstanceData and StringText need no routine: they work straight on host memory.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

Resolver resolver = nullptr;

// A routine looked up by name; a failed lookup is not kept, so it is tried again next time.
template <class Fn>
class Routine {
 public:
  explicit constexpr Routine(const char* name) : name_(name) {}
  Fn get() {
    // Fn must match the host routine's real signature, since the cast from void* is unchecked.
    if (!fn_) fn_ = reinterpret_cast<Fn>(ResolveRoutine(name_));
    return fn_;
  }
  void forget() { fn_ = nullptr; }

 private:
  const char* name_;
  Fn fn_ = nullptr;
};

Routine<void(HOST_CALL*)(int32_t)> register_version("RegisterPluginVersion");
Routine<void(HOST_CALL*)(ClassRecord*)> register_class("PluginRegisterClass");
Routine<void(HOST_CALL*)(MethodRecord*)> register_method("PluginRegisterMethod");
Routine<HostObject(HOST_CALL*)(const char*)> new_instance("PluginNewInstance");
Routine<HostString(HOST_CALL*)(const char*, int32_t)> build_string("REALBuildString");
Routine<void(HOST_CALL*)(HostObject)> lock_object("REALLockObject");
Routine<void(HOST_CALL*)(HostObject)> unlock_object("REALUnlockObject");
Routine<void(HOST_CALL*)(HostString)> unlock_string("REALUnlockString");
Routine<HostFunction(HOST_CALL*)(HostObject, uint32_t)> get_event_instance("GetEventInstance");
Routine<MemoryBlock(HOST_CALL*)(int32_t)> new_memory_block("newMemoryBlock");
Routine<void*(HOST_CALL*)(MemoryBlock)> memory_block_get_ptr("memoryBlockGetPtr");
Routine<int32_t(HOST_CALL*)(MemoryBlock)> memory_block_get_size("memoryBlockGetSize");
Routine<MemoryBlock(HOST_CALL*)(void*)> ptr_to_memory_block("PtrToMemoryBlock");

}  // namespace

void SetResolver(Resolver r) {
  // Setting the same resolver again keeps the addresses already found.
  if (r == resolver) return;
  resolver = r;
  // Addresses found through another resolver are not kept.
  register_version.forget();
  register_class.forget();
  register_method.forget();
  new_instance.forget();
  build_string.forget();
  lock_object.forget();
  unlock_object.forget();
  unlock_string.forget();
  get_event_instance.forget();
  new_memory_block.forget();
  memory_block_get_ptr.forget();
  memory_block_get_size.forget();
  ptr_to_memory_block.forget();
}

void* ResolveRoutine(const char* entry_name) { return resolver ? resolver(entry_name) : nullptr; }

void RegisterPluginVersion(int32_t version) {
  if (auto fn = register_version.get()) fn(version);
}
void PluginRegisterClass(ClassRecord* record) {
  if (auto fn = register_class.get()) fn(record);
}
void PluginRegisterMethod(MethodRecord* record) {
  if (auto fn = register_method.get()) fn(record);
}
HostObject NewInstance(const char* class_name) {
  auto fn = new_instance.get();
  return fn ? fn(class_name) : nullptr;
}
HostString BuildString(const char* text, int32_t length) {
  auto fn = build_string.get();
  return fn ? fn(text, length) : nullptr;
}
void LockObject(HostObject object) {
  if (auto fn = lock_object.get()) fn(object);
}
void UnlockObject(HostObject object) {
  if (auto fn = unlock_object.get()) fn(object);
}
void UnlockString(HostString string) {
  if (auto fn = unlock_string.get()) fn(string);
}
HostFunction GetEventInstance(HostObject instance, uint32_t event_id) {
  auto fn = get_event_instance.get();
  return fn ? fn(instance, event_id) : nullptr;
}
MemoryBlock NewMemoryBlock(int32_t size) {
  auto fn = new_memory_block.get();
  return fn ? fn(size) : nullptr;
}
void* MemoryBlockGetPtr(MemoryBlock block) {
  auto fn = memory_block_get_ptr.get();
  return fn ? fn(block) : nullptr;
}
int32_t MemoryBlockGetSize(MemoryBlock block) {
  auto fn = memory_block_get_size.get();
  // A 0 can mean a missing routine as well as a block whose size reads 0.
  return fn ? fn(block) : 0;
}
MemoryBlock PtrToMemoryBlock(void* address) {
  auto fn = ptr_to_memory_block.get();
  return fn ? fn(address) : nullptr;
}

void* InstanceData(HostObject instance, const ClassRecord& record) {
  // Without this test a nil instance would give the bare offset as an address, which a caller's
  // null check would let through once the offset is not 0.
  if (!instance) return nullptr;
  // Right only after the class is registered, when the offset is filled in: an instance at 0x1000
  // with offset 16 gives 0x1010.
  return reinterpret_cast<uint8_t*>(instance) + record.data_offset;
}

const char* StringText(HostString string) {
  if (!string) return "";
  // Second word: the address of a length byte, followed by the text and a NUL.
  const uint8_t* counted;
  // Copies the pointer stored at byte 4 instead of reading it through a cast type, which avoids
  // aliasing and alignment trouble.
  std::memcpy(&counted, reinterpret_cast<const uint8_t*>(string) + 4, sizeof counted);
  if (!counted) return "";
  // Skips the length byte: a record pointing at 0x2000 has its text at 0x2001. The length is not
  // consulted, so a reader of the result stops at the first NUL.
  return reinterpret_cast<const char*>(counted + 1);
}

}  // namespace varnel
