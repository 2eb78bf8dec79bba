// NewtonDILSession's lifecycle through the host: construction, Connect, Disconnect, Idle,
// SetStatusText, the properties and the locks the session holds.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

// The tests drive a session through a test host and the DIL library double: each scripts what a
// library function returns or writes, makes host calls, then compares the library call log with
// the session's Error, its handle, the reports and the lock counts. The fixture builds the pipes
// and connected sessions and collects what the error handler receives. Connected() empties the
// log, so a test that uses it sees only later calls; the others must clear the log themselves
// before comparing the whole of it. The assertion holds the build to 32-bit pointers, which
// Address() depends on.
static_assert(sizeof(void*) == 4);

namespace varnel_testing {
namespace {

using fake_dil::Any;
using fake_dil::CalledOnceWith;
using fake_dil::NotCalled;
using fake_dil::NotNull;
using fake_dil::Out;

// The full declaration picks the overload. This one sets the handler as well as the pipe, even
// when the handler passed is nil, whereas kConnect leaves the handler as it was.
constexpr char kConnectWith[] = "Connect(pipe as NewtonDILPipe, errHdl as NewtonDILErrorHandler) as Boolean";
constexpr char kIdle[] = "Idle() as Integer";

// A copy of one Error event. The session is kept as a raw pointer, good for comparing identity, so
// a stored report adds no lock that would upset the lock counts.
struct Report {
  void* session;
  std::string info;
  bool safe;
  int32_t error;  // the session's Error as the handler saw it
};

class SessionTest : public VarnelTest {
 protected:
  // Reporter overrides the Error event of NewtonDILErrorHandler. It reads the session's Error from
  // inside the event, so a report carries the right code only if the session records the error
  // before it raises the event.
  void SetUp() override {
    VarnelTest::SetUp();
    host().defineClass("Reporter", "NewtonDILErrorHandler")
        .on("Error", [this](host::Borrowed, host::Borrowed session, std::string info, bool safe) {
          reports_.push_back({session.raw(), info, safe, host().get<int32_t>(session, "Error")});
        });
  }

  // The scripted CD_CreateTCP hands out kLibraryPipe, the value later CD_ calls are matched
  // against. The calls made here stay in the log.
  host::Ref TcpPipe() {
    host::Ref pipe = host().make("NewtonDILPipe");
    fake_dil::On("CD_CreateTCP").Writes(kLibraryPipe);
    EXPECT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
    return pipe;
  }
  // A custom pipe has no library pipe behind it: sessions over it skip CD_Accept, and their
  // CD_Disconnect receives 0.
  host::Ref CustomPipe() {
    host::Ref pipe = host().make("NewtonDILPipe");
    EXPECT_TRUE(host().call<bool>(pipe, kOpenCustom));
    return pipe;
  }
  // A session connected over `pipe` with protocol session kHandle.
  host::Ref Connected(const host::Ref& pipe, const host::Ref* handler = nullptr) {
    host::Ref session = host().make("NewtonDILSession");
    fake_dil::On("PD_CreateSession").Writes(kHandle);
    // Without a handler the one-argument overload runs, so a new session keeps its nil
    // ErrorHandler.
    bool ok = handler ? host().call<bool>(session, kConnectWith, pipe, *handler)
                      : host().call<bool>(session, kConnect, pipe);
    EXPECT_TRUE(ok);
    fake_dil::ClearLog();
    return session;
  }
  // Reads the protocol session handle straight from the instance data at offset 16, so this number
  // must follow any change of the session's layout. A disconnected session has 0 here.
  static int32_t Handle(const host::Ref& session) { return session->field<int32_t>(16); }
  // Gives a pointer in the form the log keeps integer arguments in. The narrowing loses nothing
  // while pointers are four bytes wide.
  static uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

