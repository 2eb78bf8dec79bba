// The PD_ family of dil2.h (and the protocol settings of dil2_ext.h): handles, checks, and the
// guard that turns any C++ failure into a code.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "calls.h"
#include "dil2.h"
#include "dil2_ext.h"
#include "handle_table.h"
#include "newton_des.h"
#include "objects.h"
#include "session.h"
#include "settings.h"

namespace dilproto {
namespace {

constexpr uint32_t kSessionKind = 2;
constexpr uint32_t kCursorKind = 3;

struct SessionRecord : frames::Counted {
  std::unique_ptr<Session> session;
  const DILNewtonInfo* info = nullptr;
  int busy = 0;  // calls of this session under way (a callback may call the library again)
};

struct CursorRecord : frames::Counted {
  DILSession session = 0;
  uint32_t device_id = 0;
  CursorTrail trail;
};

// Process-wide sessions and cursors; one lock around every call (re-entered by callbacks that
// call the library again). The information records are kept until the library is unloaded.
struct Registry {
  std::recursive_mutex mutex;
  dilcomm::HandleTable<SessionRecord> sessions{kSessionKind};
  dilcomm::HandleTable<CursorRecord> cursors{kCursorKind};
  std::deque<DILNewtonInfo> infos;
  // Sessions disposed from inside one of their own calls: freed when that call returns.
  std::vector<std::unique_ptr<SessionRecord>> doomed;
  bool started = false;
  int32_t last_create_device_error = 0;
};

// Made when the library is loaded and freed when it is unloaded. A call that comes after the
// unload clean-up (a host's own clean-up at process exit) gets a fresh registry.
Registry* g_registry = new Registry();

struct RegistryReaper {
  ~RegistryReaper() {
    delete g_registry;
    g_registry = nullptr;
  }
} g_registry_reaper;

Registry& R() {
  if (g_registry == nullptr) g_registry = new Registry();
  return *g_registry;
}

template <typename F>
int32_t Guarded(F f) {
  std::lock_guard<std::recursive_mutex> lock(R().mutex);
  if (!R().started) return kDILErrNotStarted;
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return kDILErrMemory;
  } catch (...) {
    return kDILErrInternal;
  }
}

// Marks a session's call under way; at its end, frees the session if it was disposed meanwhile.
class BusyScope {
 public:
  explicit BusyScope(SessionRecord* rec) : rec_(rec) { ++rec_->busy; }
  ~BusyScope() {
    if (--rec_->busy > 0) return;
    auto& doomed = R().doomed;
    doomed.erase(std::remove_if(doomed.begin(), doomed.end(),
                                [this](const std::unique_ptr<SessionRecord>& d) { return d.get() == rec_; }),
                 doomed.end());
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  SessionRecord* rec_;
};

// Takes a session out of the table: closed and freed now, or, while one of its calls is under
// way, cut off (nothing more is sent) and freed when that call returns.
int32_t Discard(std::unique_ptr<SessionRecord> rec, bool close) {
  if (rec->busy > 0) {
    rec->session->Break();
    R().doomed.push_back(std::move(rec));
  } else if (close) {
    rec->session->Close();
  }
  return kDILErrNone;
}

// `exchanges`: the call sends to the device (refused while the session's own exchange runs).
template <typename F>
int32_t OnSession(DILSession handle, F f, bool exchanges = true) {
  return Guarded([&]() -> int32_t {
    SessionRecord* rec = R().sessions.Get(handle);
    if (rec == nullptr) return kDILErrBadSession;
    if (exchanges && rec->busy > 0) return kDILErrSessionBusy;
    if (!rec->session->usable()) return kDILErrSessionClosed;
    BusyScope busy(rec);
    return f(*rec->session);
  });
}

template <typename F>
int32_t OnCursor(DILCursor handle, F f) {
  return Guarded([&]() -> int32_t {
    CursorRecord* cur = R().cursors.Get(handle);
    if (cur == nullptr) return kDILErrBadCursor;
    SessionRecord* rec = R().sessions.Get(cur->session);
    if (rec == nullptr || !rec->session->usable()) return kDILErrSessionClosed;
    if (rec->busy > 0) return kDILErrSessionBusy;
    BusyScope busy(rec);
    return f(*rec->session, *cur);
  });
}

// The device's ids of the cursors of `session` still open.
std::vector<uint32_t> OpenCursors(DILSession session) {
  std::vector<uint32_t> ids;
  for (uint32_t h : R().cursors.Handles()) {
    CursorRecord* cur = R().cursors.Get(h);
    if (cur != nullptr && cur->session == session) ids.push_back(cur->device_id);
  }
  return ids;
}

std::string TextArg(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace
}  // namespace dilproto

using namespace dilproto;

extern "C" {

DIL2_API int32_t DIL2_CALL PD_Startup(void) {
  std::lock_guard<std::recursive_mutex> lock(R().mutex);
  R().started = true;
  return kDILErrNone;
}

DIL2_API int32_t DIL2_CALL PD_Shutdown(void) {
  std::lock_guard<std::recursive_mutex> lock(R().mutex);
  // The callbacks of open sessions may no longer be valid: nothing more is sent on them.
  for (uint32_t h : R().sessions.Handles()) Discard(R().sessions.Remove(h), false);
  for (uint32_t h : R().cursors.Handles()) R().cursors.Remove(h);
  R().started = false;
  return kDILErrNone;
}

DIL2_API int32_t DIL2_CALL PD_CreateSession(DILSession* session, DILSessionReadProc read,
                                            DILSessionAvailableProc available,
                                            DILSessionWriteProc write, void* user,
                                            const char* password) {
  if (session == nullptr || read == nullptr || available == nullptr || write == nullptr) {
    return kDILErrParam;
  }
  return Guarded([&]() -> int32_t {
    auto s = std::make_unique<Session>(Callbacks{read, available, write, user});
    std::string pw = TextArg(password);
    if (pw.empty()) pw = DefaultPassword();
    int32_t rc = s->Open(pw);
    if (!pw.empty()) Wipe(pw.data(), pw.size());
    if (rc == kDILErrDevice) R().last_create_device_error = s->newton_error();
    if (rc != 0) return rc;
    if (!R().started) return kDILErrNotStarted;  // ended by a callback during the handshake
    R().infos.push_back(s->info());
    auto rec = std::make_unique<SessionRecord>();
    rec->info = &R().infos.back();
    rec->session = std::move(s);
    uint32_t handle = R().sessions.Add(std::move(rec));
    if (handle == 0) return kDILErrMemory;
    *session = handle;
    return kDILErrNone;
  });
}

DIL2_API int32_t DIL2_CALL PD_Dispose(DILSession session) {
  return Guarded([&]() -> int32_t {
    std::unique_ptr<SessionRecord> rec = R().sessions.Remove(session);
    if (!rec) return kDILErrBadSession;
    return Discard(std::move(rec), true);
  });
}

DIL2_API int32_t DIL2_CALL PD_Idle(DILSession session) {
  return OnSession(session, [](Session& s) { return s.Idle(); });
}

DIL2_API int32_t DIL2_CALL PD_SetStatusText(DILSession session, const char* text) {
  return OnSession(session, [&](Session& s) { return SetStatusText(s, TextArg(text)); });
}

DIL2_API int32_t DIL2_CALL PD_GetNewtonError(DILSession session) {
  std::lock_guard<std::recursive_mutex> lock(R().mutex);
  // Asked after a kDILErrDevice: when no device code is kept, that code itself stands.
  int32_t code = 0;
  if (session == 0) {
    code = R().last_create_device_error;
  } else {
    SessionRecord* rec = R().sessions.Get(session);
    if (rec == nullptr) return kDILErrBadSession;
    code = rec->session->newton_error();
  }
  return code != 0 ? code : kDILErrDevice;
}

DIL2_API const DILNewtonInfo* DIL2_CALL PD_GetNewtonInfo(DILSession session) {
  const DILNewtonInfo* info = nullptr;
  int32_t rc = Guarded([&]() -> int32_t {
    SessionRecord* rec = R().sessions.Get(session);
    if (rec == nullptr) return kDILErrBadSession;
    info = rec->info;
    return kDILErrNone;
  });
  RecordFrameError(rc);
  return rc == 0 ? info : nullptr;
}

DIL2_API int32_t DIL2_CALL PD_GetNewtonData(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetNewtonData(s, result); }, false);
}

DIL2_API int32_t DIL2_CALL PD_GetNewtonName(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetNewtonName(s, result); }, false);
}

