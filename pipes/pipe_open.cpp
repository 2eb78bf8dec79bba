// NewtonDILPipe's Open methods, Close, Listen and ConnectionRequest.
#include <cstdint>
#include <cstring>

#include "core/debug_output.h"
#include "core/host_interface.h"
#include "dil2.h"
#include "pipes/pipe.h"
#include "pipes/pipe_methods.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

constexpr uint8_t kStateListening = 3;
constexpr uint8_t kStatePending = 4;

// Gives up the library pipe (disconnected, then disposed) and the connection name.
void ClosePipe(PipeData& pipe) {
  if (pipe.library_pipe != 0) {
    CD_Disconnect(pipe.library_pipe);
    CD_Dispose(pipe.library_pipe);
    pipe.library_pipe = 0;
  }
  if (pipe.connection_name != nullptr) {
    UnlockString(pipe.connection_name);
    pipe.connection_name = nullptr;
  }
  pipe.connection_type = kConnectionNone;
  pipe.is_open = 0;
  pipe.listening = 0;
}

HostString BuildText(const char* text) { return BuildString(text, static_cast<int32_t>(std::strlen(text))); }

// Marks the pipe open over `library_pipe` (0 for a custom pipe) under `name`, which it now holds.
HostBoolean Opened(PipeData& pipe, DILPipe library_pipe, int32_t type, HostString name) {
  pipe.connection_name = name;
  pipe.connection_type = type;
  pipe.library_pipe = library_pipe;
  pipe.is_open = 1;
  return 1;
}

const char* TextOrNull(HostString string) {
  const char* text = StringText(string);
  return text[0] == '\0' ? nullptr : text;
}

// Writes "CTB (<tool>)" within kMaxConnectionName characters into `out`. A tool name too long
// for it is cut at a character boundary and followed by "...", so the name still reads as one.
void CtbConnectionName(const char* tool, char (&out)[kMaxConnectionName + 1]) {
  constexpr size_t kRoom = kMaxConnectionName - (sizeof("CTB ()") - 1);
  size_t keep = std::strlen(tool);
  const char* tail = ")";
  if (keep > kRoom) {
    keep = kRoom - 3;
    while (keep > 0 && (static_cast<unsigned char>(tool[keep]) & 0xC0) == 0x80) --keep;  // UTF-8 continuation
    tail = "...)";
  }
  std::memcpy(out, "CTB (", 5);
  std::memcpy(out + 5, tool, keep);
  std::strcpy(out + 5 + keep, tail);
}

}  // namespace

void HOST_CALL PipeClose(HostObject self) { ClosePipe(*PipeOf(self)); }

HostBoolean HOST_CALL PipeOpenADSP(HostObject self, HostString name, HostString type) {
  PipeData& pipe = *PipeOf(self);
  ClosePipe(pipe);
  DILPipe handle = 0;
  pipe.error = CD_CreateADSP(&handle, TextOrNull(name), TextOrNull(type));
  if (pipe.error != 0) return 0;
  return Opened(pipe, handle, kConnectionADSP, BuildText("AppleTalk"));
}

HostBoolean HOST_CALL PipeOpenSerial(HostObject self, int32_t port_num, int32_t baud) {
  PipeData& pipe = *PipeOf(self);
  ClosePipe(pipe);
  DILPipe handle = 0;
  pipe.error = CD_CreateMNPSerial(&handle, port_num, baud);
  if (pipe.error != 0) return 0;
  return Opened(pipe, handle, kConnectionSerial, BuildText("Serial MNP"));
}

HostBoolean HOST_CALL PipeOpenTCP(HostObject self, int32_t port_num) {
  PipeData& pipe = *PipeOf(self);
  ClosePipe(pipe);
  DILPipe handle = 0;
  pipe.error = CD_CreateTCP(&handle, port_num);
  if (pipe.error != 0) return 0;
  return Opened(pipe, handle, kConnectionTCP, BuildText("TCP"));
}

HostBoolean HOST_CALL PipeOpenCTB(HostObject self, HostString tool_name, HostString config) {
  PipeData& pipe = *PipeOf(self);
  ClosePipe(pipe);
  DILPipe handle = 0;
  const char* tool = StringText(tool_name);
  pipe.error = CD_CreateCTB(&handle, tool, StringText(config));
  if (pipe.error != 0) return 0;
  char name[kMaxConnectionName + 1];
  CtbConnectionName(tool, name);
  return Opened(pipe, handle, kConnectionCTB, BuildText(name));
}

// The name is made first: a host that gives no string leaves the pipe as it was.
HostBoolean HOST_CALL PipeOpenCustom(HostObject self) {
  PipeData& pipe = *PipeOf(self);
  HostString name = BuildString(kCustomPipeName, static_cast<int32_t>(sizeof(kCustomPipeName) - 1));
  if (name == nullptr) return 0;
  ClosePipe(pipe);
  return Opened(pipe, 0, kConnectionCustom, name);
}

HostBoolean HOST_CALL PipeListen(HostObject self) {
  PipeData& pipe = *PipeOf(self);
  if (pipe.library_pipe == 0) return 0;
  if (!pipe.listening) {
    pipe.error = CD_StartListening(pipe.library_pipe);
    if (pipe.error != 0) {
      DebugOutput("CD_StartListening error: %ld\n", pipe.error);
      return 0;
    }
    pipe.listening = 1;
  }
  if (static_cast<uint8_t>(CD_GetState(pipe.library_pipe)) != kStateListening) pipe.listening = 0;
  return pipe.listening ? 1 : 0;
}

HostBoolean HOST_CALL PipeConnectionRequest(HostObject self) {
  PipeData& pipe = *PipeOf(self);
  if (pipe.library_pipe == 0) return 0;
  return static_cast<uint8_t>(CD_GetState(pipe.library_pipe)) == kStatePending ? 1 : 0;
}

}  // namespace varnel