  // Events in order of arrival. A test that looks at several rounds must clear it before each one,
  // as ConnectFailures does.
  std::vector<Report> reports_;
};

// Construction also starts the library and takes the startup result as the session's first Error:
// 0 in the first half, the scripted -98002 in the second.
TEST_F(SessionTest, NewSessionIsDisconnectedWithStartupResult) {
  host::Ref session = host().make("NewtonDILSession");
  EXPECT_EQ(host().get<int32_t>(session, "Error"), 0);
  EXPECT_TRUE(host().get<host::Ref>(session, "Pipe").isNil());
  EXPECT_TRUE(host().get<host::Ref>(session, "ErrorHandler").isNil());
  EXPECT_EQ(Handle(session), 0);
  EXPECT_EQ(session->field<void*>(0), session.raw());  // self

  // Shutting down first makes the next construction go through PD_Startup again, where the
  // scripted failure is waiting.
  host().callGlobal("NewtonDILShutdown()");
  fake_dil::On("PD_Startup").Returns(-98002);
  host::Ref failed = host().make("NewtonDILSession");
  EXPECT_EQ(host().get<int32_t>(failed, "Error"), -98002);
}

TEST_F(SessionTest, ConnectAcceptsAndStartsAProtocolSessionOverThePipe) {
  host::Ref pipe = TcpPipe();
  host::Ref handler = host().make("Reporter");
  host::Ref session = host().make("NewtonDILSession");
  // Both counts are taken before Connect, so the session's own locks show up later as exactly one
  // more on each object.
  int pipe_locks = pipe->lockCount();
  int handler_locks = handler->lockCount();
  fake_dil::ClearLog();
  const uint32_t pipe_data = Address(pipe->instanceData());
  // The password has to be examined while the call is running, hence a callback instead of a plain
  // Writes. Building the string from four bytes checks that all four are zero; reading it as a C
  // string would stop at the first.
  fake_dil::On("PD_CreateSession").Does([&](fake_dil::Invocation& call) {
    const char* password = call.Arg<const char*>(5);
    EXPECT_EQ(std::string(password, 4), std::string(4, '\0'));
    call.Write(kHandle);
    call.Return(0);
  });
  ASSERT_TRUE(host().call<bool>(session, kConnectWith, pipe, handler));
  EXPECT_EQ(fake_dil::Names(), (std::vector<std::string>{"CD_Accept", "PD_CreateSession"}));
  EXPECT_TRUE(CalledOnceWith("CD_Accept", {kLibraryPipe}));
  // In order: the place for the new handle, three pointers that need only be non-null, the address
  // of the pipe's instance data, and an empty password.
  EXPECT_TRUE(CalledOnceWith(
      "PD_CreateSession",
      {Out(kHandle), NotNull(), NotNull(), NotNull(),
       fake_dil::That([&](const fake_dil::Arg& a) { return a.integer == pipe_data; }, "the pipe's instance data"),
       ""}));
  EXPECT_EQ(Handle(session), kHandle);
  EXPECT_EQ(host().get<host::Ref>(session, "Pipe").raw(), pipe.raw());
  EXPECT_EQ(host().get<host::Ref>(session, "ErrorHandler").raw(), handler.raw());
  EXPECT_EQ(pipe->lockCount(), pipe_locks + 1);
  EXPECT_EQ(handler->lockCount(), handler_locks + 1);
  EXPECT_EQ(host().get<int32_t>(session, "Error"), 0);

  // The protocol session is disposed of before the connection beneath it is closed. Disconnect
  // gives up the pipe but keeps the handler, whose lock goes only when the session itself is
  // destroyed.
  host().call(session, kDisconnect);
  EXPECT_EQ(fake_dil::Names("PD_Dispose").size(), 1u);
  EXPECT_TRUE(fake_dil::InOrder({{"PD_Dispose", {kHandle}}, {"CD_Disconnect", {kLibraryPipe}}}));
  EXPECT_EQ(pipe->lockCount(), pipe_locks);
  EXPECT_EQ(handler->lockCount(), handler_locks + 1);  // the handler stays
  EXPECT_TRUE(host().get<host::Ref>(session, "Pipe").isNil());
  EXPECT_EQ(Handle(session), 0);
  session.reset();
  EXPECT_EQ(handler->lockCount(), handler_locks);
}

// Reconnecting with the one-argument overload keeps the earlier handler; passing nil to the
// two-argument overload removes it and releases its lock.
TEST_F(SessionTest, ConnectKeepsOrReplacesTheHandler) {
  host::Ref pipe = TcpPipe();
  host::Ref first = host().make("Reporter");
  host::Ref session = Connected(pipe, &first);
  host::Ref kept = Connected(pipe);  // another session, for contrast: no handler
  EXPECT_TRUE(host().get<host::Ref>(kept, "ErrorHandler").isNil());

  // Each reconnect is given a different handle, so successive protocol sessions can be told apart.
  fake_dil::On("PD_CreateSession").Writes(kHandle + 1);
  ASSERT_TRUE(host().call<bool>(session, kConnect, pipe));
  EXPECT_EQ(host().get<host::Ref>(session, "ErrorHandler").raw(), first.raw());

  int first_locks = first->lockCount();
  fake_dil::On("PD_CreateSession").Writes(kHandle + 2);
  ASSERT_TRUE(host().call<bool>(session, kConnectWith, pipe, host::nil));
  EXPECT_TRUE(host().get<host::Ref>(session, "ErrorHandler").isNil());
  EXPECT_EQ(first->lockCount(), first_locks - 1);
}

// The old connection is fully closed before the pipe accepts again. One lock is released and one
// taken, so the count ends where it began while the handle moves from kHandle to kHandle + 1.
TEST_F(SessionTest, ConnectToTheSamePipeDisconnectsItFirst) {
  host::Ref pipe = TcpPipe();
  host::Ref session = Connected(pipe);
  int locks = pipe->lockCount();
  fake_dil::On("PD_CreateSession").Writes(kHandle + 1);
  ASSERT_TRUE(host().call<bool>(session, kConnect, pipe));
  EXPECT_EQ(fake_dil::Names(), (std::vector<std::string>{"PD_Dispose", "CD_Disconnect", "CD_Accept", "PD_CreateSession"}));
  EXPECT_EQ(pipe->lockCount(), locks);
  EXPECT_EQ(Handle(session), kHandle + 1);
}

// Connecting to nil acts as a disconnect: it returns False, yet is not an error. The earlier
// -98409 is put there on purpose, since a Connect that cleared or replaced Error would otherwise
// go unnoticed.
TEST_F(SessionTest, ConnectToNilDisconnectsAndReportsNothing) {
  host::Ref pipe = TcpPipe();
  host::Ref session = Connected(pipe);
  fake_dil::On("PD_SetStatusText").Returns(-98409);
  host().call(session, kSetStatusText, "x");  // Error -98409
  int locks = pipe->lockCount();
  // Taken after the failed SetStatusText, so only debug text written by Connect counts.
  host::DebugMark mark = host().debugMark();
  EXPECT_FALSE(host().call<bool>(session, kConnect, host::nil));
  EXPECT_TRUE(host().debugTextsSince(mark).empty());
  EXPECT_EQ(host().get<int32_t>(session, "Error"), -98409);
  EXPECT_TRUE(CalledOnceWith("PD_Dispose", {kHandle}));
  EXPECT_TRUE(CalledOnceWith("CD_Disconnect", {kLibraryPipe}));
  EXPECT_EQ(pipe->lockCount(), locks - 1);
  EXPECT_TRUE(host().get<host::Ref>(session, "Pipe").isNil());
}

// Each failure of Connect: what is called, what is recorded and reported (safeToRaiseExc false),
// and that the session is left disconnected.
TEST_F(SessionTest, ConnectFailures) {
  // One failure: the function that fails, its code, and the complete library log expected from
  // Connect, in order.
  struct Case {
    const char* name;
    bool custom;
    const char* failing;
    int32_t code;
    int32_t device_code;  // what PD_GetNewtonError(0) gives
    int32_t error;        // recorded
    std::vector<std::string> calls;
  };
  // CD_Disconnect is expected only where CD_Accept had succeeded, so never for the custom pipe.
  // Code -98606 makes the session ask for the device's own code: given -48204 it records -48204,
  // given 0 it keeps -98606.
  const Case cases[] = {
      {"accept fails", false, "CD_Accept", -98302, 0, -98302, {"CD_Accept"}},
      {"create fails", false, "PD_CreateSession", -98405, 0, -98405, {"CD_Accept", "PD_CreateSession", "CD_Disconnect"}},
      {"create fails on a custom pipe", true, "PD_CreateSession", -98405, 0, -98405, {"PD_CreateSession"}},
      {"device error translated", false, "PD_CreateSession", -98606, -48204, -48204,
       {"CD_Accept", "PD_CreateSession", "PD_GetNewtonError", "CD_Disconnect"}},
      {"device error without a device code", false, "CD_Accept", -98606, 0, -98606,
       {"CD_Accept", "PD_GetNewtonError"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref pipe = c.custom ? CustomPipe() : TcpPipe();
    host::Ref handler = host().make("Reporter");
    host::Ref session = host().make("NewtonDILSession");
    host().set(session, "ErrorHandler", handler);
    int locks = pipe->lockCount();
    reports_.clear();
    // Making a TCP pipe leaves its own calls in the log, which would spoil the exact comparison
    // with c.calls.
    fake_dil::ClearLog();
    fake_dil::On(c.failing).Returns(c.code);
    if (c.code == -98606) fake_dil::On("PD_GetNewtonError").Returns(c.device_code);
    host::DebugMark mark = host().debugMark();
    EXPECT_FALSE(host().call<bool>(session, kConnect, pipe));
    EXPECT_EQ(fake_dil::Names(), c.calls);
    if (c.code == -98606) {
      // The question goes out with handle 0, because no protocol session was created.
      EXPECT_TRUE(CalledOnceWith("PD_GetNewtonError", {0}));
    }
    EXPECT_EQ(host().get<int32_t>(session, "Error"), c.error);
    EXPECT_EQ(host().debugTextsSince(mark), std::vector<std::string>{"\n### Error " + std::to_string(c.error) + " ###\n"});
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].session, session.raw());
    EXPECT_EQ(reports_[0].info, "");
    EXPECT_FALSE(reports_[0].safe);
    EXPECT_EQ(reports_[0].error, c.error);
    EXPECT_EQ(Handle(session), 0);
    EXPECT_TRUE(host().get<host::Ref>(session, "Pipe").isNil());
    // Any lock taken on the pipe during the attempt has been given back.
    EXPECT_EQ(pipe->lockCount(), locks);
  }
}

// Unlike a failed Connect over a custom pipe, disconnecting an established session does call
// CD_Disconnect, with 0. The second Disconnect adds nothing, so the log stays at two calls.
TEST_F(SessionTest, DisconnectOfACustomPipeSessionPassesHandleZero) {
  host::Ref pipe = CustomPipe();
  host::Ref session = Connected(pipe);
  host().call(session, kDisconnect);
  EXPECT_EQ(fake_dil::Names(), (std::vector<std::string>{"PD_Dispose", "CD_Disconnect"}));
  EXPECT_TRUE(CalledOnceWith("CD_Disconnect", {0}));
  host().call(session, kDisconnect);  // already disconnected: nothing
  EXPECT_EQ(fake_dil::Names().size(), 2u);
}

// After pipe.reset() the session's lock is the only one left. Disconnect releases it and so
// destroys the pipe, which accounts for the second CD_Disconnect: the first comes from the
// session, the second from the pipe on its way to CD_Dispose.
TEST_F(SessionTest, SessionKeepsItsPipeAliveUntilDisconnected) {
  host::Ref pipe = TcpPipe();
  host::Ref session = Connected(pipe);
  pipe.reset();
  EXPECT_EQ(host().liveInstances("NewtonDILPipe"), 1);
  EXPECT_TRUE(NotCalled("CD_Dispose"));
  host().call(session, kDisconnect);
  EXPECT_EQ(host().liveInstances("NewtonDILPipe"), 0);
  EXPECT_TRUE(fake_dil::InOrder({"PD_Dispose", {"CD_Disconnect", {kLibraryPipe}}, {"CD_Disconnect", {kLibraryPipe}},
                                 {"CD_Dispose", {kLibraryPipe}}}));
}

// Destroying a connected session makes the same two library calls as Disconnect, but releases the
// handler's lock too.
TEST_F(SessionTest, DestructorDisconnectsAndReleasesBothLocks) {
  host::Ref pipe = TcpPipe();
  host::Ref handler = host().make("Reporter");
  host::Ref session = Connected(pipe, &handler);
  int pipe_locks = pipe->lockCount();
  int handler_locks = handler->lockCount();
  session.reset();
  EXPECT_EQ(fake_dil::Names(), (std::vector<std::string>{"PD_Dispose", "CD_Disconnect"}));
  EXPECT_EQ(pipe->lockCount(), pipe_locks - 1);
  EXPECT_EQ(handler->lockCount(), handler_locks - 1);
}

// Idle returns the library's number as it is, whether -98409 or 3, and neither records nor reports
// it. A disconnected session still makes the call, with handle 0.
TEST_F(SessionTest, IdleHandsBackTheLibraryResultUnrecorded) {
  host::Ref session = host().make("NewtonDILSession");
  fake_dil::ClearLog();
  fake_dil::On("PD_Idle").Returns(-98409);
  host::DebugMark mark = host().debugMark();
  EXPECT_EQ(host().call<int32_t>(session, kIdle), -98409);
  EXPECT_TRUE(CalledOnceWith("PD_Idle", {0}));
  EXPECT_EQ(host().get<int32_t>(session, "Error"), 0);
  EXPECT_TRUE(host().debugTextsSince(mark).empty());

  host::Ref pipe = TcpPipe();
  host::Ref connected = Connected(pipe);
  fake_dil::On("PD_Idle").Returns(3);
  EXPECT_EQ(host().call<int32_t>(connected, kIdle), 3);
  EXPECT_TRUE(CalledOnceWith("PD_Idle", {kHandle}));
}

// Nil text reaches the library as an empty string. A failure here is reported with safe true,
// where a failed Connect reports false.
TEST_F(SessionTest, SetStatusTextRecordsAndReportsWithSafeTrue) {
  host::Ref pipe = TcpPipe();
  host::Ref handler = host().make("Reporter");
  host::Ref session = Connected(pipe, &handler);
  host().call(session, kSetStatusText, "Synchronizing");
  host().call(session, kSetStatusText, host::nil);
  EXPECT_TRUE(fake_dil::InOrder({{"PD_SetStatusText", {kHandle, "Synchronizing"}}, {"PD_SetStatusText", {kHandle, ""}}}));
  EXPECT_TRUE(reports_.empty());
  fake_dil::On("PD_SetStatusText").Returns(-98409);
  host().call(session, kSetStatusText, "x");
  EXPECT_EQ(host().get<int32_t>(session, "Error"), -98409);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].safe);
}

