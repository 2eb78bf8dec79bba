// NSOF reader: a hostile byte stream read into heap objects, bounded in depth, size and count.
#include <algorithm>
#include <cstring>

#include "frames/limits.h"
#include "frames/nsof.h"
#include "heap_internal.h"
#include "nsof_wire.h"
#include "object.h"

namespace frames {

// Objects are made in the heap's entries as their tags are met and hold their parts from then on;
// the references of the stream's precedents are the heap's own. A failed read frees what it made
// (Heap::DropMade). While a source reads, the heap may be used by others: the objects being read
// are reachable from nothing and owned by nobody, and other objects only gain holders from them.
class Decoder {
 public:
  Decoder(Heap& heap, std::span<const uint8_t> bytes)
      : heap_(heap), start_(bytes.data()), cur_(bytes.data()),
        lim_(bytes.data() + std::min<size_t>(bytes.size(), limit_)), dry_(true), over_limit_(bytes.size() > limit_) {}
  Decoder(Heap& heap, ByteSource* source) : heap_(heap), source_(source) {}

  Status Run(Ref* out) {
    *out = kNil;
    Ref root = kNil;
    Status s;
    try {
      // Room for the precedents that the bytes at hand may well hold, so that a small stream
      // grows its tables once at most.
      const size_t expected = std::min<size_t>(static_cast<size_t>(lim_ - cur_) / 8, 2048);
      s = Room(&ids_, expected, kMaxStreamObjects);
      if (s.ok()) s = Room(&made_, expected, kMaxStreamObjects);
      uint8_t version;
      if (s.ok()) s = ReadByte(&version);
      if (s.ok() && version != kNsofVersion) s = Error::kNsofVersion;
      if (s.ok()) s = ReadObject(0, &root);
    } catch (...) {
      Undo();
      throw;
    }
    if (!s.ok()) {
      Undo();
      return s;
    }
    if (Object* r = heap_.Find(root); r && !r->pinned) r->owners++;
    *out = root;
    return {};
  }

  size_t consumed() const { return consumed_ + static_cast<size_t>(cur_ - start_); }

 private:
  void Undo() {
    if (heap_.clears() != clears_) return;  // the heap freed them with everything else
    heap_.DropMade(made_);
    made_.clear();
  }

  // ---- Bytes -----------------------------------------------------------------------------

  // The next block. A block is cut at the stream limit, so that a stream that needs one byte
  // more is refused, however its bytes fall into blocks.
  Status Refill() {
    consumed_ += static_cast<size_t>(cur_ - start_);
    start_ = cur_ = lim_;
    if (over_limit_) return Error::kNsofTooMany;
    if (dry_) return Error::kNsofTruncated;
    if (consumed_ >= limit_) return Error::kNsofTooMany;
    buffer_.assign(static_cast<size_t>(kReadChunk), 0);  // the source sees a cleared buffer
    size_t got = 0;
    bool dry = false;
    Status s = source_->Read(buffer_.data(), buffer_.size(), &got, &dry);
    if (heap_.clears() != clears_) s = Error::kChanged;
    if (!s.ok()) {
      dry_ = true;
      return s;
    }
    got = std::min(got, buffer_.size());
    dry_ = dry;
    if (got > limit_ - consumed_) {
      got = limit_ - consumed_;
      over_limit_ = true;
    }
    start_ = cur_ = buffer_.data();
    lim_ = cur_ + got;
    if (got == 0) return Error::kNsofTruncated;
    return {};
  }

  Status ReadByte(uint8_t* b) {
    if (cur_ == lim_) {
      if (Status s = Refill(); !s.ok()) return s;
    }
    *b = *cur_++;
    return {};
  }

  Status ReadLong(uint32_t* v) {
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (Status s = ReadByte(&b); !s.ok()) return s;
      r = (r << 8) | b;
    }
    *v = r;
    return {};
  }

  Status ReadXLong(uint32_t* v) {
    uint8_t b;
    if (Status s = ReadByte(&b); !s.ok()) return s;
    if (b != 0xFF) {
      *v = b;
      return {};
    }
    return ReadLong(v);
  }

  // A declared length or count: negative or above `limit` is an error.
  Status ReadLength(uint32_t limit, uint32_t* n) {
    if (Status s = ReadXLong(n); !s.ok()) return s;
    if (*n > 0x7FFFFFFFu || *n > limit) return Error::kNsofLength;
    return {};
  }

