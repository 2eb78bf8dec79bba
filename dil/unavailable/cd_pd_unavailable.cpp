// The CD_ and PD_ families for builds without pipes and protocol: start-up succeeds, every other
// call reports kDILErrNotAvailable, so no caller mistakes it for a working transport.
#include "dil2.h"

extern "C" {

// Reports success so that a host which starts every family at load can carry on and use the rest
// of the library. No state is kept, so start-up and shutdown may be called in any order and any
// number of times.
DIL2_API int32_t DIL2_CALL CD_Startup(void) { return kDILErrNone; }
DIL2_API int32_t DIL2_CALL CD_Shutdown(void) { return kDILErrNone; }
// The four checks let a host find out that no transport is present before it tries to create a
// pipe.
DIL2_API int32_t DIL2_CALL CD_CheckADSP(void) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_CheckMNPSerial(void) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_CheckTCP(void) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_CheckCTB(const char*) { return kDILErrNotAvailable; }
// None of the create calls writes the pipe handle, so the caller's variable keeps the value it
// had. A caller that starts it at 0 and tests the code has nothing to undo.
DIL2_API int32_t DIL2_CALL CD_CreateADSP(DILPipe*, const char*, const char*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_CreateMNPSerial(DILPipe*, int32_t, int32_t) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_CreateTCP(DILPipe*, int32_t) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_CreateCTB(DILPipe*, const char*, const char*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_StartListening(DILPipe) { return kDILErrNotAvailable; }
// Returns a state, not an error code, so kDILErrNotAvailable would be misread here. A loop that
// waits for kCDStatePending will never see it and needs a limit of its own.
DIL2_API int32_t DIL2_CALL CD_GetState(DILPipe) { return kCDStateClosed; }
DIL2_API int32_t DIL2_CALL CD_Accept(DILPipe) { return kDILErrNotAvailable; }
// The buffer is left untouched; its contents mean nothing unless the code was checked.
DIL2_API int32_t DIL2_CALL CD_Read(DILPipe, void*, int32_t) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_Write(DILPipe, const void*, int32_t) { return kDILErrNotAvailable; }
// The count is not written either, so a caller that ignores the code would act on its own old
// value.
DIL2_API int32_t DIL2_CALL CD_BytesAvailable(DILPipe, int32_t*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_FlushOutput(DILPipe) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_Idle(DILPipe) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_SetTimeout(DILPipe, int32_t) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL CD_Disconnect(DILPipe) { return kDILErrNotAvailable; }
// There is nothing to free, since no create call here ever hands out a pipe.
DIL2_API int32_t DIL2_CALL CD_Dispose(DILPipe) { return kDILErrNotAvailable; }

DIL2_API int32_t DIL2_CALL PD_Startup(void) { return kDILErrNone; }
DIL2_API int32_t DIL2_CALL PD_Shutdown(void) { return kDILErrNone; }
// The callbacks are never called, the user pointer and password are neither read nor kept, and the
// session handle is not written. The parameters have no names because nothing uses them, which
// also avoids unused-parameter warnings.
DIL2_API int32_t DIL2_CALL PD_CreateSession(DILSession*, DILSessionReadProc, DILSessionAvailableProc,
                                            DILSessionWriteProc, void*, const char*) {
  return kDILErrNotAvailable;
}
DIL2_API int32_t DIL2_CALL PD_Dispose(DILSession) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_Idle(DILSession) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_SetStatusText(DILSession, const char*) { return kDILErrNotAvailable; }
// The result is the device's own error number, so 0 says that no device has reported one.
DIL2_API int32_t DIL2_CALL PD_GetNewtonError(DILSession) { return 0; }
// There is no structure to point to, so callers must test for null before reading a field such as
// romVersion.
DIL2_API const DILNewtonInfo* DIL2_CALL PD_GetNewtonInfo(DILSession) { return nullptr; }
DIL2_API int32_t DIL2_CALL PD_GetNewtonData(DILSession, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GetNewtonName(DILSession, DILRef*) { return kDILErrNotAvailable; }
// As in the other calls with a DILRef* result, the reference is not written. Callers should start
// it at kDILRefNil if they dispose of it without looking at the code.
DIL2_API int32_t DIL2_CALL PD_GetAllStores(DILSession, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GetDefaultStore(DILSession, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_SetCurrentStore(DILSession, DILRef, int32_t) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GetAllSoups(DILSession, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_SetCurrentSoup(DILSession, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GetSoupIndexes(DILSession, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GetSoupInfo(DILSession, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_SetSoupInfo(DILSession, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_CreateSoup(DILSession, DILRef, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_DeleteSoup(DILSession) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_EmptySoup(DILSession) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GetEntryIDs(DILSession, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GetEntry(DILSession, DILRef*, int32_t) { return kDILErrNotAvailable; }
// The new entry's id is not written, so an id preset to -1 stays -1.
DIL2_API int32_t DIL2_CALL PD_AddEntry(DILSession, DILRef, int32_t*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_ChangeEntry(DILSession, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_DeleteEntry(DILSession, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_DeleteEntryID(DILSession, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_DeleteEntryIDList(DILSession, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_DeleteEntryList(DILSession, DILRef) { return kDILErrNotAvailable; }
// No cursor is handed out, and the cursor calls below refuse whatever handle they are given.
DIL2_API int32_t DIL2_CALL PD_Query(DILSession, DILCursor*, DILRef, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_DisposeCursor(DILCursor) { return kDILErrNotAvailable; }
// A loop that runs while the code is 0 and the entry is not nil ends here before its first pass.
DIL2_API int32_t DIL2_CALL PD_Entry(DILCursor, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_Next(DILCursor, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_Prev(DILCursor, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_Move(DILCursor, DILRef*, int32_t) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_Reset(DILCursor, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_ResetToEnd(DILCursor, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_GotoKey(DILCursor, DILRef*, DILRef) { return kDILErrNotAvailable; }
// A caller that presets the count to 0 must test the code, or it will take this for an empty
// result.
DIL2_API int32_t DIL2_CALL PD_CountEntries(DILCursor, int32_t*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_CallGlobalFunction(DILSession, const char*, DILRef, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_CallRootMethod(DILSession, const char*, DILRef, DILRef*) { return kDILErrNotAvailable; }
// The read callback is never called, so a source behind it is not advanced.
DIL2_API int32_t DIL2_CALL PD_LoadPackage(DILSession, int32_t, int32_t, DILReadProc, void*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_LoadExtension(DILSession, int32_t, DILRef) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_CallExtension(DILSession, int32_t, DILRef, DILRef*) { return kDILErrNotAvailable; }
DIL2_API int32_t DIL2_CALL PD_RemoveExtension(DILSession, int32_t) { return kDILErrNotAvailable; }

}  // extern "C"
