// The frame heap: objects behind generation-checked references, with their ownership rules.
#ifndef FRAMES_HEAP_H
#define FRAMES_HEAP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frames/alloc.h"
#include "frames/live_table.h"
#include "frames/ref.h"
#include "frames/status.h"

namespace frames {

struct Object;
enum class ObjKind : uint8_t;

// What a large binary carries beside its data (kept so that it streams back unchanged).
struct LargeBinaryInfo : Counted {
  uint8_t compressed = 0;
  Bytes compander;
  Bytes params;
};

// What few objects have, in the heap's side table: slot names and classes given up, each held
// once while the object lives, and a large binary's information.
struct Extra {
  Vector<Ref> retired;
  std::unique_ptr<LargeBinaryInfo> large;
};

// What a reference names, as the interface's kind tests see it.
enum class Kind : uint8_t {
  kInvalid,      // a pointer reference that names no live object
  kInt,
  kChar,
  kNilValue,
  kTrueValue,
  kImmediate,    // any other immediate
  kMagic,
  kFrame,
  kArray,
  kString,       // a binary of class 'string, a subclass of it, or a built-in text class ('workPhone)
  kSymbol,
  kReal,         // a binary of class 'real holding 8 bytes
  kBinary,       // any other binary
  kLargeBinary,
};

// Symbols every heap keeps from start to Clear: default classes and the small-rect slot names.
enum class Builtin : uint8_t {
  kString, kReal, kArray, kFrame, kSymbol, kClass, kTop, kLeft, kBottom, kRight
};
constexpr int kBuiltinCount = 10;

// Ownership, the contract of every operation below:
// - a make, an adopted decode, a removal or a displacement hands back a reference owned by the
//   caller (one claim);
// - storing a value in a container (slot, element, class) passes the caller's claim, if it
//   has one, to the container; a value may lie in several containers;
// - a getter hands back a borrowed reference, valid while its container lives;
// - Dispose gives up one claim; an object is freed when no claim is left and no live container
//   holds it, cycles that nothing owned reaches included; disposing a borrowed object does nothing.
// A store whose passing of the claim would leave the value unreachable (a frame stored in itself,
// or in something only it reaches) keeps the claim with the caller instead.
//
// A Heap is not thread-safe, and even its const traversals (Flatten, Print) write scratch marks
// into the objects: one thread at a time. The process-wide heap behind the C interface is
// guarded by HeapGuard (global.h). Failures leave the heap as it was.
class Heap {
 public:
  Heap();
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  // Kinds and checks. Immediates are always valid; Check gives kBadRef for a dead pointer.
  Kind KindOf(Ref ref) const;
  Status Check(Ref ref) const;
  // Whether `ref` names a live object; safe from any thread without the lock (see LiveTable).
  bool IsLive(Ref ref) const {
    return IsPointerRef(ref) && live_slots_.IsLive((ref >> 2) & (LiveTable::kMaxSlots - 1), ref >> 23);
  }
  // A large binary's information beside its data, or null.
  const LargeBinaryInfo* LargeInfo(Ref ref) const;
  // The class symbol's name of `ref` ('frame for a frame without a class slot, 'int, 'char,
  // 'boolean for those immediates); false when it has none or the class is not a symbol.
  bool ClassName(Ref ref, std::string_view* name) const;
  // NewtonScript's rule: `cls` is `super`, or starts with `super` and a dot (without case).
  static bool IsSubClassName(std::string_view cls, std::string_view super);

  // Values.
  Status GetLength(Ref ref, int32_t* length) const;
  Status GetString(Ref ref, String* utf8) const;  // up to the first zero character
  Status GetSymbol(Ref ref, const char** name) const;  // valid while the symbol lives
  Status GetReal(Ref ref, double* value) const;        // integers are read as reals too
  Status GetBytes(Ref ref, std::span<const uint8_t>* bytes) const;  // binaries and large binaries

  // Makers: each hands back an owned reference.
  Status MakeString(std::string_view utf8, Ref* out);
  Status MakeSymbol(std::string_view name, Ref* out);
  Status MakeReal(double value, Ref* out);
  Status MakeBinary(std::string_view class_name, std::span<const uint8_t> bytes, Ref* out);
  Status MakeFrame(Ref* out);
  // `size` nil elements; an empty class name gives 'array.
  Status MakeArray(int32_t size, std::string_view class_name, Ref* out);

