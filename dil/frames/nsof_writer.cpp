// NSOF writer: heap objects to the byte stream the device writes, precedents included.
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

class Encoder {
 public:
  Encoder(const Heap& heap, Bytes* out)
      : heap_(heap), out_(*out), start_(out->size()), epoch_(heap.NewEpoch()) {}

  Status Run(Ref ref) {
    if (Status s = heap_.Check(ref); !s.ok()) return s;
    out_.push_back(kNsofVersion);
    Status s = Write(ref, 0);
    if (s.ok()) s = Size();
    return s;
  }

 private:
  void Byte(uint8_t b) { out_.push_back(b); }
  void Tag(NsofTag t) { out_.push_back(static_cast<uint8_t>(t)); }
  void XLong(uint32_t v) {
    if (v < 255) {
      out_.push_back(static_cast<uint8_t>(v));
    } else {
      out_.push_back(0xFF);
      Long(v);
    }
  }
  void Long(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out_.insert(out_.end(), b, b + 4);
  }
  void Append(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }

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

  bool IsNamed(Ref r, std::string_view name) const {
    const Object* o = heap_.Find(r);
    return o && o->kind == ObjKind::kSymbol && EqualNoCase(SymbolName(r), name);
  }

  // A frame of exactly the slots top, left, bottom and right, each an integer 0..255.
  bool SmallRect(const Object& f, uint8_t rect[4]) const {
    static const char* const kNames[4] = {"top", "left", "bottom", "right"};
    if (f.tags.size() != 4) return false;
    bool seen[4] = {};
    for (size_t i = 0; i < 4; ++i) {
      std::string_view name = SymbolName(f.tags[i]);
      int k = 0;
      while (k < 4 && !EqualNoCase(name, kNames[k])) ++k;
      if (k == 4 || seen[k]) return false;
      Ref v = f.values[i];
      if (!IsIntRef(v) || IntOf(v) < 0 || IntOf(v) > 255) return false;
      seen[k] = true;
      rect[k] = static_cast<uint8_t>(IntOf(v));
    }
    return true;
  }

  Status NewId(const Object& o) {
    if (next_id_ >= kMaxStreamObjects) return Error::kNsofTooMany;
    o.mark = epoch_;
    o.scratch = next_id_++;
    return {};
  }

  Status Write(Ref v, int depth) {
    if (depth > kMaxDepth) return Error::kNsofDepth;
    if (!IsPointerRef(v)) return Immediate(v);
    const Object* o = heap_.Find(v);
    if (!o) return Error::kInternal;
    if (o->mark == epoch_) {
      Tag(NsofTag::kPrecedent);
      XLong(o->scratch);
      return {};
    }
    if (o->kind == ObjKind::kSymbol) return Symbol(*o);
    if (Status s = NewId(*o); !s.ok()) return s;
    switch (o->kind) {
      case ObjKind::kFrame: return Frame(*o, depth);
      case ObjKind::kArray:
        if (IsNamed(o->cls, "array")) {
          Tag(NsofTag::kPlainArray);
          XLong(static_cast<uint32_t>(o->values.size()));
        } else {
          Tag(NsofTag::kArray);
          XLong(static_cast<uint32_t>(o->values.size()));
          if (Status s = Write(o->cls, depth + 1); !s.ok()) return s;
        }
        for (Ref e : o->values) {
          if (Status s = Write(e, depth + 1); !s.ok()) return s;
        }
        return {};
      case ObjKind::kBinary:
        if (IsNamed(o->cls, "string")) {
          Tag(NsofTag::kString);
          XLong(static_cast<uint32_t>(o->bytes.size()));
        } else {
          Tag(NsofTag::kBinary);
          XLong(static_cast<uint32_t>(o->bytes.size()));
          if (Status s = Write(o->cls, depth + 1); !s.ok()) return s;
        }
        Append(o->bytes);
        return Size();
      case ObjKind::kLargeBinary: {
        Tag(NsofTag::kLargeBinary);
        if (Status s = Write(o->cls, depth + 1); !s.ok()) return s;
        const LargeBinaryInfo& info = *o->large;
        Byte(info.compressed);
        Long(static_cast<uint32_t>(o->bytes.size()));
        Long(static_cast<uint32_t>(info.compander.size()));
        Long(static_cast<uint32_t>(info.params.size()));
        Long(0);
        Append(info.compander);
        Append(info.params);
        Append(o->bytes);
        return Size();
      }
      case ObjKind::kSymbol: break;
    }
    return Error::kInternal;
  }

  Status Frame(const Object& f, int depth) {
    uint8_t rect[4];
    if (SmallRect(f, rect)) {
      Tag(NsofTag::kSmallRect);
      out_.insert(out_.end(), rect, rect + 4);
      return {};
    }
    Tag(NsofTag::kFrame);
    XLong(static_cast<uint32_t>(f.tags.size()));
    for (Ref t : f.tags) {
      if (Status s = Write(t, depth + 1); !s.ok()) return s;
    }
    for (Ref v : f.values) {
      if (Status s = Write(v, depth + 1); !s.ok()) return s;
    }
    return {};
  }

  // The device has one symbol per name, so a name met again is a precedent.
  Status Symbol(const Object& o) {
    std::string_view name(o.symbol_name(), o.symbol_length());
    auto it = symbol_ids_.find(name);
    if (it != symbol_ids_.end()) {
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
    out_.insert(out_.end(), o.bytes.begin(), o.bytes.begin() + static_cast<ptrdiff_t>(name.size()));
    return {};
  }

  Status Size() const {
    return out_.size() - start_ > StreamByteLimit() ? Status(Error::kNsofTooMany) : Status();
  }

  const Heap& heap_;
  Bytes& out_;
  size_t start_;
  uint32_t epoch_;
  uint32_t next_id_ = 0;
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
    out->resize(start);
    throw;
  }
  if (!s.ok()) out->resize(start);
  return s;
}

Status Flatten(const Heap& heap, Ref ref, std::vector<uint8_t>* out) {
  Bytes bytes;
  Status s = Flatten(heap, ref, &bytes);
  if (s.ok()) out->insert(out->end(), bytes.begin(), bytes.end());
  return s;
}

}  // namespace frames
