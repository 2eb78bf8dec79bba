// NewtonDILObject's structure: slots by index and by name, slot names, array elements, frame
// slots and the class, with Length kept up to date and every value linked to its container.
#include <cstdio>
#include <cstring>

#include "core/host_interface.h"
#include "dil2.h"
#include "objects/containment.h"
#include "objects/object.h"
#include "objects/object_methods.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

ObjectData* ItemWithValue(HostObject item) {
  ObjectData* data = ObjectOf(item);
  return data != nullptr && data->has_value ? data : nullptr;
}

bool InStoredRange(const ObjectData& object, int32_t index) {
  return object.has_value && index >= 0 && index < object.length;
}

HostString Text(const char* text) { return BuildString(text, static_cast<int32_t>(std::strlen(text))); }

// A part of `object` fetched by the library: recorded, then handed out linked to its container.
HostObject Part(ObjectData& object, DILRef value) {
  if (!ObjectRecord(object, FD_GetError())) return nullptr;
  return ObjectFromRef(value, object.session, &object);
}

// The end of a removal: the library's error has been stored and the value taken out; now it is
// translated (-98606) and reported.
void FinishRecording(const ObjectData& object, int32_t error) { ObjectRecord(object, error); }

// Links an item the library has just stored in `container`. When its record must keep a claim of
// its own (LinkStoredValue), `store_again` stores it once more where it stands and gives back the
// displaced reference; the item itself comes back, as the record's claim.
template <class StoreAgain>
void LinkStored(ObjectData& container, ObjectData& item, StoreAgain store_again) {
  if (!LinkStoredValue(item, container)) return;
  DILRef displaced = store_again();
  if (FD_GetError() == 0 && displaced != ObjectRef(item)) TakeOutOfContainer(displaced, container, true);
}

// The links after a set that put `item` where `old` stood. When the item displaced itself it stays
// where it was, linked as before. The store passed the claim the item had and the displacement
// handed one back: that is one too many only for an item that lies in a container (and so had
// none), which gives it back at once. An item that lies in nothing keeps its claim.
template <class StoreAgain>
void StoreInContainer(ObjectData& container, ObjectData& item, DILRef old, StoreAgain store_again) {
  if (old == ObjectRef(item)) {
    if (item.binding.record && item.binding.record->parents) FD_Dispose(old);
    return;
  }
  LinkStored(container, item, store_again);
  TakeOutOfContainer(old, container, true);
}

// AppendArraySlot and InsertArraySlot: `store` makes the library call and gives its code; `index`
// gives where the item then stands.
template <class Store, class Index>
void AddToArray(HostObject self, HostObject item, Store store, Index index) {
  ObjectData& object = *ObjectOf(self);
  ObjectData* slot_item = ItemWithValue(item);
  if (object.type != kTypeArray || !slot_item) {
    ObjectRecord(object, kDILErrParam);
    return;
  }
  const DILRef array = ObjectRef(object);
  const DILRef value = ObjectRef(*slot_item);
  if (!ObjectRecord(object, store(array, value))) return;
  LinkStored(object, *slot_item, [&] { return FD_SetArraySlot(array, index(array), value); });
  ++object.length;
}

}  // namespace

void HOST_CALL ObjectAppendArraySlot(HostObject self, HostObject item) {
  AddToArray(
      self, item, [](DILRef array, DILRef value) { return FD_AppendArraySlot(array, value); },
      [](DILRef array) { return FD_GetLength(array) - 1; });
}

void HOST_CALL ObjectInsertArraySlot(HostObject self, int32_t index, HostObject item) {
  AddToArray(
      self, item, [index](DILRef array, DILRef value) { return FD_InsertArraySlot(array, index, value); },
      [index](DILRef) { return index; });
}

void HOST_CALL ObjectSetArraySlot(HostObject self, int32_t index, HostObject item) {
  ObjectData& object = *ObjectOf(self);
  ObjectData* slot_item = ItemWithValue(item);
  if (object.type != kTypeArray || !slot_item) {
    ObjectRecord(object, kDILErrParam);
    return;
  }
  const DILRef array = ObjectRef(object);
  const DILRef value = ObjectRef(*slot_item);
  DILRef old = FD_SetArraySlot(array, index, value);
  if (!ObjectRecord(object, FD_GetError())) return;
  StoreInContainer(object, *slot_item, old, [&] { return FD_SetArraySlot(array, index, value); });
}

void HOST_CALL ObjectRemoveArraySlot(HostObject self, int32_t index) {
  ObjectData& object = *ObjectOf(self);
  if (object.type != kTypeArray) {
    ObjectRecord(object, kDILErrParam);
    return;
  }
  DILRef removed = FD_RemoveArraySlot(ObjectRef(object), index);
  int32_t error = FD_GetError();
  ObjectStoreError(object, error);  // reported once Length and the links are seen to
  if (removed == kDILRefNil) {
    object.length = FD_GetLength(ObjectRef(object));
  } else {
    TakeOutOfContainer(removed, object, error == 0);
    --object.length;
  }
  FinishRecording(object, error);
}

void HOST_CALL ObjectSetFrameSlot(HostObject self, HostString slot_name, HostObject item) {
  ObjectData& object = *ObjectOf(self);
  ObjectData* slot_item = ItemWithValue(item);
  if (object.type != kTypeFrame || !slot_item) {
    ObjectRecord(object, kDILErrParam);
    return;
  }
  const DILRef frame = ObjectRef(object);
  const DILRef value = ObjectRef(*slot_item);
  const char* name = StringText(slot_name);
  DILRef old = FD_SetFrameSlot(frame, name, value);
  if (!ObjectRecord(object, FD_GetError())) return;
  auto store_again = [&] { return FD_SetFrameSlot(frame, name, value); };
  if (old == kDILRefNil) {
    LinkStored(object, *slot_item, store_again);
    object.length = FD_GetLength(frame);  // a slot may have been added
  } else {
    StoreInContainer(object, *slot_item, old, store_again);
  }
}

