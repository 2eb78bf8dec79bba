// The PD_ functions: logged and scriptable; by default every session call succeeds, fetches
// hand back fresh objects of the right kind (owned by the caller) and cursors stand on nil.
#include <algorithm>
#include <vector>

#include "dispatch.h"
#include "fd_impl.h"

namespace fake_dil::session_default {
namespace {

constexpr int32_t kMaxReadChunk = 1 << 20;     // bounds one read buffer, whatever chunk size is asked
constexpr size_t kMaxLoggedPackage = 16 << 20;  // bounds the package bytes kept in the log

int32_t Ok() { return kDILErrNone; }

// These makers share one signature so that Deliver can take whichever fits the function being
// answered.
DILRef NewFrame() { return fdimpl::MakeFrame(); }
DILRef NewArray() { return fdimpl::MakeArray(0, nullptr); }
DILRef NewString() { return fdimpl::MakeString(""); }
// Stands for an intended nil; Deliver recognizes it by its address.
DILRef Nil() { return kDILRefNil; }

// Writes a fresh object to *result; the model's error when it could not make one.
int32_t Deliver(DILRef* result, DILRef (*make)()) {
  // Checked before anything is made, so a null result pointer does not leave an object without an
  // owner.
  if (!result) return kDILErrParam;
  DILRef made = make();
  // Nil from Nil is a proper answer, while nil from another maker may mean that it failed, so the
  // model's error is consulted. If the model reports no error, the nil is delivered as it is.
  if (made == kDILRefNil && make != &Nil) {
    int32_t error = fdimpl::GetError();
    if (error != kDILErrNone) return error;
  }
  // Goes through WriteOut so that the log entry shows the argument as written, even when the value
  // is nil.
  WriteOut(result, made);
  return kDILErrNone;
}

// Sessions and cursors draw from the same counter, so a session and a cursor do not get the same
// number, which makes a mix-up visible in the log.
uint32_t NewHandle() { return GetState().next_handle++; }

int32_t Startup() { return Ok(); }
int32_t Shutdown() { return Ok(); }

// The callbacks, user pointer and password are ignored: no data flows through the session, and the
// reader and writer are not called.
int32_t CreateSession(DILSession* session, DILSessionReadProc, DILSessionAvailableProc,
                      DILSessionWriteProc, void*, const char*) {
  if (!session) return kDILErrParam;
  WriteOut(session, NewHandle());
  return Ok();
}

int32_t Dispose(DILSession) { return Ok(); }
int32_t Idle(DILSession) { return Ok(); }
int32_t SetStatusText(DILSession, const char*) { return Ok(); }
int32_t GetNewtonError(DILSession) { return Ok(); }

// Makes a record on the first request for a session and returns the same pointer afterwards, until
// Reset forgets it. The session is not checked, so an unknown handle gets a record too.
const DILNewtonInfo* GetNewtonInfo(DILSession session) {
  auto& records = GetState().info_records;
  auto found = records.find(session);
  if (found != records.end()) return found->second;
  const DILNewtonInfo* record = NewInfoRecord();
  records[session] = record;
  return record;
}

// The fetches below ignore their session and build a new, empty object for each call, so two
// fetches do not share one object and both results need disposing.
int32_t GetNewtonData(DILSession, DILRef* result) { return Deliver(result, &NewFrame); }
int32_t GetNewtonName(DILSession, DILRef* result) { return Deliver(result, &NewString); }
int32_t GetAllStores(DILSession, DILRef* result) { return Deliver(result, &NewArray); }
int32_t GetDefaultStore(DILSession, DILRef* result) { return Deliver(result, &NewFrame); }
// Accepted without effect: selecting a store or a soup does not change what later fetches return.
int32_t SetCurrentStore(DILSession, DILRef, int32_t) { return Ok(); }
int32_t GetAllSoups(DILSession, DILRef* result) { return Deliver(result, &NewArray); }
int32_t SetCurrentSoup(DILSession, DILRef) { return Ok(); }
int32_t GetSoupIndexes(DILSession, DILRef* result) { return Deliver(result, &NewArray); }
int32_t GetSoupInfo(DILSession, DILRef* result) { return Deliver(result, &NewFrame); }
int32_t SetSoupInfo(DILSession, DILRef) { return Ok(); }
int32_t CreateSoup(DILSession, DILRef, DILRef) { return Ok(); }
int32_t DeleteSoup(DILSession) { return Ok(); }
int32_t EmptySoup(DILSession) { return Ok(); }

int32_t GetEntryIDs(DILSession, DILRef* result) { return Deliver(result, &NewArray); }
// Returns an empty frame whatever the id; entries passed to AddEntry are not remembered. A test
// that needs real contents has to script the result.
int32_t GetEntry(DILSession, DILRef* result, int32_t) { return Deliver(result, &NewFrame); }
// Hands out entry ids from one counter shared by all sessions, and neither keeps nor disposes the
// item.
int32_t AddEntry(DILSession, DILRef, int32_t* id) {
  if (!id) return kDILErrParam;
  // The counter moves on just when the id can be delivered; a null pointer has already returned
  // above.
  WriteOut(id, GetState().next_entry_id++);
  return Ok();
}
int32_t ChangeEntry(DILSession, DILRef) { return Ok(); }
int32_t DeleteEntry(DILSession, DILRef) { return Ok(); }
int32_t DeleteEntryID(DILSession, DILRef) { return Ok(); }
int32_t DeleteEntryIDList(DILSession, DILRef) { return Ok(); }
int32_t DeleteEntryList(DILSession, DILRef) { return Ok(); }

// Gives a new cursor handle without looking at the soup name or the query. Nothing is stored for
// the cursor, so DisposeCursor has nothing to release.
int32_t Query(DILSession, DILCursor* cursor, DILRef, DILRef) {
  if (!cursor) return kDILErrParam;
  WriteOut(cursor, NewHandle());
  return Ok();
}
int32_t DisposeCursor(DILCursor) { return Ok(); }
// The cursor moves all deliver nil with a success code, so a loop that walks until nil ends at its
// first step. A null entry pointer gives kDILErrParam, as in the fetches.
int32_t Entry(DILCursor, DILRef* entry) { return Deliver(entry, &Nil); }
int32_t Next(DILCursor, DILRef* entry) { return Deliver(entry, &Nil); }
int32_t Prev(DILCursor, DILRef* entry) { return Deliver(entry, &Nil); }
int32_t Move(DILCursor, DILRef* entry, int32_t) { return Deliver(entry, &Nil); }
int32_t Reset(DILCursor, DILRef* entry) { return Deliver(entry, &Nil); }
int32_t ResetToEnd(DILCursor, DILRef* entry) { return Deliver(entry, &Nil); }
int32_t GotoKey(DILCursor, DILRef* entry, DILRef) { return Deliver(entry, &Nil); }
int32_t CountEntries(DILCursor, int32_t* count) {
  if (!count) return kDILErrParam;
  // Zero agrees with the cursor functions, which find no entry either.
  WriteOut(count, 0);
  return Ok();
}

// The function name and arguments are not looked at here; they matter through the log, and the
// result is nil unless a script says otherwise.
int32_t CallGlobalFunction(DILSession, const char*, DILRef, DILRef* result) {
  return Deliver(result, &Nil);
}
int32_t CallRootMethod(DILSession, const char*, DILRef, DILRef* result) {
  return Deliver(result, &Nil);
}

// Reads the whole package through the reader, as the library would before sending it; the bytes
// go into the call's log entry. A reader that fails ends it with its code; one that runs dry
// before `length` bytes ends it with kDILErrTransfer.
int32_t LoadPackage(DILSession, int32_t length, int32_t chunkSize, DILReadProc reader, void* user) {
  // A length of 0 is accepted with any chunk size, since no read takes place. For a longer package
  // the chunk size must be positive, or the loop would ask for nothing and make no progress. A
  // null reader is refused even at length 0.
  if (length < 0 || !reader || (length > 0 && chunkSize <= 0)) return kDILErrParam;
  std::string data;
  std::vector<char> buffer;
  int32_t left = length;
  int32_t result = kDILErrNone;
  while (left > 0) {
    // The last request shrinks to what is left: a length of 2500 in chunks of 1024 asks for 1024,
    // 1024 and 452 bytes.
    int32_t count = std::min({left, chunkSize, kMaxReadChunk});
    // Clearing the buffer before each read keeps bytes of the previous chunk from being logged
    // when the reader fills less than it reports.
    buffer.assign(static_cast<size_t>(count), 0);
    int32_t got = reader(buffer.data(), count, user);
    if (got < 0) {
      result = got;
      break;
    }
    // A return of 0 counts as a full read, not as the end of the data, and a larger number than
    // asked is cut to the request, so the append below stays inside the buffer.
    if (got == 0 || got > count) got = count;
    // Past the limit the bytes are still read and counted, just not kept. The size is tested
    // before appending, so the kept data can pass the limit by less than one chunk.
    if (data.size() < kMaxLoggedPackage) data.append(buffer.data(), static_cast<size_t>(got));
    left -= got;
    // A short read ends the transfer. Since count is at most left, it always leaves left above 0:
    // with 2500 bytes in chunks of 1024, a second read of 100 leaves 1376, which becomes
    // kDILErrTransfer below.
    if (got < count) break;
  }
  // A code returned by the reader takes precedence over the transfer error.
  if (result == kDILErrNone && left > 0) result = kDILErrTransfer;
  // Done on failure as well, so the log shows how much was read before the transfer stopped. Calls
  // refused by the parameter check return earlier and record no data.
  if (Invocation::Internals* internals = RunningInternals()) internals->data = std::move(data);
  return result;
}

int32_t LoadExtension(DILSession, int32_t, DILRef) { return Ok(); }
// The extension id is not checked against earlier LoadExtension calls, so calling an extension
// that was not loaded also succeeds with nil.
int32_t CallExtension(DILSession, int32_t, DILRef, DILRef* result) { return Deliver(result, &Nil); }
int32_t RemoveExtension(DILSession, int32_t) { return Ok(); }

}  // namespace
}  // namespace fake_dil::session_default

