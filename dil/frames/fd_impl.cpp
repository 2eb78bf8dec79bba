// The FD_ calls over the process-wide heap: one guard, one error record, no exception escapes.
#include "fd_impl.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frames/global.h"
#include "frames/heap.h"
#include "frames/limits.h"
#include "frames/nsof.h"
#include "frames/print.h"
#include "text.h"

namespace fdimpl {

namespace {

using frames::Error;
using frames::Heap;
using frames::Kind;
using frames::Ref;
using frames::Status;

// Runs `f` on the heap under the lock and records its outcome. `needs_heap` is false for calls
// that only look at immediates, which work before start-up too. Failures give `fallback`.
template <typename T, typename F>
T Call(bool needs_heap, T fallback, F&& f) {
  // The guard is taken before the started check and held until the record is written, so no other
  // thread can shut the family down between the check and the work.
  frames::HeapGuard guard;
  Status s;
  T result = fallback;
  if (needs_heap && !frames::FramesStarted()) {
    s = Error::kNotStarted;
  } else {
    try {
      // `f` writes its value straight into `result` and reports success or failure through the
      // status alone, so a zero or nil result can still be a success.
      s = f(frames::GlobalHeap(), &result);
    } catch (const std::bad_alloc&) {
      // This handler has to stay ahead of the catch-all, or running out of memory would be
      // recorded as kInternal.
      s = Error::kMemory;
    } catch (...) {
      s = Error::kInternal;
    }
  }
  // A callable may have written its output before it failed, as FrameHasSlot does, so the result
  // is put back to the fallback here.
  if (!s.ok()) result = fallback;
  // A success is recorded too, which clears the code left by an earlier failure.
  frames::SetLastError(frames::DilCode(s));
  return result;
}

// A kind test: non-zero when `ref` is of a kind `test` accepts.
template <typename Test>
int32_t IsKind(DILRef ref, Test test) {
  // Only a pointer reference needs the started family. Before start-up IsInt(20) answers 1, while
  // a test of a frame reference gives 0 with kNotStarted.
  return Call<int32_t>(frames::IsPointerRef(ref), 0, [&](Heap& h, int32_t* out) -> Status {
    Kind k = h.KindOf(ref);
    // A dead reference and a live object of another kind both answer 0; only the recorded kBadRef
    // tells them apart.
    if (k == Kind::kInvalid) return Error::kBadRef;
    *out = test(k) ? 1 : 0;
    return {};
  });
}

// Serves the functions that manage the guard themselves instead of going through Call. Handing the
// code back lets them record and return in one step.
int32_t Record(Status s) {
  int32_t code = frames::DilCode(s);
  frames::SetLastError(code);
  return code;
}

// Pulls stream bytes from a caller's reader: 0 or at least `count` is a full block, 1 .. count-1
// the last bytes, a negative result an error.
// The reader runs with the heap let go; the stream reader checks the heap when it takes it back.
class CallbackSource : public frames::ByteSource {
 public:
  // The guard belongs to the function that started the read. It must be locked whenever Read is
  // entered and must outlive this object.
  CallbackSource(DILReadProc proc, void* user, frames::HeapGuard* guard) : proc_(proc), user_(user), guard_(guard) {}

  // With `want` 100, an answer of 0, 100 or 120 gives *got = 100, and 40 gives *got = 40 with *dry
  // set. A full block leaves *dry as it was, and an error leaves both outputs untouched.
  Status Read(uint8_t* buffer, size_t want, size_t* got, bool* dry) override {
    int32_t n = static_cast<int32_t>(want);
    guard_->Unlock();
    int32_t r = proc_(buffer, n, user_);
    // The lock is taken back before the answer is looked at, so that each return below hands
    // control to the stream reader with the heap held again.
    guard_->Lock();
    if (r < 0) return Status::FromCallback(r);
    if (r == 0 || r >= n) {
      *got = want;
    } else {
      *got = static_cast<size_t>(r);
      *dry = true;
    }
    return {};
  }

