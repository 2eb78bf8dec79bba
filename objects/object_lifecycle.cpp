// NewtonDILObject's life: construction, the session, binding and letting go of a reference,
// Dispose, destruction, ObjectFromRef, the kind of a reference, and recording codes on the session.
#include <new>

#include "core/debug_output.h"
#include "core/host_interface.h"
#include "core/plugin_state.h"
#include "dil2.h"
#include "objects/containment.h"
#include "objects/object.h"
#include "objects/object_methods.h"
#include "registry/registry.h"
#include "sessions/session.h"

// Keeps an object's value, the flags that describe it and its session in step from construction to
// destruction. A value enters through ObjectBindRef, reached from ObjectSetValue or ObjectFromRef,
// and leaves through ObjectReleaseRef; has_value says whether the registry binding is live, and a
// release checks it first. The session is a host instance held by a lock, which SetSession
// exchanges and the destructor drops. Library codes go to that session through the recording
// functions, which have nowhere to put them when it is null.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

int32_t creation_counter = 0;  // never lowered or reset: DebugIDs are never reused
int32_t live_objects = 0;

// Binds `reference` to the object; on a registry failure the object is left without a value.
// Returns false then.
bool ObjectBindRef(ObjectData& object, DILRef reference) {
  try {
    RegistryBind(&object.binding, reference);
    object.has_value = 1;
    object.length = FD_GetLength(reference);
    object.is_pointer = FD_IsPointerObject(reference) != 0 ? 1 : 0;
    // FD_IsBinary is asked only about pointer objects, so is_binary is 1 only where is_pointer is
    // too.
    object.is_binary = object.is_pointer && FD_IsBinary(reference) != 0 ? 1 : 0;
    return true;
  } catch (...) {
    DebugOutputText("Error - nsObj.construct threw exception!\n");
    object.has_value = 0;
    return false;
  }
}

void ObjectReleaseRef(ObjectData& object) {
  // Makes a repeated release harmless: Dispose followed by destruction reaches RegistryRelease
  // once.
  if (!object.has_value) return;
  if (TraceObjCreation()) DebugOutput("destructing %d...\n", object.debug_id);
  RegistryRelease(&object.binding);
  if (TraceObjCreation()) DebugOutput("... destruct of %d done\n", object.debug_id);
  object.has_value = 0;
}

void ClearValue(ObjectData& object) {
  ObjectReleaseRef(object);
  object.length = 0;
  object.type = kTypeNone;
  object.is_pointer = 0;
  object.is_binary = 0;
}

void SetSession(ObjectData& object, HostObject session) {
  // Lock the new one first: it may be the one held now, whose last lock may be ours.
  if (session) LockObject(session);
  // The field changes before the old session is unlocked, so whatever that unlock sets off cannot
  // find the object still pointing at it. A null `session` just lets the old one go.
  HostObject old = object.session;
  object.session = session;
  if (old) UnlockObject(old);
}

}  // namespace

// The order of the tests matters: strings, symbols and reals are looked for among the binaries,
// and what is left is kTypeOtherBinary. NIL is likewise taken out before FD_IsBoolean is asked, so
// a boolean found there is true. For example, 5 << 2 = 20 is neither a pointer nor immediate and
// ends as kTypeInteger.
int32_t ClassifyRef(DILRef reference, bool pointer) {
  if (pointer) {
    if (FD_IsBinary(reference)) {
      if (FD_IsString(reference)) return kTypeString;
      if (FD_IsSymbol(reference)) return kTypeSymbol;
      if (FD_IsReal(reference)) return kTypeReal;
      return kTypeOtherBinary;
    }
    if (FD_IsArray(reference)) return kTypeArray;
    if (FD_IsFrame(reference)) return kTypeFrame;
    if (FD_IsLargeBinary(reference)) return kTypeLargeBinary;
    DebugOutputText("*** unknown ptrobj type! ***\n");
    return kTypeUnknown;
  }
  if (FD_IsImmediate(reference)) {
    if (FD_IsNIL(reference)) return kTypeNil;
    if (FD_IsBoolean(reference)) return kTypeTrue;
    if (FD_IsChar(reference)) return kTypeCharacter;
    return kTypeOtherImmediate;
  }
  if (FD_IsInt(reference)) return kTypeInteger;
  if (FD_IsMagicPointer(reference)) return kTypeMagicPointer;
  DebugOutputText("*** unknown obj type! ***\n");
  return kTypeUnknown;
}

