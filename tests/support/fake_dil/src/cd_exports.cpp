// The CD_ functions: logged and scriptable; by default every pipe call succeeds and each pipe
// keeps the state that its calls would give it.
#include <cstring>

#include "dispatch.h"

namespace fake_dil::pipe_default {
namespace {

int32_t Ok() { return kDILErrNone; }

// Adds the pipe if it is unknown, so a state-changing call on a handle that was not created here,
// or was already disposed, registers it.
void SetState(DILPipe pipe, int32_t state) { GetState().pipe_states[pipe] = state; }

// A null pointer fails before a handle is used up. Otherwise the counter moves on with each pipe:
// if next_handle is 5, the caller gets 5 and the next pipe gets 6.
int32_t NewPipe(DILPipe* pipe) {
  if (!pipe) return kDILErrParam;
  DILPipe made = GetState().next_handle++;
  SetState(made, kCDStateIdle);
  WriteOut(pipe, made);
  return kDILErrNone;
}

int32_t Startup() { return Ok(); }
int32_t Shutdown() {
  // Pipes made earlier read as closed from here on. The handle counter is left alone, so pipes
  // made after a new startup do not reuse old handles.
  GetState().pipe_states.clear();
  return Ok();
}
int32_t CheckADSP() { return Ok(); }
int32_t CheckMNPSerial() { return Ok(); }
int32_t CheckTCP() { return Ok(); }
int32_t CheckCTB(const char*) { return Ok(); }
// The four create calls differ only in the arguments that reach the log; names, ports and speeds
// have no effect on the pipe made.
int32_t CreateADSP(DILPipe* pipe, const char*, const char*) { return NewPipe(pipe); }
int32_t CreateMNPSerial(DILPipe* pipe, int32_t, int32_t) { return NewPipe(pipe); }
int32_t CreateTCP(DILPipe* pipe, int32_t) { return NewPipe(pipe); }
int32_t CreateCTB(DILPipe* pipe, const char*, const char*) { return NewPipe(pipe); }

int32_t StartListening(DILPipe pipe) {
  SetState(pipe, kCDStateListening);
  return Ok();
}

int32_t GetPipeState(DILPipe pipe) {
  const auto& states = GetState().pipe_states;
  // Looks up without adding: a pipe that is unknown or disposed reads as closed and stays out of
  // the table.
  auto found = states.find(pipe);
  return found == states.end() ? kCDStateClosed : found->second;
}

int32_t Accept(DILPipe pipe) {
  // Connects at once and from any state; no earlier CD_StartListening is required.
  SetState(pipe, kCDStateConnected);
  return Ok();
}

// A device that sends zeros.
int32_t Read(DILPipe, void* buffer, int32_t count) {
  // A null buffer is accepted when count is 0, and refused with any positive count.
  if (count < 0 || (count > 0 && !buffer)) return kDILErrParam;
  // Fills all count bytes, because LogBufferAfter copies that many from an output buffer after
  // result 0.
  if (count > 0) std::memset(buffer, 0, static_cast<size_t>(count));
  return Ok();
}

int32_t Write(DILPipe, const void* buffer, int32_t count) {
  if (count < 0 || (count > 0 && !buffer)) return kDILErrParam;
  return Ok();
}

int32_t BytesAvailable(DILPipe, int32_t* count) {
  if (!count) return kDILErrParam;
  // Reports nothing waiting even though Read would still deliver zeros, so code that polls first
  // needs a script to see data.
  WriteOut(count, 0);
  return Ok();
}

int32_t FlushOutput(DILPipe) { return Ok(); }
int32_t Idle(DILPipe) { return Ok(); }
// No default here waits, so the timeout is accepted and not stored.
int32_t SetTimeout(DILPipe, int32_t) { return Ok(); }

int32_t Disconnect(DILPipe pipe) {
  // The entry is kept, so the pipe reads as disconnected until Dispose removes it; after that it
  // reads as closed.
  SetState(pipe, kCDStateDisconnected);
  return Ok();
}

int32_t Dispose(DILPipe pipe) {
  // Erasing an unknown handle does nothing, so disposing twice also succeeds.
  GetState().pipe_states.erase(pipe);
  return Ok();
}

}  // namespace
}  // namespace fake_dil::pipe_default

namespace fd = fake_dil::pipe_default;
using fake_dil::Dispatch;

