// NewtonDILSession's class record: its properties and its method table, all 50 rows in order.
#include <cstddef>

#include "core/host_interface.h"
#include "sessions/session.h"
#include "sessions/session_methods.h"

// Binds host-language declarations to the C++ functions behind them. A host call goes from a
// declaration through the function pointer in the same row to a Session function, which takes the
// instance as its first argument and reaches the instance data through SessionOf. That lookup
// needs the class record defined last here, so the record is visible to other files, while the two
// tables are private and reach the host only through it. Functions of many signatures share one
// pointer type in the rows, so the compiler cannot compare a declaration with its function: change
// both together.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// DirectAccess in place of a getter lets the host read Error straight from the instance data, at
// offsetof(SessionData, error), which is 12. No plugin code runs on such a read, so the field has
// to stay a 32-bit integer at that place. Pipe and ErrorHandler go through functions instead and
// give 0 as their offset. Error and Pipe have no setter: they change as a result of operations,
// for example in SessionCheckResult and SessionAttach.
PropertyRecord session_properties[] = {
    {nullptr, "Error", "Integer", 0, DirectAccess(), nullptr, offsetof(SessionData, error), {}},
    {nullptr, "Pipe", "NewtonDILPipe", 0, HostFn(&SessionGetPipe), nullptr, 0, {}},
    {nullptr, "ErrorHandler", "NewtonDILErrorHandler", 0, HostFn(&SessionGetErrorHandler),
     HostFn(&SessionSetErrorHandler), 0, {}},
};

