// NewtonDILErrorHandler's class record and constructor.
#include "sessions/error_handler.h"

#include "core/debug_output.h"
#include "core/host_interface.h"

// Looks up the Error event when a handler instance is constructed and keeps it in the instance
// data; the class record connects the constructor, the data size and the event table.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

EventRecord error_handler_events[] = {
    {"Error(session as NewtonDILSession, info as String, safeToRaiseExc as Boolean)", 0},
};

void HOST_CALL ErrorHandlerConstructor(HostObject self) {
  ErrorHandlerData& data = *ErrorHandlerOf(self);
  data.error_event = GetEventInstance(self, error_handler_events[0].id);
  // Null stays stored and construction goes on, so code that raises the event has to test for it.
  if (data.error_event == nullptr) {
    DebugOutputText("Error! could not get event instance for errHdlClassEvents[0]\n");
  }
}

}  // namespace

ClassRecord newton_dil_error_handler_class = {
    kPluginVersion,
    "NewtonDILErrorHandler",
    nullptr,
    sizeof(ErrorHandlerData),
    0,
    HostFn(&ErrorHandlerConstructor),
    nullptr,
    nullptr,
    0,
    nullptr,
    0,
    error_handler_events,
    TableSize(error_handler_events),
    nullptr,
    0,
    nullptr,
    {0, 0},
};

}  // namespace varnel
