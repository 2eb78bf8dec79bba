// The frame heap: reference slots with generations, object making, accounting and classes.
#include "frames/heap.h"

#include <algorithm>
#include <cstring>

#include "frames/limits.h"
#include "heap_internal.h"
#include "object.h"
#include "text.h"

namespace frames {

namespace {

// Keeps objects in a table of entries and hands out references that pack an entry's index with its
// generation, so a reference to a freed object stops resolving once that generation moves on.
// Makers build a record first, then NewObject takes an entry and installs the record; Release
// undoes this and queues the entry for reuse. Readers resolve a reference through Find and answer
// with an error when it is stale or of the wrong kind. The entry table, live_slots_, live_ and
// allocated_ describe the same objects and have to change together. Classes are symbols kept alive
// by holder counts, which the makers and SetClass maintain.
const char* const kBuiltinNames[kBuiltinCount] = {"string", "real", "array", "frame", "symbol",
                                                  "class",  "top",  "left",  "bottom", "right"};

}  // namespace

// Folds only the ASCII letters A to Z, so the result does not depend on the locale: 'Z' (90)
// becomes 'z' (122), while bytes from 0x80 up must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Characters are checked before the length, so a name that is both too long and not ASCII reports
// kBadText rather than kTooLarge.
Status CheckSymbolName(std::string_view name) {
  if (name.empty()) return Error::kParam;
  for (char c : name) {
    if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return Error::kBadText;
  }
  if (name.size() > kMaxSymbolLength) return Error::kTooLarge;
  return {};
}

Heap::Heap() { MakeBuiltins(); }

// Holder counts are ignored here: every live record goes, so the order of deletion does not
// matter.
Heap::~Heap() {
  for (Entry& e : entries_) {
    if (e.live()) DeleteRecord(e.object);
  }
}

// Gives a walk a fresh number to mark visited objects with, which saves clearing marks beforehand.
// When the counter wraps to 0, the marks of live objects are reset, so an old mark cannot equal a
// number handed out again; 0 stays the mark of a newly installed object.
uint32_t Heap::NewEpoch() const {
  if (++epoch_ == 0) {
    for (const Entry& e : entries_) {
      if (e.live()) e.object->mark = 0;
    }
    epoch_ = 1;
  }
  return epoch_;
}

// Only a pointer reference can be stale; integers, nil, characters and other immediates pass
// without a lookup.
Status Heap::Check(Ref ref) const {
  if (IsPointerRef(ref) && !Find(ref)) return Error::kBadRef;
  return {};
}

namespace {

// The Newton's built-in text classes outside 'string's dotted family: phone numbers (the phone
// classes of the Names soup) hold UTF-16 text with its terminator, as a string does.
constexpr std::string_view kTextClasses[] = {"phone",      "homePhone",   "workPhone",
                                             "faxPhone",   "otherPhone",  "carPhone",
                                             "beeperPhone", "mobilePhone", "homeFaxPhone"};

// The dotted family counts as text, so "string.nice" matches, but "strings" does not, because a
// '.' must follow the prefix.
bool IsTextClassName(std::string_view name) {
  if (Heap::IsSubClassName(name, "string")) return true;
  for (std::string_view text_class : kTextClasses) {
    if (EqualNoCase(name, text_class)) return true;
  }
  return false;
}

}  // namespace

// The low two bits are the tag: 0 integer, 1 pointer, 2 immediate, 3 magic. Only tag 1 leaves the
// switch and needs the table.
Kind Heap::KindOf(Ref ref) const {
  switch (ref & 3u) {
    case 0: return Kind::kInt;
    case 2:
      if (ref == kNil) return Kind::kNilValue;
      if (ref == kTrue) return Kind::kTrueValue;
      return IsCharRef(ref) ? Kind::kChar : Kind::kImmediate;
    case 3: return Kind::kMagic;
    default: break;
  }
  const Object* o = Find(ref);
  if (!o) return Kind::kInvalid;
  switch (o->kind) {
    case ObjKind::kFrame: return Kind::kFrame;
    case ObjKind::kArray: return Kind::kArray;
    case ObjKind::kSymbol: return Kind::kSymbol;
    case ObjKind::kLargeBinary: return Kind::kLargeBinary;
    case ObjKind::kBinary: break;
  }
  // Comparing with the built-in symbol's reference settles the common case without reading names.
  // A class symbol of the same spelling but another reference, such as one from MakeSymbol, is
  // caught by the name tests below.
  if (o->cls == BuiltinRef(Builtin::kString)) return Kind::kString;
  const Object* c = Find(o->cls);
  if (!c || c->kind != ObjKind::kSymbol) return Kind::kBinary;
  std::string_view name(c->symbol_name(), c->symbol_length());
  if (IsTextClassName(name)) return Kind::kString;
  // The length test lets GetReal decode eight bytes without checking again; a 'real' object of
  // another length is reported as plain binary.
  if (EqualNoCase(name, "real") && o->length == 8) return Kind::kReal;
  return Kind::kBinary;
}

bool Heap::IsSubClassName(std::string_view cls, std::string_view super) {
  if (cls.size() < super.size()) return false;
  if (!EqualNoCase(cls.substr(0, super.size()), super)) return false;
  return cls.size() == super.size() || cls[super.size()] == '.';
}

// Nil yields false, since it is not a pointer and GetClass refuses it. So does a frame whose class
// slot holds something other than a symbol. For pointer references the name is a view into the
// class symbol's record and lasts no longer than that symbol.
bool Heap::ClassName(Ref ref, std::string_view* name) const {
  if (IsIntRef(ref)) return *name = "int", true;
  if (ref == kTrue) return *name = "boolean", true;
  if (IsCharRef(ref)) return *name = "char", true;
  Ref cls;
  if (!GetClass(ref, &cls).ok()) return false;
  const Object* c = Find(cls);
  if (!c || c->kind != ObjKind::kSymbol) return false;
  *name = std::string_view(c->symbol_name(), c->symbol_length());
  return true;
}

Status Heap::GetLength(Ref ref, int32_t* length) const {
  *length = 0;
  if (!IsPointerRef(ref)) return Error::kWrongKind;
  const Object* o = Find(ref);
  if (!o) return Error::kBadRef;
  // The unit follows the kind: characters for a symbol, slots for a frame, elements for an array,
  // bytes for a binary.
  size_t n = o->kind == ObjKind::kSymbol ? o->symbol_length() : o->length;
  *length = static_cast<int32_t>(n);
  return {};
}

Status Heap::GetString(Ref ref, String* utf8) const {
  // On failure *utf8 keeps its former value, unlike the outputs of the neighbouring readers, which
  // are reset first.
  Kind k = KindOf(ref);
  if (k == Kind::kInvalid) return Error::kBadRef;
  if (k != Kind::kString) return Error::kWrongKind;
  *utf8 = Utf16BeToUtf8(Find(ref)->bytes());
  return {};
}

Status Heap::GetSymbol(Ref ref, const char** name) const {
  *name = "";
  if (!IsPointerRef(ref)) return Error::kWrongKind;
  const Object* o = Find(ref);
  if (!o) return Error::kBadRef;
  if (o->kind != ObjKind::kSymbol) return Error::kWrongKind;
  *name = o->symbol_name();
  return {};
}

Status Heap::GetReal(Ref ref, double* value) const {
  *value = 0.0;
  Kind k = KindOf(ref);
  // Integers are accepted and widened, so a caller asking for a number need not tell the two kinds
  // apart.
  if (k == Kind::kInt) {
    *value = IntOf(ref);
    return {};
  }
  if (k == Kind::kInvalid) return Error::kBadRef;
  if (k != Kind::kReal) return Error::kWrongKind;
  *value = DecodeDouble(Find(ref)->bytes().data());
  return {};
}

Status Heap::GetBytes(Ref ref, std::span<const uint8_t>* bytes) const {
  *bytes = {};
  if (!IsPointerRef(ref)) return Error::kWrongKind;
  const Object* o = Find(ref);
  if (!o) return Error::kBadRef;
  // Strings and reals are binaries too, so their raw big-endian contents can be read here. The
  // span does not own the bytes.
  if (o->kind != ObjKind::kBinary && o->kind != ObjKind::kLargeBinary) return Error::kWrongKind;
  *bytes = o->bytes();
  return {};
}

const LargeBinaryInfo* Heap::LargeInfo(Ref ref) const {
  const Object* o = Find(ref);
  if (!o || o->kind != ObjKind::kLargeBinary) return nullptr;
  const Extra* x = FindExtra(ref, *o);
  return x ? x->large.get() : nullptr;
}

// ---- Records -----------------------------------------------------------------------------

void Heap::GrowParts(Object* o, uint32_t room) {
  // The new block is allocated before the object is touched, so a failed allocation leaves it as
  // it was. The new room must be at least the current length, because that many elements are
  // copied.
  const size_t unit = Object::UnitBytes(o->kind);
  auto* fresh = static_cast<uint8_t*>(Allocate(room * unit));
  const size_t before = o->out_of_line ? AllocationSize(o->room * unit) : 0;
  uint8_t* old = static_cast<uint8_t*>(o->parts());
  if (o->kind == ObjKind::kFrame) {  // names, then values at the new room
    std::memcpy(fresh, old, o->length * sizeof(Ref));
    // The values begin after the room for names, not after the names in use. Growing a frame of 3
    // slots from room 4 to room 8 moves its values from reference position 4 to position 8.
    std::memcpy(fresh + room * sizeof(Ref), old + o->room * sizeof(Ref), o->length * sizeof(Ref));
  } else if (o->length > 0) {
    std::memcpy(fresh, old, o->length * unit);
  }
  if (o->out_of_line) {
    Free(old, o->room * unit);
  } else {
    const uint32_t inline_room = o->room;
    // Once the parts move out, the inline area holds the pointer followed by the original inline
    // room, which is still needed to compute the record's size. This overwrites the old elements,
    // so it must come after they were copied.
    std::memcpy(o->inline_parts() + sizeof(void*), &inline_room, sizeof inline_room);
    o->out_of_line = true;
  }
  void* p = fresh;
  std::memcpy(o->inline_parts(), &p, sizeof p);
  o->room = room;
  allocated_ = allocated_ - before + AllocationSize(room * unit);
}

size_t Heap::FootprintWithParts(Ref ref, const Object& o) const {
  // Release subtracts this figure from allocated_, so it has to match what was added while the
  // object lived. That is why it counts the capacity of the retired list, not its size.
  const size_t unit = Object::UnitBytes(o.kind);
  size_t n = AllocationSize(Object::RecordBytes(o.kind, o.inline_room()));
  if (o.out_of_line) n += AllocationSize(o.room * unit);
  if (o.extra) {
    const Extra* x = FindExtra(ref, o);
    n += sizeof(Extra) + x->retired.capacity() * sizeof(Ref);
    if (x->large) n += sizeof(LargeBinaryInfo) + x->large->compander.capacity() + x->large->params.capacity();
  }
  return n;
}

Extra& Heap::ExtraOf(Ref ref, Object* o) {
  if (o->extra) return extras_.find(RefIndex(ref))->second;
  // The map insertion may throw, so the flag and the accounting follow it. A set flag therefore
  // means that the map has an entry for this index.
  Extra& x = extras_[RefIndex(ref)];
  o->extra = true;
  allocated_ += sizeof(Extra);
  return x;
}

const Extra* Heap::FindExtra(Ref ref, const Object& o) const {
  if (!o.extra) return nullptr;
  auto it = extras_.find(RefIndex(ref));
  return it != extras_.end() ? &it->second : nullptr;
}

// ---- Entries ----------------------------------------------------------------------------

Status Heap::NewObject(Object* object, Ref* out) {
  // Takes over the record: if no entry can be had, by error or by exception, the record is deleted
  // here and the caller must not use it again.
  Status s;
  try {
    s = TakeEntry(out);
  } catch (...) {
    DeleteRecord(object);
    throw;
  }
  if (!s.ok()) {
    DeleteRecord(object);
    return s;
  }
  Install(*out, object);
  return {};
}

Status Heap::TakeEntry(Ref* out) {
  uint32_t index;
  // Links hold index + 1, with 0 for none. Freed entries wait until more than kReuseDelay of them
  // are queued, which delays the return of an index and spreads its generations over more time. A
  // table at kMaxObjects reuses them at once.
  if (free_head_ != 0 && (free_count_ > kReuseDelay || entries_.size() >= kMaxObjects)) {
    index = free_head_ - 1;
    free_head_ = entries_[index].next_free;
    if (free_head_ == 0) free_tail_ = 0;
    --free_count_;
  } else {
    if (entries_.size() >= kMaxObjects) return Error::kMemory;
    // Room for the new index is made here, before the entry exists, because Install sets it later
    // with no way to report a failure.
    live_slots_.Reserve(static_cast<uint32_t>(entries_.size() + 1));
    if (entries_.size() == entries_.capacity()) {
      entries_.reserve(std::max<size_t>(entries_.size() + entries_.size() / 2, 64));  // grows by half: many small reads do not copy it once each
    }
    entries_.emplace_back();
    index = static_cast<uint32_t>(entries_.size() - 1);
  }
  Entry& e = entries_[index];
  e.next_free = 0;
  *out = MakePointerRef(index, e.generation);
  return {};
}

void Heap::Install(Ref ref, Object* object) {
  Entry& e = entries_[RefIndex(ref)];
  // TakeEntry has already fixed the generation in the reference; setting kLiveEntry is what makes
  // the entry count as occupied.
  e.object = object;
  e.generation |= kLiveEntry;
  object->mark = 0;
  allocated_ += Footprint(ref, *object);
  ++live_;
  live_slots_.Set(RefIndex(ref), RefGeneration(ref));
}

void Heap::Release(uint32_t index) {
  // Does not touch the holder counts of the objects this one refers to; a caller that frees a
  // container must settle those first, as Collect and DropMade do.
  ++changes_;
  Entry& e = entries_[index];
  Object* o = e.object;
  const uint32_t generation = e.generation & ~kLiveEntry;
  Ref ref = MakePointerRef(index, generation);
  if (o->interned) {
    // The lookup reads the name from the record, so it has to precede DeleteRecord. The stored
    // reference is compared so that only this symbol's own table entry is removed.
    auto it = interned_.find(std::string_view(o->symbol_name(), o->symbol_length()));
    if (it != interned_.end() && it->second == ref) interned_.erase(it);
  }
  // The footprint includes the side data in extras_, so it is taken before that is erased.
  allocated_ -= Footprint(ref, *o);
  if (o->extra) extras_.erase(index);
  --live_;
  live_slots_.Set(index, 0);
  DeleteRecord(o);
  // Old references stop matching from here on. Generations run from 1 to 511: after 511 the next
  // is 512 & 511 = 0, which becomes 1.
  e.generation = NextGeneration(generation);
  e.next_free = 0;
  // Appending at the tail while TakeEntry takes from the head makes the longest-free entry the
  // first to be reused.
  if (free_tail_ != 0) {
    entries_[free_tail_ - 1].next_free = index + 1;
  } else {
    free_head_ = index + 1;
  }
  free_tail_ = index + 1;
  ++free_count_;
}

void Heap::Clear() {
  ++changes_;
  ++clears_;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.live()) {
      live_slots_.Set(i, 0);
      DeleteRecord(e.object);
      // The table is kept and generations advance, so references from before the clear do not
      // resolve to objects made after it.
      e.generation = NextGeneration(e.generation & ~kLiveEntry);
    }
  }
  free_head_ = free_tail_ = 0;
  free_count_ = 0;
  // Rebuilds the queue over the whole table, including entries that were already free. With three
  // entries the head is 1, the links are 2, 3 and 0, and the tail is 3.
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    entries_[i].next_free = 0;
    if (free_tail_ != 0) {
      entries_[free_tail_ - 1].next_free = i + 1;
    } else {
      free_head_ = i + 1;
    }
    free_tail_ = i + 1;
    ++free_count_;
  }
  allocated_ = 0;
  live_ = 0;
  interned_.clear();
  extras_.clear();
  MakeBuiltins();
}

