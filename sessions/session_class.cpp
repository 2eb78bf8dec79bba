// NewtonDILSession's class record: its properties and its method table, all 50 rows in order.
#include <cstddef>

#include "core/host_interface.h"
#include "sessions/session.h"
#include "sessions/session_methods.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

PropertyRecord session_properties[] = {
    {nullptr, "Error", "Integer", 0, DirectAccess(), nullptr, offsetof(SessionData, error), {}},
    {nullptr, "Pipe", "NewtonDILPipe", 0, HostFn(&SessionGetPipe), nullptr, 0, {}},
    {nullptr, "ErrorHandler", "NewtonDILErrorHandler", 0, HostFn(&SessionGetErrorHandler),
     HostFn(&SessionSetErrorHandler), 0, {}},
};

// Every row of the table, in order. A row whose function is still null is not built yet and is
// left out of what the host sees (the rows keep their order).
MethodRecord session_methods[] = {
    {HostFn(&SessionConnectWithHandler), 0, "Connect(pipe as NewtonDILPipe, errHdl as NewtonDILErrorHandler) as Boolean"},
    {HostFn(&SessionConnect), 0, "Connect(pipe as NewtonDILPipe) as Boolean"},
    {HostFn(&SessionIdle), 0, "Idle() as Integer"},
    {HostFn(&SessionDisconnect), 0, "Disconnect()"},
    {nullptr, 0, "GetNewtonName() as NewtonDILObject"},
    {HostFn(&SessionSetStatusText), 0, "SetStatusText(txt as String)"},
    {nullptr, 0, "GetStores() as NewtonDILObject"},
    {nullptr, 0, "GetSoups() as NewtonDILObject"},
    {nullptr, 0, "GetSoupIndexes() as NewtonDILObject"},
    {nullptr, 0, "SetCurrentStore(store as NewtonDILObject) as Boolean"},
    {nullptr, 0, "SetCurrentStore(store as NewtonDILObject, storeInfo as Integer) as Boolean"},
    {nullptr, 0, "SetCurrentSoup(soupName as NewtonDILObject) as Boolean"},
    {nullptr, 0, "GetEntryIDs() as NewtonDILObject"},
    {nullptr, 0, "GetEntry(id as Integer) as NewtonDILObject"},
    {nullptr, 0, "QuerySoup(soupName as NewtonDILObject, querySpec as NewtonDILObject) as NewtonDILCursor"},
    {nullptr, 0, "AddEntry(item as NewtonDILObject, ByRef id as Integer) as Boolean"},
    {nullptr, 0, "ChangeEntry(item as NewtonDILObject) as Boolean"},
    {nullptr, 0, "DeleteEntry(item as NewtonDILObject) as Boolean"},
    {nullptr, 0, "DeleteEntryID(id as NewtonDILObject) as Boolean"},
    {nullptr, 0, "DeleteEntryIDList(idList as NewtonDILObject) as Boolean"},
    {nullptr, 0, "DeleteEntryList(itemList as NewtonDILObject) as Boolean"},
    {nullptr, 0, "GetSoupInfo() as NewtonDILObject"},
    {nullptr, 0, "SetSoupInfo(info as NewtonDILObject) as Boolean"},
    {nullptr, 0, "CreateSoup(name as NewtonDILObject, index as NewtonDILObject) as Boolean"},
    {nullptr, 0, "DeleteSoup() as Boolean"},
    {nullptr, 0, "EmptySoup() as Boolean"},
    {nullptr, 0, "GetDefaultStore() as NewtonDILObject"},
    {nullptr, 0, "CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject"},
    {nullptr, 0, "CallRootMethod(methodName as String, parmsArray as NewtonDILObject) as NewtonDILObject"},
    {nullptr, 0, "LoadPackage(length as Integer, chunkSize as Integer, reader as NewtonDILBinaryIOHandler) as Boolean"},
    {nullptr, 0, "LoadExtension(extensionID as Integer, extension as NewtonDILObject) as Boolean"},
    {nullptr, 0, "CallExtension(extensionID as Integer, parms as NewtonDILObject) as NewtonDILObject"},
    {nullptr, 0, "GetNewtonData() as NewtonDILObject"},
    {nullptr, 0, "RemoveExtension(extensionID as Integer)"},
    {nullptr, 0, "NewObject() as NewtonDILObject"},
    {nullptr, 0, "NewRef(ref as Integer) as NewtonDILObject"},
    {nullptr, 0, "NewInt(v as Integer) as NewtonDILObject"},
    {nullptr, 0, "NewChar(s as String) as NewtonDILObject"},
    {nullptr, 0, "NewString(s as String) as NewtonDILObject"},
    {nullptr, 0, "NewSymbol(s as String) as NewtonDILObject"},
    {nullptr, 0, "NewDouble(v as Double) as NewtonDILObject"},
    {nullptr, 0, "NewFrame() as NewtonDILObject"},
    {nullptr, 0, "NewTrue() as NewtonDILObject"},
    {nullptr, 0, "NewBoolean(value as Boolean) as NewtonDILObject"},
    {nullptr, 0, "NewNIL() as NewtonDILObject"},
    {nullptr, 0, "NewArray() as NewtonDILObject"},
    {nullptr, 0, "NewArray(size as Integer) as NewtonDILObject"},
    {nullptr, 0, "NewArray(size as Integer, objClass as String) as NewtonDILObject"},
    {nullptr, 0, "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject"},
    {nullptr, 0, "GetNewtonInfo() as NewtonInfo"},
};
static_assert(sizeof(session_methods) / sizeof(session_methods[0]) == 50);

// Moves the built rows to the front, in order, and gives their count.
uint32_t BuiltRows(MethodRecord* rows, uint32_t count) {
  uint32_t built = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (rows[i].function != nullptr) rows[built++] = rows[i];
  }
  return built;
}

const uint32_t session_method_count = BuiltRows(session_methods, TableSize(session_methods));

}  // namespace

ClassRecord newton_dil_session_class = {
    kPluginVersion,
    "NewtonDILSession",
    nullptr,
    sizeof(SessionData),
    0,
    HostFn(&SessionConstructor),
    HostFn(&SessionDestructor),
    session_properties,
    TableSize(session_properties),
    session_methods,
    session_method_count,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    {0, 0},
};

}  // namespace varnel