bool ObjectRecord(const ObjectData& object, int32_t code) {
  if (!object.session) return code == 0;
  return SessionCheckResult(*SessionOf(object.session), code, true);
}

void ObjectStoreError(const ObjectData& object, int32_t code) {
  if (object.session) SessionOf(object.session)->error = code;
}

// Stores the code untranslated, zero included, so a success overwrites an earlier error. Only a
// nonzero code is reported.
bool ObjectStoreAndReport(const ObjectData& object, int32_t code) {
  if (!object.session) return code == 0;
  SessionData& session = *SessionOf(object.session);
  session.error = code;
  if (code == 0) return true;
  SessionReportError(session, true);
  return false;
}

// Releases the old reference before binding the new one. `type` is taken on the caller's word, not
// classified; a false result tells a caller that owns `reference` to give it back.
bool ObjectSetValue(HostObject instance, DILRef reference, int32_t type) {
  ObjectData& object = *ObjectOf(instance);
  ObjectReleaseRef(object);
  bool bound = ObjectBindRef(object, reference);
  object.type = type;
  return bound;
}

// With a container, `reference` remains the container's part; without one nobody else owns it, so
// each failure path must give it back.
HostObject ObjectFromRef(DILRef reference, HostObject session, ObjectData* container) {
  HostObject result = nullptr;
  bool new_record = false;
  // An object that already owns this binding is handed out again with one more lock for the
  // caller. It keeps its own session; `session` matters only for a new object.
  if (RegistryBinding* owner = RegistryLookup(reference)) {
    result = ObjectOfBinding(owner)->self;
    LockObject(result);
  } else {
    result = NewInstance("NewtonDILObject");
    if (!result) {
      if (session) SessionCheckResult(*SessionOf(session), kDILErrMemory, true);
      if (!container) GiveBackUnrecorded(reference);
      return nullptr;
    }
    ObjectData& object = *ObjectOf(result);
    SetSession(object, session);
    bool bound = ObjectBindRef(object, reference);
    object.type = ClassifyRef(reference, object.is_pointer != 0);
    if (!bound && !container) GiveBackUnrecorded(reference);
    // A count of 1 straight after the bind means this object is the record's one holder; a bind
    // can also leave no record, hence the null test.
    new_record = bound && object.binding.record && object.binding.record->count == 1;
  }
  if (container) {
    ObjectData& object = *ObjectOf(result);
    if (object.has_value && container->has_value) LinkFetchedPart(object, *container, new_record);
    SetContainerLink(object, container);
  }
  return result;
}

void HOST_CALL ObjectConstructor(HostObject self) {
  ObjectData& object = *ObjectOf(self);
  object.has_value = 0;
  object.session = nullptr;
  object.self = self;
  object.container = nullptr;
  object.length = 0;
  object.type = kTypeNone;
  object.is_pointer = 0;
  object.is_binary = 0;
  object.unused = 0;
  // Incremented before use, so the first DebugID is 1.
  object.debug_id = ++creation_counter;
  ++live_objects;
  if (TraceObjCreation()) DebugOutput("obj %d created (total: %d)\n", object.debug_id, live_objects);
}

void HOST_CALL ObjectInitSession(HostObject self, HostObject session) {
  ObjectData& object = *ObjectOf(self);
  if (TraceObjCreation()) DebugOutput("dilObjConst2 called on %d (current type: %d)\n", object.debug_id, object.type);
  SetSession(object, session);
}

void HOST_CALL ObjectDispose(HostObject self) { ClearValue(*ObjectOf(self)); }

void HOST_CALL ObjectDestructor(HostObject self) {
  ObjectData& object = *ObjectOf(self);
  --live_objects;
  ClearValue(object);
  // The session is still locked while the value and the container links go; it is let go last.
  ForgetContainerLinks(object);
  if (object.session) {
    HostObject session = object.session;
    object.session = nullptr;
    UnlockObject(session);
  } else {
    DebugOutput("OOPS - no session in object %d!\n", object.debug_id);
  }
}

int32_t HOST_CALL ObjectGetID(HostObject self, uint32_t) {
  const ObjectData& object = *ObjectOf(self);
  // References above 0x7FFFFFFF come out negative: 0xFFFFFFFD reads as -3.
  return object.has_value ? static_cast<int32_t>(ObjectRef(object)) : -1;
}

HostObject HOST_CALL ObjectGetSession(HostObject self, uint32_t) {
  HostObject session = ObjectOf(self)->session;
  // The lock belongs to the caller, who receives a counted reference.
  if (session) LockObject(session);
  return session;
}

}  // namespace varnel
