// NewtonDILPipe's byte methods: raw transfers through the pipe's own transfer callbacks, kept
// aligned to 4 bytes with fill bytes, and the library pipe's idle and time-out.
#include <cstdint>

#include "core/host_interface.h"
#include "dil2.h"
#include "pipes/pipe.h"
#include "pipes/pipe_methods.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// The address of data's bytes for a transfer of byte_count bytes, or null with -50 in Error: nil
// data, a negative count, a count beyond a known size, or a block without bytes for a count above
// 0. A block whose size reads 0 (one over foreign bytes) is not compared with the count.
bool TransferBuffer(PipeData& pipe, MemoryBlock data, int32_t byte_count, void** buffer) {
  if (data == nullptr || byte_count < 0) {
    pipe.error = kDILErrParam;
    return false;
  }
  int32_t size = MemoryBlockGetSize(data);
  *buffer = MemoryBlockGetPtr(data);
  if ((size != 0 && size < byte_count) || (*buffer == nullptr && byte_count > 0)) {
    pipe.error = kDILErrParam;
    return false;
  }
  return true;
}

int32_t FillCount(int32_t byte_count) { return byte_count % 4 == 0 ? 0 : 4 - byte_count % 4; }

}  // namespace

void HOST_CALL PipeIdle(HostObject self) {
  PipeData& pipe = *PipeOf(self);
  pipe.error = pipe.library_pipe != 0 ? CD_Idle(pipe.library_pipe) : 0;
}

void HOST_CALL PipeSetTimeout(HostObject self, int32_t seconds) {
  PipeData& pipe = *PipeOf(self);
  pipe.error = pipe.library_pipe != 0 ? CD_SetTimeout(pipe.library_pipe, seconds) : 0;
}

int32_t HOST_CALL PipeBytesAvailable(HostObject self) {
  PipeData& pipe = *PipeOf(self);
  int32_t count = 0;
  pipe.error = PipeBytesAvailableCallback(&count, &pipe);
  return count;
}

void HOST_CALL PipeReadBytes(HostObject self, MemoryBlock data, int32_t byte_count) {
  PipeData& pipe = *PipeOf(self);
  void* buffer = nullptr;
  if (!TransferBuffer(pipe, data, byte_count, &buffer)) return;
  pipe.error = PipeReadCallback(buffer, byte_count, &pipe);
  if (pipe.error == 0 && FillCount(byte_count) != 0) {
    uint8_t scratch[4] = {0, 0, 0, 0};
    PipeReadCallback(scratch, FillCount(byte_count), &pipe);  // fill bytes are dropped
  }
}

void HOST_CALL PipeWriteBytes(HostObject self, MemoryBlock data, int32_t byte_count) {
  PipeData& pipe = *PipeOf(self);
  void* buffer = nullptr;
  if (!TransferBuffer(pipe, data, byte_count, &buffer)) return;
  pipe.error = PipeWriteCallback(buffer, byte_count, &pipe);
  if (pipe.error == 0 && FillCount(byte_count) != 0) {
    uint8_t zeros[4] = {0, 0, 0, 0};  // the WriteBytes event gets a writable block over these
    PipeWriteCallback(zeros, FillCount(byte_count), &pipe);
  }
}

void HOST_CALL PipeFlushOutput(HostObject self) {
  PipeData& pipe = *PipeOf(self);
  pipe.error = PipeWriteCallback(nullptr, -1, &pipe);
}

}  // namespace varnel