  // Appends `n` bytes (already checked against its limit); memory follows what arrives.
  Status ReadBytes(uint32_t n, Bytes* out) {
    if (consumed() + n > limit_) return Error::kNsofTooMany;
    if (dry_ && static_cast<size_t>(lim_ - cur_) < n) {
      cur_ = lim_;
      return Error::kNsofTruncated;
    }
    const size_t final_size = out->size() + n;
    if (static_cast<size_t>(lim_ - cur_) >= n) {  // all in this block, as most are
      if (Status s = Room(out, n, final_size); !s.ok()) return s;
      out->insert(out->end(), cur_, cur_ + n);
      cur_ += n;
      return {};
    }
    if (Status s = Room(out, std::min<size_t>(n, kMaxPrealloc), final_size); !s.ok()) return s;
    while (n > 0) {
      if (cur_ == lim_) {
        if (Status s = Refill(); !s.ok()) return s;
      }
      size_t take = std::min<size_t>(n, static_cast<size_t>(lim_ - cur_));
      if (Status s = Room(out, take, final_size); !s.ok()) return s;
      out->insert(out->end(), cur_, cur_ + take);
      cur_ += take;
      n -= static_cast<uint32_t>(take);
    }
    return {};
  }

  // ---- Memory ----------------------------------------------------------------------------

  // Counts `bytes` more of decoded memory against the stream's bound, before they are taken.
  Status Charge(size_t bytes) {
    if (bytes > decoded_limit_ - decoded_) return Error::kNsofTooMany;
    decoded_ += bytes;
    return {};
  }

  // Makes room for `more` elements in `v`, which will hold at most `final_size`: the room grows
  // by doubling (never past `final_size`), and each growth is charged before it is allocated.
  template <typename T>
  Status Room(Vector<T>* v, size_t more, size_t final_size) {
    size_t need = v->size() + more;
    if (need <= v->capacity()) return {};
    size_t room = std::max(need, std::min(final_size, std::max<size_t>(v->capacity() * 2, 4)));
    if (Status s = Charge((room - v->capacity()) * sizeof(T)); !s.ok()) return s;
    v->reserve(room);
    return {};
  }

  // ---- Objects ---------------------------------------------------------------------------

  // Counts a reference stored in an object of the stream.
  void Hold(Ref r) {
    if (Object* o = heap_.Find(r)) o->holders++;
  }

  // Room for one more precedent (and one more made object, when `made`).
  Status TakeId(bool made) {
    if (ids_.size() >= kMaxStreamObjects) return Error::kNsofTooMany;
    if (Status s = Room(&ids_, 1, kMaxStreamObjects); !s.ok()) return s;
    if (made) return Room(&made_, 1, kMaxStreamObjects);
    return {};
  }

  // Puts a record made for the stream into the heap (which frees it on failure).
  Status Enter(Object* o, Ref* ref) {
    if (Status s = heap_.NewObject(o, ref); !s.ok()) return s;
    made_.push_back(*ref);
    ids_.push_back(*ref);
    return {};
  }

  // A new object with inline room for `room` units of parts.
  Status NewNode(ObjKind kind, uint32_t room, Object** node, Ref* ref) {
    if (Status s = TakeId(true); !s.ok()) return s;
    const uint32_t inline_room = Object::InlineRoom(kind, room);
    if (Status s = Charge(AllocationSize(Object::RecordBytes(kind, inline_room))); !s.ok()) return s;
    *node = NewRecord(kind, room);
    return Enter(*node, ref);
  }

  // Makes room in `o` for `need` units, of at most `final`: doubling, each growth charged first.
  Status Grow(Object* o, size_t need, size_t final) {
    if (need <= o->room) return {};
    const size_t unit = Object::UnitBytes(o->kind);
    const size_t room = std::max(need, std::min(final, std::max<size_t>(o->room * 2, 4)));
    const size_t had = o->out_of_line ? AllocationSize(o->room * unit) : 0;
    if (Status s = Charge(AllocationSize(room * unit) - std::min(had, AllocationSize(room * unit))); !s.ok()) return s;
    heap_.GrowParts(o, static_cast<uint32_t>(room));
    return {};
  }