 private:
  DILReadProc proc_;
  void* user_;
  frames::HeapGuard* guard_;
};

}  // namespace

// ---- Family ------------------------------------------------------------------------------

int32_t RealStartup(int32_t reserved, int32_t alignment) {
  frames::HeapGuard guard;
  // The arguments are checked even when the family is already up, so a bad repeat call still
  // fails, without disturbing the running family.
  if (reserved != 0 || alignment != 8) return Record(Error::kParam);
  // A repeated start-up skips the built-ins and just records success; objects made since the first
  // one stay.
  if (!frames::FramesStarted()) {
    try {
      frames::GlobalHeap().EnsureBuiltins();
    } catch (...) {
      // The started flag is still down here, so a later call goes through EnsureBuiltins again.
      return Record(Error::kMemory);
    }
    frames::SetFramesStarted(true);
  }
  return Record({});
}

// Empties the heap whether or not the family was started. The flag goes down even when Clear
// throws, so later calls that need the heap get kNotStarted.
int32_t Shutdown(void) {
  frames::HeapGuard guard;
  Status s;
  try {
    frames::GlobalHeap().Clear();
  } catch (...) {
    s = Error::kMemory;
  }
  frames::SetFramesStarted(false);
  return Record(s);
}

int32_t AllocatedMemory(void) {
  return Call<int32_t>(true, 0, [](Heap& h, int32_t* out) -> Status {
    // The byte count is capped rather than wrapped: 3,221,225,472 bytes are reported as
    // 2,147,483,647, where a plain cast would give a negative number.
    size_t n = h.AllocatedBytes();
    *out = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
    return {};
  });
}

// Doesn't go through Call, whose own success would overwrite the very code the caller is asking
// for.
int32_t GetError(void) { return frames::LastError(); }

// ---- Kinds -------------------------------------------------------------------------------

// The registry asks this before every lookup, so its answers for an immediate or a live object
// take no lock and write the error record only when it held a failure. The rest (a dead or
// invented reference, a family not started) goes the common way.
int32_t IsPointerObject(DILRef ref) {
  int32_t answer = frames::PointerObjectAnswer(ref);
  // A negative answer means the quick way could not decide. The comparison rests on the order of
  // Kind: the kinds of heap objects come from kFrame on, so an immediate kind added after it would
  // count as a pointer object.
  return answer >= 0 ? answer : IsKind(ref, [](Kind k) { return k >= Kind::kFrame; });
}
int32_t IsImmediate(DILRef ref) {
  // Integers and magic pointers are left out, though they need no heap object either; they have
  // tests of their own.
  return IsKind(ref, [](Kind k) {
    return k == Kind::kNilValue || k == Kind::kTrueValue || k == Kind::kChar || k == Kind::kImmediate;
  });
}
int32_t IsMagicPointer(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kMagic; });
}
int32_t IsInt(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kInt; });
}
int32_t IsChar(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kChar; });
}
int32_t IsNIL(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kNilValue; });
}
int32_t IsBoolean(DILRef ref) {
  // Only the true value counts as a boolean; nil answers 0 here and 1 in IsNIL.
  return IsKind(ref, [](Kind k) { return k == Kind::kTrueValue; });
}
int32_t IsFrame(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kFrame; });
}
int32_t IsArray(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kArray; });
}
int32_t IsBinary(DILRef ref) {
  // Strings, symbols and reals count as binaries as well as answering their own tests. Large
  // binaries don't, and answer only to IsLargeBinary and IsPointerObject.
  return IsKind(ref, [](Kind k) {
    return k == Kind::kString || k == Kind::kSymbol || k == Kind::kReal || k == Kind::kBinary;
  });
}
int32_t IsString(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kString; });
}
int32_t IsSymbol(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kSymbol; });
}
int32_t IsReal(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kReal; });
}
int32_t IsLargeBinary(DILRef ref) {
  return IsKind(ref, [](Kind k) { return k == Kind::kLargeBinary; });
}

int32_t IsSubClass(DILRef ref, const char* className) {
  return Call<int32_t>(frames::IsPointerRef(ref), 0, [&](Heap& h, int32_t* out) -> Status {
    if (!className) return Error::kParam;
    // Without this check a dead reference would be hard to tell from an object of an unrelated
    // class.
    if (Status s = h.Check(ref); !s.ok()) return s;
    // If ClassName finds no class, `cls` is never compared and the answer is a plain 0 without an
    // error.
    std::string_view cls;
    *out = h.ClassName(ref, &cls) && Heap::IsSubClassName(cls, className) ? 1 : 0;
    return {};
  });
}

// ---- Values ------------------------------------------------------------------------------

int32_t GetLength(DILRef ref) {
  return Call<int32_t>(frames::IsPointerRef(ref), 0, [&](Heap& h, int32_t* out) {
    return h.GetLength(ref, out);
  });
}

