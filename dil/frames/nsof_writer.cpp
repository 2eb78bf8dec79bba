// NSOF writer: heap objects to the byte stream the device writes, precedents included.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "frames/limits.h"
#include "frames/nsof.h"
#include "heap_internal.h"
#include "nsof_wire.h"
#include "object.h"

namespace frames {

namespace {

// Turns a heap value and what it reaches into one NSOF byte stream. Flatten makes an Encoder,
// whose Run writes the version byte and then recurses through Write, which sends a value to
// Immediate, Symbol, Frame or its own array and binary cases. Ids follow the order in which
// objects are first written and are kept in the objects' mark and scratch fields under a fresh
// epoch, so that a later meeting becomes a precedent. Bytes go through Room into the caller's
// vector, which may be longer than the stream until Run cuts it.
class Encoder {
 public:
  Encoder(const Heap& heap, Bytes* out)
      : heap_(heap), out_(*out), start_(out->size()), at_(out->size()), epoch_(heap.NewEpoch()) {}

  // The stream is written into room made ahead in `out` (grown by doubling); Run cuts `out` to
  // what was written.
  Status Run(Ref ref) {
    if (Status s = heap_.Check(ref); !s.ok()) return s;
    Byte(kNsofVersion);
    Status s = Write(ref, 0);
    if (s.ok()) s = Size();
    out_.resize(s.ok() ? at_ : start_);
    return s;
  }

 private:
  uint8_t* Room(size_t n) {
    if (n > out_.size() - at_) [[unlikely]] Grow(n);
    uint8_t* p = out_.data() + at_;
    at_ += n;
    return p;
  }
  // Room the vector already has is taken whole, so that it is cleared once, not at every doubling.
  [[gnu::noinline]] void Grow(size_t n) {
    // With no capacity yet, the first byte makes 256 bytes of room, and byte 257 makes at least
    // 512.
    out_.resize(std::max({at_ + n, out_.capacity(), out_.size() * 2, size_t{256}}));
  }
  void Byte(uint8_t b) { *Room(1) = b; }
  void Tag(NsofTag t) { Byte(static_cast<uint8_t>(t)); }
  void XLong(uint32_t v) {
    // 254 is the one byte FE; 255 no longer fits and becomes FF 00 00 00 FF.
    if (v < 255) {
      Byte(static_cast<uint8_t>(v));
    } else {
      Byte(0xFF);
      Long(v);
    }
  }
  void Long(uint32_t v) {
    uint8_t* b = Room(4);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
  }
  void Append(const uint8_t* data, size_t n) {
    if (n > 0) std::memcpy(Room(n), data, n);
  }
  void Append(std::span<const uint8_t> b) { Append(b.data(), b.size()); }

  Status Immediate(Ref v) {
    if (v == kNil) {
      Tag(NsofTag::kNilTag);
    } else if (v == kTrue) {
      Tag(NsofTag::kImmediate);
      XLong(kWireTrue);
    } else if (IsCharRef(v)) {
      uint16_t c = CharOf(v);
      if (c < 256) {
        Tag(NsofTag::kCharacter);
        Byte(static_cast<uint8_t>(c));
      } else {
        Tag(NsofTag::kUnicodeChar);
        Byte(static_cast<uint8_t>(c >> 8));
        Byte(static_cast<uint8_t>(c));
      }
    } else {
      Tag(NsofTag::kImmediate);
      // 0x1A on the wire already means true, so the heap's own 0x1A has to go out as 0x0A.
      XLong(v == kWireTrue ? kWireBooleanZero : v);
    }
    return {};
  }

  // A name that is exactly `name` without case, for the device's choice of tags.
  std::string_view SymbolName(Ref r) const {
    const Object* o = heap_.Find(r);
    if (!o || o->kind != ObjKind::kSymbol) return {};
    return std::string_view(o->symbol_name(), o->symbol_length());
  }

