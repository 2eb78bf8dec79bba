// NewtonDILErrorHandler: the class host code subclasses to hear of a session's errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/host_interface.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

extern ClassRecord newton_dil_error_handler_class;

// 4 bytes: the instance's implementation of the Error event, or null when host code gave none.
struct ErrorHandlerData {
  HostFunction error_event;
};
static_assert(sizeof(ErrorHandlerData) == 4);
static_assert(offsetof(ErrorHandlerData, error_event) == 0);

// "Error(session as NewtonDILSession, info as String, safeToRaiseExc as Boolean)"
using ErrorEvent = void(HOST_CALL*)(HostObject handler, HostObject session, HostString info,
                                    HostBoolean safe_to_raise_exc);

inline ErrorHandlerData* ErrorHandlerOf(HostObject handler) {
  return InstanceData<ErrorHandlerData>(handler, newton_dil_error_handler_class);
}

}  // namespace varnel
