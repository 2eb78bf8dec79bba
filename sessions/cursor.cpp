// NewtonDILCursor's class record, its movements, count and Close, and the session's QuerySoup
// that opens one.
//
// A cursor without a session (made by host code, or closed) has no library cursor and no Error to
// record in: its movements and EntryCount call nothing and give nil or 0.
#include <utility>

#include "core/debug_output.h"
#include "core/host_interface.h"
#include "dil2.h"
#include "sessions/cursor.h"
#include "sessions/session.h"
#include "sessions/session_methods.h"
#include "sessions/session_objects.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

bool IsOpen(const CursorData& cursor) { return cursor.session != nullptr && cursor.library_cursor != 0; }

// The library call may run host code (a custom pipe's events) that closes the cursor and so lets
// go of the session's last lock: each call holds a lock of its own until its result is recorded.
HostLock HoldSession(const CursorData& cursor) { return HostLock::Take(cursor.session); }

// call(library cursor, &entry): the entry is read only when the call succeeded.
template <class Call>
HostObject Movement(HostObject self, Call call) {
  CursorData& cursor = *CursorOf(self);
  if (!IsOpen(cursor)) return nullptr;
  HostLock held = HoldSession(cursor);
  SessionData& session = *SessionOf(held.get());
  SessionCall running(session);
  DILRef entry = 0;
  int32_t code = call(cursor.library_cursor, &entry);
  if (code == 0 && running.Ended()) FD_Dispose(entry);  // read for a session that is gone
  if (!running.Check(code, true)) return nullptr;
  return SessionObject(session, entry);
}

void HOST_CALL CursorConstructor(HostObject self) {
  CursorData& cursor = *CursorOf(self);
  cursor.library_cursor = 0;
  cursor.session = nullptr;
  cursor.reserved = 0;
}

// Both fields are cleared before the disposal, so that an error handler that closes the cursor
// again from its event finds it closed. The cursor's lock keeps the session alive until the
// report is done.
void HOST_CALL CursorClose(HostObject self) {
  CursorData& cursor = *CursorOf(self);
  DILCursor library_cursor = std::exchange(cursor.library_cursor, 0);
  HostLock session = HostLock::Adopt(std::exchange(cursor.session, nullptr));
  if (library_cursor != 0) {
    int32_t result = PD_DisposeCursor(library_cursor);
    if (session) SessionCheckResult(*SessionOf(session.get()), result, false);
  }
  if (!session) DebugOutputText("OOPS - no session in cursor!\n");
}

void HOST_CALL CursorDestructor(HostObject self) { CursorClose(self); }

int32_t HOST_CALL CursorEntryCount(HostObject self) {
  CursorData& cursor = *CursorOf(self);
  if (!IsOpen(cursor)) return 0;
  HostLock held = HoldSession(cursor);
  SessionCall running(*SessionOf(held.get()));
  int32_t count = 0;
  if (!running.Check(PD_CountEntries(cursor.library_cursor, &count), true)) return 0;
  return count;
}

HostObject HOST_CALL CursorGotoKey(HostObject self, HostObject key) {
  CursorData& cursor = *CursorOf(self);
  if (!IsOpen(cursor)) return nullptr;
  DILRef key_ref = 0;
  if (!RequiredRef(*SessionOf(cursor.session), key, &key_ref)) return nullptr;
  return Movement(self, [key_ref](DILCursor c, DILRef* entry) { return PD_GotoKey(c, entry, key_ref); });
}

HostObject HOST_CALL CursorMove(HostObject self, int32_t offset) {
  return Movement(self, [offset](DILCursor c, DILRef* entry) { return PD_Move(c, entry, offset); });
}
HostObject HOST_CALL CursorCurrentEntry(HostObject self) { return Movement(self, &PD_Entry); }
HostObject HOST_CALL CursorNextEntry(HostObject self) { return Movement(self, &PD_Next); }
HostObject HOST_CALL CursorPrevEntry(HostObject self) { return Movement(self, &PD_Prev); }
HostObject HOST_CALL CursorReset(HostObject self) { return Movement(self, &PD_Reset); }
HostObject HOST_CALL CursorResetToEnd(HostObject self) { return Movement(self, &PD_ResetToEnd); }

MethodRecord cursor_methods[] = {
    {HostFn(&CursorClose), 0, "Close()"},
    {HostFn(&CursorEntryCount), 0, "EntryCount() as Integer"},
    {HostFn(&CursorGotoKey), 0, "GotoKey(key as NewtonDILObject) as NewtonDILObject"},
    {HostFn(&CursorMove), 0, "Move(offset as Integer) as NewtonDILObject"},
    {HostFn(&CursorCurrentEntry), 0, "CurrentEntry() as NewtonDILObject"},
    {HostFn(&CursorNextEntry), 0, "NextEntry() as NewtonDILObject"},
    {HostFn(&CursorPrevEntry), 0, "PrevEntry() as NewtonDILObject"},
    {HostFn(&CursorReset), 0, "Reset() as NewtonDILObject"},
    {HostFn(&CursorResetToEnd), 0, "ResetToEnd() as NewtonDILObject"},
};

}  // namespace

ClassRecord newton_dil_cursor_class = {
    kPluginVersion,
    "NewtonDILCursor",
    nullptr,
    sizeof(CursorData),
    0,
    HostFn(&CursorConstructor),
    HostFn(&CursorDestructor),
    nullptr,
    0,
    cursor_methods,
    TableSize(cursor_methods),
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    {0, 0},
};

void CursorOpen(HostObject cursor_instance, DILCursor library_cursor, HostObject session) {
  CursorData& cursor = *CursorOf(cursor_instance);
  cursor.library_cursor = library_cursor;
  cursor.reserved = 0;
  cursor.session = session;
  LockObject(session);
}

// A cursor instance that cannot be made: the library cursor is given back (reported with
// safeToRaiseExc false); when that succeeded, -108 is recorded so that nil never comes with Error 0.
HostObject HOST_CALL SessionQuerySoup(HostObject self, HostObject soup_name, HostObject query_spec) {
  SessionData& session = *SessionOf(self);
  DILRef soup_ref = 0;
  DILRef spec_ref = 0;
  if (!RequiredRef(session, soup_name, &soup_ref) || !RequiredRef(session, query_spec, &spec_ref)) return nullptr;
  DILCursor library_cursor = 0;
  {
    SessionCall running(session);
    int32_t code = PD_Query(running.handle(), &library_cursor, soup_ref, spec_ref);
    if (code == 0 && running.Ended()) PD_DisposeCursor(library_cursor);  // opened for a session that is gone
    if (!running.Check(code, true)) return nullptr;
  }
  HostObject cursor = NewInstance("NewtonDILCursor");
  if (cursor != nullptr) {
    CursorOpen(cursor, library_cursor, self);
    return cursor;
  }
  if (SessionCheckResult(session, PD_DisposeCursor(library_cursor), false)) {
    SessionCheckResult(session, kDILErrMemory, false);
  }
  return nullptr;
}

}  // namespace varnel