  // Arrays.
  Status AppendArraySlot(Ref array, Ref item);
  Status InsertArraySlot(Ref array, int32_t index, Ref item);  // 0 <= index <= length
  // `displaced`/`removed` may be null: the heap then disposes the value itself.
  Status SetArraySlot(Ref array, int32_t index, Ref item, Ref* displaced);
  Status RemoveArraySlot(Ref array, int32_t index, Ref* removed);
  Status GetArraySlot(Ref array, int32_t index, Ref* value) const;

  // Frames. Slot names are ASCII, compared without case; a new slot goes at the end.
  Status SetFrameSlot(Ref frame, std::string_view name, Ref item, Ref* displaced);
  // A missing slot is no error: *removed is nil.
  Status RemoveFrameSlot(Ref frame, std::string_view name, Ref* removed);
  Status FrameHasSlot(Ref frame, std::string_view name, bool* has) const;
  Status GetFrameSlot(Ref frame, std::string_view name, Ref* value) const;  // kNoSlot when missing
  Status GetIndFrameSlot(Ref frame, int32_t index, Ref* value) const;
  Status GetIndFrameSlotName(Ref frame, int32_t index, Ref* symbol) const;

  // Classes of frames (their class slot), arrays, binaries and large binaries. The class
  // handed back is borrowed; SetClass takes a symbol and stores it.
  Status GetClass(Ref ref, Ref* cls) const;
  Status SetClass(Ref ref, Ref cls);

  // Gives up one claim on `ref`; immediates and borrowed objects are left alone.
  Status Dispose(Ref ref);

  // A count that moves whenever a container changes or an object is freed, so that a traversal
  // that let go of the heap can tell whether what it holds is still as it was.
  uint32_t changes() const { return changes_; }

  // Bytes used by live objects, and their number (built-in symbols included).
  size_t AllocatedBytes() const { return allocated_; }
  size_t LiveObjects() const { return live_; }

  // Frees every object; every reference issued so far becomes invalid. The built-in symbols are
  // made anew.
  void Clear();
  // Frees every object and every byte the heap holds, built-in symbols included (for unloading);
  // EnsureBuiltins makes the heap usable again.
  void FreeAll();
  void EnsureBuiltins();

  Ref BuiltinRef(Builtin b) const { return builtins_[static_cast<int>(b)]; }

  // For the printer and NSOF: the live object a pointer reference names, or null. Inline, since
  // every traversal calls it for each reference it follows.
  const Object* Find(Ref ref) const {
    if (!IsPointerRef(ref)) return nullptr;
    uint32_t index = (ref >> 2) & ((1u << 21) - 1);  // the layout of heap_internal.h
    if (index >= entries_.size()) return nullptr;
    const Entry& e = entries_[index];
    if (e.generation != ((ref >> 23) | kLiveEntry)) return nullptr;
    return e.object;
  }
  Object* Find(Ref ref) { return const_cast<Object*>(static_cast<const Heap*>(this)->Find(ref)); }
  // A fresh epoch for Object::mark; objects never carry it before it is handed out.
  uint32_t NewEpoch() const;

  // A count that moves whenever every object goes at once (Clear, FreeAll), so that a reader
  // that let go of the heap can tell whether what it made is still there.
  uint32_t clears() const { return clears_; }

 private:
  friend class Decoder;  // the NSOF reader makes its objects in the entries directly

  static constexpr uint32_t kLiveEntry = 1u << 31;  // in Entry::generation while an object is in it
  struct Entry {
    uint32_t generation = 1;  // of the object in it (with kLiveEntry), or of the next one
    union {
      Object* object = nullptr;  // while live: owned, made by NewRecord, freed by DeleteRecord
      uint32_t next_free;        // while free: index + 1 of the next free entry, 0 for none
    };
    bool live() const { return (generation & kLiveEntry) != 0; }
  };