DIL2_API int32_t DIL2_CALL PD_GetAllStores(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetAllStores(s, result); });
}

DIL2_API int32_t DIL2_CALL PD_GetDefaultStore(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetDefaultStore(s, result); });
}

DIL2_API int32_t DIL2_CALL PD_SetCurrentStore(DILSession session, DILRef store, int32_t storeInfo) {
  return OnSession(session, [&](Session& s) { return SetCurrentStore(s, store, storeInfo); });
}

DIL2_API int32_t DIL2_CALL PD_GetAllSoups(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetAllSoups(s, result); });
}

DIL2_API int32_t DIL2_CALL PD_SetCurrentSoup(DILSession session, DILRef soupName) {
  return OnSession(session, [&](Session& s) { return SetCurrentSoup(s, soupName); });
}

DIL2_API int32_t DIL2_CALL PD_GetSoupIndexes(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetSoupIndexes(s, result); });
}

DIL2_API int32_t DIL2_CALL PD_GetSoupInfo(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetSoupInfo(s, result); });
}

DIL2_API int32_t DIL2_CALL PD_SetSoupInfo(DILSession session, DILRef info) {
  return OnSession(session, [&](Session& s) { return SetSoupInfo(s, info); });
}

DIL2_API int32_t DIL2_CALL PD_CreateSoup(DILSession session, DILRef soupName, DILRef indexes) {
  return OnSession(session, [&](Session& s) { return CreateSoup(s, soupName, indexes); });
}

