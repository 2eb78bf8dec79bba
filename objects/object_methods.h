// The functions of NewtonDILObject's class tables. Each takes the object's host instance first,
// then the declared parameters in order. The session factories call the Make methods and
// ObjectInitSession on the instances they make.
#pragma once

#include <cstdint>

#include "core/host_interface.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

// Lifecycle (object_lifecycle.cpp).
void HOST_CALL ObjectConstructor(HostObject self);
void HOST_CALL ObjectDestructor(HostObject self);
// "NewtonDILObject(session as NewtonDILSession)": the object's session from now on, locked. A
// session it had before is let go.
void HOST_CALL ObjectInitSession(HostObject self, HostObject session);
void HOST_CALL ObjectDispose(HostObject self);
int32_t HOST_CALL ObjectGetID(HostObject self, uint32_t param);
HostObject HOST_CALL ObjectGetSession(HostObject self, uint32_t param);

// Kinds and values (object_values.cpp).
HostBoolean HOST_CALL ObjectIsFrame(HostObject self);
HostBoolean HOST_CALL ObjectIsArray(HostObject self);
HostBoolean HOST_CALL ObjectIsInt(HostObject self);
HostBoolean HOST_CALL ObjectIsNIL(HostObject self);
HostBoolean HOST_CALL ObjectIsTrue(HostObject self);
HostBoolean HOST_CALL ObjectIsString(HostObject self);
HostBoolean HOST_CALL ObjectIsSymbol(HostObject self);
HostBoolean HOST_CALL ObjectIsChar(HostObject self);
HostBoolean HOST_CALL ObjectIsMagicPointer(HostObject self);
HostBoolean HOST_CALL ObjectIsReal(HostObject self);
HostBoolean HOST_CALL ObjectIsLBO(HostObject self);
HostString HOST_CALL ObjectAsString(HostObject self);
int32_t HOST_CALL ObjectAsInteger(HostObject self);
double HOST_CALL ObjectAsDouble(HostObject self);

// Makers (object_make.cpp): each lets the old value go and binds the new one; nothing is recorded.
// MakeRef binds `ref` as a library reference and classifies it: a pointer reference that another
// object holds is shared through its handle record; any other gets a record of its own, which
// disposes of it when its last holder goes (so MakeRef takes over a reference its caller owned). A
// stale or invented reference is bound as it is and reads as an unknown kind (Type -1); the
// library rejects it in every call, so it is never followed.
void HOST_CALL ObjectMakeRef(HostObject self, int32_t ref);
void HOST_CALL ObjectMakeInt(HostObject self, int32_t value);
void HOST_CALL ObjectMakeChar(HostObject self, HostString character);
void HOST_CALL ObjectMakeString(HostObject self, HostString text);
void HOST_CALL ObjectMakeSymbol(HostObject self, HostString name);
void HOST_CALL ObjectMakeDouble(HostObject self, double value);
void HOST_CALL ObjectMakeFrame(HostObject self);
void HOST_CALL ObjectMakeArrayOfClass(HostObject self, int32_t size, HostString object_class);
void HOST_CALL ObjectMakeArrayOfSize(HostObject self, int32_t size);
void HOST_CALL ObjectMakeArray(HostObject self);
void HOST_CALL ObjectMakeTrue(HostObject self);
void HOST_CALL ObjectMakeNIL(HostObject self);
void HOST_CALL ObjectMakeBoolean(HostObject self, uint32_t value);

// Slots, arrays and class (object_slots.cpp, object_containment.cpp).
HostObject HOST_CALL ObjectSlotAt(HostObject self, int32_t index);
HostObject HOST_CALL ObjectSlotNamed(HostObject self, HostString name);
HostString HOST_CALL ObjectSlotNameAsStr(HostObject self, int32_t index);
HostObject HOST_CALL ObjectSlotName(HostObject self, int32_t index);
void HOST_CALL ObjectAppendArraySlot(HostObject self, HostObject item);
void HOST_CALL ObjectInsertArraySlot(HostObject self, int32_t index, HostObject item);
void HOST_CALL ObjectSetArraySlot(HostObject self, int32_t index, HostObject item);
void HOST_CALL ObjectRemoveArraySlot(HostObject self, int32_t index);
void HOST_CALL ObjectSetFrameSlot(HostObject self, HostString slot_name, HostObject item);
void HOST_CALL ObjectRemoveFrameSlot(HostObject self, HostString slot_name);
HostBoolean HOST_CALL ObjectHasFrameSlot(HostObject self, HostString slot_name);
HostBoolean HOST_CALL ObjectContainedIn(HostObject self, HostObject item);
HostBoolean HOST_CALL ObjectContains(HostObject self, HostObject item);
HostBoolean HOST_CALL ObjectIsSubClassOf(HostObject self, HostString class_name);
HostObject HOST_CALL ObjectClass(HostObject self);
void HOST_CALL ObjectSetClass(HostObject self, HostObject symbol);

// Printing and streaming (print_stream.cpp).
int32_t HOST_CALL ObjectPrintToMem(HostObject self, MemoryBlock buffer);
void HOST_CALL ObjectPrint(HostObject self, HostObject print_handler);
HostBoolean HOST_CALL ObjectFlatten(HostObject self, HostObject writer);

}  // namespace varnel