  // Moves the parts of `o` (a frame or array, or a record made with room for the move) to a block
  // of `room` units, keeping the first `length`; throws std::bad_alloc, leaving `o` as it was.
  void GrowParts(Object* o, uint32_t room);
  // The heap bytes `o` takes now: its record, its parts and its side-table entry.
  size_t Footprint(Ref ref, const Object& o) const;
  size_t FootprintWithParts(Ref ref, const Object& o) const;  // one with parts out of line or an Extra
  // The side-table entry of `o`, made when it has none (throws std::bad_alloc, leaving none).
  Extra& ExtraOf(Ref ref, Object* o);
  const Extra* FindExtra(Ref ref, const Object& o) const;
  // Calls f(ref) for every reference `o` holds: its class, slot names, values and retired ones.
  template <typename F>
  void ForEachRef(Ref ref, const Object& o, F&& f) const;

  // Takes ownership of `object` (freed on failure).
  Status NewObject(Object* object, Ref* out);
  // NewObject in two steps: the entry and its reference, then the object in it.
  Status TakeEntry(Ref* out);
  void Install(Ref ref, Object* object);
  Status Intern(std::string_view name, Ref* out);  // the symbol, unheld when it is new
  // The interned symbol of exactly this name, or nil.
  Ref FindInterned(std::string_view name) const;
  // Frees objects that a failed read made (`made`, in the order made): the holders they added to
  // older objects are taken back first.
  void DropMade(std::span<const Ref> made);
  Status InternHeld(std::string_view name, Ref* out);  // the same with one holder added
  Status AttachClass(Ref ref, std::string_view class_name, Ref* out);
  void Release(uint32_t index);  // frees the object of one entry; its references are not followed
  void MakeBuiltins();
  void AddHolder(Ref item);
  // Hands a value that left a container to the caller: one holder less, one claim more.
  void HandBack(Ref item);
  // Passes the caller's claim on `item`, now stored in a container, unless that leaves it unreachable.
  void PassClaim(Ref item);
  // Drops one holder of `item` that left a container without being handed back.
  void DropHolder(Ref item);
  // A value that left a container: handed back to the caller through `out`, or dropped when `out` is null.
  void LeaveContainer(Ref item, Ref* out);
  // A slot name or class that `container` no longer uses: its holder moves to the container's
  // retired list, so that what a getter handed out stays valid while the container lives.
  void Retire(Ref container, Ref item);
  // Frees what is unreachable among the objects `start` reaches; with dry_run only reports it.
  bool Collect(Ref start, bool dry_run);
  // Takes, before an operation changes anything, the memory that its bookkeeping may need
  // afterwards: Collect's room for every live object, and one more retired entry of `container`
  // for `retiring` (when given). A failure here leaves the heap as it was; after it, the
  // operation's bookkeeping cannot fail.
  void Reserve(Ref container = kNil, Ref retiring = kNil);
  // Whether Retire would keep `item` in the container's retired list (rather than drop it).
  bool Retires(Ref container, const Object& c, Ref item) const;
  Status FrameOf(Ref ref, Object** frame) const;
  Status ArrayOf(Ref ref, Object** array) const;
  int FindSlot(const Object& frame, std::string_view name) const;

  Vector<Entry> entries_;
  LiveTable live_slots_;  // the generation of each entry's object, for IsLive
  uint32_t free_head_ = 0;  // index + 1 of the oldest free entry, 0 when none
  uint32_t free_tail_ = 0;
  uint32_t free_count_ = 0;
  size_t allocated_ = 0;
  size_t live_ = 0;
  uint32_t changes_ = 0;
  uint32_t clears_ = 0;
  mutable uint32_t epoch_ = 0;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<String, Ref, NameHash, std::equal_to<>, Allocator<std::pair<const String, Ref>>> interned_;
  Ref builtins_[kBuiltinCount] = {};
  std::unordered_map<uint32_t, Extra, std::hash<uint32_t>, std::equal_to<uint32_t>,
                     Allocator<std::pair<const uint32_t, Extra>>>
      extras_;  // by entry index
  struct Member {
    Ref ref;
    Object* object;
  };
  Vector<Member> work_;     // traversal stack of Collect
  Vector<Member> members_;  // objects Collect looks at
};

}  // namespace frames

#endif  // FRAMES_HEAP_H
