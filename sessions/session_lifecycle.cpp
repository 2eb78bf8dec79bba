// NewtonDILSession's connection lifecycle: construction, Connect, Idle, SetStatusText, Disconnect,
// destruction, and the Pipe and ErrorHandler properties.
#include "core/host_interface.h"
#include "core/plugin_state.h"
#include "dil2.h"
#include "pipes/pipe.h"
#include "sessions/session.h"
#include "sessions/session_methods.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

void DisconnectSession(SessionData& session) {
  if (session.handle != 0) {
    PD_Dispose(session.handle);
    session.handle = 0;
  }
  if (session.pipe != nullptr) {
    CD_Disconnect(PipeOf(session.pipe)->library_pipe);
    HostObject pipe = session.pipe;
    session.pipe = nullptr;
    UnlockObject(pipe);  // may destroy the pipe, which closes it
  }
}

// Reports made here pass safeToRaiseExc false. While the new protocol session is being made the
// session's handle is 0, so a -98606 is translated with handle 0.
HostBoolean Connect(HostObject self, HostObject pipe_instance, HandlerChoice handler) {
  SessionData& session = *SessionOf(self);
  // The pipe given may be the current one, lent with the session's lock as its last: disconnecting
  // must not destroy it.
  HostLock hold = pipe_instance != nullptr ? HostLock::Take(pipe_instance) : HostLock();
  DisconnectSession(session);
  if (pipe_instance == nullptr) return 0;
  PipeData& pipe = *PipeOf(pipe_instance);
  DILPipe library_pipe = pipe.library_pipe;
  if (library_pipe != 0 && !SessionCheckResult(session, CD_Accept(library_pipe), false)) return 0;
  DILSession handle = 0;
  if (!SessionCheckResult(session, PipeCreateSession(pipe, &handle), false)) {
    if (library_pipe != 0) CD_Disconnect(library_pipe);
    return 0;
  }
  SessionAttach(self, pipe_instance, handle, handler);
  return 1;
}

HostObject Locked(HostObject object) {
  if (object != nullptr) LockObject(object);
  return object;
}

}  // namespace

void HOST_CALL SessionConstructor(HostObject self) {
  SessionData& session = *SessionOf(self);
  session.self = self;
  session.handle = 0;
  session.pipe = nullptr;
  session.error_handler = nullptr;
  session.error = LibraryStartup();
}

void HOST_CALL SessionDestructor(HostObject self) {
  SessionData& session = *SessionOf(self);
  DisconnectSession(session);
  if (session.error_handler != nullptr) {
    HostObject handler = session.error_handler;
    session.error_handler = nullptr;
    UnlockObject(handler);
  }
}

HostBoolean HOST_CALL SessionConnectWithHandler(HostObject self, HostObject pipe, HostObject error_handler) {
  return Connect(self, pipe, HandlerChoice::Use(error_handler));
}

HostBoolean HOST_CALL SessionConnect(HostObject self, HostObject pipe) {
  return Connect(self, pipe, HandlerChoice::Keep());
}

int32_t HOST_CALL SessionIdle(HostObject self) {
  SessionData& session = *SessionOf(self);
  SessionCall running(session);
  int32_t result = PD_Idle(running.handle());
  return running.Ended() ? kDILErrSessionClosed : result;
}

void HOST_CALL SessionDisconnect(HostObject self) { DisconnectSession(*SessionOf(self)); }

void HOST_CALL SessionSetStatusText(HostObject self, HostString text) {
  SessionCall running(*SessionOf(self));
  running.Check(PD_SetStatusText(running.handle(), StringText(text)), true);
}

HostObject HOST_CALL SessionGetPipe(HostObject self, uint32_t) { return Locked(SessionOf(self)->pipe); }

HostObject HOST_CALL SessionGetErrorHandler(HostObject self, uint32_t) {
  return Locked(SessionOf(self)->error_handler);
}

void HOST_CALL SessionSetErrorHandler(HostObject self, uint32_t, HostObject handler) {
  SessionSetHandler(*SessionOf(self), handler);
}

}  // namespace varnel