int32_t GetString(DILRef ref, char* buffer, int32_t size) {
  int32_t code = Call<int32_t>(true, 0, [&](Heap& h, int32_t*) -> Status {
    // A null buffer is accepted only together with size 0, which lets a caller ask whether the
    // text is empty.
    if (size < 0 || (!buffer && size > 0)) return Error::kParam;
    frames::String text;
    if (Status s = h.GetString(ref, &text); !s.ok()) return s;
    // With no room even for the terminator nothing is written, and only an empty text counts as
    // delivered.
    if (size == 0) return text.empty() ? Status() : Status(Error::kBufferTooSmall);
    // One byte is kept for the terminator, and the cut falls between characters. For a text of 1 +
    // 2 + 3 bytes and size 6 the limit is 5, so n becomes 3 and the last character is dropped
    // whole.
    size_t n = frames::Utf8PrefixLength(text, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    // A shortened text is still handed over, terminated, along with kBufferTooSmall. In the same
    // example size 7 gives n = 6, the whole text, and success.
    return n < text.size() ? Status(Error::kBufferTooSmall) : Status();
  });
  (void)code;
  // The result of Call carries nothing here; the caller gets the code that Call has just recorded.
  return frames::LastError();
}

const char* GetSymbol(DILRef ref) {
  // The fallback is an empty string rather than null, so a caller may read the result even after a
  // failure.
  return Call<const char*>(true, "", [&](Heap& h, const char** out) { return h.GetSymbol(ref, out); });
}

int32_t GetChar(DILRef ref) {
  return Call<int32_t>(frames::IsPointerRef(ref), 0, [&](Heap& h, int32_t* out) -> Status {
    if (frames::IsCharRef(ref)) {
      *out = frames::CharOf(ref);
      return {};
    }
    // A pointer reference the heap can't find is dead and gives kBadRef; anything else that isn't
    // a character gives kWrongKind.
    return frames::IsPointerRef(ref) && !h.Find(ref) ? Error::kBadRef : Error::kWrongKind;
  });
}

int32_t GetInt(DILRef ref) {
  return Call<int32_t>(frames::IsPointerRef(ref), 0, [&](Heap& h, int32_t* out) -> Status {
    // The value sits in the reference itself, so no object is looked up. As 0 is also the
    // fallback, GetError alone tells a stored 0 from a failure.
    if (frames::IsIntRef(ref)) {
      *out = frames::IntOf(ref);
      return {};
    }
    return frames::IsPointerRef(ref) && !h.Find(ref) ? Error::kBadRef : Error::kWrongKind;
  });
}

double GetReal(DILRef ref) {
  return Call<double>(frames::IsPointerRef(ref), 0.0, [&](Heap& h, double* out) {
    return h.GetReal(ref, out);
  });
}

// ---- Makers ------------------------------------------------------------------------------

DILRef MakeInt(int32_t value) {
  return Call<DILRef>(false, kDILRefNil, [&](Heap&, DILRef* out) -> Status {
    // An integer shares its 32 bits with the tag, so not every int32_t fits: (1 << 29) - 1 is
    // accepted, while 1 << 29 is refused with nil.
    if (!frames::IntFits(value)) return Error::kIntRange;
    *out = frames::IntRef(value);
    return {};
  });
}

DILRef MakeReal(double value) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) { return h.MakeReal(value, out); });
}

DILRef MakeChar(uint32_t code) {
  return Call<DILRef>(false, kDILRefNil, [&](Heap&, DILRef* out) -> Status {
    // The cast below keeps 16 bits. Without this check 0x10041 would quietly become 0x41, the
    // letter A.
    if (code > 0xFFFF) return Error::kParam;
    *out = frames::CharRef(static_cast<uint16_t>(code));
    return {};
  });
}

DILRef MakeString(const char* text) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) -> Status {
    // Null is refused inside the callable rather than ahead of Call, so that the failure reaches
    // the error record like any other.
    if (!text) return Error::kParam;
    return h.MakeString(text, out);
  });
}

DILRef MakeSymbol(const char* name) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) -> Status {
    if (!name) return Error::kParam;
    return h.MakeSymbol(name, out);
  });
}

DILRef MakeFrame(void) {
  return Call<DILRef>(true, kDILRefNil, [](Heap& h, DILRef* out) { return h.MakeFrame(out); });
}

DILRef MakeArray(int32_t size, const char* className) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) {
    // A null class name is allowed here, unlike a null text or symbol name, and is passed on as an
    // empty one.
    return h.MakeArray(size, className ? className : "", out);
  });
}

