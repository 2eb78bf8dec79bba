// NewtonDILSession's remote calls, package loading, desktop extensions and device information.
#include "core/host_interface.h"
#include "dil2.h"
#include "objects/handlers.h"
#include "sessions/newton_info.h"
#include "sessions/session.h"
#include "sessions/session_methods.h"
#include "sessions/session_objects.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// call(handle, parameters' reference, &result): the parameters are required.
template <class Call>
HostObject CallWithResult(HostObject self, HostObject parameters, Call call) {
  SessionData& session = *SessionOf(self);
  DILRef parameters_ref = 0;
  if (!RequiredRef(session, parameters, &parameters_ref)) return nullptr;
  SessionCall running(session);
  DILRef result = 0;
  int32_t code = call(running.handle(), parameters_ref, &result);
  if (code == 0 && running.Ended()) FD_Dispose(result);  // the answer of a session that is gone
  if (!running.Check(code, true)) return nullptr;
  return SessionObject(session, result);
}

}  // namespace

HostObject HOST_CALL SessionCallGlobalFunction(HostObject self, HostString function_name, HostObject parameters) {
  const char* name = StringText(function_name);
  return CallWithResult(self, parameters, [name](DILSession handle, DILRef args, DILRef* result) {
    return PD_CallGlobalFunction(handle, name, args, result);
  });
}

HostObject HOST_CALL SessionCallRootMethod(HostObject self, HostString method_name, HostObject parameters) {
  const char* name = StringText(method_name);
  return CallWithResult(self, parameters, [name](DILSession handle, DILRef args, DILRef* result) {
    return PD_CallRootMethod(handle, name, args, result);
  });
}

HostObject HOST_CALL SessionCallExtension(HostObject self, int32_t extension_id, HostObject parameters) {
  return CallWithResult(self, parameters, [extension_id](DILSession handle, DILRef args, DILRef* result) {
    return PD_CallExtension(handle, extension_id, args, result);
  });
}

// The library pulls the package's bytes through ReaderBridge, which raises the reader's Read event
// for each chunk, nested inside PD_LoadPackage.
HostBoolean HOST_CALL SessionLoadPackage(HostObject self, int32_t length, int32_t chunk_size, HostObject reader) {
  SessionData& session = *SessionOf(self);
  if (reader == nullptr) {
    SessionCheckResult(session, kDILErrParam, true);
    return 0;
  }
  SessionCall running(session);
  return running.Check(PD_LoadPackage(running.handle(), length, chunk_size, &ReaderBridge, reader), true) ? 1 : 0;
}

HostBoolean HOST_CALL SessionLoadExtension(HostObject self, int32_t extension_id, HostObject extension) {
  SessionData& session = *SessionOf(self);
  DILRef extension_ref = 0;
  if (!RequiredRef(session, extension, &extension_ref)) return 0;
  SessionCall running(session);
  return running.Check(PD_LoadExtension(running.handle(), extension_id, extension_ref), true) ? 1 : 0;
}

void HOST_CALL SessionRemoveExtension(HostObject self, int32_t extension_id) {
  SessionCall running(*SessionOf(self));
  running.Check(PD_RemoveExtension(running.handle(), extension_id), true);
}

// The error of PD_GetNewtonInfo is FD_GetError's, not read from its result. A NewtonInfo that the
// host cannot make records -108.
HostObject HOST_CALL SessionGetNewtonInfo(HostObject self) {
  SessionData& session = *SessionOf(self);
  const DILNewtonInfo* record = PD_GetNewtonInfo(session.handle);
  if (!SessionCheckResult(session, FD_GetError(), true)) return nullptr;
  HostObject info = NewInstance("NewtonInfo");
  if (info == nullptr) {
    SessionCheckResult(session, kDILErrMemory, true);
    return nullptr;
  }
  NewtonInfoOf(info)->record = record;
  return info;
}

}  // namespace varnel
