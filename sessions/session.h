// NewtonDILSession's instance data and the error model that every session, cursor and object
// operation shares: record a result in the session's Error, report a non-zero one to the debugger
// output and to the session's NewtonDILErrorHandler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_interface.h"
#include "dil2.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

extern ClassRecord newton_dil_session_class;

// 20 bytes; the host reads Error directly at offset 12.
struct SessionData {
  HostObject self;           // the session's own host instance; what the error handler receives
  HostObject pipe;           // the NewtonDILPipe the session runs over, one lock held; nil when none
  HostObject error_handler;  // the NewtonDILErrorHandler that receives reports, one lock held; or nil
  int32_t error;             // Error: result of the last recorded operation, 0 for success
  DILSession handle;         // the protocol session made by PD_CreateSession; 0 when not connected
};
static_assert(sizeof(SessionData) == 20);
static_assert(offsetof(SessionData, self) == 0);
static_assert(offsetof(SessionData, pipe) == 4);
static_assert(offsetof(SessionData, error_handler) == 8);
static_assert(offsetof(SessionData, error) == 12, "the host reads Error at offset 12");
static_assert(offsetof(SessionData, handle) == 16);

// The instance data of a NewtonDILSession instance; null for nil.
inline SessionData* SessionOf(HostObject session) {
  return InstanceData<SessionData>(session, newton_dil_session_class);
}

// Records `code` in Error. A non-zero code is reported (SessionReportError); the device error
// code -98606 is first replaced by PD_GetNewtonError(handle), unless that gives 0, in which case
// -98606 stays, so that a failure is never recorded as success. Returns true when Error is 0.
// safe_to_raise_exc tells the handler whether it may raise an exception; pass true unless the
// operation says otherwise.
bool SessionCheckResult(SessionData& session, int32_t code, bool safe_to_raise_exc);

// Held across one library call that runs the session's transfer callbacks: their events (host
// code) may disconnect the session or connect it to another pipe. Keeps the pipe the call runs
// over alive until the call has returned (the session may have held its last lock), and tells
// whether the session still runs the protocol session the call was made on.
class SessionCall {
 public:
  explicit SessionCall(SessionData& session)
      : session_(session),
        handle_(session.handle),
        pipe_(session.pipe != nullptr ? HostLock::Take(session.pipe) : HostLock()) {}

  DILSession handle() const { return handle_; }
  // True when the session was disconnected or reconnected during the call.
  bool Ended() const { return session_.handle != handle_; }
  // Records the call's result as SessionCheckResult does; kDILErrSessionClosed once Ended.
  bool Check(int32_t code, bool safe_to_raise_exc) const {
    return SessionCheckResult(session_, Ended() ? kDILErrSessionClosed : code, safe_to_raise_exc);
  }

 private:
  SessionData& session_;
  DILSession handle_;
  HostLock pipe_;
};

// Reports the code now in Error: writes "\n### Error %d ###\n" to the debugger output (always),
// then, while the frame family runs and the session has a handler that implements Error, raises
// that event with (handler, session's self, an empty string, safe_to_raise_exc). The handler is
// held for the duration of the event, and the string is released when it returns.
void SessionReportError(SessionData& session, bool safe_to_raise_exc);

// Which error handler SessionAttach gives the session: none given (the session keeps its own),
// or the given instance, nil included (nil removes the handler).
struct HandlerChoice {
  bool given = false;
  HostObject handler = nullptr;
  static HandlerChoice Keep() { return {}; }
  static HandlerChoice Use(HostObject handler) { return {true, handler}; }
};

// Binds a new or just-disconnected session to a connected pipe: locks the pipe (if not nil) and
// keeps it, stores the protocol session handle, and sets the handler when one is given. Used by
// Connect and by NewtonDILPipe.NewSession.
void SessionAttach(HostObject session, HostObject pipe, DILSession handle, HandlerChoice handler);

// Replaces the error handler: the new one (if not nil) gets a lock of the session's, the old one
// loses it.
void SessionSetHandler(SessionData& session, HostObject handler);

}  // namespace varnel
