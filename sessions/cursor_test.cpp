// QuerySoup and NewtonDILCursor through the host on the DIL2 test double: opening, each movement
// and the count, failures, Close and the destructor, and who keeps whom alive.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_dil/gtest.h"
#include "sessions/session_ops_fixture.h"

// Runs the cursor class through the host by declaration text while a recording double answers for
// the library. A test scripts what a library function writes or returns, makes the host call, then
// checks the logged library calls, the session's Error, the collected reports and the lock counts.
// Scripts have to be in place before the call that uses them. The fixture's Query opens a cursor
// and empties the log and the reports, so later counts start from an open cursor. Sessions live by
// lock count, so several tests drop their own reference on purpose to see who still holds one.
static_assert(sizeof(void*) == 4);

namespace {

using fake_dil::Any;
using fake_dil::CalledOnceWith;
using fake_dil::NotCalled;
using fake_dil::Out;
using session_ops_testing::kHandle;

constexpr char kQuerySoup[] = "QuerySoup(soupName as NewtonDILObject, querySpec as NewtonDILObject) as NewtonDILCursor";
using varnel_testing::kClose;
constexpr char kEntryCount[] = "EntryCount() as Integer";
constexpr char kGotoKey[] = "GotoKey(key as NewtonDILObject) as NewtonDILObject";
constexpr char kNextEntry[] = "NextEntry() as NewtonDILObject";
constexpr char kOops[] = "OOPS - no session in cursor!\n";
// Must not be 0, because CursorData uses 0 for a cursor without a library cursor. The tests only
// compare it as a number.
constexpr int32_t kLibraryCursor = 0x5150;

// The movements without an object argument; `offset` rows take the Integer 3.
struct Movement {
  const char* declaration;
  const char* library;
  bool offset;
};
// Each row pairs a host declaration with the library function it has to reach. GotoKey and
// EntryCount are left out because one takes an object and the other gives an Integer. A row added
// here is covered both on an open cursor and on one without a session.
const Movement kMovements[] = {
    {"Move(offset as Integer) as NewtonDILObject", "PD_Move", true},
    {"CurrentEntry() as NewtonDILObject", "PD_Entry", false},
    {"NextEntry() as NewtonDILObject", "PD_Next", false},
    {"PrevEntry() as NewtonDILObject", "PD_Prev", false},
    {"Reset() as NewtonDILObject", "PD_Reset", false},
    {"ResetToEnd() as NewtonDILObject", "PD_ResetToEnd", false},
};

class CursorTest : public session_ops_testing::SessionOpsTest {
 protected:
  // A cursor over library cursor kLibraryCursor, opened by QuerySoup on `session`.
  host::Ref Query(const host::Ref& session) {
    host::Ref soup = Symbol(session, "Names");
    host::Ref query_spec = Frame(session);
    // PD_Query hands its cursor back through an output parameter, so the script writes the value
    // instead of returning it.
    fake_dil::On("PD_Query").Writes(kLibraryCursor);
    host::Ref cursor = host().call<host::Ref>(session, kQuerySoup, soup, query_spec);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_FALSE(cursor.isNil());
    // Drops the calls and reports of the opening, so that CalledOnceWith and reports_.size() count
    // only what the test does next.
    fake_dil::ClearLog();
    reports_.clear();
    return cursor;
  }
  host::Ref Move(const host::Ref& cursor, const Movement& m) {
    // The arguments have to fit the declaration, so the 3 is passed only where the declaration has
    // an offset.
    return m.offset ? host().call<host::Ref>(cursor, m.declaration, 3) : host().call<host::Ref>(cursor, m.declaration);
  }
  // Expected library arguments in order: cursor, output entry, then the offset if there is one.
  // Move gives {0x5150, entry, 3}, NextEntry gives {0x5150, entry}.
  static std::vector<fake_dil::Match> Args(const Movement& m, fake_dil::Match entry) {
    if (m.offset) return {kLibraryCursor, entry, 3};
    return {kLibraryCursor, entry};
  }
  // Counts lines equal to `text` as a whole, so other debug output, such as an error line, does
  // not disturb the count.
  int Lines(host::DebugMark mark, const std::string& text) {
    int n = 0;
    for (const std::string& t : host().debugTextsSince(mark)) n += t == text;
    return n;
  }
};

TEST_F(CursorTest, QueryOpensACursorThatLocksItsSession) {
  host::Ref session = Connected();
  host::Ref soup = Symbol(session, "Names");
  host::Ref query_spec = Frame(session);
  // Taken after the soup name and the query spec exist, since objects of a session can hold it
  // too. The difference below is then the cursor's lock alone.
  int locks = session->lockCount();
  fake_dil::ClearLog();
  fake_dil::On("PD_Query").Writes(kLibraryCursor);
  host::Ref cursor = host().call<host::Ref>(session, kQuerySoup, soup, query_spec);
  ASSERT_FALSE(cursor.isNil());
  EXPECT_TRUE(CalledOnceWith("PD_Query", {kHandle, Out(kLibraryCursor), ID(soup), ID(query_spec)}));
  EXPECT_EQ(Error(session), 0);
  // Offsets 0, 4 and 8 are library_cursor, session and reserved of CursorData.
  EXPECT_EQ(cursor->field<int32_t>(0), kLibraryCursor);
  EXPECT_EQ(cursor->field<void*>(4), session.raw());
  EXPECT_EQ(cursor->field<int32_t>(8), 0);
  EXPECT_EQ(session->lockCount(), locks + 1);
  EXPECT_EQ(cursor->lockCount(), 1);
}

TEST_F(CursorTest, QueryFailures) {
  host::Ref session = Connected();
  host::Ref soup = Symbol(session, "Names");
  host::Ref query_spec = Frame(session);
  // An object that exists but has no value. It has to be refused with the same kDILErrParam as a
  // nil reference.
  host::Ref empty = Valueless(session);
  struct Case {
    const char* name;
    const host::Ref* soup;
    const host::Ref* query_spec;
    int32_t query_result;  // 0: PD_Query is not reached
    int32_t error;
  };
  const host::Ref nil;
  const Case cases[] = {
      {"nil soup name", &nil, &query_spec, 0, kDILErrParam},
      {"nil querySpec", &soup, &nil, 0, kDILErrParam},
      {"soup name without a value", &empty, &query_spec, 0, kDILErrParam},
      {"query fails", &soup, &query_spec, kDILErrUnexpected, kDILErrUnexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_dil::ClearLog();
    reports_.clear();
    // Only the last row gets as far as the library; the other three are refused on their
    // arguments, so the call count below is 0 for them and 1 for it.
    if (c.query_result != 0) fake_dil::On("PD_Query").Returns(c.query_result);
    host::Ref cursor = host().call<host::Ref>(session, kQuerySoup, *c.soup, *c.query_spec);
    EXPECT_TRUE(cursor.isNil());
    EXPECT_EQ(Error(session), c.error);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].safe);
    EXPECT_EQ(fake_dil::Count("PD_Query"), c.query_result != 0 ? 1 : 0);
    // A failed query leaves no library cursor, so there is nothing to dispose of, and no cursor
    // instance may remain either.
    EXPECT_TRUE(NotCalled("PD_DisposeCursor"));
    EXPECT_EQ(host().liveInstances("NewtonDILCursor"), 0);
  }
}