void Heap::FreeAll() {
  ++changes_;
  ++clears_;
  for (Entry& e : entries_) {
    if (e.live()) DeleteRecord(e.object);
  }
  // Swapping with an empty container gives the memory back, where clear() could keep the capacity.
  Vector<Entry>().swap(entries_);
  decltype(extras_)().swap(extras_);
  live_slots_.Reset();
  free_head_ = free_tail_ = free_count_ = 0;
  allocated_ = 0;
  live_ = 0;
  decltype(interned_)().swap(interned_);
  Vector<Member>().swap(work_);
  Vector<Member>().swap(members_);
  // With the built-in references nil, EnsureBuiltins finds none of them and makes them again when
  // the heap is next used.
  for (Ref& b : builtins_) b = kNil;
}

void Heap::EnsureBuiltins() {
  if (!Find(builtins_[0])) MakeBuiltins();
}

void Heap::MakeBuiltins() {
  // A name's position is its index in builtins_, so kBuiltinNames must stay in the order of
  // Builtin. Pinning keeps these symbols alive without an owner or holder.
  for (int i = 0; i < kBuiltinCount; ++i) {
    Ref r = kNil;
    if (!Intern(kBuiltinNames[i], &r).ok()) throw std::bad_alloc();
    Find(r)->pinned = true;
    builtins_[i] = r;
  }
}