  // The room a binary of `n` bytes is made with: all of it when that is no more than may be taken
  // ahead of the bytes, or the bytes are here; else only room to move its bytes out as they come.
  uint32_t BytesRoom(uint32_t n) const {
    if (n <= kMaxPrealloc || static_cast<size_t>(lim_ - cur_) >= n) return n;
    return static_cast<uint32_t>(Object::kMovedBytes);
  }

  // Appends `n` bytes (already checked against its limit) to the parts of `o`; memory follows
  // what arrives. No byte is written twice.
  Status ReadParts(Object* o, uint32_t n) {
    if (consumed() + n > limit_) return Error::kNsofTooMany;
    const size_t here = static_cast<size_t>(lim_ - cur_);
    if (dry_ && here < n) {
      cur_ = lim_;
      return Error::kNsofTruncated;
    }
    const size_t final = o->length + static_cast<size_t>(n);
    if (Status s = Grow(o, o->length + std::min<size_t>(n, std::max(here, kMaxPrealloc)), final); !s.ok()) return s;
    while (n > 0) {
      if (cur_ == lim_) {
        if (Status s = Refill(); !s.ok()) return s;
      }
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(n, static_cast<size_t>(lim_ - cur_)));
      if (Status s = Grow(o, o->length + static_cast<size_t>(take), final); !s.ok()) return s;
      std::memcpy(static_cast<uint8_t*>(o->parts()) + o->length, cur_, take);
      o->length += take;
      cur_ += take;
      n -= take;
    }
    return {};
  }

  // A symbol: the heap's own of that name, or a new one that the heap then knows.
  Status ReadSymbol(Ref* out) {
    uint32_t n;
    if (Status s = ReadLength(kMaxSymbolLength, &n); !s.ok()) return s;
    if (Status s = TakeId(true); !s.ok()) return s;
    std::string_view name;
    if (static_cast<size_t>(lim_ - cur_) >= n) {  // all in this block, as most are
      name = std::string_view(reinterpret_cast<const char*>(cur_), n);
      cur_ += n;
    } else {
      name_.clear();
      if (Status s = Room(&name_, n, n); !s.ok()) return s;
      if (Status s = ReadBytes(n, &name_); !s.ok()) return s;
      name = std::string_view(reinterpret_cast<const char*>(name_.data()), name_.size());
    }
    if (name.find('\0') != std::string_view::npos) return Error::kNsofFormat;
    Ref found = heap_.FindInterned(name);
    if (found != kNil) {
      ids_.push_back(found);
      *out = found;
      return {};
    }
    // A new symbol, and its name in the heap's table.
    const size_t record = AllocationSize(Object::RecordBytes(ObjKind::kSymbol, n + 1));
    if (Status s = Charge(record + sizeof(String) + n + 4 * sizeof(void*)); !s.ok()) return s;
    Object* sym = NewSymbolRecord(name);
    Ref ref;
    if (Status s = Enter(sym, &ref); !s.ok()) return s;
    heap_.interned_.emplace(String(name), ref);
    sym->interned = true;
    *out = ref;
    return {};
  }

  // An immediate, character, nil or precedent whose bytes all lie in this block, read without a
  // call; false, with nothing read, for anything else (which ReadObject then reads, or refuses).
  bool ReadSimple(Ref* out) {
    const size_t here = static_cast<size_t>(lim_ - cur_);
    if (here < 2) return false;
    const uint8_t tag = cur_[0];
    uint32_t v = cur_[1];
    size_t used = 2;
    if (v == 0xFF) {
      if (here < 6) return false;
      v = (uint32_t{cur_[2]} << 24) | (uint32_t{cur_[3]} << 16) | (uint32_t{cur_[4]} << 8) | cur_[5];
      used = 6;
    }
    switch (static_cast<NsofTag>(tag)) {
      case NsofTag::kNilTag: *out = kNil; used = 1; break;
      case NsofTag::kImmediate:
        if (IsPointerRef(v)) return false;
        *out = v == kWireTrue ? kTrue : v == kWireBooleanZero ? kWireTrue : v;
        break;
      case NsofTag::kCharacter: *out = CharRef(cur_[1]); used = 2; break;
      case NsofTag::kPrecedent:
        if (v >= ids_.size()) return false;
        *out = ids_[v];
        break;
      default: return false;
    }
    cur_ += used;
    return true;
  }

  // A part of a container at `depth`: ReadSimple where it can, else ReadObject.
  Status ReadPart(int depth, Ref* out) {
    if (depth < kMaxDepth && ReadSimple(out)) return {};
    return ReadObject(depth + 1, out);
  }

  // `depth` is the number of containers around the object.
  Status ReadObject(int depth, Ref* out) {
    if (depth > kMaxDepth) return Error::kNsofDepth;
    uint8_t tag;
    if (Status s = ReadByte(&tag); !s.ok()) return s;
    switch (static_cast<NsofTag>(tag)) {
      case NsofTag::kImmediate: {
        uint32_t v;
        if (Status s = ReadXLong(&v); !s.ok()) return s;
        if (IsPointerRef(v)) return Error::kNsofFormat;
        *out = v == kWireTrue ? kTrue : v == kWireBooleanZero ? kWireTrue : v;
        return {};
      }
      case NsofTag::kCharacter: {
        uint8_t c;
        if (Status s = ReadByte(&c); !s.ok()) return s;
        *out = CharRef(c);
        return {};
      }
      case NsofTag::kUnicodeChar: {
        uint8_t hi, lo;
        if (Status s = ReadByte(&hi); !s.ok()) return s;
        if (Status s = ReadByte(&lo); !s.ok()) return s;
        *out = CharRef(static_cast<uint16_t>((hi << 8) | lo));
        return {};
      }
      case NsofTag::kBinary:
      case NsofTag::kString: {
        uint32_t n;
        if (Status s = ReadLength(kMaxBinaryLength, &n); !s.ok()) return s;
        Object* o;
        if (Status s = NewNode(ObjKind::kBinary, BytesRoom(n), &o, out); !s.ok()) return s;
        Ref cls = heap_.BuiltinRef(Builtin::kString);
        if (tag == static_cast<uint8_t>(NsofTag::kBinary)) {
          if (Status s = ReadObject(depth + 1, &cls); !s.ok()) return s;
        }
        o->cls = cls;
        Hold(cls);
        return ReadParts(o, n);
      }
      case NsofTag::kArray:
      case NsofTag::kPlainArray: {
        uint32_t n;
        if (Status s = ReadLength(kMaxStreamBytes, &n); !s.ok()) return s;
        Object* o;
        const uint32_t room = std::min<uint32_t>(n, static_cast<uint32_t>(kMaxPrealloc / sizeof(Ref)));
        if (Status s = NewNode(ObjKind::kArray, room, &o, out); !s.ok()) return s;
        Ref cls = heap_.BuiltinRef(Builtin::kArray);
        if (tag == static_cast<uint8_t>(NsofTag::kArray)) {
          if (Status s = ReadObject(depth + 1, &cls); !s.ok()) return s;
        }
        o->cls = cls;
        Hold(cls);
        for (uint32_t i = 0; i < n; ++i) {
          Ref v;
          if (Status s = ReadPart(depth, &v); !s.ok()) return s;
          if (Status s = Grow(o, i + 1, n); !s.ok()) return s;
          o->values().data()[i] = v;
          o->length = i + 1;
          Hold(v);
        }
        return {};
      }
      case NsofTag::kFrame: return ReadFrame(depth, out);
      case NsofTag::kSymbol: return ReadSymbol(out);
      case NsofTag::kPrecedent: {
        uint32_t id;
        if (Status s = ReadXLong(&id); !s.ok()) return s;
        if (id >= ids_.size()) return Error::kNsofPrecedent;
        *out = ids_[id];
        return {};
      }
      case NsofTag::kNilTag: *out = kNil; return {};
      case NsofTag::kSmallRect: {
        Object* o;
        if (Status s = NewNode(ObjKind::kFrame, 4, &o, out); !s.ok()) return s;
        uint8_t b[4];
        for (uint8_t& x : b) {
          if (Status s = ReadByte(&x); !s.ok()) return s;
        }
        const Builtin names[4] = {Builtin::kTop, Builtin::kLeft, Builtin::kBottom, Builtin::kRight};
        o->length = 4;
        for (int i = 0; i < 4; ++i) {
          o->tags()[i] = heap_.BuiltinRef(names[i]);
          o->values()[i] = IntRef(b[i]);
          Hold(o->tags()[i]);
        }
        return {};
      }
      case NsofTag::kLargeBinary: return ReadLargeBinary(depth, out);
    }
    return Error::kNsofTag;
  }

  Status ReadFrame(int depth, Ref* out) {
    uint32_t n;
    if (Status s = ReadLength(kMaxStreamBytes, &n); !s.ok()) return s;
    Object* o;
    const uint32_t room = std::min<uint32_t>(n, static_cast<uint32_t>(kMaxPrealloc / (2 * sizeof(Ref))));
    if (Status s = NewNode(ObjKind::kFrame, room, &o, out); !s.ok()) return s;
    // The names first, each with a nil value until the values come.
    for (uint32_t i = 0; i < n; ++i) {
      Ref t;
      if (Status s = ReadPart(depth, &t); !s.ok()) return s;
      Object* tag = heap_.Find(t);
      if (!tag || tag->kind != ObjKind::kSymbol) return Error::kNsofFormat;
      if (Status s = Grow(o, i + 1, n); !s.ok()) return s;
      o->tags().data()[i] = t;
      o->values().data()[i] = kNil;
      o->length = i + 1;
      tag->holders++;
    }
    for (uint32_t i = 0; i < n; ++i) {
      Ref v;
      if (Status s = ReadPart(depth, &v); !s.ok()) return s;
      o->values()[i] = v;
      Hold(v);
    }
    return {};
  }

  Status ReadLargeBinary(int depth, Ref* out) {
    Object* o;
    if (Status s = NewNode(ObjKind::kLargeBinary, static_cast<uint32_t>(Object::kMovedBytes), &o, out); !s.ok()) return s;
    const Ref ref = *out;
    if (Status s = Charge(sizeof(Extra) + sizeof(LargeBinaryInfo)); !s.ok()) return s;
    LargeBinaryInfo& info = *(heap_.ExtraOf(ref, o).large = std::make_unique<LargeBinaryInfo>());
    // The information's bytes join the heap's total however the read ends.
    struct Settle {
      Heap& heap;
      const LargeBinaryInfo& info;
      ~Settle() { heap.allocated_ += sizeof(LargeBinaryInfo) + info.compander.capacity() + info.params.capacity(); }
    } settle{heap_, info};
    Ref cls;
    if (Status s = ReadObject(depth + 1, &cls); !s.ok()) return s;
    o->cls = cls;
    Hold(cls);
    uint32_t size, name_length, params_length, reserved;
    if (Status s = ReadByte(&info.compressed); !s.ok()) return s;
    if (Status s = ReadLong(&size); !s.ok()) return s;
    if (Status s = ReadLong(&name_length); !s.ok()) return s;
    if (Status s = ReadLong(&params_length); !s.ok()) return s;
    if (Status s = ReadLong(&reserved); !s.ok()) return s;
    if (size > kMaxBinaryLength || name_length > kMaxSymbolLength || params_length > kMaxBinaryLength) {
      return Error::kNsofLength;
    }
    if (Status s = ReadBytes(name_length, &info.compander); !s.ok()) return s;
    if (Status s = ReadBytes(params_length, &info.params); !s.ok()) return s;
    return ReadParts(o, size);
  }

  Heap& heap_;
  const uint32_t clears_ = heap_.clears();
  const size_t limit_ = StreamByteLimit();  // before the pointers: the constructors use it
  ByteSource* source_ = nullptr;
  Bytes buffer_;
  const uint8_t* start_ = nullptr;  // start of the current block
  const uint8_t* cur_ = nullptr;
  const uint8_t* lim_ = nullptr;
  size_t consumed_ = 0;  // bytes of earlier blocks
  bool dry_ = false;
  bool over_limit_ = false;  // the current block was cut at the limit
  const size_t decoded_limit_ = DecodedByteLimit();
  size_t decoded_ = 0;  // memory taken so far
  Vector<Ref> ids_;   // the object of each precedent number
  Vector<Ref> made_;  // the objects this read made, in order
  Bytes name_;        // a symbol's name that arrived in parts
};

Status Unflatten(Heap& heap, ByteSource& source, Ref* out) {
  Decoder d(heap, &source);
  return d.Run(out);
}

Status Unflatten(Heap& heap, std::span<const uint8_t> bytes, Ref* out, size_t* consumed) {
  Decoder d(heap, bytes);
  Status s = d.Run(out);
  if (consumed) *consumed = d.consumed();
  return s;
}

}  // namespace frames
