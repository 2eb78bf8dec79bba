// Array elements and frame slots: reading, storing, displacing and removing values.
#include <algorithm>
#include <cstring>

#include "frames/heap.h"
#include "frames/limits.h"
#include "heap_internal.h"
#include "object.h"

namespace frames {

// Each operation resolves its container with ArrayOf or FrameOf, which give kWrongKind for an
// immediate or another kind of object and kBadRef for a dead pointer, and checks its arguments
// before it edits anything. The calls that change a container move changes_ first, even if they
// then fail, take the bookkeeping memory with Reserve, edit the slots, and settle ownership last.
// A stored value gains a holder and then passes its claim, while a value that leaves goes through
// LeaveContainer. Getters set their result to nil first and hand back borrowed references.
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

// Scans the tags in slot order, so the cost grows with the frame. The position found serves tags()
// and values() alike, since both arrays run in parallel.
int Heap::FindSlot(const Object& frame, std::string_view name) const {
  const std::span<const Ref> tags = frame.tags();
  for (size_t i = 0; i < tags.size(); ++i) {
    const Object* tag = Find(tags[i]);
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
  // The current length is the one index past the last element that InsertArraySlot accepts; it
  // also makes the remaining checks.
  return InsertArraySlot(array, static_cast<int32_t>(a->length), item);
}

Status Heap::InsertArraySlot(Ref array, int32_t index, Ref item) {
  ++changes_;
  Object* a;
  Status s = ArrayOf(array, &a);
  if (!s.ok()) return s;
  if (s = Check(item); !s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) > a->length) return Error::kIndexRange;
  if (a->length >= kMaxElements) return Error::kTooLarge;
  // Reserve and GrowParts may throw, so both run before the first element moves; a failure then
  // leaves the elements as they were.
  Reserve();
  // Room goes 0, 4, 8, 16. The parts move to another block here, so v must be taken afterwards.
  if (a->length == a->room) GrowParts(a, std::max<uint32_t>(4, a->room * 2));
  Ref* v = a->values().data();
  // Inserting at 1 in a length of 2 moves one reference from 1 to 2; at index == length nothing
  // moves.
  std::memmove(v + index + 1, v + index, (a->length - static_cast<uint32_t>(index)) * sizeof(Ref));
  v[index] = item;
  a->length++;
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
  if (index < 0 || static_cast<size_t>(index) >= a->length) return Error::kIndexRange;
  Reserve();
  Ref old = a->values()[static_cast<size_t>(index)];
  a->values()[static_cast<size_t>(index)] = item;
  // The new item gets its holder before the old one loses its own. Otherwise, storing the value
  // that is already in the slot could free it midway.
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
  if (index < 0 || static_cast<size_t>(index) >= a->length) return Error::kIndexRange;
  Reserve();
  Ref* v = a->values().data();
  Ref old = v[index];
  // Removing index 0 of 5 moves four references down; removing the last moves none.
  std::memmove(v + index, v + index + 1, (a->length - static_cast<uint32_t>(index) - 1) * sizeof(Ref));
  a->length--;
  // Runs after the array has dropped the value, so a search for what is still reachable no longer
  // finds it here.
  LeaveContainer(old, removed);
  return {};
}

Status Heap::GetArraySlot(Ref array, int32_t index, Ref* value) const {
  *value = kNil;
  Object* a;
  Status s = ArrayOf(array, &a);
  if (!s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) >= a->length) return Error::kIndexRange;
  *value = a->values()[static_cast<size_t>(index)];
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
  Reserve();
  int i = FindSlot(*f, name);
  if (i >= 0) {
    // Only the value is replaced; the tag stays, and with it the spelling that first made the
    // slot.
    Ref old = f->values()[static_cast<size_t>(i)];
    f->values()[static_cast<size_t>(i)] = item;
    AddHolder(item);
    PassClaim(item);
    LeaveContainer(old, displaced);
    return {};
  }
  if (f->length >= kMaxElements) return Error::kTooLarge;
  // Growth comes before InternHeld because it can throw: the holder that InternHeld adds to the
  // symbol would then be left with no slot using it.
  if (f->length == f->room) GrowParts(f, std::max<uint32_t>(4, f->room * 2));
  Ref tag;
  if (s = InternHeld(name, &tag); !s.ok()) return s;
  // The new pair lies beyond length, and so outside the frame, until length is raised.
  f->tags().data()[f->length] = tag;
  f->values().data()[f->length] = item;
  f->length++;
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
  // The tag is named here so that there is also room for the retired entry that Retire may add
  // below, when failing is no longer possible.
  Reserve(frame, f->tags()[static_cast<size_t>(i)]);
  Ref* tags = f->tags().data();
  Ref* values = f->values().data();
  Ref tag = tags[i];
  Ref old = values[i];
  const size_t after = f->length - static_cast<uint32_t>(i) - 1;
  std::memmove(tags + i, tags + i + 1, after * sizeof(Ref));
  std::memmove(values + i, values + i + 1, after * sizeof(Ref));
  f->length--;
  LeaveContainer(old, removed);
  // A caller may still have this symbol from GetIndFrameSlotName, so its holder moves to the frame
  // instead of being dropped.
  Retire(frame, tag);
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
  // Tells a missing slot from one that holds nil, as *value is nil in both cases.
  if (i < 0) return Error::kNoSlot;
  *value = f->values()[static_cast<size_t>(i)];
  return {};
}

Status Heap::GetIndFrameSlot(Ref frame, int32_t index, Ref* value) const {
  *value = kNil;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  if (index < 0 || static_cast<size_t>(index) >= f->length) return Error::kIndexRange;
  *value = f->values()[static_cast<size_t>(index)];
  return {};
}

Status Heap::GetIndFrameSlotName(Ref frame, int32_t index, Ref* symbol) const {
  *symbol = kNil;
  Object* f;
  Status s = FrameOf(frame, &f);
  if (!s.ok()) return s;
  // Indexes follow the order in which slots were added, and removing a slot moves the later ones
  // down by one.
  if (index < 0 || static_cast<size_t>(index) >= f->length) return Error::kIndexRange;
  *symbol = f->tags()[static_cast<size_t>(index)];
  return {};
}

}  // namespace frames