DIL2_API int32_t DIL2_CALL PD_DeleteSoup(DILSession session) {
  return OnSession(session, [](Session& s) { return DeleteSoup(s); });
}

DIL2_API int32_t DIL2_CALL PD_EmptySoup(DILSession session) {
  return OnSession(session, [](Session& s) { return EmptySoup(s); });
}

DIL2_API int32_t DIL2_CALL PD_GetEntryIDs(DILSession session, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetEntryIDs(s, result); });
}

DIL2_API int32_t DIL2_CALL PD_GetEntry(DILSession session, DILRef* result, int32_t id) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return GetEntry(s, id, result); });
}

DIL2_API int32_t DIL2_CALL PD_AddEntry(DILSession session, DILRef item, int32_t* id) {
  if (id == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return AddEntry(s, item, id); });
}

DIL2_API int32_t DIL2_CALL PD_ChangeEntry(DILSession session, DILRef item) {
  return OnSession(session, [&](Session& s) { return ChangeEntry(s, item); });
}

DIL2_API int32_t DIL2_CALL PD_DeleteEntry(DILSession session, DILRef item) {
  return OnSession(session, [&](Session& s) { return DeleteEntries(s, DeleteBy::kEntry, item); });
}

DIL2_API int32_t DIL2_CALL PD_DeleteEntryID(DILSession session, DILRef id) {
  return OnSession(session, [&](Session& s) { return DeleteEntries(s, DeleteBy::kId, id); });
}

DIL2_API int32_t DIL2_CALL PD_DeleteEntryIDList(DILSession session, DILRef idList) {
  return OnSession(session, [&](Session& s) { return DeleteEntries(s, DeleteBy::kIdList, idList); });
}

DIL2_API int32_t DIL2_CALL PD_DeleteEntryList(DILSession session, DILRef itemList) {
  return OnSession(session, [&](Session& s) { return DeleteEntries(s, DeleteBy::kEntryList, itemList); });
}

DIL2_API int32_t DIL2_CALL PD_Query(DILSession session, DILCursor* cursor, DILRef soupName,
                                    DILRef querySpec) {
  if (cursor == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) -> int32_t {
    uint32_t device_id = 0;
    int32_t rc = Query(s, soupName, querySpec, OpenCursors(session), &device_id);
    if (rc != 0) return rc;
    auto rec = std::make_unique<CursorRecord>();
    rec->session = session;
    rec->device_id = device_id;
    uint32_t handle = R().cursors.Add(std::move(rec));
    if (handle == 0) {
      CursorFree(s, device_id);
      return kDILErrMemory;
    }
    *cursor = handle;
    return kDILErrNone;
  });
}

DIL2_API int32_t DIL2_CALL PD_DisposeCursor(DILCursor cursor) {
  return Guarded([&]() -> int32_t {
    CursorRecord* found = R().cursors.Get(cursor);
    if (found == nullptr) return kDILErrBadCursor;
    SessionRecord* rec = R().sessions.Get(found->session);
    if (rec != nullptr && rec->busy > 0 && rec->session->usable()) return kDILErrSessionBusy;
    std::unique_ptr<CursorRecord> cur = R().cursors.Remove(cursor);
    // A session that has ended took its cursors on the device with it.
    if (rec == nullptr || !rec->session->usable()) return kDILErrNone;
    BusyScope busy(rec);
    return CursorFree(*rec->session, cur->device_id);
  });
}

