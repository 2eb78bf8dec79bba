// The plugin's declarations that the end-to-end tests call, exactly as Varnel registers them.
#pragma once

namespace e2e {

// Global methods.
inline constexpr char kStartup[] = "NewtonDILStartup() as Integer";
inline constexpr char kShutdown[] = "NewtonDILShutdown()";
inline constexpr char kDebug[] =
    "NewtonDILDebug(objCreation as Boolean, leaksDetailed as Boolean, tracePipeIO as Boolean)";
// Compared before and after a session to show that the library gave back all its memory; the
// expected figure is the one at the start, not zero.
inline constexpr char kAllocatedMemory[] = "NewtonDILAllocatedMemory() as Integer";
// Expected to be exactly 0 once a session and the objects made from it are gone, unlike the memory
// figure, which is compared with a starting value.
inline constexpr char kObjCount[] = "NewtonDILObjCount() as Integer";
inline constexpr char kHasTcp[] = "NewtonDILHasTCP() as Boolean";

// NewtonDILPipe.
inline constexpr char kOpenTcp[] = "OpenTCP(portNum as Integer) as Boolean";
// For a pipe subclass whose own events (BytesAvailable, ReadBytes, WriteBytes, Flush) carry the
// bytes.
inline constexpr char kOpenCustom[] = "OpenCustom() as Boolean";
inline constexpr char kListen[] = "Listen() as Boolean";
inline constexpr char kConnectionRequest[] = "ConnectionRequest() as Boolean";
// Gives nil when no session comes about; the code is then in the pipe's Error property, as there
// is no session to ask.
inline constexpr char kNewSessionWith[] = "NewSession(errorHandler as NewtonDILErrorHandler) as NewtonDILSession";
inline constexpr char kNewSession[] = "NewSession() as NewtonDILSession";
inline constexpr char kPipeSetTimeout[] = "SetTimeout(seconds as Integer)";
// Same text as kCursorClose; the class of the object it is called on decides which method runs.
inline constexpr char kPipeClose[] = "Close()";

// NewtonDILSession: lifecycle.
inline constexpr char kConnectWith[] =
    "Connect(pipe as NewtonDILPipe, errHdl as NewtonDILErrorHandler) as Boolean";
inline constexpr char kConnect[] = "Connect(pipe as NewtonDILPipe) as Boolean";
inline constexpr char kIdle[] = "Idle() as Integer";
inline constexpr char kDisconnect[] = "Disconnect()";
inline constexpr char kSetStatusText[] = "SetStatusText(txt as String)";

// NewtonDILSession: stores, soups and entries.
inline constexpr char kGetNewtonName[] = "GetNewtonName() as NewtonDILObject";
inline constexpr char kGetNewtonData[] = "GetNewtonData() as NewtonDILObject";
inline constexpr char kGetNewtonInfo[] = "GetNewtonInfo() as NewtonInfo";
// An array of frames, each with a name and a signature slot; an element can be passed to
// SetCurrentStore as it is.
inline constexpr char kGetStores[] = "GetStores() as NewtonDILObject";
inline constexpr char kGetDefaultStore[] = "GetDefaultStore() as NewtonDILObject";
inline constexpr char kSetCurrentStore[] = "SetCurrentStore(store as NewtonDILObject) as Boolean";
// An overload of SetCurrentStore: the parameter list is what tells the two apart, so the text must
// match in full.
inline constexpr char kSetCurrentStoreInfo[] =
    "SetCurrentStore(store as NewtonDILObject, storeInfo as Integer) as Boolean";
// Answers for the current store, so select a store first.
inline constexpr char kGetSoups[] = "GetSoups() as NewtonDILObject";
inline constexpr char kSetCurrentSoup[] = "SetCurrentSoup(soupName as NewtonDILObject) as Boolean";
inline constexpr char kGetSoupIndexes[] = "GetSoupIndexes() as NewtonDILObject";
inline constexpr char kGetSoupInfo[] = "GetSoupInfo() as NewtonDILObject";
inline constexpr char kSetSoupInfo[] = "SetSoupInfo(info as NewtonDILObject) as Boolean";
// The index argument is an array of frames, each with structure, path and type slots.
inline constexpr char kCreateSoup[] = "CreateSoup(name as NewtonDILObject, index as NewtonDILObject) as Boolean";
// Like EmptySoup, takes no name and acts on the current soup; check which one is selected before
// calling it.
inline constexpr char kDeleteSoup[] = "DeleteSoup() as Boolean";
inline constexpr char kEmptySoup[] = "EmptySoup() as Boolean";
inline constexpr char kGetEntryIDs[] = "GetEntryIDs() as NewtonDILObject";
// Takes a plain integer, while DeleteEntryID wants the id wrapped in an object, as NewInt makes
// it.
inline constexpr char kGetEntry[] = "GetEntry(id as Integer) as NewtonDILObject";
// The id comes back through the ByRef parameter, for which the tests pass the address of an
// int32_t; it is left alone on failure.
inline constexpr char kAddEntry[] = "AddEntry(item as NewtonDILObject, ByRef id as Integer) as Boolean";
inline constexpr char kChangeEntry[] = "ChangeEntry(item as NewtonDILObject) as Boolean";
// Takes the entry itself, so pass one fetched from the device, which has its _uniqueID slot.
inline constexpr char kDeleteEntry[] = "DeleteEntry(item as NewtonDILObject) as Boolean";
inline constexpr char kDeleteEntryID[] = "DeleteEntryID(id as NewtonDILObject) as Boolean";
inline constexpr char kDeleteEntryIDList[] = "DeleteEntryIDList(idList as NewtonDILObject) as Boolean";
inline constexpr char kDeleteEntryList[] = "DeleteEntryList(itemList as NewtonDILObject) as Boolean";

// NewtonDILSession: queries, calls, packages and extensions.
inline constexpr char kQuerySoup[] =
    "QuerySoup(soupName as NewtonDILObject, querySpec as NewtonDILObject) as NewtonDILCursor";
// The arguments go in one array, even a single one: StrLen is called with an array holding one
// string.
inline constexpr char kCallGlobalFunction[] =
    "CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject";
inline constexpr char kCallRootMethod[] =
    "CallRootMethod(methodName as String, parmsArray as NewtonDILObject) as NewtonDILObject";
// The length is the size of the whole package in bytes, and the reader supplies the bytes: a
// package of 600 bytes is announced as 600 whatever the chunk size.
inline constexpr char kLoadPackage[] =
    "LoadPackage(length as Integer, chunkSize as Integer, reader as NewtonDILBinaryIOHandler) as Boolean";
inline constexpr char kLoadExtension[] = "LoadExtension(extensionID as Integer, extension as NewtonDILObject) as Boolean";
inline constexpr char kCallExtension[] =
    "CallExtension(extensionID as Integer, parms as NewtonDILObject) as NewtonDILObject";
inline constexpr char kRemoveExtension[] = "RemoveExtension(extensionID as Integer)";

// NewtonDILSession: factories.
inline constexpr char kNewObject[] = "NewObject() as NewtonDILObject";
inline constexpr char kNewInt[] = "NewInt(v as Integer) as NewtonDILObject";
// Takes a string, not a number: "Z" makes the character Z.
inline constexpr char kNewChar[] = "NewChar(s as String) as NewtonDILObject";
inline constexpr char kNewString[] = "NewString(s as String) as NewtonDILObject";
inline constexpr char kNewSymbol[] = "NewSymbol(s as String) as NewtonDILObject";
inline constexpr char kNewDouble[] = "NewDouble(v as Double) as NewtonDILObject";
inline constexpr char kNewFrame[] = "NewFrame() as NewtonDILObject";
inline constexpr char kNewTrue[] = "NewTrue() as NewtonDILObject";
// False makes a nil, the same kind that NewNIL gives, so the device cannot tell the two apart.
inline constexpr char kNewBoolean[] = "NewBoolean(value as Boolean) as NewtonDILObject";
inline constexpr char kNewNIL[] = "NewNIL() as NewtonDILObject";
inline constexpr char kNewArray[] = "NewArray() as NewtonDILObject";
// Makes an array that already has its size: 2 and "pair" give two elements and the class pair.
inline constexpr char kNewArrayOfClass[] = "NewArray(size as Integer, objClass as String) as NewtonDILObject";
inline constexpr char kUnflatten[] = "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject";

// NewtonDILCursor.
inline constexpr char kCursorClose[] = "Close()";
inline constexpr char kEntryCount[] = "EntryCount() as Integer";
inline constexpr char kGotoKey[] = "GotoKey(key as NewtonDILObject) as NewtonDILObject";
inline constexpr char kMove[] = "Move(offset as Integer) as NewtonDILObject";
// Starts a walk; NextEntry then goes on from there until it gives an object for which IsNIL is
// true.
inline constexpr char kCurrentEntry[] = "CurrentEntry() as NewtonDILObject";
inline constexpr char kNextEntry[] = "NextEntry() as NewtonDILObject";
inline constexpr char kPrevEntry[] = "PrevEntry() as NewtonDILObject";
inline constexpr char kReset[] = "Reset() as NewtonDILObject";
inline constexpr char kResetToEnd[] = "ResetToEnd() as NewtonDILObject";

// NewtonDILObject.
inline constexpr char kSlotByName[] = "Slot(name as String) as NewtonDILObject";
// Differs from kSlotByName in the parameter type alone: frames are read by name, arrays by
// position.
inline constexpr char kSlotByIndex[] = "Slot(idx as Integer) as NewtonDILObject";
inline constexpr char kAsString[] = "AsString() as String";
inline constexpr char kAsInteger[] = "AsInteger() as Integer";
inline constexpr char kAsDouble[] = "AsDouble() as Double";
inline constexpr char kPrint[] = "Print(printHandler as NewtonDILStringOutputHandler)";
// Called on the object to be written, while its counterpart Unflatten belongs to the session that
// will own the copy.
inline constexpr char kFlatten[] = "Flatten(writer as NewtonDILBinaryIOHandler) as Boolean";
inline constexpr char kSetFrameSlot[] = "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)";
inline constexpr char kRemoveFrameSlot[] = "RemoveFrameSlot(slotName as String)";
inline constexpr char kAppendArraySlot[] = "AppendArraySlot(slotItem as NewtonDILObject)";
inline constexpr char kHasFrameSlot[] = "HasFrameSlot(slotName as String) as Boolean";

}  // namespace e2e
