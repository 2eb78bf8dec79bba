// NewtonDILStringOutputHandler and NewtonDILBinaryIOHandler: the classes whose events receive
// printed text and carry streamed bytes, and the callbacks through which the library reaches them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_interface.h"
#include "dil2.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

extern ClassRecord newton_dil_string_output_handler_class;
extern ClassRecord newton_dil_binary_io_handler_class;

// 4 bytes: the instance's implementation of "Write(chunk as String) as Integer", or null.
struct StringOutputHandlerData {
  HostFunction write_event;
};
static_assert(sizeof(StringOutputHandlerData) == 4);
static_assert(offsetof(StringOutputHandlerData, write_event) == 0);

// 8 bytes: the implementations of "Read(data as MemoryBlock, byteCount as Integer) as Integer" and
// "Write(data as MemoryBlock, byteCount as Integer) as Integer", or null.
struct BinaryIOHandlerData {
  HostFunction read_event;
  HostFunction write_event;
};
static_assert(sizeof(BinaryIOHandlerData) == 8);
static_assert(offsetof(BinaryIOHandlerData, read_event) == 0);
static_assert(offsetof(BinaryIOHandlerData, write_event) == 4);

using StringWriteEvent = int32_t(HOST_CALL*)(HostObject handler, HostString chunk);
using BinaryTransferEvent = int32_t(HOST_CALL*)(HostObject handler, MemoryBlock data, int32_t byte_count);

inline StringOutputHandlerData* StringOutputHandlerOf(HostObject handler) {
  return InstanceData<StringOutputHandlerData>(handler, newton_dil_string_output_handler_class);
}
inline BinaryIOHandlerData* BinaryIOHandlerOf(HostObject handler) {
  return InstanceData<BinaryIOHandlerData>(handler, newton_dil_binary_io_handler_class);
}

// Callbacks for FD_Unflatten and PD_LoadPackage (ReaderBridge) and FD_Flatten (WriterBridge). The
// user data is the NewtonDILBinaryIOHandler host instance, which the caller keeps alive for the
// call. Each run of bytes is lent to the handler's event as a MemoryBlock over the library's bytes
// (PtrToMemoryBlock), released once the event has returned; the event's result goes back to the
// library. A handler without the event gives 0 (nothing is called); a MemoryBlock the host cannot
// make, or a nil handler, gives -108 and -50, which end the library's call with that code.
int32_t DIL2_CALL ReaderBridge(void* buffer, int32_t count, void* reader);
int32_t DIL2_CALL WriterBridge(const void* bytes, int32_t count, void* writer);

}  // namespace varnel