// Reading a property adds a lock that the returned reference gives back at the end of its scope.
// Setting ErrorHandler releases the old handler and locks the new one; nil only releases.
TEST_F(SessionTest, PropertiesGiveALockForTheCaller) {
  host::Ref pipe = TcpPipe();
  host::Ref handler = host().make("Reporter");
  host::Ref session = Connected(pipe, &handler);
  int pipe_locks = pipe->lockCount();
  {
    host::Ref got = host().get<host::Ref>(session, "Pipe");
    EXPECT_EQ(pipe->lockCount(), pipe_locks + 1);
  }
  EXPECT_EQ(pipe->lockCount(), pipe_locks);

  host::Ref other = host().make("Reporter");
  int handler_locks = handler->lockCount();
  int other_locks = other->lockCount();
  host().set(session, "ErrorHandler", other);
  EXPECT_EQ(handler->lockCount(), handler_locks - 1);
  EXPECT_EQ(other->lockCount(), other_locks + 1);
  host().set(session, "ErrorHandler", host::nil);
  EXPECT_EQ(other->lockCount(), other_locks);
  EXPECT_TRUE(host().get<host::Ref>(session, "ErrorHandler").isNil());
}

// Releasing the old handler before locking the new one would destroy it here, as both are the same
// object.
TEST_F(SessionTest, SettingTheCurrentHandlerAgainKeepsIt) {  // its last lock was the session's
  host::Ref session = host().make("NewtonDILSession");
  {
    host::Ref handler = host().make("Reporter");
    host().set(session, "ErrorHandler", handler);
  }
  host::Ref handler = host().get<host::Ref>(session, "ErrorHandler");
  // Only the raw pointer is kept, because a reference held by the test would keep the handler
  // alive and hide an early release.
  void* raw = handler.raw();
  handler.reset();  // the session holds the only lock again
  host().set(session, "ErrorHandler", host::Borrowed(&host(), raw));
  EXPECT_EQ(host().liveInstances("Reporter"), 1);
  EXPECT_EQ(host().get<host::Ref>(session, "ErrorHandler").raw(), raw);
}

