// How session and cursor operations pass NewtonDILObject arguments to the library and hand the
// library's references back to host code.
#pragma once

#include "core/host_interface.h"
#include "dil2.h"
#include "sessions/session.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

// The library reference of a required NewtonDILObject argument. Nil, or an object that holds no
// value (its reference would be stale), records -50 on `session` (reported, safeToRaiseExc true)
// and gives false; the caller then makes no library call.
bool RequiredRef(SessionData& session, HostObject object, DILRef* ref);

// The NewtonDILObject for a reference that the library just handed to this session (owned by the
// caller: a fetch, a cursor movement, a remote call's result, an unflattened object), tied to the
// session, with one lock for the caller. When the host cannot make the instance the reference
// is given back to the library and -108 is recorded and reported, so that nil never comes back
// with Error 0.
HostObject SessionObject(SessionData& session, DILRef ref);

}  // namespace varnel
