// The exported FD_ functions of dil2: each hands its call to the frame model.
#include "dil2.h"
#include "dil2_ext.h"
#include "fd_impl.h"
#include "frames/alloc.h"
#include "frames/limits.h"
#include "frames/global.h"

namespace {
// The common path of FD_IsPointerObject, out of line so that its fast path needs no frame.
[[gnu::noinline]] int32_t IsPointerObjectLocked(DILRef ref) { return fdimpl::IsPointerObject(ref); }
}  // namespace

extern "C" {

// Startup comes before the object calls and is paired with FD_Shutdown; the tests start with (0,
// 8) and expect 0. A wrapper added to this block must also be declared in the interface headers,
// since the exports test compares the library's symbols with the sorted list of declared names.
DIL2_API int32_t DIL2_CALL FD_RealStartup(int32_t reserved, int32_t alignment) {
  return fdimpl::RealStartup(reserved, alignment);
}
DIL2_API int32_t DIL2_CALL FD_Shutdown(void) {
  return fdimpl::Shutdown();
}
// Works as a leak check: making a string and disposing of it brings the figure back to its earlier
// value, and so does a make that failed halfway.
DIL2_API int32_t DIL2_CALL FD_AllocatedMemory(void) {
  return fdimpl::AllocatedMemory();
}
// Calls that return a DILRef have no room for a code, so their callers read the outcome here
// before the next call replaces it.
DIL2_API int32_t DIL2_CALL FD_GetError(void) {
  return fdimpl::GetError();
}
DIL2_API int32_t DIL2_CALL FD_IsPointerObject(DILRef ref) {
  // Inline, so that the registry's path calls nothing else; the rest goes through fdimpl, which
  // clears a recorded failure, answers the same way where it can, and locks otherwise.
  int32_t answer = frames::PointerObjectAnswerWithoutClearing(ref);
  // A negative answer means the inline path could not decide; 0 and positive values are final and
  // go straight back without the lock.
  return answer >= 0 ? answer : IsPointerObjectLocked(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsImmediate(DILRef ref) {
  return fdimpl::IsImmediate(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsMagicPointer(DILRef ref) {
  return fdimpl::IsMagicPointer(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsInt(DILRef ref) {
  return fdimpl::IsInt(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsChar(DILRef ref) {
  return fdimpl::IsChar(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsNIL(DILRef ref) {
  return fdimpl::IsNIL(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsBoolean(DILRef ref) {
  return fdimpl::IsBoolean(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsFrame(DILRef ref) {
  return fdimpl::IsFrame(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsArray(DILRef ref) {
  return fdimpl::IsArray(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsBinary(DILRef ref) {
  return fdimpl::IsBinary(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsString(DILRef ref) {
  return fdimpl::IsString(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsSymbol(DILRef ref) {
  return fdimpl::IsSymbol(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsReal(DILRef ref) {
  return fdimpl::IsReal(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsLargeBinary(DILRef ref) {
  return fdimpl::IsLargeBinary(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsSubClass(DILRef ref, const char* className) {
  return fdimpl::IsSubClass(ref, className);
}
DIL2_API int32_t DIL2_CALL FD_GetLength(DILRef ref) {
  return fdimpl::GetLength(ref);
}
DIL2_API int32_t DIL2_CALL FD_GetString(DILRef ref, char* buffer, int32_t size) {
  return fdimpl::GetString(ref, buffer, size);
}
DIL2_API const char* DIL2_CALL FD_GetSymbol(DILRef ref) {
  return fdimpl::GetSymbol(ref);
}
DIL2_API int32_t DIL2_CALL FD_GetChar(DILRef ref) {
  return fdimpl::GetChar(ref);
}
DIL2_API int32_t DIL2_CALL FD_GetInt(DILRef ref) {
  return fdimpl::GetInt(ref);
}
DIL2_API double DIL2_CALL FD_GetReal(DILRef ref) {
  return fdimpl::GetReal(ref);
}
DIL2_API DILRef DIL2_CALL FD_MakeInt(int32_t value) {
  return fdimpl::MakeInt(value);
}
DIL2_API DILRef DIL2_CALL FD_MakeReal(double value) {
  return fdimpl::MakeReal(value);
}
DIL2_API DILRef DIL2_CALL FD_MakeChar(uint32_t code) {
  return fdimpl::MakeChar(code);
}
// The allocation seam throws std::bad_alloc, which must not cross this C boundary, and no wrapper
// here catches it. The fdimpl call has to turn it into kDILRefNil, with kDILErrMemory left for
// FD_GetError.
DIL2_API DILRef DIL2_CALL FD_MakeString(const char* text) {
  return fdimpl::MakeString(text);
}
DIL2_API DILRef DIL2_CALL FD_MakeSymbol(const char* name) {
  return fdimpl::MakeSymbol(name);
}
DIL2_API DILRef DIL2_CALL FD_MakeFrame(void) {
  return fdimpl::MakeFrame();
}
// className may be null, which makes an array without a class name given by the caller.
DIL2_API DILRef DIL2_CALL FD_MakeArray(int32_t size, const char* className) {
  return fdimpl::MakeArray(size, className);
}
DIL2_API int32_t DIL2_CALL FD_Dispose(DILRef ref) {
  return fdimpl::Dispose(ref);
}
// Follows what the object holds, and copes with a value stored in two slots or one that leads back
// to itself. A stored value therefore goes with its holder and needs no disposal of its own.
DIL2_API int32_t DIL2_CALL FD_DeepDispose(DILRef ref) {
  return fdimpl::DeepDispose(ref);
}
DIL2_API int32_t DIL2_CALL FD_AppendArraySlot(DILRef array, DILRef item) {
  return fdimpl::AppendArraySlot(array, item);
}
DIL2_API int32_t DIL2_CALL FD_InsertArraySlot(DILRef array, int32_t index, DILRef item) {
  return fdimpl::InsertArraySlot(array, index, item);
}
DIL2_API DILRef DIL2_CALL FD_SetArraySlot(DILRef array, int32_t index, DILRef item) {
  return fdimpl::SetArraySlot(array, index, item);
}
DIL2_API DILRef DIL2_CALL FD_RemoveArraySlot(DILRef array, int32_t index) {
  return fdimpl::RemoveArraySlot(array, index);
}
DIL2_API DILRef DIL2_CALL FD_GetArraySlot(DILRef array, int32_t index) {
  return fdimpl::GetArraySlot(array, index);
}
// Returns a ref, not a code, so a failed store shows in FD_GetError. After a failure the caller
// still has to dispose of the item.
DIL2_API DILRef DIL2_CALL FD_SetFrameSlot(DILRef frame, const char* slotName, DILRef item) {
  return fdimpl::SetFrameSlot(frame, slotName, item);
}
DIL2_API DILRef DIL2_CALL FD_RemoveFrameSlot(DILRef frame, const char* slotName) {
  return fdimpl::RemoveFrameSlot(frame, slotName);
}
DIL2_API int32_t DIL2_CALL FD_FrameHasSlot(DILRef frame, const char* slotName) {
  return fdimpl::FrameHasSlot(frame, slotName);
}
// The ref stands for the stored object itself: filling an array obtained here changes the frame's
// array.
DIL2_API DILRef DIL2_CALL FD_GetFrameSlot(DILRef frame, const char* slotName) {
  return fdimpl::GetFrameSlot(frame, slotName);
}
DIL2_API DILRef DIL2_CALL FD_GetIndFrameSlot(DILRef frame, int32_t index) {
  return fdimpl::GetIndFrameSlot(frame, index);
}
DIL2_API DILRef DIL2_CALL FD_GetIndFrameSlotName(DILRef frame, int32_t index) {
  return fdimpl::GetIndFrameSlotName(frame, index);
}
DIL2_API DILRef DIL2_CALL FD_GetClass(DILRef ref) {
  return fdimpl::GetClass(ref);
}
DIL2_API int32_t DIL2_CALL FD_SetClass(DILRef ref, DILRef classRef) {
  return fdimpl::SetClass(ref, classRef);
}
DIL2_API int32_t DIL2_CALL FD_PrintObject(DILRef ref, const char* lineEnd, DILPrintProc proc, void* user) {
  return fdimpl::PrintObject(ref, lineEnd, proc, user);
}
// When an allocation fails, proc has not been called with any bytes, so the caller's output is
// still empty.
DIL2_API int32_t DIL2_CALL FD_Flatten(DILRef ref, DILWriteProc proc, void* user) {
  return fdimpl::Flatten(ref, proc, user);
}
DIL2_API DILRef DIL2_CALL FD_Unflatten(DILReadProc proc, void* user) {
  return fdimpl::Unflatten(proc, user);
}

// Acts on the calling thread alone and restarts its count at 0. With n = 3, mode 1 fails just the
// third allocation and mode 2 the third and all later ones. Another mode, or n of 0 or less, turns
// failing off and still returns 0.
DIL2_API int32_t DIL2_CALL DILX_FailAllocation(int32_t mode, int32_t n) {
  frames::SetAllocationFailure(mode, n);
  return 0;
}
// Counts since this thread's last DILX_FailAllocation, stopping at INT32_MAX. Blocks reused from
// the pool count too, because counting comes before the choice of pool.
DIL2_API int32_t DIL2_CALL DILX_AllocationCount(int32_t* count) {
  if (!count) return kDILErrParam;
  *count = frames::AllocationCount();
  return 0;
}
DIL2_API int32_t DIL2_CALL DILX_SetStreamLimit(int32_t bytes) {
  // The sign is tested before the cast, as -1 would become 4294967295. The maximum itself is
  // accepted, and a refused value leaves the limit as it was.
  if (bytes < 0 || static_cast<uint32_t>(bytes) > frames::kMaxStreamBytes) return kDILErrParam;
  frames::SetStreamByteLimit(static_cast<uint32_t>(bytes));
  return 0;
}
DIL2_API int32_t DIL2_CALL DILX_SetDecodedLimit(int32_t bytes) {
  // Same order as for the stream limit: a negative value cast to size_t would turn into a huge
  // one.
  if (bytes < 0 || static_cast<size_t>(bytes) > frames::kMaxDecodedBytes) return kDILErrParam;
  frames::SetDecodedByteLimit(static_cast<size_t>(bytes));
  return 0;
}

}  // extern "C"