extern "C" {

// The quoted name is what LookupFunction, the log and the scripts go by, so it must match the
// exported function. The default's return type decides what Dispatch gives back.
DIL2_API int32_t DIL2_CALL CD_Startup(void) { return Dispatch<"CD_Startup", &fd::Startup>(); }
DIL2_API int32_t DIL2_CALL CD_Shutdown(void) { return Dispatch<"CD_Shutdown", &fd::Shutdown>(); }
DIL2_API int32_t DIL2_CALL CD_CheckADSP(void) { return Dispatch<"CD_CheckADSP", &fd::CheckADSP>(); }
DIL2_API int32_t DIL2_CALL CD_CheckMNPSerial(void) {
  return Dispatch<"CD_CheckMNPSerial", &fd::CheckMNPSerial>();
}
DIL2_API int32_t DIL2_CALL CD_CheckTCP(void) { return Dispatch<"CD_CheckTCP", &fd::CheckTCP>(); }
DIL2_API int32_t DIL2_CALL CD_CheckCTB(const char* toolName) {
  return Dispatch<"CD_CheckCTB", &fd::CheckCTB>(toolName);
}
DIL2_API int32_t DIL2_CALL CD_CreateADSP(DILPipe* pipe, const char* name, const char* type) {
  return Dispatch<"CD_CreateADSP", &fd::CreateADSP>(pipe, name, type);
}
DIL2_API int32_t DIL2_CALL CD_CreateMNPSerial(DILPipe* pipe, int32_t portNum, int32_t baud) {
  return Dispatch<"CD_CreateMNPSerial", &fd::CreateMNPSerial>(pipe, portNum, baud);
}
DIL2_API int32_t DIL2_CALL CD_CreateTCP(DILPipe* pipe, int32_t portNum) {
  return Dispatch<"CD_CreateTCP", &fd::CreateTCP>(pipe, portNum);
}
DIL2_API int32_t DIL2_CALL CD_CreateCTB(DILPipe* pipe, const char* toolName, const char* config) {
  return Dispatch<"CD_CreateCTB", &fd::CreateCTB>(pipe, toolName, config);
}
DIL2_API int32_t DIL2_CALL CD_StartListening(DILPipe pipe) {
  return Dispatch<"CD_StartListening", &fd::StartListening>(pipe);
}
DIL2_API int32_t DIL2_CALL CD_GetState(DILPipe pipe) {
  return Dispatch<"CD_GetState", &fd::GetPipeState>(pipe);
}
// A script that replaces the call skips the default, so the state does not move: a listening pipe
// whose CD_Accept is scripted to return kDILErrTimeout still reads as listening.
DIL2_API int32_t DIL2_CALL CD_Accept(DILPipe pipe) { return Dispatch<"CD_Accept", &fd::Accept>(pipe); }
DIL2_API int32_t DIL2_CALL CD_Read(DILPipe pipe, void* buffer, int32_t count) {
  return Dispatch<"CD_Read", &fd::Read>(pipe, buffer, count);
}
DIL2_API int32_t DIL2_CALL CD_Write(DILPipe pipe, const void* buffer, int32_t count) {
  return Dispatch<"CD_Write", &fd::Write>(pipe, buffer, count);
}
DIL2_API int32_t DIL2_CALL CD_BytesAvailable(DILPipe pipe, int32_t* count) {
  return Dispatch<"CD_BytesAvailable", &fd::BytesAvailable>(pipe, count);
}
DIL2_API int32_t DIL2_CALL CD_FlushOutput(DILPipe pipe) {
  return Dispatch<"CD_FlushOutput", &fd::FlushOutput>(pipe);
}
DIL2_API int32_t DIL2_CALL CD_Idle(DILPipe pipe) { return Dispatch<"CD_Idle", &fd::Idle>(pipe); }
DIL2_API int32_t DIL2_CALL CD_SetTimeout(DILPipe pipe, int32_t seconds) {
  return Dispatch<"CD_SetTimeout", &fd::SetTimeout>(pipe, seconds);
}
DIL2_API int32_t DIL2_CALL CD_Disconnect(DILPipe pipe) {
  return Dispatch<"CD_Disconnect", &fd::Disconnect>(pipe);
}
DIL2_API int32_t DIL2_CALL CD_Dispose(DILPipe pipe) { return Dispatch<"CD_Dispose", &fd::Dispose>(pipe); }

}  // extern "C"
