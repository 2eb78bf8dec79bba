// The FD_ functions: logged and scriptable, run on the frame model by default.
#include "dispatch.h"
#include "fd_impl.h"

namespace fake_dil {
namespace {

// What FD_GetError gives: a scripted call's code, else the model's.
int32_t GetErrorDefault() {
  // The test is whether an override is present, not whether it is nonzero. An override of 0
  // therefore hides an error the model still holds, while an empty one lets the model's error
  // through.
  const State& state = GetState();
  return state.error_override ? *state.error_override : fdimpl::GetError();
}

}  // namespace
}  // namespace fake_dil

using fake_dil::Dispatch;

extern "C" {

DIL2_API int32_t DIL2_CALL FD_RealStartup(int32_t reserved, int32_t alignment) {
  return Dispatch<"FD_RealStartup", &fdimpl::RealStartup>(reserved, alignment);
}
DIL2_API int32_t DIL2_CALL FD_Shutdown(void) { return Dispatch<"FD_Shutdown", &fdimpl::Shutdown>(); }
// Asking through this export adds a line to the log; fake_dil::AllocatedMemory gives the model's
// figure without one.
DIL2_API int32_t DIL2_CALL FD_AllocatedMemory(void) {
  return Dispatch<"FD_AllocatedMemory", &fdimpl::AllocatedMemory>();
}
// Goes through Dispatch like the others, so reading the error is itself logged and can be
// scripted. Its default lives in this file because the answer may come from a script instead of
// the model.
DIL2_API int32_t DIL2_CALL FD_GetError(void) {
  return Dispatch<"FD_GetError", &fake_dil::GetErrorDefault>();
}

// Scripting one of these kind tests changes only the answer to that call. The default is skipped
// and the object in the frame model stays what it was, so the other tests still answer from the
// model.
DIL2_API int32_t DIL2_CALL FD_IsPointerObject(DILRef ref) {
  return Dispatch<"FD_IsPointerObject", &fdimpl::IsPointerObject>(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsImmediate(DILRef ref) {
  return Dispatch<"FD_IsImmediate", &fdimpl::IsImmediate>(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsMagicPointer(DILRef ref) {
  return Dispatch<"FD_IsMagicPointer", &fdimpl::IsMagicPointer>(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsInt(DILRef ref) { return Dispatch<"FD_IsInt", &fdimpl::IsInt>(ref); }
DIL2_API int32_t DIL2_CALL FD_IsChar(DILRef ref) { return Dispatch<"FD_IsChar", &fdimpl::IsChar>(ref); }
DIL2_API int32_t DIL2_CALL FD_IsNIL(DILRef ref) { return Dispatch<"FD_IsNIL", &fdimpl::IsNIL>(ref); }
DIL2_API int32_t DIL2_CALL FD_IsBoolean(DILRef ref) {
  return Dispatch<"FD_IsBoolean", &fdimpl::IsBoolean>(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsFrame(DILRef ref) { return Dispatch<"FD_IsFrame", &fdimpl::IsFrame>(ref); }
DIL2_API int32_t DIL2_CALL FD_IsArray(DILRef ref) { return Dispatch<"FD_IsArray", &fdimpl::IsArray>(ref); }
DIL2_API int32_t DIL2_CALL FD_IsBinary(DILRef ref) {
  return Dispatch<"FD_IsBinary", &fdimpl::IsBinary>(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsString(DILRef ref) {
  return Dispatch<"FD_IsString", &fdimpl::IsString>(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsSymbol(DILRef ref) {
  return Dispatch<"FD_IsSymbol", &fdimpl::IsSymbol>(ref);
}
DIL2_API int32_t DIL2_CALL FD_IsReal(DILRef ref) { return Dispatch<"FD_IsReal", &fdimpl::IsReal>(ref); }
DIL2_API int32_t DIL2_CALL FD_IsLargeBinary(DILRef ref) {
  return Dispatch<"FD_IsLargeBinary", &fdimpl::IsLargeBinary>(ref);
}
// The result is an int32_t, as in the other tests, so a script answers with Returns(1) or
// Returns(0); Returns does not accept a bool.
DIL2_API int32_t DIL2_CALL FD_IsSubClass(DILRef ref, const char* className) {
  return Dispatch<"FD_IsSubClass", &fdimpl::IsSubClass>(ref, className);
}

DIL2_API int32_t DIL2_CALL FD_GetLength(DILRef ref) {
  return Dispatch<"FD_GetLength", &fdimpl::GetLength>(ref);
}
// The buffer is an output, so its text can be logged only after the call, from what the default or
// a script left in it.
DIL2_API int32_t DIL2_CALL FD_GetString(DILRef ref, char* buffer, int32_t size) {
  return Dispatch<"FD_GetString", &fdimpl::GetString>(ref, buffer, size);
}
// FromValue gives null when the stored result is not a const char*, so a script that replaces this
// call without giving a text makes it return null.
DIL2_API const char* DIL2_CALL FD_GetSymbol(DILRef ref) {
  return Dispatch<"FD_GetSymbol", &fdimpl::GetSymbol>(ref);
}
DIL2_API int32_t DIL2_CALL FD_GetChar(DILRef ref) { return Dispatch<"FD_GetChar", &fdimpl::GetChar>(ref); }
// A result of 0 can be the number itself or a failure. Only FD_GetError tells them apart, so a
// script for the failing case needs SetsError besides Returns(0).
DIL2_API int32_t DIL2_CALL FD_GetInt(DILRef ref) { return Dispatch<"FD_GetInt", &fdimpl::GetInt>(ref); }
// FromValue converts integer results, so a script with Returns(3) makes this return 3.0.
DIL2_API double DIL2_CALL FD_GetReal(DILRef ref) { return Dispatch<"FD_GetReal", &fdimpl::GetReal>(ref); }

// References are unsigned, so a script's negative number comes back as the same 32 bits:
// Returns(-1) gives 0xFFFFFFFF.
DIL2_API DILRef DIL2_CALL FD_MakeInt(int32_t value) {
  return Dispatch<"FD_MakeInt", &fdimpl::MakeInt>(value);
}
DIL2_API DILRef DIL2_CALL FD_MakeReal(double value) {
  return Dispatch<"FD_MakeReal", &fdimpl::MakeReal>(value);
}
DIL2_API DILRef DIL2_CALL FD_MakeChar(uint32_t code) {
  return Dispatch<"FD_MakeChar", &fdimpl::MakeChar>(code);
}
DIL2_API DILRef DIL2_CALL FD_MakeString(const char* text) {
  return Dispatch<"FD_MakeString", &fdimpl::MakeString>(text);
}
DIL2_API DILRef DIL2_CALL FD_MakeSymbol(const char* name) {
  return Dispatch<"FD_MakeSymbol", &fdimpl::MakeSymbol>(name);
}
DIL2_API DILRef DIL2_CALL FD_MakeFrame(void) { return Dispatch<"FD_MakeFrame", &fdimpl::MakeFrame>(); }
DIL2_API DILRef DIL2_CALL FD_MakeArray(int32_t size, const char* className) {
  return Dispatch<"FD_MakeArray", &fdimpl::MakeArray>(size, className);
}

// When a script replaces a dispose call, nothing is released and the object stays in the frame
// model. A test that wants both the log entry and the release should leave the default in place or
// call RunDefault from a hook.
DIL2_API int32_t DIL2_CALL FD_Dispose(DILRef ref) { return Dispatch<"FD_Dispose", &fdimpl::Dispose>(ref); }
DIL2_API int32_t DIL2_CALL FD_DeepDispose(DILRef ref) {
  return Dispatch<"FD_DeepDispose", &fdimpl::DeepDispose>(ref);
}

DIL2_API int32_t DIL2_CALL FD_AppendArraySlot(DILRef array, DILRef item) {
  return Dispatch<"FD_AppendArraySlot", &fdimpl::AppendArraySlot>(array, item);
}
DIL2_API int32_t DIL2_CALL FD_InsertArraySlot(DILRef array, int32_t index, DILRef item) {
  return Dispatch<"FD_InsertArraySlot", &fdimpl::InsertArraySlot>(array, index, item);
}
// Gives back a reference where append and insert give a code. A script that should look like a
// failure must add SetsError, since Returns alone leaves FD_GetError at 0.
DIL2_API DILRef DIL2_CALL FD_SetArraySlot(DILRef array, int32_t index, DILRef item) {
  return Dispatch<"FD_SetArraySlot", &fdimpl::SetArraySlot>(array, index, item);
}
DIL2_API DILRef DIL2_CALL FD_RemoveArraySlot(DILRef array, int32_t index) {
  return Dispatch<"FD_RemoveArraySlot", &fdimpl::RemoveArraySlot>(array, index);
}
DIL2_API DILRef DIL2_CALL FD_GetArraySlot(DILRef array, int32_t index) {
  return Dispatch<"FD_GetArraySlot", &fdimpl::GetArraySlot>(array, index);
}

// Matchers and hooks see the arguments in this order: 0 is the frame, 1 the slot name, 2 the item.
// The name is logged as copied text, so the caller may reuse its buffer afterwards.
DIL2_API DILRef DIL2_CALL FD_SetFrameSlot(DILRef frame, const char* slotName, DILRef item) {
  return Dispatch<"FD_SetFrameSlot", &fdimpl::SetFrameSlot>(frame, slotName, item);
}
DIL2_API DILRef DIL2_CALL FD_RemoveFrameSlot(DILRef frame, const char* slotName) {
  return Dispatch<"FD_RemoveFrameSlot", &fdimpl::RemoveFrameSlot>(frame, slotName);
}
DIL2_API int32_t DIL2_CALL FD_FrameHasSlot(DILRef frame, const char* slotName) {
  return Dispatch<"FD_FrameHasSlot", &fdimpl::FrameHasSlot>(frame, slotName);
}
DIL2_API DILRef DIL2_CALL FD_GetFrameSlot(DILRef frame, const char* slotName) {
  return Dispatch<"FD_GetFrameSlot", &fdimpl::GetFrameSlot>(frame, slotName);
}
DIL2_API DILRef DIL2_CALL FD_GetIndFrameSlot(DILRef frame, int32_t index) {
  return Dispatch<"FD_GetIndFrameSlot", &fdimpl::GetIndFrameSlot>(frame, index);
}
DIL2_API DILRef DIL2_CALL FD_GetIndFrameSlotName(DILRef frame, int32_t index) {
  return Dispatch<"FD_GetIndFrameSlotName", &fdimpl::GetIndFrameSlotName>(frame, index);
}

DIL2_API DILRef DIL2_CALL FD_GetClass(DILRef ref) { return Dispatch<"FD_GetClass", &fdimpl::GetClass>(ref); }
DIL2_API int32_t DIL2_CALL FD_SetClass(DILRef ref, DILRef classRef) {
  return Dispatch<"FD_SetClass", &fdimpl::SetClass>(ref, classRef);
}

// If proc calls FD_ functions, those calls are logged after this one, although this one's result
// is filled in only when it returns.
DIL2_API int32_t DIL2_CALL FD_PrintObject(DILRef ref, const char* lineEnd, DILPrintProc proc, void* user) {
  return Dispatch<"FD_PrintObject", &fdimpl::PrintObject>(ref, lineEnd, proc, user);
}
// DefaultThunk takes each argument back with std::get by its exact type, so Value must list every
// callback type used here. A function with a new callback type needs that type added to Value
// first.
DIL2_API int32_t DIL2_CALL FD_Flatten(DILRef ref, DILWriteProc proc, void* user) {
  return Dispatch<"FD_Flatten", &fdimpl::Flatten>(ref, proc, user);
}
// The object's bytes come only from proc, so a script that replaces this call leaves proc uncalled
// and its source unread. A hook can call proc itself through Arg<DILReadProc>(0), with user at
// index 1.
DIL2_API DILRef DIL2_CALL FD_Unflatten(DILReadProc proc, void* user) {
  return Dispatch<"FD_Unflatten", &fdimpl::Unflatten>(proc, user);
}

}  // extern "C"
