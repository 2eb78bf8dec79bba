// Protocol objects over the frame library's fdimpl calls.
#include "objects.h"

#include <cstring>

#include "fd_impl.h"
#include "frames/global.h"

namespace dilproto {
namespace {

// A cursor over borrowed bytes: ReadBytes moves `data` forward and lowers `left` by the same
// amount, so the buffer must outlive the read.
struct ByteReader {
  const uint8_t* data;
  size_t left;
};

int32_t DIL2_CALL ReadBytes(void* buffer, int32_t count, void* user) {
  auto* r = static_cast<ByteReader*>(user);
  // Returns 0 for a full read, the number of bytes copied for a short one, and an error once
  // nothing is left. With 10 bytes left and 16 wanted it copies 10 and returns 10; the next call
  // gives kDILErrNsofTruncated.
  if (count <= 0) return 0;
  if (r->left == 0) return kDILErrNsofTruncated;
  size_t n = static_cast<size_t>(count) < r->left ? static_cast<size_t>(count) : r->left;
  std::memcpy(buffer, r->data, n);
  r->data += n;
  r->left -= n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

int32_t DIL2_CALL WriteBytes(const void* bytes, int32_t count, void* user) {
  auto* out = static_cast<Bytes*>(user);
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), b, b + count);
  return 0;
}

}  // namespace

Owned::~Owned() {
  if (ref_ != kDILRefNil) fdimpl::Dispose(ref_);
}

Owned& Owned::operator=(Owned&& other) noexcept {
  if (this != &other) {
    if (ref_ != kDILRefNil) fdimpl::Dispose(ref_);
    // release() leaves the source nil, so its destructor does not dispose of the claim a second
    // time.
    ref_ = other.release();
  }
  return *this;
}

int32_t FlattenTo(DILRef ref, Bytes* out) {
  size_t old = out->size();
  int32_t rc = fdimpl::Flatten(ref, &WriteBytes, out);
  // Flatten may have written part of the stream before it failed; cutting back to the old size
  // leaves what the caller had already put in the buffer.
  if (rc != 0) out->resize(old);
  return rc;
}

int32_t UnflattenFrom(const uint8_t* data, size_t size, Owned* out) {
  ByteReader r{data, size};
  DILRef ref = fdimpl::Unflatten(&ReadBytes, &r);
  // Unflatten returns a reference, not a code, so the error is fetched right after it, before
  // another call can change it. On failure *out keeps what it held.
  int32_t rc = fdimpl::GetError();
  if (rc != 0) return rc;
  *out = Owned(ref);
  return 0;
}

int32_t UnflattenPrefix(const uint8_t* data, size_t size, Owned* out, size_t* consumed) {
  size_t used = 0;
  DILRef ref = fdimpl::UnflattenPrefix(data, size, &used);
  int32_t rc = fdimpl::GetError();
  if (rc != 0) return rc;
  *out = Owned(ref);
  *consumed = used;
  return 0;
}

int32_t CopyOf(DILRef ref, Owned* out) {
  // Flattens into a buffer of its own and reads that back, so the result shares no claim with
  // `ref`.
  Bytes bytes;
  int32_t rc = FlattenTo(ref, &bytes);
  return rc != 0 ? rc : UnflattenFrom(bytes.data(), bytes.size(), out);
}

int32_t MakeInteger(int64_t value, Owned* out) {
  // Checked in 64 bits, before the cast below could wrap: -536870912 to 536870911 pass, 536870912
  // does not.
  if (value < -(int64_t{1} << 29) || value >= (int64_t{1} << 29)) return kDILErrIntRange;
  DILRef r = fdimpl::MakeInt(static_cast<int32_t>(value));
  int32_t rc = fdimpl::GetError();
  if (rc == 0) *out = Owned(r);
  return rc;
}

int32_t MakeText(const std::string& utf8, Owned* out) {
  DILRef r = fdimpl::MakeString(utf8.c_str());
  int32_t rc = fdimpl::GetError();
  if (rc == 0) *out = Owned(r);
  return rc;
}

int32_t MakeSymbolNamed(const std::string& name, Owned* out) {
  DILRef r = fdimpl::MakeSymbol(name.c_str());
  int32_t rc = fdimpl::GetError();
  if (rc == 0) *out = Owned(r);
  return rc;
}