Status Heap::Intern(std::string_view name, Ref* out) {
  // The symbol comes back with neither a claim nor a holder added. The caller must pin or hold it,
  // as MakeBuiltins and InternHeld do, and must have checked the name.
  auto it = interned_.find(name);
  if (it != interned_.end()) {
    *out = it->second;
    return {};
  }
  Object* sym = NewSymbolRecord(name);
  Ref ref;
  Status s = NewObject(sym, &ref);
  if (!s.ok()) return s;
  try {
    interned_.emplace(String(name), ref);
  } catch (...) {
    // The interned flag is still unset, so Release does not search the table for a name that was
    // never stored.
    Release(RefIndex(ref));
    throw;
  }
  sym->interned = true;
  *out = ref;
  return {};
}

Ref Heap::FindInterned(std::string_view name) const {
  auto it = interned_.find(name);
  return it != interned_.end() ? it->second : kNil;
}

Status Heap::InternHeld(std::string_view name, Ref* out) {
  Status s = Intern(name, out);
  if (s.ok()) Find(*out)->holders++;
  return s;
}

// ---- Makers ------------------------------------------------------------------------------

Status Heap::MakeString(std::string_view utf8, Ref* out) {
  if (utf8.size() > kMaxBinaryLength) return Error::kTooLarge;
  Bytes text;
  if (!Utf8ToUtf16Be(utf8, &text)) return Error::kBadText;
  // Checked again because conversion can enlarge the text: "abc" is 3 bytes in UTF-8 but at least
  // 6 in UTF-16.
  if (text.size() > kMaxBinaryLength) return Error::kTooLarge;
  Object* o = NewBinaryRecord(text);
  o->cls = BuiltinRef(Builtin::kString);
  o->owners = 1;
  Status s = NewObject(o, out);
  // The class gains a holder only once the object is installed; a record deleted by a failed
  // NewObject must not leave a count behind.
  if (s.ok()) AddHolder(BuiltinRef(Builtin::kString));
  return s;
}