// The host cannot make the cursor instance: the library cursor is given back (reported with
// safeToRaiseExc false) and nil never comes with Error 0.
TEST_F(CursorTest, CursorInstanceThatCannotBeMade) {
  host::Ref session = Connected();
  host::Ref soup = Symbol(session, "Names");
  host::Ref query_spec = Frame(session);
  // The first round lets the disposal succeed and expects kDILErrMemory for the missing instance.
  // In the second the disposal fails too, and its kDILErrBadCursor is the code recorded. Either
  // way there is a single report.
  for (int32_t dispose_result : {int32_t{0}, int32_t{kDILErrBadCursor}}) {
    SCOPED_TRACE(dispose_result);
    fake_dil::ClearLog();
    reports_.clear();
    int locks = session->lockCount();
    fake_dil::On("PD_Query").Writes(kLibraryCursor);
    if (dispose_result != 0) fake_dil::On("PD_DisposeCursor").Returns(dispose_result);
    // Instance creation fails after PD_Query has already delivered a cursor, which is the one
    // point where a library cursor exists without an owner.
    host().failOnCall("PluginNewInstance", 1);
    host::Ref cursor = host().call<host::Ref>(session, kQuerySoup, soup, query_spec);
    EXPECT_TRUE(cursor.isNil());
    EXPECT_TRUE(CalledOnceWith("PD_DisposeCursor", {kLibraryCursor}));
    const int32_t error = dispose_result != 0 ? dispose_result : kDILErrMemory;
    EXPECT_EQ(Error(session), error);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_FALSE(reports_[0].safe);
    EXPECT_EQ(reports_[0].error, error);
    // The session is locked only for a cursor that exists, so the failed opening leaves the count
    // where it was.
    EXPECT_EQ(session->lockCount(), locks);
  }
}