int32_t PutSlot(DILRef frame, const char* slot, Owned value) {
  // On failure `value` still holds its claim and gives it up on return, so the caller has nothing
  // to clean up either way.
  DILRef displaced = fdimpl::SetFrameSlot(frame, slot, value.get());
  int32_t rc = fdimpl::GetError();
  if (rc != 0) return rc;
  value.release();  // the frame holds it now
  // The slot's former value comes back to us with its claim, which would leak if it were not given
  // up here.
  if (displaced != kDILRefNil) fdimpl::Dispose(displaced);
  return 0;
}

int32_t Append(DILRef array, Owned value) {
  int32_t rc = fdimpl::AppendArraySlot(array, value.get());
  if (rc == 0) value.release();
  return rc;
}

int32_t TextOf(DILRef ref, std::string* utf8) {
  if (fdimpl::IsSymbol(ref)) {
    const char* name = fdimpl::GetSymbol(ref);
    int32_t rc = fdimpl::GetError();
    if (rc != 0) return rc;
    *utf8 = name;
    return 0;
  }
  if (!fdimpl::IsString(ref)) {
    // A "no" from IsString can also mean that the call failed; an error it recorded goes ahead of
    // kDILErrWrongKind. The other kind checks here follow the same pattern.
    int32_t rc = fdimpl::GetError();
    return rc != 0 ? rc : kDILErrWrongKind;
  }
  // The length counts bytes. For 18 bytes, or nine units, the buffer gets 40 bytes, where 27 is
  // the most the text can need.
  int32_t length = fdimpl::GetLength(ref);
  int32_t rc = fdimpl::GetError();
  if (rc != 0) return rc;
  // Each UTF-16 unit (2 bytes) takes at most 3 bytes of UTF-8.
  std::vector<char> buf(static_cast<size_t>(length) * 2 + 4);
  rc = fdimpl::GetString(ref, buf.data(), static_cast<int32_t>(buf.size()));
  if (rc != 0) return rc;
  *utf8 = buf.data();
  return 0;
}

int32_t IntegerOf(DILRef ref, int32_t* value) {
  if (!fdimpl::IsInt(ref)) {
    int32_t rc = fdimpl::GetError();
    return rc != 0 ? rc : kDILErrWrongKind;
  }
  *value = fdimpl::GetInt(ref);
  // *value is already written at this point, so it counts only when the code returned is 0.
  return fdimpl::GetError();
}

int32_t EntryIdOf(DILRef entry, uint32_t* id) {
  if (!fdimpl::IsFrame(entry)) {
    int32_t rc = fdimpl::GetError();
    return rc != 0 ? rc : kDILErrNoEntryId;
  }
  if (!fdimpl::FrameHasSlot(entry, "_uniqueID")) return kDILErrNoEntryId;
  DILRef v = fdimpl::GetFrameSlot(entry, "_uniqueID");
  int32_t value = 0;
  // A slot that cannot be read and one that holds no integer give the same code, so callers have a
  // single "no id" case to handle.
  if (fdimpl::GetError() != 0 || IntegerOf(v, &value) != 0) return kDILErrNoEntryId;
  *id = static_cast<uint32_t>(value);
  return 0;
}

int32_t ElementsOf(DILRef array, std::vector<DILRef>* out) {
  out->clear();
  if (!fdimpl::IsArray(array)) {
    int32_t rc = fdimpl::GetError();
    return rc != 0 ? rc : kDILErrWrongKind;
  }
  int32_t n = fdimpl::GetLength(array);
  int32_t rc = fdimpl::GetError();
  if (rc != 0) return rc;
  // The references stay the array's and must not be disposed of. If a slot fails midway, *out
  // keeps the elements read before it.
  for (int32_t i = 0; i < n; ++i) {
    DILRef e = fdimpl::GetArraySlot(array, i);
    rc = fdimpl::GetError();
    if (rc != 0) return rc;
    out->push_back(e);
  }
  return 0;
}

void RecordFrameError(int32_t code) { frames::SetLastError(code); }

}  // namespace dilproto