Status Heap::MakeSymbol(std::string_view name, Ref* out) {
  Status s = CheckSymbolName(name);
  if (!s.ok()) return s;
  // Makes a separate, uninterned symbol on each call, so two symbols of equal name can have
  // different references.
  Object* o = NewSymbolRecord(name);
  o->owners = 1;
  return NewObject(o, out);
}

Status Heap::MakeReal(double value, Ref* out) {
  uint8_t bits[8];
  EncodeDouble(value, bits);
  Object* o = NewBinaryRecord(bits);
  o->cls = BuiltinRef(Builtin::kReal);
  o->owners = 1;
  Status s = NewObject(o, out);
  if (s.ok()) AddHolder(BuiltinRef(Builtin::kReal));
  return s;
}

Status Heap::MakeBinary(std::string_view class_name, std::span<const uint8_t> bytes, Ref* out) {
  Status s = CheckSymbolName(class_name);
  if (!s.ok()) return s;
  if (bytes.size() > kMaxBinaryLength) return Error::kTooLarge;
  Object* o = NewBinaryRecord(bytes);
  o->owners = 1;
  Ref ref;
  s = NewObject(o, &ref);
  if (!s.ok()) return s;
  return AttachClass(ref, class_name, out);
}

Status Heap::MakeFrame(Ref* out) {
  Object* o = NewRecord(ObjKind::kFrame, 0);
  o->owners = 1;
  return NewObject(o, out);
}

