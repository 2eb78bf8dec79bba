// Recording and reporting a session's result codes, and the session's bindings to its pipe and
// its error handler.
#include "core/debug_output.h"
#include "core/host_interface.h"
#include "core/plugin_state.h"
#include "dil2.h"
#include "sessions/error_handler.h"
#include "sessions/session.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

bool SessionCheckResult(SessionData& session, int32_t code, bool safe_to_raise_exc) {
  session.error = code;
  if (session.error == 0) return true;
  if (session.error == kDILErrDevice) {
    int32_t device_code = PD_GetNewtonError(session.handle);
    if (device_code != 0) session.error = device_code;  // a 0 here must not turn the failure into success
  }
  SessionReportError(session, safe_to_raise_exc);
  return false;
}

void SessionReportError(SessionData& session, bool safe_to_raise_exc) {
  DebugOutput("\n### Error %d ###\n", session.error);
  if (!FramesStarted()) return;
  if (session.error_handler == nullptr) return;
  HostFunction event = ErrorHandlerOf(session.error_handler)->error_event;
  if (event == nullptr) return;
  // The event may replace the session's handler; the lock keeps this one alive until it returns.
  HostLock handler = HostLock::Take(session.error_handler);
  StringLock info = StringLock::Adopt(BuildString(nullptr, 0));
  reinterpret_cast<ErrorEvent>(event)(handler.get(), session.self, info.get(), safe_to_raise_exc ? 1 : 0);
}

void SessionAttach(HostObject session_instance, HostObject pipe, DILSession handle, HandlerChoice handler) {
  SessionData& session = *SessionOf(session_instance);
  if (pipe != nullptr) LockObject(pipe);
  if (session.pipe != nullptr) UnlockObject(session.pipe);  // callers disconnect first; never keep a stale lock
  session.pipe = pipe;
  session.handle = handle;
  if (handler.given) SessionSetHandler(session, handler.handler);
}

void SessionSetHandler(SessionData& session, HostObject handler) {
  // Lock the new one first: when it is the current handler, its last lock may be the session's.
  if (handler != nullptr) LockObject(handler);
  if (session.error_handler != nullptr) UnlockObject(session.error_handler);
  session.error_handler = handler;
}

}  // namespace varnel
