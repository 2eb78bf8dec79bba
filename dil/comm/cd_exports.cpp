// The CD_ family of dil2.h (and the pipe calls of dil2_ext.h) over the pipe classes.
#include <mutex>

#include "dil2.h"
#include "dil2_ext.h"
#include "handle_table.h"
#include "mnp_link.h"
#include "pipe.h"
#include "serial_pipe.h"
#include "pipe_wait.h"
#include "socket.h"
#include "tcp_pipe.h"

namespace dilcomm {
namespace {

// Turns the exported C calls into operations on one process-wide set of pipes. The create calls
// build a pipe and give its ownership to the handle table; most later calls pass through WithPipe,
// which locks, checks that the family is started, finds the pipe and turns exceptions into codes.
// CD_Dispose and CD_Shutdown destroy pipes, after which their handles are refused. CD_Startup has
// to come before any call that uses a pipe; the availability checks and the MNP timer settings do
// not look at the started flag.
constexpr uint32_t kPipeKind = 1;

// Process-wide pipes; one lock around every call, so a test's device thread may use pipes too.
struct Pipes {
  // Recursive, so a thread already inside one call can enter another without blocking on itself.
  std::recursive_mutex mutex;
  // The kind fills the top four bits of each handle: the first one given out is 0x10010001, which
  // is kind 1, generation 1, slot 0 plus 1.
  HandleTable<Pipe> table{kPipeKind};
  bool started = false;
};

// Made when the library is loaded and freed when it is unloaded, with every pipe still open. A call
// that comes after the unload clean-up (a host's own clean-up at process exit) gets a fresh set.
Pipes* g_pipes = new Pipes();

struct PipesReaper {
  ~PipesReaper() {
    delete g_pipes;
    g_pipes = nullptr;
  }
} g_pipes_reaper;

Pipes& G() {
  // A fresh set has started == false, so a late CD_Shutdown returns kDILErrNone at once and pipe
  // calls get kDILErrNotStarted.
  if (g_pipes == nullptr) g_pipes = new Pipes();
  return *g_pipes;
}

// Adds a made pipe; 0 or an error code.
template <typename T>
int32_t AddPipe(DILPipe* pipe, std::unique_ptr<T> made) {
  uint32_t handle = G().table.Add(std::move(made));
  // Handle 0 means that all 65,535 slots are taken. The new pipe has then already been destroyed
  // along with Add's argument, and *pipe is not written.
  if (handle == 0) return kDILErrMemory;
  *pipe = handle;
  return kDILErrNone;
}

// Runs f on the pipe behind a handle. The lock is held until f returns, so no other thread can
// dispose of the pipe meanwhile; f must not keep the reference afterwards. The started flag is
// tested first, so after CD_Shutdown an old handle gives kDILErrNotStarted rather than
// kDILErrBadPipe.
template <typename F>
int32_t WithPipe(DILPipe handle, F f) {
  Pipes& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  if (!g.started) return kDILErrNotStarted;
  Pipe* pipe = g.table.Get(handle);
  if (pipe == nullptr) return kDILErrBadPipe;
  try {
    return f(*pipe);
  } catch (const std::bad_alloc&) {
    return kDILErrMemory;
  } catch (...) {
    // No exception may leave through the C interface, so whatever else f throws becomes a code
    // here.
    return kDILErrInternal;
  }
}

// Takes a handle and not a pointer because it is called later, through the function pointer given
// to OfferPipe: a pipe disposed of in between yields kDILErrBadPipe.
int32_t WaitOnPipe(uint32_t handle, int32_t ms) {
  return WithPipe(handle, [ms](Pipe& p) { return p.WaitReadable(ms); });
}

}  // namespace
}  // namespace dilcomm

using dilcomm::AddPipe;
using dilcomm::G;
using dilcomm::Pipe;
using dilcomm::SerialPipe;
using dilcomm::TcpPipe;
using dilcomm::WithPipe;