Status Heap::MakeArray(int32_t size, std::string_view class_name, Ref* out) {
  if (size < 0) return Error::kParam;
  if (static_cast<uint32_t>(size) > kMaxElements) return Error::kTooLarge;
  if (!class_name.empty()) {
    Status s = CheckSymbolName(class_name);
    if (!s.ok()) return s;
  }
  Object* o = NewRecord(ObjKind::kArray, static_cast<uint32_t>(size));
  o->length = static_cast<uint32_t>(size);
  // Every element must be a valid reference before the object is installed, since collection walks
  // them.
  for (Ref& v : o->values()) v = kNil;
  o->owners = 1;
  Ref ref;
  Status s = NewObject(o, &ref);
  if (!s.ok()) return s;
  return AttachClass(ref, class_name.empty() ? std::string_view("array") : class_name, out);
}

// Gives a just-made object its class symbol; on failure the object is freed again.
Status Heap::AttachClass(Ref ref, std::string_view class_name, Ref* out) {
  Ref cls = kNil;
  Status s;
  try {
    // InternHeld already counts the holder that the new object becomes, so storing the class below
    // adds none.
    s = InternHeld(class_name, &cls);
  } catch (...) {
    Release(RefIndex(ref));
    throw;
  }
  if (!s.ok()) {
    Release(RefIndex(ref));
    return s;
  }
  Find(ref)->cls = cls;
  *out = ref;
  return {};
}