// Every row of the table, in registration order.
MethodRecord session_methods[] = {
    {HostFn(&SessionConnectWithHandler), 0, "Connect(pipe as NewtonDILPipe, errHdl as NewtonDILErrorHandler) as Boolean"},
    {HostFn(&SessionConnect), 0, "Connect(pipe as NewtonDILPipe) as Boolean"},
    {HostFn(&SessionIdle), 0, "Idle() as Integer"},
    {HostFn(&SessionDisconnect), 0, "Disconnect()"},
    {HostFn(&SessionGetNewtonName), 0, "GetNewtonName() as NewtonDILObject"},
    {HostFn(&SessionSetStatusText), 0, "SetStatusText(txt as String)"},
    {HostFn(&SessionGetStores), 0, "GetStores() as NewtonDILObject"},
    {HostFn(&SessionGetSoups), 0, "GetSoups() as NewtonDILObject"},
    {HostFn(&SessionGetSoupIndexes), 0, "GetSoupIndexes() as NewtonDILObject"},
    {HostFn(&SessionSetCurrentStore), 0, "SetCurrentStore(store as NewtonDILObject) as Boolean"},
    {HostFn(&SessionSetCurrentStoreInfo), 0, "SetCurrentStore(store as NewtonDILObject, storeInfo as Integer) as Boolean"},
    {HostFn(&SessionSetCurrentSoup), 0, "SetCurrentSoup(soupName as NewtonDILObject) as Boolean"},
    {HostFn(&SessionGetEntryIDs), 0, "GetEntryIDs() as NewtonDILObject"},
    {HostFn(&SessionGetEntry), 0, "GetEntry(id as Integer) as NewtonDILObject"},
    {HostFn(&SessionQuerySoup), 0, "QuerySoup(soupName as NewtonDILObject, querySpec as NewtonDILObject) as NewtonDILCursor"},
    {HostFn(&SessionAddEntry), 0, "AddEntry(item as NewtonDILObject, ByRef id as Integer) as Boolean"},
    {HostFn(&SessionChangeEntry), 0, "ChangeEntry(item as NewtonDILObject) as Boolean"},
    {HostFn(&SessionDeleteEntry), 0, "DeleteEntry(item as NewtonDILObject) as Boolean"},
    {HostFn(&SessionDeleteEntryID), 0, "DeleteEntryID(id as NewtonDILObject) as Boolean"},
    {HostFn(&SessionDeleteEntryIDList), 0, "DeleteEntryIDList(idList as NewtonDILObject) as Boolean"},
    {HostFn(&SessionDeleteEntryList), 0, "DeleteEntryList(itemList as NewtonDILObject) as Boolean"},
    {HostFn(&SessionGetSoupInfo), 0, "GetSoupInfo() as NewtonDILObject"},
    {HostFn(&SessionSetSoupInfo), 0, "SetSoupInfo(info as NewtonDILObject) as Boolean"},
    {HostFn(&SessionCreateSoup), 0, "CreateSoup(name as NewtonDILObject, index as NewtonDILObject) as Boolean"},
    {HostFn(&SessionDeleteSoup), 0, "DeleteSoup() as Boolean"},
    {HostFn(&SessionEmptySoup), 0, "EmptySoup() as Boolean"},
    {HostFn(&SessionGetDefaultStore), 0, "GetDefaultStore() as NewtonDILObject"},
    {HostFn(&SessionCallGlobalFunction), 0, "CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject"},
    {HostFn(&SessionCallRootMethod), 0, "CallRootMethod(methodName as String, parmsArray as NewtonDILObject) as NewtonDILObject"},
    {HostFn(&SessionLoadPackage), 0, "LoadPackage(length as Integer, chunkSize as Integer, reader as NewtonDILBinaryIOHandler) as Boolean"},
    {HostFn(&SessionLoadExtension), 0, "LoadExtension(extensionID as Integer, extension as NewtonDILObject) as Boolean"},
    {HostFn(&SessionCallExtension), 0, "CallExtension(extensionID as Integer, parms as NewtonDILObject) as NewtonDILObject"},
    {HostFn(&SessionGetNewtonData), 0, "GetNewtonData() as NewtonDILObject"},
    {HostFn(&SessionRemoveExtension), 0, "RemoveExtension(extensionID as Integer)"},
    {HostFn(&SessionNewObject), 0, "NewObject() as NewtonDILObject"},
    {HostFn(&SessionNewRef), 0, "NewRef(ref as Integer) as NewtonDILObject"},
    {HostFn(&SessionNewInt), 0, "NewInt(v as Integer) as NewtonDILObject"},
    {HostFn(&SessionNewChar), 0, "NewChar(s as String) as NewtonDILObject"},
    {HostFn(&SessionNewString), 0, "NewString(s as String) as NewtonDILObject"},
    {HostFn(&SessionNewSymbol), 0, "NewSymbol(s as String) as NewtonDILObject"},
    {HostFn(&SessionNewDouble), 0, "NewDouble(v as Double) as NewtonDILObject"},
    {HostFn(&SessionNewFrame), 0, "NewFrame() as NewtonDILObject"},
    {HostFn(&SessionNewTrue), 0, "NewTrue() as NewtonDILObject"},
    {HostFn(&SessionNewBoolean), 0, "NewBoolean(value as Boolean) as NewtonDILObject"},
    {HostFn(&SessionNewNIL), 0, "NewNIL() as NewtonDILObject"},
    {HostFn(&SessionNewArray), 0, "NewArray() as NewtonDILObject"},
    {HostFn(&SessionNewArraySized), 0, "NewArray(size as Integer) as NewtonDILObject"},
    {HostFn(&SessionNewArrayOfClass), 0, "NewArray(size as Integer, objClass as String) as NewtonDILObject"},
    {HostFn(&SessionUnflatten), 0, "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject"},
    {HostFn(&SessionGetNewtonInfo), 0, "GetNewtonInfo() as NewtonInfo"},
};
// Stops the build when a row is added or lost without a decision to change the count. It cannot
// see two rows swapped or a declaration paired with the wrong function. Overloads need the most
// care there: Connect and SetCurrentStore have two rows each and NewArray has three, each with a
// C++ function of its own, told apart only by the parameters in the declaration.
static_assert(sizeof(session_methods) / sizeof(session_methods[0]) == 50);

}  // namespace

// The initialisers are positional, so a value put in or left out shifts the ones after it to other
// fields. sizeof(SessionData), 20 bytes, is the instance data that SessionOf later hands out, and
// the constructor and destructor are given for that same block. Both table lengths come from
// TableSize, so a new row needs no count changed here.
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
    TableSize(session_methods),
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    {0, 0},
};

}  // namespace varnel