int32_t Dispose(DILRef ref) {
  Call<int32_t>(frames::IsPointerRef(ref), 0, [&](Heap& h, int32_t*) { return h.Dispose(ref); });
  return frames::LastError();
}

// Both names do the same: there is no shallow variant that would leave a frame's otherwise unheld
// contents behind.
int32_t DeepDispose(DILRef ref) { return Dispose(ref); }

// ---- Arrays ------------------------------------------------------------------------------

int32_t AppendArraySlot(DILRef array, DILRef item) {
  // The heap is required whatever `array` is, so before start-up even an immediate gives
  // kNotStarted rather than a complaint about its kind.
  Call<int32_t>(true, 0, [&](Heap& h, int32_t*) { return h.AppendArraySlot(array, item); });
  return frames::LastError();
}

int32_t InsertArraySlot(DILRef array, int32_t index, DILRef item) {
  Call<int32_t>(true, 0, [&](Heap& h, int32_t*) { return h.InsertArraySlot(array, index, item); });
  return frames::LastError();
}

DILRef SetArraySlot(DILRef array, int32_t index, DILRef item) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) {
    return h.SetArraySlot(array, index, item, out);
  });
}

DILRef RemoveArraySlot(DILRef array, int32_t index) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) {
    return h.RemoveArraySlot(array, index, out);
  });
}

DILRef GetArraySlot(DILRef array, int32_t index) {
  // Nil may be a stored element as well as the fallback, so a caller that must tell them apart has
  // to ask GetError.
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) {
    return h.GetArraySlot(array, index, out);
  });
}

// ---- Frames ------------------------------------------------------------------------------

DILRef SetFrameSlot(DILRef frame, const char* slotName, DILRef item) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) -> Status {
    if (!slotName) return Error::kParam;
    return h.SetFrameSlot(frame, slotName, item, out);
  });
}

DILRef RemoveFrameSlot(DILRef frame, const char* slotName) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) -> Status {
    if (!slotName) return Error::kParam;
    // The removed item is handed back to the caller and stays alive when the frame is disposed of,
    // so the caller has to dispose of it.
    return h.RemoveFrameSlot(frame, slotName, out);
  });
}

int32_t FrameHasSlot(DILRef frame, const char* slotName) {
  return Call<int32_t>(true, 0, [&](Heap& h, int32_t* out) -> Status {
    if (!slotName) return Error::kParam;
    bool has = false;
    // A missing slot is an ordinary answer here, 0 with a cleared record, whereas GetFrameSlot
    // reports kNoSlot for it.
    Status s = h.FrameHasSlot(frame, slotName, &has);
    *out = has ? 1 : 0;
    return s;
  });
}

DILRef GetFrameSlot(DILRef frame, const char* slotName) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) -> Status {
    if (!slotName) return Error::kParam;
    return h.GetFrameSlot(frame, slotName, out);
  });
}

DILRef GetIndFrameSlot(DILRef frame, int32_t index) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) {
    return h.GetIndFrameSlot(frame, index, out);
  });
}

DILRef GetIndFrameSlotName(DILRef frame, int32_t index) {
  return Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) {
    // The name is lent, not given: disposing of it succeeds but leaves the symbol in place.
    return h.GetIndFrameSlotName(frame, index, out);
  });
}

// ---- Classes -----------------------------------------------------------------------------

DILRef GetClass(DILRef ref) {
  return Call<DILRef>(frames::IsPointerRef(ref), kDILRefNil, [&](Heap& h, DILRef* out) {
    return h.GetClass(ref, out);
  });
}

int32_t SetClass(DILRef ref, DILRef classRef) {
  Call<int32_t>(true, 0, [&](Heap& h, int32_t*) { return h.SetClass(ref, classRef); });
  return frames::LastError();
}

// ---- Printing and NSOF -------------------------------------------------------------------
// The text or bytes are made under the lock; the caller's callback runs without it, so that it
// may use the interface itself.

namespace {

// Hands printed pieces to the caller's callback with the heap let go; the printer checks the
// heap unchanged when it takes it back.
class CallbackPrint : public frames::PrintOutput {
 public:
  CallbackPrint(DILPrintProc proc, void* user, frames::HeapGuard* guard) : proc_(proc), user_(user), guard_(guard) {}