TEST_F(CursorTest, EachMovementCallsItsFunctionAndGivesTheEntry) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  for (const Movement& m : kMovements) {
    SCOPED_TRACE(m.declaration);
    fake_dil::ClearLog();
    DILRef frame = 0;
    {
      // Making the frame is itself a library call. Unrecorded keeps it out of the log, so the log
      // holds the movement only.
      fake_dil::Unrecorded quiet;
      frame = FD_MakeFrame();
    }
    fake_dil::On(m.library).Writes(frame);
    // Leaves an old error behind, so the 0 checked below proves that a successful movement
    // overwrites it.
    LeaveError(session, kDILErrTimeout);
    host::Ref entry = Move(cursor, m);
    ASSERT_FALSE(entry.isNil());
    EXPECT_TRUE(CalledOnceWith(m.library, Args(m, Out(frame))));
    EXPECT_EQ(ID(entry), static_cast<int32_t>(frame));
    // The entry is bound to the cursor's session and not to the cursor.
    EXPECT_EQ(SessionOf(entry), session.raw());
    EXPECT_EQ(Error(session), 0);

    // The same cursor again, now with a failing library call: the result is nil, the code lands in
    // Error, and the cursor stays usable for the next row.
    fake_dil::On(m.library).Returns(kDILErrUnexpected);
    EXPECT_TRUE(Move(cursor, m).isNil());
    EXPECT_EQ(Error(session), kDILErrUnexpected);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].safe);
    // ClearLog does not empty the reports, so without this the next row would find two.
    reports_.clear();
  }
}

TEST_F(CursorTest, GotoKeyPassesTheKeyAndRequiresIt) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  host::Ref key = Symbol(session, "Ada");
  // Forgets the library calls made while creating the key.
  fake_dil::ClearLog();
  host::Ref entry = host().call<host::Ref>(cursor, kGotoKey, key);
  ASSERT_FALSE(entry.isNil());
  EXPECT_TRUE(CalledOnceWith("PD_GotoKey", {kLibraryCursor, Out(ID(entry)), ID(key)}));
  // A nil value still comes back as an object, which is why the entry reference itself is not nil.
  EXPECT_EQ(ID(entry), kDILRefNil);  // the double's cursor stands on nil

  fake_dil::ClearLog();
  // A missing key is refused before the library is called, and reported once as kDILErrParam.
  EXPECT_TRUE(host().call<host::Ref>(cursor, kGotoKey, host::nil).isNil());
  EXPECT_TRUE(NotCalled("PD_GotoKey"));
  EXPECT_EQ(Error(session), kDILErrParam);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(CursorTest, EntryCountGivesTheCountOrZero) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  LeaveError(session, kDILErrTimeout);
  fake_dil::On("PD_CountEntries").Writes(12);
  EXPECT_EQ(host().call<int32_t>(cursor, kEntryCount), 12);
  EXPECT_TRUE(CalledOnceWith("PD_CountEntries", {kLibraryCursor, Out(12)}));
  EXPECT_EQ(Error(session), 0);
  // Writes a count and fails at once. The 9 must be dropped, so the caller gets 0 and has to read
  // Error to tell a failure from an empty result.
  fake_dil::On("PD_CountEntries").Does([](fake_dil::Invocation& call) {
    call.Write(9);  // written, but the call failed
    call.Return(kDILErrUnexpected);
  });
  EXPECT_EQ(host().call<int32_t>(cursor, kEntryCount), 0);
  EXPECT_EQ(Error(session), kDILErrUnexpected);
}

