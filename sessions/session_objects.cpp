// Object arguments and results of session and cursor operations.
#include "core/host_interface.h"
#include "dil2.h"
#include "objects/object.h"
#include "sessions/session.h"
#include "sessions/session_objects.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

bool RequiredRef(SessionData& session, HostObject object, DILRef* ref) {
  if (!HoldsValue(object)) {
    SessionCheckResult(session, kDILErrParam, true);
    return false;
  }
  *ref = ObjectRef(*ObjectOf(object));
  return true;
}

// ObjectFromRef records -108 on the session and gives the reference back when no instance can
// be made.
HostObject SessionObject(SessionData& session, DILRef ref) { return ObjectFromRef(ref, session.self, nullptr); }

}  // namespace varnel