  void Write(std::string_view pieces) override {
    guard_->Unlock();
    // `pieces` holds strings laid end to end, each with its terminator. For "{\n" and "}" the size
    // is 5 and `at` goes 0, 3, 5. The last terminator must be inside the view, or strlen would run
    // past its end.
    for (size_t at = 0; at < pieces.size(); at += std::strlen(pieces.data() + at) + 1) {
      // The callback's answer is ignored, so it can't stop the print by returning something.
      proc_(pieces.data() + at, 0, user_);
    }
    guard_->Lock();
  }

 private:
  DILPrintProc proc_;
  void* user_;
  frames::HeapGuard* guard_;
};

}  // namespace

int32_t PrintObject(DILRef ref, const char* lineEnd, DILPrintProc proc, void* user) {
  // Call isn't used here because the output object needs the guard itself, to let go of it around
  // each callback.
  frames::HeapGuard guard;
  Status s;
  if (frames::IsPointerRef(ref) && !frames::FramesStarted()) {
    s = Error::kNotStarted;
  } else if (!proc) {
    s = Error::kParam;
  } else {
    try {
      CallbackPrint output(proc, user, &guard);
      s = frames::Print(frames::GlobalHeap(), ref, lineEnd ? lineEnd : "\n", &output);
    } catch (const std::bad_alloc&) {
      s = Error::kMemory;
    } catch (...) {
      s = Error::kInternal;
    }
  }
  // Calls made inside the callback write the same record, so the print's own outcome has to be
  // recorded last.
  return Record(s);
}

int32_t Flatten(DILRef ref, DILWriteProc proc, void* user) {
  frames::Bytes bytes;
  // The whole stream is built before the first byte goes out. The writer may therefore change or
  // dispose of the object without affecting what it receives.
  Call<int32_t>(frames::IsPointerRef(ref), 0, [&](Heap& h, int32_t*) -> Status {
    if (!proc) return Error::kParam;
    return frames::Flatten(h, ref, &bytes);
  });
  int32_t code = frames::LastError();
  if (code != 0) return code;
  for (size_t at = 0; at < bytes.size(); at += frames::kWriteChunk) {
    // For a stream of two chunks and 9 bytes the writer is called three times, the last time with
    // n = 9.
    size_t n = std::min(frames::kWriteChunk, bytes.size() - at);
    int32_t r = proc(bytes.data() + at, static_cast<int32_t>(n), user);
    // A writer that answers with the count it was given has written it all, as a reader may.
    if (r != 0 && r != static_cast<int32_t>(n)) return Record(Status::FromCallback(r));
  }
  // The writer may have used the interface and left a failure of its own in the record, so success
  // is written again.
  return Record({});
}

// The stream is read into the heap under the lock; a caller's reader runs without it (see
// CallbackSource), since it may use the interface itself or wait for a thread that does.
DILRef Unflatten(DILReadProc proc, void* user) {
  frames::HeapGuard guard;
  Status s;
  Ref root = kDILRefNil;
  if (!frames::FramesStarted()) {
    s = Error::kNotStarted;
  } else if (!proc) {
    s = Error::kParam;
  } else {
    try {
      CallbackSource source(proc, user, &guard);
      s = frames::Unflatten(frames::GlobalHeap(), source, &root);
      // Only a failed read is relabelled. If the reader shut the family down and started it again,
      // the flag is up and the stream reader's own code stands.
      if (!s.ok() && !frames::FramesStarted()) s = Error::kNotStarted;  // the reader shut the family down
    } catch (const std::bad_alloc&) {
      s = Error::kMemory;
    } catch (...) {
      s = Error::kInternal;
    }
  }
  Record(s);
  // A failed read gives nil even if `root` was already set, so no reference to a half-read object
  // gets out.
  return s.ok() ? root : static_cast<Ref>(kDILRefNil);
}

DILRef UnflattenPrefix(const uint8_t* data, size_t size, size_t* consumed) {
  size_t used = 0;
  DILRef ref = Call<DILRef>(true, kDILRefNil, [&](Heap& h, DILRef* out) -> Status {
    // Null data of size 0 passes this check and is left to the stream reader to judge as an empty
    // input.
    if (!data && size > 0) return Error::kParam;
    return frames::Unflatten(h, std::span<const uint8_t>(data, size), out, &used);
  });
  // `consumed` is written on success alone, so after a failure the caller's position in its data
  // is unchanged.
  if (GetError() == 0) *consumed = used;
  return ref;
}

}  // namespace fdimpl