// The pipe passed in is the one the session is about to let go of, so Connect must hold it across
// its own disconnect. The inner block drops the test's reference to leave the session as sole
// owner.
TEST_F(SessionTest, ReconnectToAPipeOnlyTheSessionHoldsKeepsIt) {  // disconnecting first destroyed it
  host::Ref session = host().make("NewtonDILSession");
  void* raw = nullptr;
  {
    host::Ref pipe = TcpPipe();
    raw = pipe.raw();
    fake_dil::On("PD_CreateSession").Writes(kHandle);
    ASSERT_TRUE(host().call<bool>(session, kConnect, pipe));
  }
  fake_dil::ClearLog();
  fake_dil::On("PD_CreateSession").Writes(kHandle + 1);
  EXPECT_TRUE(host().call<bool>(session, kConnect, host::Borrowed(&host(), raw)));
  EXPECT_EQ(fake_dil::Names(), (std::vector<std::string>{"PD_Dispose", "CD_Disconnect", "CD_Accept", "PD_CreateSession"}));
  EXPECT_EQ(host().get<host::Ref>(session, "Pipe").raw(), raw);
  EXPECT_EQ(Handle(session), kHandle + 1);

  // The old connection is already gone when the accept fails, so the last lock goes and the pipe
  // is destroyed; raw must not be used after this.
  fake_dil::On("CD_Accept").Returns(-98302);  // a failed reconnect leaves nothing holding it
  EXPECT_FALSE(host().call<bool>(session, kConnect, host::Borrowed(&host(), raw)));
  EXPECT_EQ(host().liveInstances("NewtonDILPipe"), 0);
}

}  // namespace
}  // namespace varnel_testing