  // The class `r` is the built-in symbol `b`, or another symbol of its name.
  bool IsNamed(Ref r, Builtin b, std::string_view name) const {
    if (r == heap_.BuiltinRef(b)) return true;
    const Object* o = heap_.Find(r);
    return o && o->kind == ObjKind::kSymbol && EqualNoCase(SymbolName(r), name);
  }

  // A frame of exactly the slots top, left, bottom and right, each an integer 0..255.
  bool SmallRect(const Object& f, uint8_t rect[4]) const {
    static constexpr std::string_view kNames[4] = {"top", "left", "bottom", "right"};
    static constexpr Builtin kBuiltins[4] = {Builtin::kTop, Builtin::kLeft, Builtin::kBottom, Builtin::kRight};
    if (f.tags().size() != 4) return false;
    for (Ref v : f.values()) {
      if (!IsIntRef(v) || IntOf(v) < 0 || IntOf(v) > 255) return false;
    }
    bool seen[4] = {};
    for (size_t i = 0; i < 4; ++i) {
      int k = 0;
      while (k < 4 && f.tags()[i] != heap_.BuiltinRef(kBuiltins[k])) ++k;  // most tags are the built-ins
      if (k == 4) {
        std::string_view name = SymbolName(f.tags()[i]);
        k = 0;
        while (k < 4 && !EqualNoCase(name, kNames[k])) ++k;
      }
      // Another name or a repeated slot ends it, so four tags that pass have filled all four
      // places of `rect`.
      if (k == 4 || seen[k]) return false;
      Ref v = f.values()[i];
      seen[k] = true;
      // Placed by name, not by slot order: {left: 2, top: 1, right: 4, bottom: 3} gives 1, 2, 3,
      // 4.
      rect[k] = static_cast<uint8_t>(IntOf(v));
    }
    return true;
  }

  // Ids count up from 0 in the order objects are first written, and a precedent names its object
  // by that number alone. An id given out of turn would shift the ones after it.
  Status NewId(const Object& o) {
    if (next_id_ >= kMaxStreamObjects) return Error::kNsofTooMany;
    o.mark = epoch_;
    o.scratch = next_id_++;
    return {};
  }

  Status Write(Ref v, int depth) {
    // A cycle ends as a precedent, so it is deep nesting that gets here; the limit bounds the
    // recursion.
    if (depth > kMaxDepth) return Error::kNsofDepth;
    if (!IsPointerRef(v)) return Immediate(v);
    const Object* o = heap_.Find(v);
    if (!o) return Error::kInternal;
    if (o->mark == epoch_) {
      Tag(NsofTag::kPrecedent);
      XLong(o->scratch);
      return {};
    }
    // Symbols come before NewId, because a second symbol object of a name already written must not
    // take an id.
    if (o->kind == ObjKind::kSymbol) return Symbol(*o);
    // The id is given before the contents, so an object inside itself finds its mark: a plain
    // array holding only itself is written as 05 01 09 00.
    if (Status s = NewId(*o); !s.ok()) return s;
    switch (o->kind) {
      case ObjKind::kFrame: return Frame(*o, depth);
      case ObjKind::kArray:
        if (IsNamed(o->cls, Builtin::kArray, "array")) {
          Tag(NsofTag::kPlainArray);
          XLong(static_cast<uint32_t>(o->values().size()));
        } else {
          Tag(NsofTag::kArray);
          XLong(static_cast<uint32_t>(o->values().size()));
          if (Status s = Write(o->cls, depth + 1); !s.ok()) return s;
        }
        for (Ref e : o->values()) {
          if (Status s = Write(e, depth + 1); !s.ok()) return s;
        }
        return {};
      case ObjKind::kBinary:
        // The tag stands for the class here, so the class symbol is not written and takes no id.
        if (IsNamed(o->cls, Builtin::kString, "string")) {
          Tag(NsofTag::kString);
          XLong(static_cast<uint32_t>(o->bytes().size()));
        } else {
          Tag(NsofTag::kBinary);
          XLong(static_cast<uint32_t>(o->bytes().size()));
          if (Status s = Write(o->cls, depth + 1); !s.ok()) return s;
        }
        Append(o->bytes());
        return Size();
      case ObjKind::kLargeBinary: {
        Tag(NsofTag::kLargeBinary);
        if (Status s = Write(o->cls, depth + 1); !s.ok()) return s;
        const LargeBinaryInfo* large = heap_.LargeInfo(v);
        if (!large) return Error::kInternal;
        const LargeBinaryInfo& info = *large;
        Byte(info.compressed);
        // The sizes go as data, compander, params, but the bytes follow as compander, params,
        // data.
        Long(static_cast<uint32_t>(o->bytes().size()));
        Long(static_cast<uint32_t>(info.compander.size()));
        Long(static_cast<uint32_t>(info.params.size()));
        Long(0);
        Append(info.compander);
        Append(info.params);
        Append(o->bytes());
        return Size();
      }
      case ObjKind::kSymbol: break;
    }
    return Error::kInternal;
  }