// ---- Classes -----------------------------------------------------------------------------

Status Heap::GetClass(Ref ref, Ref* cls) const {
  *cls = kNil;
  if (!IsPointerRef(ref)) return Error::kWrongKind;
  const Object* o = Find(ref);
  if (!o) return Error::kBadRef;
  switch (o->kind) {
    case ObjKind::kFrame: {
      // A frame's class is whatever its class slot holds, which need not be a symbol; without the
      // slot it is the built-in 'frame.
      int i = FindSlot(*o, "class");
      *cls = i >= 0 ? o->values()[static_cast<size_t>(i)] : BuiltinRef(Builtin::kFrame);
      return {};
    }
    case ObjKind::kSymbol: *cls = BuiltinRef(Builtin::kSymbol); return {};
    default: *cls = o->cls; return {};
  }
}

Status Heap::SetClass(Ref ref, Ref cls) {
  ++changes_;
  if (!IsPointerRef(ref)) return Error::kWrongKind;
  Object* o = Find(ref);
  if (!o) return Error::kBadRef;
  if (!IsPointerRef(cls)) return Error::kWrongKind;
  const Object* c = Find(cls);
  if (!c) return Error::kBadRef;
  if (c->kind != ObjKind::kSymbol || o->kind == ObjKind::kSymbol) return Error::kWrongKind;
  Ref was = o->cls;
  if (o->kind == ObjKind::kFrame) {
    int i = FindSlot(*o, "class");
    was = i >= 0 ? o->values()[static_cast<size_t>(i)] : kNil;
  }
  // Makes room for the collection lists and the retired class before anything changes, so running
  // out of memory here leaves the old class in place.
  Reserve(ref, was);
  if (o->kind == ObjKind::kFrame) {
    Ref old = kNil;
    Status s = SetFrameSlot(ref, "class", cls, &old);
    if (s.ok() && IsPointerRef(old)) {
      // The old class was handed back to us: it becomes a holder of the frame's instead.
      AddHolder(old);
      // Takes back the claim without a collection; the holder just added keeps the old class
      // alive.
      if (Object* p = Find(old); p && !p->pinned) p->owners--;
      if (old != cls) {
        Retire(ref, old);
      } else {
        DropHolder(old);
      }
    }
    return s;
  }
  Ref old = o->cls;
  o->cls = cls;
  // The holder is added before the caller's claim is given up, because PassClaim checks whether
  // the symbol is still reachable. Setting the class an object already has takes the holders from
  // 1 to 2, and DropHolder returns them to 1.
  AddHolder(cls);
  PassClaim(cls);
  if (old != cls) {
    Retire(ref, old);
  } else {
    DropHolder(old);
  }
  return {};
}

}  // namespace frames
