// The three transfer callbacks of a pipe: each offers its transfer to the pipe's event first and
// otherwise to the library pipe, tracing the traffic when tracePipeIO is on.
//
// An event may disconnect the session that holds the pipe's last lock (or connect it to another
// pipe): each callback holds a lock of its own on the pipe until it returns.
#include <cstdint>

#include "core/debug_output.h"
#include "core/host_interface.h"
#include "core/plugin_state.h"
#include "dil2.h"
#include "pipes/pipe.h"
#include "pipes/pipe_methods.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

using BytesAvailableEvent = int32_t(HOST_CALL*)(HostObject self, int32_t* byte_count);
using TransferEvent = int32_t(HOST_CALL*)(HostObject self, MemoryBlock data, int32_t byte_count);
using FlushEvent = int32_t(HOST_CALL*)(HostObject self);

constexpr int32_t kDone = 1;  // an event's result: it did the transfer itself

// Error lines: a space, three bytes 0xA5, a space, then the text.
constexpr char kReadErrorLine[] = " \xA5\xA5\xA5 Read error: %ld!\n";
constexpr char kWriteErrorLine[] = " \xA5\xA5\xA5 Write error: %ld!\n";

// Raises ReadBytes or WriteBytes with a block over `buffer`, which is released once the event has
// returned (the bytes belong to the library and live only during the callback). A host that gives
// no block leaves the event unraised: the transfer counts as failed for want of memory.
int32_t RaiseTransfer(HostFunction event, PipeData& pipe, const void* buffer, int32_t count) {
  MemoryBlock block = PtrToMemoryBlock(const_cast<void*>(buffer));
  if (block == nullptr) return kDILErrMemory;
  HostLock lock = HostLock::Adopt(block);
  return reinterpret_cast<TransferEvent>(event)(pipe.self, block, count);
}

}  // namespace

int32_t DIL2_CALL PipeReadCallback(void* buffer, int32_t count, void* user) {
  PipeData& pipe = *static_cast<PipeData*>(user);
  HostLock hold = HostLock::Take(pipe.self);
  int32_t result = kDILErrTransfer;
  if (buffer == nullptr && count > 0) {
    result = kDILErrParam;  // never hand out a block over address 0
  } else {
    if (pipe.read_bytes_event != nullptr) result = RaiseTransfer(pipe.read_bytes_event, pipe, buffer, count);
    if (result == kDone) {
      result = 0;
    } else if (pipe.library_pipe != 0) {
      result = CD_Read(pipe.library_pipe, buffer, count);
    }
  }
  if (TracePipeIO()) {
    if (result == 0) {
      DebugOutputText("pipe read: ");
    } else {
      DebugOutput(kReadErrorLine, result);
    }
  }
  return result;
}

int32_t DIL2_CALL PipeBytesAvailableCallback(int32_t* count, void* user) {
  PipeData& pipe = *static_cast<PipeData*>(user);
  if (count == nullptr) return kDILErrParam;
  HostLock hold = HostLock::Take(pipe.self);
  *count = 0;
  int32_t result = kDILErrTransfer;
  if (pipe.bytes_available_event != nullptr) {
    result = reinterpret_cast<BytesAvailableEvent>(pipe.bytes_available_event)(pipe.self, count);
  }
  if (result == kDone) {
    result = 0;
  } else if (pipe.library_pipe != 0) {
    result = CD_BytesAvailable(pipe.library_pipe, count);
  }
  if (TracePipeIO() && *count != 0) DebugOutput("pipe avail: %d\n", *count);
  return result;
}

int32_t DIL2_CALL PipeWriteCallback(const void* buffer, int32_t count, void* user) {
  PipeData& pipe = *static_cast<PipeData*>(user);
  HostLock hold = HostLock::Take(pipe.self);
  int32_t result = kDILErrTransfer;
  if (TracePipeIO()) {
    if (count < 0) {
      DebugOutput("pipe flush. (%ld)\n", count);
    } else {
      DebugOutputText("pipe write: ");
    }
  }
  if (count < 0) {
    if (pipe.flush_event != nullptr) result = reinterpret_cast<FlushEvent>(pipe.flush_event)(pipe.self);
    if (result == kDone) {
      result = 0;
    } else if (pipe.library_pipe != 0) {
      result = CD_FlushOutput(pipe.library_pipe);
    }
  } else if (buffer == nullptr && count > 0) {
    result = kDILErrParam;
  } else {
    if (pipe.write_bytes_event != nullptr) result = RaiseTransfer(pipe.write_bytes_event, pipe, buffer, count);
    if (result == kDone) {
      result = 0;
    } else if (pipe.library_pipe != 0) {
      result = CD_Write(pipe.library_pipe, buffer, count);
    }
  }
  if (TracePipeIO() && result != 0) DebugOutput(kWriteErrorLine, result);
  return result;
}

int32_t PipeCreateSession(PipeData& pipe, DILSession* handle) {
  static const char kNoPassword[4] = {0, 0, 0, 0};
  return PD_CreateSession(handle, &PipeReadCallback, &PipeBytesAvailableCallback, &PipeWriteCallback,
                          &pipe, kNoPassword);
}

}  // namespace varnel