// A cursor that host code made itself has neither a library cursor nor a session: nothing is
// called and no session is touched; closing it writes the message.
TEST_F(CursorTest, CursorWithoutASessionCallsNothing) {
  // Made without QuerySoup, so both the library cursor and the session are still 0.
  host::Ref cursor = host().make("NewtonDILCursor");
  host::Ref key = host().make("NewtonDILObject");
  EXPECT_EQ(host().call<int32_t>(cursor, kEntryCount), 0);
  EXPECT_TRUE(host().call<host::Ref>(cursor, kGotoKey, key).isNil());
  // Without a session there is nowhere to record the parameter error, so a nil key ends in the
  // same quiet nil.
  EXPECT_TRUE(host().call<host::Ref>(cursor, kGotoKey, host::nil).isNil());
  for (const Movement& m : kMovements) EXPECT_TRUE(Move(cursor, m).isNil()) << m.declaration;
  EXPECT_TRUE(fake_dil::Calls().empty()) << fake_dil::LogText();
  host::DebugMark mark = host().debugMark();
  host().call(cursor, kClose);
  EXPECT_EQ(host().debugTextsSince(mark), std::vector<std::string>{kOops});
  // Releases the last reference. The mark was set before Close, so the count covers Close and the
  // destructor: 1 + 1 = 2.
  cursor.reset();
  EXPECT_EQ(Lines(mark, kOops), 2);  // the destructor closes once more
}

TEST_F(CursorTest, CloseTwiceDisposesOnceThenWritesTheMessage) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  // This count includes the cursor's own lock, hence one less after Close.
  int locks = session->lockCount();
  host::DebugMark mark = host().debugMark();
  host().call(cursor, kClose);
  EXPECT_TRUE(CalledOnceWith("PD_DisposeCursor", {kLibraryCursor}));
  EXPECT_EQ(session->lockCount(), locks - 1);
  EXPECT_EQ(cursor->field<int32_t>(0), 0);
  EXPECT_EQ(cursor->field<void*>(4), nullptr);
  EXPECT_EQ(Lines(mark, kOops), 0);
  host().call(cursor, kClose);
  EXPECT_EQ(fake_dil::Count("PD_DisposeCursor"), 1);
  EXPECT_EQ(Lines(mark, kOops), 1);
  // A closed cursor behaves like one that was never opened: nil, and no library call.
  EXPECT_TRUE(host().call<host::Ref>(cursor, kNextEntry).isNil());
  EXPECT_EQ(fake_dil::Count("PD_Next"), 0);
}

TEST_F(CursorTest, CloseFailureIsReportedNotSafeToRaise) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  // The library refuses the disposal, but the cursor gives up its handle anyway, so a later Close
  // cannot pass it a second time.
  fake_dil::On("PD_DisposeCursor").Returns(kDILErrBadCursor);
  host().call(cursor, kClose);
  EXPECT_EQ(Error(session), kDILErrBadCursor);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_FALSE(reports_[0].safe);
  EXPECT_EQ(cursor->field<int32_t>(0), 0);  // cleared all the same
}

TEST_F(CursorTest, EntryOutlivesItsCursor) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  DILRef frame = 0;
  {
    fake_dil::Unrecorded quiet;
    frame = FD_MakeFrame();
  }
  fake_dil::On("PD_Next").Writes(frame);
  host::Ref entry = host().call<host::Ref>(cursor, kNextEntry);
  // The entry holds its session and its frame by itself, so destroying the cursor disposes of the
  // library cursor and leaves both alone.
  cursor.reset();
  EXPECT_TRUE(CalledOnceWith("PD_DisposeCursor", {kLibraryCursor}));
  EXPECT_TRUE(host().call<bool>(entry, "IsFrame() as Boolean"));
  EXPECT_EQ(SessionOf(entry), session.raw());
  EXPECT_EQ(fake_dil::CountWith("FD_DeepDispose", {frame}), 0);
}

