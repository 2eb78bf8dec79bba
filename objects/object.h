// NewtonDILObject's instance data and what the rest of the plugin uses of an object: turning a
// library reference into a host instance (ObjectFromRef), reading it back (ObjectRef), giving an
// object a new value (ObjectSetValue) and recording a code on the object's session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_interface.h"
#include "dil2.h"
#include "registry/registry.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

extern ClassRecord newton_dil_object_class;

// Type codes: the Type property and the Is methods.
enum : int32_t {
  kTypeNil = 0,
  kTypeArray = 1,
  kTypeFrame = 2,
  kTypeMagicPointer = 3,
  kTypeInteger = 4,
  kTypeCharacter = 5,
  kTypeTrue = 6,
  kTypeReal = 7,
  kTypeString = 8,
  kTypeSymbol = 9,
  kTypeLargeBinary = 10,
  kTypeOtherImmediate = 11,
  kTypeOtherBinary = 12,
  kTypeUnknown = -1,
  kTypeNone = -2,  // the object holds no value
};

// 36 bytes; the host reads DebugID, Type, Length, IsPointerObject and IsBinaryObject directly.
// `binding` (the handle-record field and the immediate-reference field) means something only
// while `has_value` is set and keeps its last value after the reference has been let go.
struct ObjectData {
  RegistryBinding binding;  // 0: handle record (pointer reference) or null; 4: immediate reference
  uint8_t has_value;        // 8: the object holds a reference
  uint8_t is_pointer;       // 9: IsPointerObject
  uint8_t is_binary;        // 10: IsBinaryObject (a pointer object and a binary)
  uint8_t unused;           // 11
  HostObject session;       // 12: the NewtonDILSession whose Error takes the codes, one lock held; or nil
  HostObject self;          // 16: the object's own host instance
  ObjectData* container;    // 20: the object through which this one was last obtained as a part, or
                            //     null; cleared when that object is destroyed, so never dangling
  int32_t type;             // 24: Type
  int32_t length;           // 28: Length: FD_GetLength at binding, kept up to date by the slot methods
  int32_t debug_id;         // 32: DebugID, the creation number
};
static_assert(sizeof(ObjectData) == 36);
static_assert(offsetof(ObjectData, binding) == 0, "the registry's binding is the start of the instance data");
static_assert(offsetof(ObjectData, binding.immediate_ref) == 4);
static_assert(offsetof(ObjectData, has_value) == 8);
static_assert(offsetof(ObjectData, is_pointer) == 9, "the host reads IsPointerObject at offset 9");
static_assert(offsetof(ObjectData, is_binary) == 10, "the host reads IsBinaryObject at offset 10");
static_assert(offsetof(ObjectData, session) == 12);
static_assert(offsetof(ObjectData, self) == 16);
static_assert(offsetof(ObjectData, container) == 20);
static_assert(offsetof(ObjectData, type) == 24, "the host reads Type at offset 24");
static_assert(offsetof(ObjectData, length) == 28, "the host reads Length at offset 28");
static_assert(offsetof(ObjectData, debug_id) == 32, "the host reads DebugID at offset 32");

// The instance data of a NewtonDILObject instance; null for nil.
inline ObjectData* ObjectOf(HostObject object) {
  return InstanceData<ObjectData>(object, newton_dil_object_class);
}

// The object whose instance data starts with `binding` (what the registry hands out as an owner).
inline ObjectData* ObjectOfBinding(RegistryBinding* binding) { return reinterpret_cast<ObjectData*>(binding); }

// True when `object` is not nil and holds a value.
inline bool HoldsValue(HostObject object) {
  ObjectData* data = ObjectOf(object);
  return data != nullptr && data->has_value != 0;
}

// The library reference the object holds: its handle record's reference for a pointer object,
// else the immediate reference. Meaningful only while `has_value` is set.
inline DILRef ObjectRef(const ObjectData& object) {
  return object.binding.record ? object.binding.record->reference : object.binding.immediate_ref;
}

// A host instance for `reference`, with one lock for the caller, or nil.
// - A pointer reference that a living object holds gives that same instance (the session argument
//   is not used for it); otherwise a new NewtonDILObject is made with `session` (locked, may be
//   nil), bound to the reference and classified. An owner that let its reference go, or that was
//   destroyed, is never handed out.
// - With a `container`, the result is linked to it in the registry (the container's library object
//   stays alive while the result holds the reference) and its container link names it. The
//   reference is then taken to be borrowed from the container.
// - When the host cannot make an instance, -108 is recorded on `session` (nothing without one) and
//   nil is returned; a reference passed without a container (one the caller owns, such as a fetch
//   from the device) that no handle record names is given back to the library (FD_DeepDispose).
HostObject ObjectFromRef(DILRef reference, HostObject session, ObjectData* container);

// Lets the old value go and binds `reference`, setting Type to `type`. Touches neither the session
// nor the container link and records nothing. Returns false when the registry could not take the
// reference: the object is then left without a value (Type is set all the same). Used by the Make
// methods.
bool ObjectSetValue(HostObject instance, DILRef reference, int32_t type);

// The type code of `reference`; `pointer` is the object's IsPointerObject. Writes
// "*** unknown ptrobj type! ***\n" or "*** unknown obj type! ***\n" for a reference no test
// recognises, and gives -1.
int32_t ClassifyRef(DILRef reference, bool pointer);

// Records `code` on the object's session (SessionCheckResult with safeToRaiseExc true: -98606 is
// replaced by PD_GetNewtonError and a non-zero code is reported). An object without a session
// records nothing. Returns true when the code, as recorded, is 0.
bool ObjectRecord(const ObjectData& object, int32_t code);

// Stores `code` in the session's Error, nothing more (a removal reports it after its upkeep).
void ObjectStoreError(const ObjectData& object, int32_t code);

// Stores `code` in the session's Error without translating it, and reports it when it is not 0.
// Returns true when it is 0. Nothing is stored without a session.
bool ObjectStoreAndReport(const ObjectData& object, int32_t code);

}  // namespace varnel
