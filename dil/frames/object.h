// One heap object: a 32-byte record of kind, class and counts, with its parts stored just after it.
#ifndef FRAMES_OBJECT_H
#define FRAMES_OBJECT_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "frames/alloc.h"
#include "frames/heap.h"
#include "frames/ref.h"

namespace frames {

enum class ObjKind : uint8_t { kFrame, kArray, kBinary, kSymbol, kLargeBinary };

// The parts, in `room` units: a frame's slot names then its values (room of each), an array's
// elements, the bytes of a binary or large binary, a symbol's name and one zero byte. An object is
// made with its parts inline, in the same block just after the record; a frame or array that
// outgrows them moves them to a block of its own (its `out_of_line` flag), whose address then
// stands in the inline room, followed by that room's size.
struct Object {
  explicit Object(ObjKind k) : kind(k), pinned(false), interned(false), out_of_line(false), extra(false) {}

  ObjKind kind;
  bool pinned : 1;       // a built-in symbol: never freed before the heap is cleared
  bool interned : 1;     // named in the heap's table of symbols
  bool out_of_line : 1;  // the parts live in a block of their own
  bool extra : 1;        // the heap's side table has an Extra for this object
  uint32_t owners = 0;   // claims handed to callers (makes, removals, displacements, unflatten)
  uint32_t holders = 0;  // references to this object from container slots, tags and classes
  mutable uint32_t mark = 0;     // scratch for one traversal (epoch number)
  mutable uint32_t scratch = 0;  // scratch for one traversal (counts, precedent ids)
  Ref cls = kNil;        // class of arrays, binaries and large binaries
  uint32_t length = 0;   // slots, elements or bytes (a symbol's with its zero byte)
  uint32_t room = 0;     // what the parts' storage holds, in the same units

  // Bytes of one unit of the parts, and the inline room a record of `room` units gets: a frame or
  // array keeps room for the address and size of a block of its own.
  static constexpr size_t UnitBytes(ObjKind k) {
    return k == ObjKind::kFrame ? 2 * sizeof(Ref) : k == ObjKind::kArray ? sizeof(Ref) : 1;
  }
  static constexpr size_t kMovedBytes = sizeof(void*) + sizeof(uint32_t);
  static constexpr uint32_t InlineRoom(ObjKind k, uint32_t room) {
    if (k != ObjKind::kFrame && k != ObjKind::kArray) return room;
    const uint32_t least = static_cast<uint32_t>((kMovedBytes + UnitBytes(k) - 1) / UnitBytes(k));
    return room < least ? least : room;
  }
  static constexpr size_t RecordBytes(ObjKind k, uint32_t inline_room) {
    return sizeof(Object) + inline_room * UnitBytes(k);
  }

  uint8_t* inline_parts() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* inline_parts() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  void* parts() const {
    if (!out_of_line) return const_cast<uint8_t*>(inline_parts());
    void* p;
    std::memcpy(&p, inline_parts(), sizeof p);
    return p;
  }
  // The room inline, also once the parts moved out.
  uint32_t inline_room() const {
    if (!out_of_line) return room;
    uint32_t n;
    std::memcpy(&n, inline_parts() + sizeof(void*), sizeof n);
    return n;
  }

  // Slot names (frames), values (frames and arrays), bytes (binaries, large binaries, symbols).
  std::span<Ref> tags() const { return {static_cast<Ref*>(parts()), length}; }
  std::span<Ref> values() const {
    Ref* p = static_cast<Ref*>(parts());
    return {kind == ObjKind::kFrame ? p + room : p, length};
  }
  std::span<uint8_t> bytes() const { return {static_cast<uint8_t*>(parts()), length}; }

  const char* symbol_name() const { return static_cast<const char*>(parts()); }
  size_t symbol_length() const { return length == 0 ? 0 : length - 1; }
};

static_assert(sizeof(Object) == 32, "the record stays small: the parts follow it");

// A record with inline room for `room` units of parts (left unset), length 0; throws
// std::bad_alloc. DeleteRecord frees it and its parts.
inline Object* NewRecord(ObjKind kind, uint32_t room) {
  const uint32_t inline_room = Object::InlineRoom(kind, room);
  void* p = Allocate(Object::RecordBytes(kind, inline_room));
  Object* o = new (p) Object(kind);
  o->room = inline_room;
  return o;
}

inline void DeleteRecord(Object* o) noexcept {
  const size_t unit = Object::UnitBytes(o->kind);
  if (o->out_of_line) Free(o->parts(), o->room * unit);
  const size_t bytes = Object::RecordBytes(o->kind, o->inline_room());
  o->~Object();
  Free(o, bytes);
}

// A symbol record of `name` and its zero byte, and a binary record of `bytes` (throw std::bad_alloc).
inline Object* NewSymbolRecord(std::string_view name) {
  Object* o = NewRecord(ObjKind::kSymbol, static_cast<uint32_t>(name.size() + 1));
  if (!name.empty()) std::memcpy(o->inline_parts(), name.data(), name.size());
  o->inline_parts()[name.size()] = 0;
  o->length = static_cast<uint32_t>(name.size() + 1);
  return o;
}

inline Object* NewBinaryRecord(std::span<const uint8_t> bytes) {
  Object* o = NewRecord(ObjKind::kBinary, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(o->inline_parts(), bytes.data(), bytes.size());
  o->length = static_cast<uint32_t>(bytes.size());
  return o;
}

inline size_t Heap::Footprint(Ref ref, const Object& o) const {
  if (o.out_of_line || o.extra) [[unlikely]] return FootprintWithParts(ref, o);
  return AllocationSize(Object::RecordBytes(o.kind, o.room));
}

template <typename F>
void Heap::ForEachRef(Ref ref, const Object& o, F&& f) const {
  if (o.kind != ObjKind::kFrame && o.kind != ObjKind::kSymbol) f(o.cls);
  if (o.kind == ObjKind::kFrame) {
    for (Ref r : o.tags()) f(r);
  }
  if (o.kind == ObjKind::kFrame || o.kind == ObjKind::kArray) {
    for (Ref r : o.values()) f(r);
  }
  if (o.extra) {
    for (Ref r : FindExtra(ref, o)->retired) f(r);
  }
}

}  // namespace frames

#endif  // FRAMES_OBJECT_H