void HOST_CALL ObjectRemoveFrameSlot(HostObject self, HostString slot_name) {
  ObjectData& object = *ObjectOf(self);
  if (object.type != kTypeFrame) {
    ObjectRecord(object, kDILErrParam);
    return;
  }
  DILRef removed = FD_RemoveFrameSlot(ObjectRef(object), StringText(slot_name));
  int32_t error = FD_GetError();
  ObjectStoreError(object, error);
  if (removed != kDILRefNil) {
    TakeOutOfContainer(removed, object, error == 0);
    --object.length;
  } else {
    object.length = FD_GetLength(ObjectRef(object));
  }
  FinishRecording(object, error);
}

HostBoolean HOST_CALL ObjectHasFrameSlot(HostObject self, HostString slot_name) {
  ObjectData& object = *ObjectOf(self);
  if (object.type != kTypeFrame) {
    ObjectRecord(object, kDILErrParam);
    return 0;
  }
  bool has = FD_FrameHasSlot(ObjectRef(object), StringText(slot_name)) != 0;
  ObjectRecord(object, FD_GetError());
  return has ? 1 : 0;
}

HostObject HOST_CALL ObjectSlotAt(HostObject self, int32_t index) {
  ObjectData& object = *ObjectOf(self);
  if (!InStoredRange(object, index)) return nullptr;
  DILRef value;
  if (object.type == kTypeArray) {
    value = FD_GetArraySlot(ObjectRef(object), index);
  } else if (object.type == kTypeFrame) {
    value = FD_GetIndFrameSlot(ObjectRef(object), index);
  } else {
    ObjectRecord(object, kDILErrParam);
    return nullptr;
  }
  return Part(object, value);
}

HostObject HOST_CALL ObjectSlotNamed(HostObject self, HostString name) {
  ObjectData& object = *ObjectOf(self);
  if (!object.has_value) return nullptr;
  if (object.type != kTypeFrame) {
    ObjectRecord(object, kDILErrParam);
    return nullptr;
  }
  DILRef value = FD_GetFrameSlot(ObjectRef(object), StringText(name));
  return Part(object, value);
}

HostObject HOST_CALL ObjectSlotName(HostObject self, int32_t index) {
  ObjectData& object = *ObjectOf(self);
  if (!InStoredRange(object, index)) return nullptr;
  DILRef symbol = FD_GetIndFrameSlotName(ObjectRef(object), index);
  return Part(object, symbol);
}

HostString HOST_CALL ObjectSlotNameAsStr(HostObject self, int32_t index) {
  ObjectData& object = *ObjectOf(self);
  if (!InStoredRange(object, index)) return Text("");
  if (object.type == kTypeArray) {
    char text[16];
    std::snprintf(text, sizeof text, "[%d]", static_cast<int>(index));
    return Text(text);
  }
  if (object.type != kTypeFrame) {
    ObjectRecord(object, kDILErrParam);
    return Text("");
  }
  DILRef symbol = FD_GetIndFrameSlotName(ObjectRef(object), index);
  if (!ObjectRecord(object, FD_GetError())) return Text("");
  const char* name = FD_GetSymbol(symbol);
  HostString result = Text(name ? name : "");
  FD_Dispose(symbol);
  return result;
}

HostBoolean HOST_CALL ObjectContainedIn(HostObject self, HostObject item) {
  ObjectData& object = *ObjectOf(self);
  ObjectData* other = ItemWithValue(item);
  if (!object.has_value || !other) return 0;
  return ReachedByContainerLinks(object, *other) ? 1 : 0;
}

HostBoolean HOST_CALL ObjectContains(HostObject self, HostObject item) {
  ObjectData& object = *ObjectOf(self);
  ObjectData* other = ItemWithValue(item);
  if (!object.has_value || !other) return 0;
  return ReachedByContainerLinks(*other, object) ? 1 : 0;
}

HostBoolean HOST_CALL ObjectIsSubClassOf(HostObject self, HostString class_name) {
  ObjectData& object = *ObjectOf(self);
  if (!object.has_value) return 0;
  return FD_IsSubClass(ObjectRef(object), StringText(class_name)) != 0 ? 1 : 0;
}

HostObject HOST_CALL ObjectClass(HostObject self) {
  ObjectData& object = *ObjectOf(self);
  if (!object.has_value) return nullptr;
  DILRef cls = FD_GetClass(ObjectRef(object));
  // Linked to the object like a slot name: the class is borrowed from it.
  return Part(object, cls);
}

void HOST_CALL ObjectSetClass(HostObject self, HostObject symbol) {
  ObjectData& object = *ObjectOf(self);
  ObjectData* cls = ItemWithValue(symbol);
  int32_t code = kDILErrParam;
  if (object.has_value && cls) code = FD_SetClass(ObjectRef(object), ObjectRef(*cls));
  if (!ObjectRecord(object, code)) return;
  // The object now holds the class symbol as it holds a slot value; a frame keeps it in a slot.
  LinkToContainer(*cls, object);
  if (object.type == kTypeFrame) object.length = FD_GetLength(ObjectRef(object));
}

}  // namespace varnel