namespace fd = fake_dil::session_default;
using fake_dil::Dispatch;

extern "C" {

// The exports below hold no logic of their own: each hands Dispatch its name, its default from
// session_default and its arguments. The literal repeats the exported name, which is the key of
// its row in the function table.
DIL2_API int32_t DIL2_CALL PD_Startup(void) { return Dispatch<"PD_Startup", &fd::Startup>(); }
DIL2_API int32_t DIL2_CALL PD_Shutdown(void) { return Dispatch<"PD_Shutdown", &fd::Shutdown>(); }
// The arguments are passed on in signature order, which puts password at position 5, counted from
// zero.
DIL2_API int32_t DIL2_CALL PD_CreateSession(DILSession* session, DILSessionReadProc read,
                                            DILSessionAvailableProc available,
                                            DILSessionWriteProc write, void* user,
                                            const char* password) {
  return Dispatch<"PD_CreateSession", &fd::CreateSession>(session, read, available, write, user,
                                                          password);
}
DIL2_API int32_t DIL2_CALL PD_Dispose(DILSession session) {
  return Dispatch<"PD_Dispose", &fd::Dispose>(session);
}
DIL2_API int32_t DIL2_CALL PD_Idle(DILSession session) { return Dispatch<"PD_Idle", &fd::Idle>(session); }
DIL2_API int32_t DIL2_CALL PD_SetStatusText(DILSession session, const char* text) {
  return Dispatch<"PD_SetStatusText", &fd::SetStatusText>(session, text);
}
// The function table lists the returned number as a plain value, not as an error code of this
// call.
DIL2_API int32_t DIL2_CALL PD_GetNewtonError(DILSession session) {
  return Dispatch<"PD_GetNewtonError", &fd::GetNewtonError>(session);
}
// This returns a pointer instead of a code, and its table row says that it sets what FD_GetError
// gives, unlike the other PD_ rows.
DIL2_API const DILNewtonInfo* DIL2_CALL PD_GetNewtonInfo(DILSession session) {
  return Dispatch<"PD_GetNewtonInfo", &fd::GetNewtonInfo>(session);
}

DIL2_API int32_t DIL2_CALL PD_GetNewtonData(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetNewtonData", &fd::GetNewtonData>(session, result);
}
DIL2_API int32_t DIL2_CALL PD_GetNewtonName(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetNewtonName", &fd::GetNewtonName>(session, result);
}
DIL2_API int32_t DIL2_CALL PD_GetAllStores(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetAllStores", &fd::GetAllStores>(session, result);
}
DIL2_API int32_t DIL2_CALL PD_GetDefaultStore(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetDefaultStore", &fd::GetDefaultStore>(session, result);
}
DIL2_API int32_t DIL2_CALL PD_SetCurrentStore(DILSession session, DILRef store, int32_t storeInfo) {
  return Dispatch<"PD_SetCurrentStore", &fd::SetCurrentStore>(session, store, storeInfo);
}
DIL2_API int32_t DIL2_CALL PD_GetAllSoups(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetAllSoups", &fd::GetAllSoups>(session, result);
}
DIL2_API int32_t DIL2_CALL PD_SetCurrentSoup(DILSession session, DILRef soupName) {
  return Dispatch<"PD_SetCurrentSoup", &fd::SetCurrentSoup>(session, soupName);
}
DIL2_API int32_t DIL2_CALL PD_GetSoupIndexes(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetSoupIndexes", &fd::GetSoupIndexes>(session, result);
}
DIL2_API int32_t DIL2_CALL PD_GetSoupInfo(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetSoupInfo", &fd::GetSoupInfo>(session, result);
}
DIL2_API int32_t DIL2_CALL PD_SetSoupInfo(DILSession session, DILRef info) {
  return Dispatch<"PD_SetSoupInfo", &fd::SetSoupInfo>(session, info);
}
DIL2_API int32_t DIL2_CALL PD_CreateSoup(DILSession session, DILRef soupName, DILRef indexes) {
  return Dispatch<"PD_CreateSoup", &fd::CreateSoup>(session, soupName, indexes);
}
DIL2_API int32_t DIL2_CALL PD_DeleteSoup(DILSession session) {
  return Dispatch<"PD_DeleteSoup", &fd::DeleteSoup>(session);
}
DIL2_API int32_t DIL2_CALL PD_EmptySoup(DILSession session) {
  return Dispatch<"PD_EmptySoup", &fd::EmptySoup>(session);
}

DIL2_API int32_t DIL2_CALL PD_GetEntryIDs(DILSession session, DILRef* result) {
  return Dispatch<"PD_GetEntryIDs", &fd::GetEntryIDs>(session, result);
}
// The result pointer comes before the id here, so a matcher list is session, result, id.
DIL2_API int32_t DIL2_CALL PD_GetEntry(DILSession session, DILRef* result, int32_t id) {
  return Dispatch<"PD_GetEntry", &fd::GetEntry>(session, result, id);
}
// The item is passed by value and id is the one out-pointer, so Invocation::Write in a hook sets
// the new id.
DIL2_API int32_t DIL2_CALL PD_AddEntry(DILSession session, DILRef item, int32_t* id) {
  return Dispatch<"PD_AddEntry", &fd::AddEntry>(session, item, id);
}
DIL2_API int32_t DIL2_CALL PD_ChangeEntry(DILSession session, DILRef item) {
  return Dispatch<"PD_ChangeEntry", &fd::ChangeEntry>(session, item);
}
DIL2_API int32_t DIL2_CALL PD_DeleteEntry(DILSession session, DILRef item) {
  return Dispatch<"PD_DeleteEntry", &fd::DeleteEntry>(session, item);
}
DIL2_API int32_t DIL2_CALL PD_DeleteEntryID(DILSession session, DILRef id) {
  return Dispatch<"PD_DeleteEntryID", &fd::DeleteEntryID>(session, id);
}
DIL2_API int32_t DIL2_CALL PD_DeleteEntryIDList(DILSession session, DILRef idList) {
  return Dispatch<"PD_DeleteEntryIDList", &fd::DeleteEntryIDList>(session, idList);
}
DIL2_API int32_t DIL2_CALL PD_DeleteEntryList(DILSession session, DILRef itemList) {
  return Dispatch<"PD_DeleteEntryList", &fd::DeleteEntryList>(session, itemList);
}

// In a hook, Invocation::Write sets the cursor, as it is the one out-pointer; the call's own
// result remains the error code.
DIL2_API int32_t DIL2_CALL PD_Query(DILSession session, DILCursor* cursor, DILRef soupName,
                                    DILRef querySpec) {
  return Dispatch<"PD_Query", &fd::Query>(session, cursor, soupName, querySpec);
}
DIL2_API int32_t DIL2_CALL PD_DisposeCursor(DILCursor cursor) {
  return Dispatch<"PD_DisposeCursor", &fd::DisposeCursor>(cursor);
}
DIL2_API int32_t DIL2_CALL PD_Entry(DILCursor cursor, DILRef* entry) {
  return Dispatch<"PD_Entry", &fd::Entry>(cursor, entry);
}
DIL2_API int32_t DIL2_CALL PD_Next(DILCursor cursor, DILRef* entry) {
  return Dispatch<"PD_Next", &fd::Next>(cursor, entry);
}
DIL2_API int32_t DIL2_CALL PD_Prev(DILCursor cursor, DILRef* entry) {
  return Dispatch<"PD_Prev", &fd::Prev>(cursor, entry);
}
DIL2_API int32_t DIL2_CALL PD_Move(DILCursor cursor, DILRef* entry, int32_t offset) {
  return Dispatch<"PD_Move", &fd::Move>(cursor, entry, offset);
}
DIL2_API int32_t DIL2_CALL PD_Reset(DILCursor cursor, DILRef* entry) {
  return Dispatch<"PD_Reset", &fd::Reset>(cursor, entry);
}
DIL2_API int32_t DIL2_CALL PD_ResetToEnd(DILCursor cursor, DILRef* entry) {
  return Dispatch<"PD_ResetToEnd", &fd::ResetToEnd>(cursor, entry);
}
DIL2_API int32_t DIL2_CALL PD_GotoKey(DILCursor cursor, DILRef* entry, DILRef key) {
  return Dispatch<"PD_GotoKey", &fd::GotoKey>(cursor, entry, key);
}
// The count is signed, so the log shows it in decimal after the pointer.
DIL2_API int32_t DIL2_CALL PD_CountEntries(DILCursor cursor, int32_t* count) {
  return Dispatch<"PD_CountEntries", &fd::CountEntries>(cursor, count);
}

// The name is a const char*, so it is logged as text and can be matched by its contents; args is
// logged as a number, not as the objects it refers to.
DIL2_API int32_t DIL2_CALL PD_CallGlobalFunction(DILSession session, const char* functionName,
                                                 DILRef args, DILRef* result) {
  return Dispatch<"PD_CallGlobalFunction", &fd::CallGlobalFunction>(session, functionName, args,
                                                                    result);
}
DIL2_API int32_t DIL2_CALL PD_CallRootMethod(DILSession session, const char* methodName,
                                             DILRef args, DILRef* result) {
  return Dispatch<"PD_CallRootMethod", &fd::CallRootMethod>(session, methodName, args, result);
}
// The reader and user pointers are logged as pointers; the package bytes end up in the call's
// data, apart from its arguments.
DIL2_API int32_t DIL2_CALL PD_LoadPackage(DILSession session, int32_t length, int32_t chunkSize,
                                          DILReadProc reader, void* user) {
  return Dispatch<"PD_LoadPackage", &fd::LoadPackage>(session, length, chunkSize, reader, user);
}
DIL2_API int32_t DIL2_CALL PD_LoadExtension(DILSession session, int32_t extensionID,
                                            DILRef extension) {
  return Dispatch<"PD_LoadExtension", &fd::LoadExtension>(session, extensionID, extension);
}
// Both id and args precede the out-pointer, which makes result argument 3.
DIL2_API int32_t DIL2_CALL PD_CallExtension(DILSession session, int32_t extensionID, DILRef args,
                                            DILRef* result) {
  return Dispatch<"PD_CallExtension", &fd::CallExtension>(session, extensionID, args, result);
}
DIL2_API int32_t DIL2_CALL PD_RemoveExtension(DILSession session, int32_t extensionID) {
  return Dispatch<"PD_RemoveExtension", &fd::RemoveExtension>(session, extensionID);
}

}  // extern "C"
