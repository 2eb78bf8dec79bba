// Array elements and frame slots: reading, storing, displacing and removing values.
#include <algorithm>

#include "frames/heap.h"
#include "frames/limits.h"
#include "heap_internal.h"
#include "object.h"

namespace frames {

Status Heap::ArrayOf(Ref ref, Object** array) const {
  if (!IsPointerRef(ref)) return Error::kWrongKind;
  Object* o = const_cast<Object*>(Find(ref));
  if (!o) return Error::kBadRef;
  if (o->kind != ObjKind::kArray) return Error::kWrongKind;
  *array = o;
  return {};
}

Status Heap::FrameOf(Ref ref, Object** frame) const {
  if (!IsPointerRef(ref)) return Error::kWrongKind;
  Object* o = const_cast<Object*>(Find(ref));
  if (!o) return Error::kBadRef;
  if (o->kind != ObjKind::kFrame) return Error::kWrongKind;
  *frame = o;
  return {};
}

int Heap::FindSlot(const Object& frame, std::string_view name) const {
  for (size_t i = 0; i < frame.tags.size(); ++i) {
    const Object* tag = Find(frame.tags[i]);
    if (tag && EqualNoCase(std::string_view(tag->symbol_name(), tag->symbol_length()), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// ---- Arrays ------------------------------------------------------------------------------

Status Heap::AppendArraySlot(Ref array, Ref item) {
  Object* a;
  Status s = ArrayOf(array, &a);
  if (!s.ok()) return s;
  return InsertArraySlot(array, static_cast<int32_t>(a->values.size()), item);
}

Status Heap::InsertArraySlot(Ref array, int32_t index, Ref item) {
  ++changes_;
  Object* a;
  Status s = ArrayOf(array, &a);
  if (!s.ok()) return s;
  if (s = Check(item); !s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) > a->values.size()) return Error::kIndexRange;
  if (a->values.size() >= kMaxElements) return Error::kTooLarge;
  Reserve(nullptr);
  a->values.insert(a->values.begin() + index, item);
  Account(a);
  AddHolder(item);
  PassClaim(item);
  return {};
}

Status Heap::SetArraySlot(Ref array, int32_t index, Ref item, Ref* displaced) {
  ++changes_;
  if (displaced) *displaced = kNil;
  Object* a;
  Status s = ArrayOf(array, &a);
  if (!s.ok()) return s;
  if (s = Check(item); !s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) >= a->values.size()) return Error::kIndexRange;
  Reserve(nullptr);
  Ref old = a->values[static_cast<size_t>(index)];
  a->values[static_cast<size_t>(index)] = item;
  AddHolder(item);
  PassClaim(item);
  LeaveContainer(old, displaced);
  return {};
}

Status Heap::RemoveArraySlot(Ref array, int32_t index, Ref* removed) {
  ++changes_;
  if (removed) *removed = kNil;
  Object* a;
  Status s = ArrayOf(array, &a);
  if (!s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) >= a->values.size()) return Error::kIndexRange;
  Reserve(nullptr);
  Ref old = a->values[static_cast<size_t>(index)];
  a->values.erase(a->values.begin() + index);
  Account(a);
  LeaveContainer(old, removed);
  return {};
}

Status Heap::GetArraySlot(Ref array, int32_t index, Ref* value) const {
  *value = kNil;
  Object* a;
  Status s = ArrayOf(array, &a);
  if (!s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) >= a->values.size()) return Error::kIndexRange;
  *value = a->values[static_cast<size_t>(index)];
  return {};
}

// ---- Frames ------------------------------------------------------------------------------

Status Heap::SetFrameSlot(Ref frame, std::string_view name, Ref item, Ref* displaced) {
  ++changes_;
  if (displaced) *displaced = kNil;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  if (s = CheckSymbolName(name); !s.ok()) return s;
  if (s = Check(item); !s.ok()) return s;
  Reserve(nullptr);
  int i = FindSlot(*f, name);
  if (i >= 0) {
    Ref old = f->values[static_cast<size_t>(i)];
    f->values[static_cast<size_t>(i)] = item;
    AddHolder(item);
    PassClaim(item);
    LeaveContainer(old, displaced);
    return {};
  }
  if (f->tags.size() >= kMaxElements) return Error::kTooLarge;
  if (f->tags.size() == f->tags.capacity()) f->tags.reserve(std::max<size_t>(4, f->tags.size() * 2));
  if (f->values.capacity() < f->tags.capacity()) f->values.reserve(f->tags.capacity());
  Ref tag;
  if (s = InternHeld(name, &tag); !s.ok()) return s;
  f->tags.push_back(tag);
  f->values.push_back(item);
  Account(f);
  AddHolder(item);
  PassClaim(item);
  return {};
}

Status Heap::RemoveFrameSlot(Ref frame, std::string_view name, Ref* removed) {
  ++changes_;
  if (removed) *removed = kNil;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  if (s = CheckSymbolName(name); !s.ok()) return s;
  int i = FindSlot(*f, name);
  if (i < 0) return {};
  Reserve(f, f->tags[static_cast<size_t>(i)]);
  Ref tag = f->tags[static_cast<size_t>(i)];
  Ref old = f->values[static_cast<size_t>(i)];
  f->tags.erase(f->tags.begin() + i);
  f->values.erase(f->values.begin() + i);
  Account(f);
  LeaveContainer(old, removed);
  Retire(f, tag);
  return {};
}

Status Heap::FrameHasSlot(Ref frame, std::string_view name, bool* has) const {
  *has = false;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  if (s = CheckSymbolName(name); !s.ok()) return s;
  *has = FindSlot(*f, name) >= 0;
  return {};
}

Status Heap::GetFrameSlot(Ref frame, std::string_view name, Ref* value) const {
  *value = kNil;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  if (s = CheckSymbolName(name); !s.ok()) return s;
  int i = FindSlot(*f, name);
  if (i < 0) return Error::kNoSlot;
  *value = f->values[static_cast<size_t>(i)];
  return {};
}

Status Heap::GetIndFrameSlot(Ref frame, int32_t index, Ref* value) const {
  *value = kNil;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) >= f->values.size()) return Error::kIndexRange;
  *value = f->values[static_cast<size_t>(index)];
  return {};
}

Status Heap::GetIndFrameSlotName(Ref frame, int32_t index, Ref* symbol) const {
  *symbol = kNil;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) >= f->tags.size()) return Error::kIndexRange;
  *symbol = f->tags[static_cast<size_t>(index)];
  return {};
}

}  // namespace frames
