// The functions of NewtonDILSession's class tables. Each takes the session's host instance first.
#pragma once

#include <cstdint>

#include "core/host_interface.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

// Lifecycle (session_lifecycle.cpp).
void HOST_CALL SessionConstructor(HostObject self);
void HOST_CALL SessionDestructor(HostObject self);
HostBoolean HOST_CALL SessionConnectWithHandler(HostObject self, HostObject pipe, HostObject error_handler);
HostBoolean HOST_CALL SessionConnect(HostObject self, HostObject pipe);
int32_t HOST_CALL SessionIdle(HostObject self);
void HOST_CALL SessionDisconnect(HostObject self);
void HOST_CALL SessionSetStatusText(HostObject self, HostString text);

// Properties: getters (instance, param) give one lock for the caller; the setter (instance, param, value).
HostObject HOST_CALL SessionGetPipe(HostObject self, uint32_t param);
HostObject HOST_CALL SessionGetErrorHandler(HostObject self, uint32_t param);
void HOST_CALL SessionSetErrorHandler(HostObject self, uint32_t param, HostObject handler);

}  // namespace varnel
