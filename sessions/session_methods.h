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

// Stores, soups and entries (session_soups.cpp).
HostObject HOST_CALL SessionGetNewtonData(HostObject self);
HostObject HOST_CALL SessionGetNewtonName(HostObject self);
HostObject HOST_CALL SessionGetStores(HostObject self);
HostObject HOST_CALL SessionGetDefaultStore(HostObject self);
HostBoolean HOST_CALL SessionSetCurrentStore(HostObject self, HostObject store);
HostBoolean HOST_CALL SessionSetCurrentStoreInfo(HostObject self, HostObject store, int32_t store_info);
HostObject HOST_CALL SessionGetSoups(HostObject self);
HostObject HOST_CALL SessionGetSoupIndexes(HostObject self);
HostObject HOST_CALL SessionGetSoupInfo(HostObject self);
HostBoolean HOST_CALL SessionSetSoupInfo(HostObject self, HostObject info);
HostBoolean HOST_CALL SessionSetCurrentSoup(HostObject self, HostObject soup_name);
HostBoolean HOST_CALL SessionCreateSoup(HostObject self, HostObject name, HostObject index);
HostBoolean HOST_CALL SessionDeleteSoup(HostObject self);
HostBoolean HOST_CALL SessionEmptySoup(HostObject self);
HostObject HOST_CALL SessionGetEntryIDs(HostObject self);
HostObject HOST_CALL SessionGetEntry(HostObject self, int32_t id);
HostBoolean HOST_CALL SessionAddEntry(HostObject self, HostObject item, int32_t* id);
HostBoolean HOST_CALL SessionChangeEntry(HostObject self, HostObject item);
HostBoolean HOST_CALL SessionDeleteEntry(HostObject self, HostObject item);
HostBoolean HOST_CALL SessionDeleteEntryID(HostObject self, HostObject id);
HostBoolean HOST_CALL SessionDeleteEntryIDList(HostObject self, HostObject id_list);
HostBoolean HOST_CALL SessionDeleteEntryList(HostObject self, HostObject item_list);

// Soup queries (cursor.cpp): a NewtonDILCursor with one lock for the caller, or nil.
HostObject HOST_CALL SessionQuerySoup(HostObject self, HostObject soup_name, HostObject query_spec);

// Remote calls, packages, extensions and device information (session_remote.cpp).
HostObject HOST_CALL SessionCallGlobalFunction(HostObject self, HostString function_name, HostObject parameters);
HostObject HOST_CALL SessionCallRootMethod(HostObject self, HostString method_name, HostObject parameters);
HostBoolean HOST_CALL SessionLoadPackage(HostObject self, int32_t length, int32_t chunk_size, HostObject reader);
HostBoolean HOST_CALL SessionLoadExtension(HostObject self, int32_t extension_id, HostObject extension);
HostObject HOST_CALL SessionCallExtension(HostObject self, int32_t extension_id, HostObject parameters);
void HOST_CALL SessionRemoveExtension(HostObject self, int32_t extension_id);
HostObject HOST_CALL SessionGetNewtonInfo(HostObject self);

// Object factories (session_factories.cpp): a NewtonDILObject tied to this session with one lock
// for the caller, or nil.
HostObject HOST_CALL SessionNewObject(HostObject self);
HostObject HOST_CALL SessionNewRef(HostObject self, int32_t ref);
HostObject HOST_CALL SessionNewInt(HostObject self, int32_t value);
HostObject HOST_CALL SessionNewChar(HostObject self, HostString text);
HostObject HOST_CALL SessionNewString(HostObject self, HostString text);
HostObject HOST_CALL SessionNewSymbol(HostObject self, HostString name);
HostObject HOST_CALL SessionNewDouble(HostObject self, double value);
HostObject HOST_CALL SessionNewFrame(HostObject self);
HostObject HOST_CALL SessionNewTrue(HostObject self);
HostObject HOST_CALL SessionNewBoolean(HostObject self, uint32_t value);
HostObject HOST_CALL SessionNewNIL(HostObject self);
HostObject HOST_CALL SessionNewArray(HostObject self);
HostObject HOST_CALL SessionNewArraySized(HostObject self, int32_t size);
HostObject HOST_CALL SessionNewArrayOfClass(HostObject self, int32_t size, HostString class_name);
HostObject HOST_CALL SessionUnflatten(HostObject self, HostObject reader);

}  // namespace varnel