DIL2_API int32_t DIL2_CALL PD_Entry(DILCursor cursor, DILRef* entry) {
  if (entry == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorMove(s, c.device_id, c.trail, Move::kEntry, 0, entry); });
}

DIL2_API int32_t DIL2_CALL PD_Next(DILCursor cursor, DILRef* entry) {
  if (entry == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorMove(s, c.device_id, c.trail, Move::kNext, 0, entry); });
}

DIL2_API int32_t DIL2_CALL PD_Prev(DILCursor cursor, DILRef* entry) {
  if (entry == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorMove(s, c.device_id, c.trail, Move::kPrev, 0, entry); });
}

DIL2_API int32_t DIL2_CALL PD_Move(DILCursor cursor, DILRef* entry, int32_t offset) {
  if (entry == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorMove(s, c.device_id, c.trail, Move::kMove, offset, entry); });
}

DIL2_API int32_t DIL2_CALL PD_Reset(DILCursor cursor, DILRef* entry) {
  if (entry == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorMove(s, c.device_id, c.trail, Move::kReset, 0, entry); });
}

DIL2_API int32_t DIL2_CALL PD_ResetToEnd(DILCursor cursor, DILRef* entry) {
  if (entry == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorMove(s, c.device_id, c.trail, Move::kResetToEnd, 0, entry); });
}

DIL2_API int32_t DIL2_CALL PD_GotoKey(DILCursor cursor, DILRef* entry, DILRef key) {
  if (entry == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorGotoKey(s, c.device_id, c.trail, key, entry); });
}

DIL2_API int32_t DIL2_CALL PD_CountEntries(DILCursor cursor, int32_t* count) {
  if (count == nullptr) return kDILErrParam;
  return OnCursor(cursor, [&](Session& s, CursorRecord& c) { return CursorCount(s, c.device_id, count); });
}

DIL2_API int32_t DIL2_CALL PD_CallGlobalFunction(DILSession session, const char* functionName,
                                                 DILRef args, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return CallFunction(s, false, TextArg(functionName), args, result); });
}

DIL2_API int32_t DIL2_CALL PD_CallRootMethod(DILSession session, const char* methodName,
                                             DILRef args, DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return CallFunction(s, true, TextArg(methodName), args, result); });
}

DIL2_API int32_t DIL2_CALL PD_LoadPackage(DILSession session, int32_t length, int32_t chunkSize,
                                          DILReadProc reader, void* user) {
  return OnSession(session, [&](Session& s) { return LoadPackage(s, length, chunkSize, reader, user); });
}

DIL2_API int32_t DIL2_CALL PD_LoadExtension(DILSession session, int32_t extensionID, DILRef extension) {
  return OnSession(session, [&](Session& s) { return LoadExtension(s, extensionID, extension); });
}

DIL2_API int32_t DIL2_CALL PD_CallExtension(DILSession session, int32_t extensionID, DILRef args,
                                            DILRef* result) {
  if (result == nullptr) return kDILErrParam;
  return OnSession(session, [&](Session& s) { return CallExtension(s, extensionID, args, result); });
}

DIL2_API int32_t DIL2_CALL PD_RemoveExtension(DILSession session, int32_t extensionID) {
  return OnSession(session, [&](Session& s) { return RemoveExtension(s, extensionID); });
}

DIL2_API int32_t DIL2_CALL DILX_SetPacketDeadline(int32_t milliseconds) {
  return SetPacketDeadlineMs(milliseconds);
}

DIL2_API int32_t DIL2_CALL DILX_SetSessionTimeout(int32_t seconds) { return SetSessionTimeoutS(seconds); }

DIL2_API int32_t DIL2_CALL DILX_SetHelloInterval(int32_t milliseconds) { return SetHelloAfterMs(milliseconds); }

DIL2_API int32_t DIL2_CALL DILX_SetChallenge(int32_t fixed, uint32_t high, uint32_t low) {
  SetFixedChallenge(fixed != 0, (static_cast<uint64_t>(high) << 32) | low);
  return kDILErrNone;
}

DIL2_API int32_t DIL2_CALL DILX_SetDefaultPassword(const char* password) {
  SetDefaultPassword(password);
  return kDILErrNone;
}

}  // extern "C"