extern "C" {

DIL2_API int32_t DIL2_CALL CD_Startup(void) {
  auto& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  // Starts are not counted: a repeated start does nothing, and a single CD_Shutdown ends the
  // family.
  if (g.started) return kDILErrNone;
  if (!dilcomm::SocketSystemStart()) return kDILErrSocket;
  g.started = true;
  return kDILErrNone;
}

DIL2_API int32_t DIL2_CALL CD_Shutdown(void) {
  auto& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  if (!g.started) return kDILErrNone;
  // Handles() returns a copy, so removal does not disturb the loop. The pipes go before
  // SocketSystemStop so that the socket system is still up while they are destroyed. The table
  // keeps its slots and their advanced generations, so handles from before a restart stay refused
  // after it.
  for (uint32_t h : g.table.Handles()) g.table.Remove(h);
  dilcomm::SocketSystemStop();
  g.started = false;
  return kDILErrNone;
}

DIL2_API int32_t DIL2_CALL CD_CheckADSP(void) { return kDILErrNotAvailable; }
// A fixed answer that says this kind of pipe is supported, not that a given port exists;
// CD_CreateMNPSerial reports trouble with the port itself.
DIL2_API int32_t DIL2_CALL CD_CheckMNPSerial(void) { return kDILErrNone; }
DIL2_API int32_t DIL2_CALL CD_CheckTCP(void) { return kDILErrNone; }
DIL2_API int32_t DIL2_CALL CD_CheckCTB(const char*) { return kDILErrNotAvailable; }

DIL2_API int32_t DIL2_CALL CD_CreateADSP(DILPipe*, const char*, const char*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_CreateCTB(DILPipe*, const char*, const char*) { return kDILErrNotAvailable; }

DIL2_API int32_t DIL2_CALL CD_CreateTCP(DILPipe* pipe, int32_t portNum) {
  if (pipe == nullptr) return kDILErrParam;
  auto& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  if (!g.started) return kDILErrNotStarted;
  try {
    std::unique_ptr<TcpPipe> made;
    int32_t rc = TcpPipe::Create(portNum, &made);
    if (rc != kDILErrNone) return rc;
    return AddPipe(pipe, std::move(made));
  } catch (const std::bad_alloc&) {
    return kDILErrMemory;
  }
}

DIL2_API int32_t DIL2_CALL CD_CreateMNPSerial(DILPipe* pipe, int32_t portNum, int32_t baud) {
  if (pipe == nullptr) return kDILErrParam;
  auto& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  if (!g.started) return kDILErrNotStarted;
  try {
    std::unique_ptr<SerialPipe> made;
    int32_t rc = SerialPipe::Create(portNum, baud, &made);
    if (rc != kDILErrNone) return rc;
    return AddPipe(pipe, std::move(made));
  } catch (const std::bad_alloc&) {
    return kDILErrMemory;
  }
}

DIL2_API int32_t DIL2_CALL CD_StartListening(DILPipe pipe) {
  return WithPipe(pipe, [](Pipe& p) { return p.StartListening(); });
}

DIL2_API int32_t DIL2_CALL CD_GetState(DILPipe pipe) {
  // The return value is the state itself, so there is no room for an error code: a bad handle or a
  // family not started reads as closed.
  int32_t state = kCDStateClosed;
  int32_t rc = WithPipe(pipe, [&state](Pipe& p) {
    state = p.State();
    return kDILErrNone;
  });
  return rc == kDILErrNone ? state : kCDStateClosed;
}

DIL2_API int32_t DIL2_CALL CD_Accept(DILPipe pipe) {
  return WithPipe(pipe, [](Pipe& p) { return p.Accept(); });
}

DIL2_API int32_t DIL2_CALL CD_Read(DILPipe pipe, void* buffer, int32_t count) {
  return WithPipe(pipe, [&](Pipe& p) { return p.Read(buffer, count); });
}

DIL2_API int32_t DIL2_CALL CD_Write(DILPipe pipe, const void* buffer, int32_t count) {
  return WithPipe(pipe, [&](Pipe& p) { return p.Write(buffer, count); });
}

DIL2_API int32_t DIL2_CALL CD_BytesAvailable(DILPipe pipe, int32_t* count) {
  // Cleared before the handle is looked up, so a caller sees 0 bytes even when the call fails
  // early.
  if (count != nullptr) *count = 0;
  bool can_wait = false;
  int32_t timeout_ms = 0;
  int32_t rc = WithPipe(pipe, [&](Pipe& p) {
    int32_t r = p.BytesAvailable(count);
    // Copied out while the lock is held, because the pipe may be gone once WithPipe returns.
    can_wait = p.CanWait();
    timeout_ms = p.caller_timeout_ms();
    return r;
  });
  // A session learns the caller's time-out here, and one that finds nothing may wait on the pipe
  // rather than ask again.
  if (rc == kDILErrNone) {
    bool wait = *count == 0 && can_wait;
    dilwait::OfferPipe(pipe, wait ? &dilcomm::WaitOnPipe : nullptr, timeout_ms);
  }
  return rc;
}

DIL2_API int32_t DIL2_CALL CD_FlushOutput(DILPipe pipe) {
  return WithPipe(pipe, [](Pipe& p) { return p.Flush(); });
}

DIL2_API int32_t DIL2_CALL CD_Idle(DILPipe pipe) {
  return WithPipe(pipe, [](Pipe& p) { return p.Idle(); });
}

DIL2_API int32_t DIL2_CALL CD_SetTimeout(DILPipe pipe, int32_t seconds) {
  if (seconds < 0) return kDILErrParam;
  // Compares in seconds before multiplying, so the product cannot overflow: 5 becomes 5000, while
  // 3,000,000, whose product would not fit in 32 bits, becomes kMaxTimeoutMs.
  int32_t ms = seconds > Pipe::kMaxTimeoutMs / 1000 ? Pipe::kMaxTimeoutMs : seconds * 1000;
  return WithPipe(pipe, [ms](Pipe& p) { return p.SetTimeoutMs(ms); });
}

DIL2_API int32_t DIL2_CALL CD_Disconnect(DILPipe pipe) {
  return WithPipe(pipe, [](Pipe& p) { return p.Disconnect(); });
}

DIL2_API int32_t DIL2_CALL CD_Dispose(DILPipe pipe) {
  auto& g = G();
  std::lock_guard<std::recursive_mutex> lock(g.mutex);
  if (!g.started) return kDILErrNotStarted;
  // Remove hands back the owning pointer, and the pipe is destroyed at the end of this statement,
  // still under the lock. Disposing of the same handle twice gives kDILErrBadPipe the second time.
  return g.table.Remove(pipe) ? kDILErrNone : kDILErrBadPipe;
}

DIL2_API int32_t DIL2_CALL DILX_GetTCPPort(DILPipe pipe, int32_t* port) {
  if (port == nullptr) return kDILErrParam;
  return WithPipe(pipe, [port](Pipe& p) { return p.TcpPort(port); });
}

DIL2_API int32_t DIL2_CALL DILX_SetTimeoutMs(DILPipe pipe, int32_t milliseconds) {
  return WithPipe(pipe, [milliseconds](Pipe& p) { return p.SetTimeoutMs(milliseconds); });
}

DIL2_API int32_t DIL2_CALL DILX_SetMnpRetransmitTime(int32_t milliseconds) {
  if (milliseconds < 0) return kDILErrParam;
  // Takes no pipe handle and needs no CD_Startup.
  dilcomm::SetMnpRetransmitMs(milliseconds);
  return kDILErrNone;
}

DIL2_API int32_t DIL2_CALL DILX_SetMnpAckTime(int32_t milliseconds) {
  if (milliseconds < 0) return kDILErrParam;
  dilcomm::SetMnpAckMs(milliseconds);
  return kDILErrNone;
}

}  // extern "C"
