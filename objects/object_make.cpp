// NewtonDILObject's Make methods: each lets the old value go and binds a new one.
#include "core/host_interface.h"
#include "dil2.h"
#include "objects/containment.h"
#include "objects/object.h"
#include "objects/object_methods.h"
#include "objects/utf8.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// Binds a reference the library has just made for us; one the registry could not take would be
// lost, so it goes back to the library. A make the library refused (nil, with its code: out of
// memory, a value out of range) is not taken for a value: the object is left without one and the
// code is recorded on its session.
void MakeValue(HostObject self, DILRef reference, int32_t type) {
  if (reference == kDILRefNil) {
    const int32_t code = FD_GetError();
    if (code != 0) {
      ObjectDispose(self);
      ObjectRecord(*ObjectOf(self), code);
      return;
    }
  }
  if (!ObjectSetValue(self, reference, type)) GiveBackUnrecorded(reference);
}

}  // namespace

void HOST_CALL ObjectMakeRef(HostObject self, int32_t ref) {
  // Not made by us: shared through its handle record if another object holds it, never given back.
  ObjectSetValue(self, static_cast<DILRef>(ref), kTypeNone);
  ObjectData& object = *ObjectOf(self);
  if (object.has_value) object.type = ClassifyRef(ObjectRef(object), object.is_pointer != 0);
}

void HOST_CALL ObjectMakeInt(HostObject self, int32_t value) { MakeValue(self, FD_MakeInt(value), kTypeInteger); }

void HOST_CALL ObjectMakeChar(HostObject self, HostString character) {
  MakeValue(self, FD_MakeChar(FirstCharacter(StringText(character))), kTypeCharacter);
}

void HOST_CALL ObjectMakeString(HostObject self, HostString text) {
  MakeValue(self, FD_MakeString(StringText(text)), kTypeString);
}

void HOST_CALL ObjectMakeSymbol(HostObject self, HostString name) {
  MakeValue(self, FD_MakeSymbol(StringText(name)), kTypeSymbol);
}

void HOST_CALL ObjectMakeDouble(HostObject self, double value) { MakeValue(self, FD_MakeReal(value), kTypeReal); }

void HOST_CALL ObjectMakeFrame(HostObject self) { MakeValue(self, FD_MakeFrame(), kTypeFrame); }

void HOST_CALL ObjectMakeArrayOfClass(HostObject self, int32_t size, HostString object_class) {
  const char* text = StringText(object_class);
  MakeValue(self, FD_MakeArray(size, text[0] != 0 ? text : nullptr), kTypeArray);
}

void HOST_CALL ObjectMakeArrayOfSize(HostObject self, int32_t size) {
  MakeValue(self, FD_MakeArray(size, nullptr), kTypeArray);
}

void HOST_CALL ObjectMakeArray(HostObject self) { MakeValue(self, FD_MakeArray(0, nullptr), kTypeArray); }

void HOST_CALL ObjectMakeTrue(HostObject self) { ObjectSetValue(self, kDILRefTrue, kTypeTrue); }

void HOST_CALL ObjectMakeNIL(HostObject self) { ObjectSetValue(self, kDILRefNil, kTypeNil); }

void HOST_CALL ObjectMakeBoolean(HostObject self, uint32_t value) {
  if (IsTrue(value)) {
    ObjectMakeTrue(self);
  } else {
    ObjectMakeNIL(self);
  }
}

}  // namespace varnel
