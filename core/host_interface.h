// The plugin's side of the host interface: record layouts, host value types and the host routines.
//
// The host hands REALPluginMain a resolver that maps an entry name to a routine's address (or 0).
// Each wrapper below looks its routine up at its first use and keeps the address; while a lookup
// gives 0 it is tried again at every use and the call is skipped, the wrapper giving 0 (nil).
// Every call is cdecl with 32-bit arguments. Every object or string a routine makes carries one
// lock that belongs to the caller; values handed to plugin code as arguments are only lent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

static_assert(sizeof(void*) == 4, "the plugin is 32-bit: host values and record words are 4 bytes");

#if defined(_WIN32)
#  define HOST_CALL __cdecl
#else
#  define HOST_CALL
#endif

namespace varnel {

// ---- Host values: 32-bit references to host-owned things; 0 (nullptr) is nil ----------------
struct HostObjectTag;
struct HostStringTag;
using HostObject = HostObjectTag*;  // an instance, a MemoryBlock or a FolderItem
using HostString = HostStringTag*;  // a record whose second word points at a length byte, the text and a NUL
using MemoryBlock = HostObject;     // MemoryBlocks are objects: released with UnlockObject

// Integer results and arguments are int32_t; Boolean arguments count by their low byte and
// Boolean results are 1 or 0 in a whole word (HostBoolean); a Double is a 64-bit IEEE double.
using HostBoolean = int32_t;
inline bool IsTrue(uint32_t boolean_arg) { return (boolean_arg & 0xFFu) != 0; }

// Any plugin function stored in a record; cast the real function with HostFn.
using HostFunction = void(HOST_CALL*)();
template <class F>
inline HostFunction HostFn(F* f) {
  return reinterpret_cast<HostFunction>(f);
}
// As a property's getter or setter: the host reads or writes the instance-data field at byte
// offset `param` itself (Integer 4 bytes signed, Boolean 1 byte, String or class a 4-byte reference).
inline HostFunction DirectAccess() { return reinterpret_cast<HostFunction>(static_cast<uintptr_t>(0xFFFFFFFFu)); }

using Resolver = void*(HOST_CALL*)(const char* entry_name);

// ---- Records. The host reads them word by word and writes into some words, so they are never
// const. A class is a ClassRecord with static tables of the three record kinds. ---------------

struct PropertyRecord {           // 10 words
  const char* group;              // 0
  const char* name;
  const char* type;               // "Integer", "Boolean", "String", a class name, ...
  uint32_t flags;                 // 0
  HostFunction getter;            // (instance, param) or DirectAccess()
  HostFunction setter;            // (instance, param, value), DirectAccess(), or 0: read-only
  uint32_t param;                 // byte offset for direct access, else passed to getter/setter
  uint32_t reserved[3];           // 0
};
static_assert(sizeof(PropertyRecord) == 40);
static_assert(offsetof(PropertyRecord, name) == 4);
static_assert(offsetof(PropertyRecord, type) == 8);
static_assert(offsetof(PropertyRecord, flags) == 12);
static_assert(offsetof(PropertyRecord, getter) == 16);
static_assert(offsetof(PropertyRecord, setter) == 20);
static_assert(offsetof(PropertyRecord, param) == 24);
static_assert(offsetof(PropertyRecord, reserved) == 28);

struct MethodRecord {             // 3 words
  HostFunction function;          // (instance, parameters in order); global methods have no instance
  uint32_t reserved;              // 0
  const char* declaration;        // e.g. "IsFrame() as Boolean", registered byte for byte
};
static_assert(sizeof(MethodRecord) == 12);
static_assert(offsetof(MethodRecord, reserved) == 4);
static_assert(offsetof(MethodRecord, declaration) == 8);

struct EventRecord {              // 2 words
  const char* declaration;
  uint32_t id;                    // written by the host at registration; passed to GetEventInstance
};
static_assert(sizeof(EventRecord) == 8);
static_assert(offsetof(EventRecord, id) == 4);

struct ClassRecord {              // 18 words
  uint32_t version;               // 5
  const char* name;
  const char* superclass;         // 0
  uint32_t data_size;             // bytes of instance data the host reserves in each instance
  uint32_t data_offset;           // written by the host: where the instance data starts in an instance
  HostFunction constructor;       // (instance) or 0
  HostFunction destructor;        // (instance) or 0
  PropertyRecord* properties;
  uint32_t property_count;
  MethodRecord* methods;
  uint32_t method_count;
  EventRecord* events;
  uint32_t event_count;
  void* further;                  // 0
  uint32_t further_count;         // 0
  const char** interfaces;        // 0
  uint32_t reserved[2];           // 0; the host may write here
};
static_assert(sizeof(ClassRecord) == 72);
static_assert(offsetof(ClassRecord, name) == 4);
static_assert(offsetof(ClassRecord, superclass) == 8);
static_assert(offsetof(ClassRecord, data_size) == 12);
static_assert(offsetof(ClassRecord, data_offset) == 16);
static_assert(offsetof(ClassRecord, constructor) == 20);
static_assert(offsetof(ClassRecord, destructor) == 24);
static_assert(offsetof(ClassRecord, properties) == 28);
static_assert(offsetof(ClassRecord, property_count) == 32);
static_assert(offsetof(ClassRecord, methods) == 36);
static_assert(offsetof(ClassRecord, method_count) == 40);
static_assert(offsetof(ClassRecord, events) == 44);
static_assert(offsetof(ClassRecord, event_count) == 48);
static_assert(offsetof(ClassRecord, further) == 52);
static_assert(offsetof(ClassRecord, further_count) == 56);
static_assert(offsetof(ClassRecord, interfaces) == 60);
static_assert(offsetof(ClassRecord, reserved) == 64);

constexpr uint32_t kPluginVersion = 5;  // given to RegisterPluginVersion and in every class record

// Counts a static table for a record: ClassRecord{..., props, TableSize(props), ...}.
template <class T, size_t N>
constexpr uint32_t TableSize(T (&)[N]) {
  return static_cast<uint32_t>(N);
}

// ---- The resolver ---------------------------------------------------------------------------

// Kept by REALPluginMain for as long as the plugin is loaded; null before.
void SetResolver(Resolver resolver);
// The routine for `entry_name`, or null when there is no resolver or the host has none.
void* ResolveRoutine(const char* entry_name);

// ---- Host routines (each looked up at first use; skipped, giving 0, while the host has none) --

void RegisterPluginVersion(int32_t version);
void PluginRegisterClass(ClassRecord* record);
void PluginRegisterMethod(MethodRecord* record);

// A new, constructed instance of a registered class with one lock for the caller, or nil.
HostObject NewInstance(const char* class_name);            // "PluginNewInstance"
// A new string holding a copy of `length` bytes of `text`, one lock for the caller; (0, 0) gives "".
HostString BuildString(const char* text, int32_t length);  // "REALBuildString"
void LockObject(HostObject object);                        // "REALLockObject": one more lock
void UnlockObject(HostObject object);                      // "REALUnlockObject": one lock less
void UnlockString(HostString string);                      // "REALUnlockString"
// The instance's host-code implementation of the event with this identifier, or null.
HostFunction GetEventInstance(HostObject instance, uint32_t event_id);  // "GetEventInstance"
// A new MemoryBlock of `size` zeroed bytes with one lock for the caller, or nil. Size 0 has address 0.
MemoryBlock NewMemoryBlock(int32_t size);                  // "newMemoryBlock"
void* MemoryBlockGetPtr(MemoryBlock block);                // "memoryBlockGetPtr"
int32_t MemoryBlockGetSize(MemoryBlock block);             // "memoryBlockGetSize"
// A MemoryBlock over `address` without copying (its size reads 0), one lock for the caller.
MemoryBlock PtrToMemoryBlock(void* address);               // "PtrToMemoryBlock"

// ---- Instances and strings ------------------------------------------------------------------

// The instance data of `instance` of the class `record`: the instance address plus the offset the
// host wrote into the record. Null for a nil instance.
void* InstanceData(HostObject instance, const ClassRecord& record);
template <class T>
T* InstanceData(HostObject instance, const ClassRecord& record) {
  return static_cast<T*>(InstanceData(instance, record));
}

// The text of a host string, valid while the string is held; "" for nil.
const char* StringText(HostString string);

// One lock on a host object, dropped on every path (UnlockObject). Move-only; null holds nothing.
class HostLock {
 public:
  HostLock() = default;
  // Takes over a lock the caller already owns (a value a routine just made).
  static HostLock Adopt(HostObject object) { return HostLock(object); }
  // Adds a lock of its own.
  static HostLock Take(HostObject object) {
    LockObject(object);
    return HostLock(object);
  }
  HostLock(HostLock&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  HostLock& operator=(HostLock&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;
  ~HostLock() { reset(); }

  HostObject get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the lock up to the caller (to hand an object back to the host).
  HostObject release() { return std::exchange(object_, nullptr); }
  void reset() {
    if (object_) UnlockObject(std::exchange(object_, nullptr));
  }

 private:
  explicit HostLock(HostObject object) : object_(object) {}
  HostObject object_ = nullptr;
};

// The same for a host string (UnlockString).
class StringLock {
 public:
  StringLock() = default;
  static StringLock Adopt(HostString string) { return StringLock(string); }
  StringLock(StringLock&& other) noexcept : string_(std::exchange(other.string_, nullptr)) {}
  StringLock& operator=(StringLock&& other) noexcept {
    if (this != &other) {
      reset();
      string_ = std::exchange(other.string_, nullptr);
    }
    return *this;
  }
  StringLock(const StringLock&) = delete;
  StringLock& operator=(const StringLock&) = delete;
  ~StringLock() { reset(); }

  HostString get() const { return string_; }
  HostString release() { return std::exchange(string_, nullptr); }
  void reset() {
    if (string_) UnlockString(std::exchange(string_, nullptr));
  }

 private:
  explicit StringLock(HostString string) : string_(string) {}
  HostString string_ = nullptr;
};

}  // namespace varnel
