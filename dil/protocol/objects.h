// Frame objects for the protocol: NSOF to and from packet bytes, and the few objects it builds,
// all through the frame library's own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dil2.h"
#include "frames/alloc.h"

namespace dilproto {

using frames::Bytes;

// One claim on a reference, given up on destruction.
class Owned {
 public:
  Owned() = default;
  explicit Owned(DILRef ref) : ref_(ref) {}
  ~Owned();
  Owned(Owned&& other) noexcept : ref_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  DILRef get() const { return ref_; }
  DILRef release() {
    DILRef r = ref_;
    ref_ = kDILRefNil;
    return r;
  }

 private:
  DILRef ref_ = kDILRefNil;
};

// Appends the NSOF stream of `ref` to *out.
int32_t FlattenTo(DILRef ref, Bytes* out);
// Reads one NSOF stream from the start of `data` (bytes after it are ignored).
int32_t UnflattenFrom(const uint8_t* data, size_t size, Owned* out);
// Reads one NSOF stream and tells how many bytes it took.
int32_t UnflattenPrefix(const uint8_t* data, size_t size, Owned* out, size_t* consumed);
// A copy of `ref` owned by us (through NSOF), so that it can go into containers of ours
// without touching the caller's claims.
int32_t CopyOf(DILRef ref, Owned* out);

int32_t MakeInteger(int64_t value, Owned* out);  // kDILErrIntRange outside 30 bits
int32_t MakeText(const std::string& utf8, Owned* out);
int32_t MakeSymbolNamed(const std::string& name, Owned* out);
// Stores `value` (ours) in `frame` (ours) under `slot`.
int32_t PutSlot(DILRef frame, const char* slot, Owned value);
int32_t Append(DILRef array, Owned value);

// The text of a string, or the name of a symbol, as UTF-8.
int32_t TextOf(DILRef ref, std::string* utf8);
// An integer reference's value.
int32_t IntegerOf(DILRef ref, int32_t* value);
// The `_uniqueID` slot of an entry; kDILErrNoEntryId when it has none or it is no integer.
int32_t EntryIdOf(DILRef entry, uint32_t* id);
// The elements of an array (borrowed).
int32_t ElementsOf(DILRef array, std::vector<DILRef>* out);

// Sets what FD_GetError gives next (for calls of ours that return a value, not a code).
void RecordFrameError(int32_t code);

}  // namespace dilproto
