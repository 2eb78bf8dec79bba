// NewtonDILSession's object factories: each makes a NewtonDILObject tied to the session and gives
// it its value with one of the object's own Make methods; Unflatten reads one from a host reader.
// None of them talks to the device.
#include "core/host_interface.h"
#include "dil2.h"
#include "objects/handlers.h"
#include "objects/object_methods.h"
#include "sessions/session.h"
#include "sessions/session_methods.h"
#include "sessions/session_objects.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// The object's value is whatever the step leaves in it; a failing step has recorded its own code.
template <class Step>
HostObject Made(HostObject self, Step step) {
  HostObject object = SessionNewObject(self);
  if (object != nullptr) step(object);
  return object;
}

}  // namespace

// A host that cannot make the instance gives nil with -108 recorded.
HostObject HOST_CALL SessionNewObject(HostObject self) {
  HostObject object = NewInstance("NewtonDILObject");
  if (object == nullptr) {
    SessionCheckResult(*SessionOf(self), kDILErrMemory, true);
    return nullptr;
  }
  ObjectInitSession(object, self);
  return object;
}

HostObject HOST_CALL SessionNewRef(HostObject self, int32_t ref) {
  return Made(self, [ref](HostObject object) { ObjectMakeRef(object, ref); });
}
HostObject HOST_CALL SessionNewInt(HostObject self, int32_t value) {
  return Made(self, [value](HostObject object) { ObjectMakeInt(object, value); });
}
HostObject HOST_CALL SessionNewChar(HostObject self, HostString text) {
  return Made(self, [text](HostObject object) { ObjectMakeChar(object, text); });
}
HostObject HOST_CALL SessionNewString(HostObject self, HostString text) {
  return Made(self, [text](HostObject object) { ObjectMakeString(object, text); });
}
HostObject HOST_CALL SessionNewSymbol(HostObject self, HostString name) {
  return Made(self, [name](HostObject object) { ObjectMakeSymbol(object, name); });
}
HostObject HOST_CALL SessionNewDouble(HostObject self, double value) {
  return Made(self, [value](HostObject object) { ObjectMakeDouble(object, value); });
}
HostObject HOST_CALL SessionNewFrame(HostObject self) { return Made(self, &ObjectMakeFrame); }
HostObject HOST_CALL SessionNewTrue(HostObject self) { return Made(self, &ObjectMakeTrue); }
HostObject HOST_CALL SessionNewNIL(HostObject self) { return Made(self, &ObjectMakeNIL); }

// There is no false object: false gives a nil-valued one.
HostObject HOST_CALL SessionNewBoolean(HostObject self, uint32_t value) {
  return IsTrue(value) ? SessionNewTrue(self) : SessionNewNIL(self);
}

HostObject HOST_CALL SessionNewArray(HostObject self) { return Made(self, &ObjectMakeArray); }
HostObject HOST_CALL SessionNewArraySized(HostObject self, int32_t size) {
  return Made(self, [size](HostObject object) { ObjectMakeArrayOfSize(object, size); });
}
HostObject HOST_CALL SessionNewArrayOfClass(HostObject self, int32_t size, HostString class_name) {
  return Made(self, [size, class_name](HostObject object) { ObjectMakeArrayOfClass(object, size, class_name); });
}

HostObject HOST_CALL SessionUnflatten(HostObject self, HostObject reader) {
  SessionData& session = *SessionOf(self);
  if (reader == nullptr) {
    SessionCheckResult(session, kDILErrParam, true);
    return nullptr;
  }
  DILRef ref = FD_Unflatten(&ReaderBridge, reader);
  if (!SessionCheckResult(session, FD_GetError(), true)) return nullptr;
  return SessionObject(session, ref);
}

}  // namespace varnel
