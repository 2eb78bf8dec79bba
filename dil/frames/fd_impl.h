// The frame model's implementation of every FD_ function of dil2.h, without the FD_ prefix.
// dil2's exports and the DIL2 test double both call these; each behaves exactly as its FD_
// function is documented in dil2.h.
#ifndef FRAMES_FD_IMPL_H
#define FRAMES_FD_IMPL_H

#include <stddef.h>
#include <stdint.h>

#include "dil2.h"

namespace fdimpl {

int32_t RealStartup(int32_t reserved, int32_t alignment);
int32_t Shutdown(void);
int32_t AllocatedMemory(void);
int32_t GetError(void);
int32_t IsPointerObject(DILRef ref);
int32_t IsImmediate(DILRef ref);
int32_t IsMagicPointer(DILRef ref);
int32_t IsInt(DILRef ref);
int32_t IsChar(DILRef ref);
int32_t IsNIL(DILRef ref);
int32_t IsBoolean(DILRef ref);
int32_t IsFrame(DILRef ref);
int32_t IsArray(DILRef ref);
int32_t IsBinary(DILRef ref);
int32_t IsString(DILRef ref);
int32_t IsSymbol(DILRef ref);
int32_t IsReal(DILRef ref);
int32_t IsLargeBinary(DILRef ref);
int32_t IsSubClass(DILRef ref, const char* className);
int32_t GetLength(DILRef ref);
int32_t GetString(DILRef ref, char* buffer, int32_t size);
const char* GetSymbol(DILRef ref);
int32_t GetChar(DILRef ref);
int32_t GetInt(DILRef ref);
double GetReal(DILRef ref);
DILRef MakeInt(int32_t value);
DILRef MakeReal(double value);
DILRef MakeChar(uint32_t code);
DILRef MakeString(const char* text);
DILRef MakeSymbol(const char* name);
DILRef MakeFrame(void);
DILRef MakeArray(int32_t size, const char* className);
int32_t Dispose(DILRef ref);
int32_t DeepDispose(DILRef ref);
int32_t AppendArraySlot(DILRef array, DILRef item);
int32_t InsertArraySlot(DILRef array, int32_t index, DILRef item);
DILRef SetArraySlot(DILRef array, int32_t index, DILRef item);
DILRef RemoveArraySlot(DILRef array, int32_t index);
DILRef GetArraySlot(DILRef array, int32_t index);
DILRef SetFrameSlot(DILRef frame, const char* slotName, DILRef item);
DILRef RemoveFrameSlot(DILRef frame, const char* slotName);
int32_t FrameHasSlot(DILRef frame, const char* slotName);
DILRef GetFrameSlot(DILRef frame, const char* slotName);
DILRef GetIndFrameSlot(DILRef frame, int32_t index);
DILRef GetIndFrameSlotName(DILRef frame, int32_t index);
DILRef GetClass(DILRef ref);
int32_t SetClass(DILRef ref, DILRef classRef);
int32_t PrintObject(DILRef ref, const char* lineEnd, DILPrintProc proc, void* user);
int32_t Flatten(DILRef ref, DILWriteProc proc, void* user);
DILRef Unflatten(DILReadProc proc, void* user);
// The one stream at the start of `size` bytes; *consumed gets its length on success.
DILRef UnflattenPrefix(const uint8_t* data, size_t size, size_t* consumed);

}  // namespace fdimpl

#endif  // FRAMES_FD_IMPL_H
