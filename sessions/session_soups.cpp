// NewtonDILSession's store, soup and entry methods. Each is one protocol call on the session's
// handle, in one of three shapes: a fetch (an object comes back), an object change (object
// arguments go out, a Boolean comes back) and a plain change (the handle alone).
#include "core/host_interface.h"
#include "dil2.h"
#include "sessions/session.h"
#include "sessions/session_methods.h"
#include "sessions/session_objects.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// call(handle, &result): the result reference is read only when the call succeeded.
template <class Call>
HostObject Fetch(HostObject self, Call call) {
  SessionData& session = *SessionOf(self);
  SessionCall running(session);
  DILRef result = 0;
  int32_t code = call(running.handle(), &result);
  if (code == 0 && running.Ended()) FD_Dispose(result);  // fetched for a session that is gone
  if (!running.Check(code, true)) return nullptr;
  return SessionObject(session, result);
}

// call(handle, ref): the object is required; nil gives -50 and no call.
template <class Call>
HostBoolean Change(HostObject self, HostObject object, Call call) {
  SessionData& session = *SessionOf(self);
  DILRef ref = 0;
  if (!RequiredRef(session, object, &ref)) return 0;
  SessionCall running(session);
  return running.Check(call(running.handle(), ref), true) ? 1 : 0;
}

HostBoolean PlainChange(HostObject self, int32_t(DIL2_CALL* call)(DILSession)) {
  SessionCall running(*SessionOf(self));
  return running.Check(call(running.handle()), true) ? 1 : 0;
}

}  // namespace

HostObject HOST_CALL SessionGetNewtonData(HostObject self) { return Fetch(self, &PD_GetNewtonData); }
HostObject HOST_CALL SessionGetNewtonName(HostObject self) { return Fetch(self, &PD_GetNewtonName); }
HostObject HOST_CALL SessionGetStores(HostObject self) { return Fetch(self, &PD_GetAllStores); }
HostObject HOST_CALL SessionGetDefaultStore(HostObject self) { return Fetch(self, &PD_GetDefaultStore); }
HostObject HOST_CALL SessionGetSoups(HostObject self) { return Fetch(self, &PD_GetAllSoups); }
HostObject HOST_CALL SessionGetSoupIndexes(HostObject self) { return Fetch(self, &PD_GetSoupIndexes); }
HostObject HOST_CALL SessionGetSoupInfo(HostObject self) { return Fetch(self, &PD_GetSoupInfo); }
HostObject HOST_CALL SessionGetEntryIDs(HostObject self) { return Fetch(self, &PD_GetEntryIDs); }

HostObject HOST_CALL SessionGetEntry(HostObject self, int32_t id) {
  return Fetch(self, [id](DILSession handle, DILRef* result) { return PD_GetEntry(handle, result, id); });
}

HostBoolean HOST_CALL SessionSetCurrentStore(HostObject self, HostObject store) {
  return SessionSetCurrentStoreInfo(self, store, 0);
}

HostBoolean HOST_CALL SessionSetCurrentStoreInfo(HostObject self, HostObject store, int32_t store_info) {
  return Change(self, store, [store_info](DILSession handle, DILRef ref) {
    return PD_SetCurrentStore(handle, ref, store_info);
  });
}

HostBoolean HOST_CALL SessionSetCurrentSoup(HostObject self, HostObject soup_name) {
  return Change(self, soup_name, &PD_SetCurrentSoup);
}

HostBoolean HOST_CALL SessionSetSoupInfo(HostObject self, HostObject info) {
  return Change(self, info, &PD_SetSoupInfo);
}

HostBoolean HOST_CALL SessionCreateSoup(HostObject self, HostObject name, HostObject index) {
  SessionData& session = *SessionOf(self);
  DILRef name_ref = 0;
  DILRef index_ref = 0;
  if (!RequiredRef(session, name, &name_ref) || !RequiredRef(session, index, &index_ref)) return 0;
  SessionCall running(session);
  return running.Check(PD_CreateSoup(running.handle(), name_ref, index_ref), true) ? 1 : 0;
}

HostBoolean HOST_CALL SessionDeleteSoup(HostObject self) { return PlainChange(self, &PD_DeleteSoup); }
HostBoolean HOST_CALL SessionEmptySoup(HostObject self) { return PlainChange(self, &PD_EmptySoup); }

// The library writes the new id into the caller's variable only on success; the plugin never
// touches it.
HostBoolean HOST_CALL SessionAddEntry(HostObject self, HostObject item, int32_t* id) {
  return Change(self, item, [id](DILSession handle, DILRef ref) { return PD_AddEntry(handle, ref, id); });
}

HostBoolean HOST_CALL SessionChangeEntry(HostObject self, HostObject item) {
  return Change(self, item, &PD_ChangeEntry);
}
HostBoolean HOST_CALL SessionDeleteEntry(HostObject self, HostObject item) {
  return Change(self, item, &PD_DeleteEntry);
}
HostBoolean HOST_CALL SessionDeleteEntryID(HostObject self, HostObject id) {
  return Change(self, id, &PD_DeleteEntryID);
}
HostBoolean HOST_CALL SessionDeleteEntryIDList(HostObject self, HostObject id_list) {
  return Change(self, id_list, &PD_DeleteEntryIDList);
}
HostBoolean HOST_CALL SessionDeleteEntryList(HostObject self, HostObject item_list) {
  return Change(self, item_list, &PD_DeleteEntryList);
}

}  // namespace varnel
