// One heap object: its kind, class, slots or bytes, and the counts that decide when it is freed.
#ifndef FRAMES_OBJECT_H
#define FRAMES_OBJECT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "frames/alloc.h"
#include "frames/ref.h"

namespace frames {

enum class ObjKind : uint8_t { kFrame, kArray, kBinary, kSymbol, kLargeBinary };

// What a large binary carries beside its data (kept so that it streams back unchanged).
struct LargeBinaryInfo : Counted {
  uint8_t compressed = 0;
  Bytes compander;
  Bytes params;
};

struct Object : Counted {
  explicit Object(ObjKind k) : kind(k) {}

  ObjKind kind;
  bool pinned = false;    // a built-in symbol: never freed before the heap is cleared
  bool interned = false;  // named in the heap's table of slot-name and class symbols
  uint32_t owners = 0;    // claims handed to callers (makes, removals, displacements, unflatten)
  uint32_t holders = 0;   // references to this object from container slots, tags and classes
  uint32_t accounted = 0;  // bytes this object adds to the heap's total
  mutable uint32_t mark = 0;     // scratch for one traversal (epoch number)
  mutable uint32_t scratch = 0;  // scratch for one traversal (counts, precedent ids)

  Ref cls = kNil;           // class of arrays, binaries and large binaries
  Vector<Ref> tags;    // frame slot names (symbol references), parallel to values
  Vector<Ref> values;  // frame slot values or array elements
  Vector<Ref> retired;  // slot names and classes given up, each held once while this lives
  Bytes bytes;  // binary data; a symbol's name followed by one zero byte
  std::unique_ptr<LargeBinaryInfo> large;

  // Calls f(ref) for every reference the object holds: its class, slot names, values and retired ones.
  template <typename F>
  void ForEachRef(F&& f) const {
    if (kind != ObjKind::kFrame && kind != ObjKind::kSymbol) f(cls);
    for (Ref r : tags) f(r);
    for (Ref r : values) f(r);
    for (Ref r : retired) f(r);
  }

  // The heap bytes this object uses now.
  uint32_t Footprint() const {
    size_t n = sizeof(Object) + (tags.capacity() + values.capacity() + retired.capacity()) * sizeof(Ref) +
               bytes.capacity();
    if (large) n += sizeof(LargeBinaryInfo) + large->compander.capacity() + large->params.capacity();
    return static_cast<uint32_t>(n);
  }

  const char* symbol_name() const { return reinterpret_cast<const char*>(bytes.data()); }
  size_t symbol_length() const { return bytes.empty() ? 0 : bytes.size() - 1; }
};

}  // namespace frames

#endif  // FRAMES_OBJECT_H
