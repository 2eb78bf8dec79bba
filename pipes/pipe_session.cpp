// NewtonDILPipe's NewSession methods: accept the waiting device and hand back a connected session.
#include "core/host_interface.h"
#include "dil2.h"
#include "pipes/pipe.h"
#include "pipes/pipe_methods.h"
#include "sessions/session.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// Results go to the pipe's Error; no session error report is made.
HostObject NewSession(HostObject self, HandlerChoice handler) {
  PipeData& pipe = *PipeOf(self);
  if (pipe.library_pipe != 0) {
    pipe.error = CD_Accept(pipe.library_pipe);
    if (pipe.error != 0) return nullptr;
  }
  DILSession handle = 0;
  pipe.error = PipeCreateSession(pipe, &handle);
  if (pipe.error == 0) {
    HostObject session = NewInstance("NewtonDILSession");
    if (session != nullptr) {
      SessionAttach(session, self, handle, handler);
      return session;
    }
    pipe.error = kDILErrMemory;
    PD_Dispose(handle);
  }
  if (pipe.library_pipe != 0) CD_Disconnect(pipe.library_pipe);
  return nullptr;
}

}  // namespace

HostObject HOST_CALL PipeNewSessionWithHandler(HostObject self, HostObject error_handler) {
  return NewSession(self, HandlerChoice::Use(error_handler));
}

HostObject HOST_CALL PipeNewSession(HostObject self) { return NewSession(self, HandlerChoice::Keep()); }

}  // namespace varnel