  Status Frame(const Object& f, int depth) {
    uint8_t rect[4];
    // A small rect has taken its id in Write like any frame, but its slot names are not written
    // and get none.
    if (SmallRect(f, rect)) {
      Tag(NsofTag::kSmallRect);
      Append(rect, 4);
      return {};
    }
    Tag(NsofTag::kFrame);
    XLong(static_cast<uint32_t>(f.tags().size()));
    for (Ref t : f.tags()) {
      if (Status s = Write(t, depth + 1); !s.ok()) return s;
    }
    for (Ref v : f.values()) {
      if (Status s = Write(v, depth + 1); !s.ok()) return s;
    }
    return {};
  }

  // The device has one symbol per name, so a name met again is a precedent.
  Status Symbol(const Object& o) {
    std::string_view name(o.symbol_name(), o.symbol_length());
    auto it = symbol_ids_.find(name);
    if (it != symbol_ids_.end()) {
      // Marked with the first symbol's id, this object is caught by the test in Write next time,
      // without a lookup.
      o.mark = epoch_;
      o.scratch = it->second;
      Tag(NsofTag::kPrecedent);
      XLong(it->second);
      return {};
    }
    if (Status s = NewId(o); !s.ok()) return s;
    symbol_ids_.emplace(name, o.scratch);
    Tag(NsofTag::kSymbol);
    XLong(static_cast<uint32_t>(name.size()));
    Append(o.bytes().data(), name.size());
    return {};
  }

  Status Size() const {
    return at_ - start_ > StreamByteLimit() ? Status(Error::kNsofTooMany) : Status();
  }

  const Heap& heap_;
  Bytes& out_;
  size_t start_;
  size_t at_;  // the end of what was written
  uint32_t epoch_;
  uint32_t next_id_ = 0;
  // The keys point into the symbols' records, so those must stay in place while the encoder lives.
  std::unordered_map<std::string_view, uint32_t, std::hash<std::string_view>, std::equal_to<>,
                     Allocator<std::pair<const std::string_view, uint32_t>>>
      symbol_ids_;
};

}  // namespace

Status Flatten(const Heap& heap, Ref ref, Bytes* out) {
  size_t start = out->size();
  Status s;
  try {
    s = Encoder(heap, out).Run(ref);
  } catch (...) {
    // A throw skips the cut in Run, so `out` may be longer than what was written and is put back
    // here.
    out->resize(start);
    throw;
  }
  if (!s.ok()) out->resize(start);
  return s;
}

// `out` is touched only once the whole stream is there, so a failure leaves it as it was.
Status Flatten(const Heap& heap, Ref ref, std::vector<uint8_t>* out) {
  Bytes bytes;
  Status s = Flatten(heap, ref, &bytes);
  if (s.ok()) out->insert(out->end(), bytes.begin(), bytes.end());
  return s;
}

}  // namespace frames
