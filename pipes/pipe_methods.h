// The functions of NewtonDILPipe's class tables, and the transfer callbacks that every protocol
// session over a pipe moves its bytes through. Each method takes the pipe's host instance first.
#pragma once

#include <cstdint>

#include "core/host_interface.h"
#include "pipes/pipe.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

// Opening and listening (pipe_open.cpp).
void HOST_CALL PipeClose(HostObject self);
HostBoolean HOST_CALL PipeOpenADSP(HostObject self, HostString name, HostString type);
HostBoolean HOST_CALL PipeOpenSerial(HostObject self, int32_t port_num, int32_t baud);
HostBoolean HOST_CALL PipeOpenTCP(HostObject self, int32_t port_num);
HostBoolean HOST_CALL PipeOpenCTB(HostObject self, HostString tool_name, HostString config);
HostBoolean HOST_CALL PipeOpenCustom(HostObject self);
HostBoolean HOST_CALL PipeListen(HostObject self);
HostBoolean HOST_CALL PipeConnectionRequest(HostObject self);

// The name a custom pipe gets as its ConnectionName.
inline constexpr char kCustomPipeName[] = "Custom";
// ConnectionName of a CTB pipe is at most this many characters; a longer tool name is cut and
// marked with "...", keeping the closing parenthesis.
inline constexpr int kMaxConnectionName = 79;

// Byte methods (pipe_io.cpp). Each stores its result code in Error.
void HOST_CALL PipeIdle(HostObject self);
void HOST_CALL PipeSetTimeout(HostObject self, int32_t seconds);
int32_t HOST_CALL PipeBytesAvailable(HostObject self);
void HOST_CALL PipeReadBytes(HostObject self, MemoryBlock data, int32_t byte_count);
void HOST_CALL PipeWriteBytes(HostObject self, MemoryBlock data, int32_t byte_count);
void HOST_CALL PipeFlushOutput(HostObject self);

// Sessions on the pipe (pipe_session.cpp): a new session with one lock for the caller, or nil.
HostObject HOST_CALL PipeNewSessionWithHandler(HostObject self, HostObject error_handler);
HostObject HOST_CALL PipeNewSession(HostObject self);

// Transfer callbacks (pipe_transfer.cpp). `user` is the pipe's PipeData. Each offers the transfer
// to the pipe's event first: an event that yields 1 did it (the callback yields 0, no library
// call); any other value is followed by the library call when there is a library pipe (whose
// result counts), or is the result itself when there is none. Without event and library pipe the
// result is -28. A negative count given to PipeWriteCallback is a flush request. A null buffer
// with a count above 0, or a null count address, gives -50 with no transfer.
int32_t DIL2_CALL PipeReadCallback(void* buffer, int32_t count, void* user);
int32_t DIL2_CALL PipeBytesAvailableCallback(int32_t* count, void* user);
int32_t DIL2_CALL PipeWriteCallback(const void* buffer, int32_t count, void* user);

}  // namespace varnel