// An open cursor keeps its session alive; when the last reference to the cursor goes, its
// destructor disposes of the library cursor (a failure reported with safeToRaiseExc false) and
// lets the session go.
TEST_F(CursorTest, OpenCursorKeepsItsSessionAliveUntilDestroyed) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  // Kept for comparing addresses only, since the test gives up its reference next.
  void* session_raw = session.raw();
  session.reset();
  EXPECT_EQ(host().liveInstances("NewtonDILSession"), 1);
  EXPECT_TRUE(NotCalled("PD_Dispose"));
  fake_dil::On("PD_DisposeCursor").Returns(kDILErrBadCursor);
  cursor.reset();
  ASSERT_EQ(reports_.size(), 1u);
  // The report names the session, so it has to be made before the cursor lets go of its lock.
  EXPECT_EQ(reports_[0].session, session_raw);
  EXPECT_FALSE(reports_[0].safe);
  EXPECT_EQ(reports_[0].error, kDILErrBadCursor);
  // The library cursor goes first, while its session's handle still exists. Releasing the session
  // before that would dispose of the handle underneath the cursor.
  EXPECT_TRUE(fake_dil::InOrder({{"PD_DisposeCursor", {kLibraryCursor}}, {"PD_Dispose", {kHandle}}}));
  EXPECT_EQ(host().liveInstances("NewtonDILSession"), 0);
}

// Disconnecting the session leaves its cursors open; they go on passing their library cursor.
TEST_F(CursorTest, DisconnectLeavesTheCursorOpen) {
  host::Ref session = Connected();
  host::Ref cursor = Query(session);
  host().call(session, "Disconnect()");
  EXPECT_TRUE(NotCalled("PD_DisposeCursor"));
  host::Ref entry = host().call<host::Ref>(cursor, kNextEntry);
  // Any() because no entry was scripted; what matters is that the same library cursor is still
  // passed.
  EXPECT_TRUE(CalledOnceWith("PD_Next", {kLibraryCursor, Any()}));
}

// Host code closes the cursor from inside the library call (an event of a custom pipe, nested in
// the movement) while the cursor held the last lock on its session: the result is still recorded on
// a living session, and an entry that came back keeps it.
TEST_F(CursorTest, CloseNestedInAMovementKeepsTheSessionForItsResult) {
  for (int32_t result : {int32_t{0}, int32_t{kDILErrUnexpected}}) {
    SCOPED_TRACE(result);
    host::Ref session = Connected();
    host::Ref cursor = Query(session);
    void* session_raw = session.raw();
    // From here the cursor's lock is the last one on the session.
    session.reset();
    // Close drops that last lock while PD_Next is still running. The movement therefore needs a
    // lock of its own until the result is recorded.
    fake_dil::On("PD_Next").Does([&](fake_dil::Invocation& call) {
      host().call(cursor, kClose);
      if (result != 0) call.Return(result);
    });
    fake_dil::On("PD_CountEntries").Does([&](fake_dil::Invocation& call) {
      host().call(cursor, kClose);
      if (result != 0) call.Return(result);
    });
    host::Ref entry = host().call<host::Ref>(cursor, kNextEntry);
    EXPECT_EQ(entry.isNil(), result != 0);
    if (result == 0) {
      // On success the entry has taken over: it alone keeps the session, and resetting it brings
      // the live count to 0.
      EXPECT_EQ(SessionOf(entry), session_raw);
      EXPECT_EQ(host().liveInstances("NewtonDILSession"), 1);
      entry.reset();
    } else {
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0].session, session_raw);
      EXPECT_EQ(reports_[0].error, result);
    }
    EXPECT_EQ(host().liveInstances("NewtonDILSession"), 0);
    reports_.clear();

    // The same for the count.
    session = Connected();
    // The lambdas capture `cursor` by reference, so the PD_CountEntries script from above closes
    // this new cursor.
    cursor = Query(session);
    session.reset();
    host().call<int32_t>(cursor, kEntryCount);
    EXPECT_EQ(reports_.size(), result != 0 ? 1u : 0u);
    // A count returns no object that could hold the session, so it is gone after success and
    // failure alike.
    EXPECT_EQ(host().liveInstances("NewtonDILSession"), 0);
    reports_.clear();
  }
}

}  // namespace
