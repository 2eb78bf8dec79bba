// The library's life around live sessions: two devices docked at once, the library shut down under
// an open session and started again, and the pipe trace of a whole session.
#include <string>

#include "e2e_fixture.h"

namespace e2e {
namespace {

using LibraryLifecycleTest = E2eTest;

// Each session keeps its own current store and soup, and its objects answer for its own device.
TEST_F(LibraryLifecycleTest, TwoDevicesDockedAtOnce) {
  host::Ref first = ConnectTcp();
  ASSERT_TRUE(first);

  sim::SimulatorOptions other = SmallDevice();
  other.owner_name = "Grace Hopper";
  other.content.entries = 5;
  other.content.seed = 7;
  DeviceRunner second_device(other);
  uint16_t port = 0;
  host::Ref second_pipe = ListeningPipe(&port);
  second_device.CallIn(port);
  ASSERT_TRUE(WaitFor([&] { return Call<bool>(second_pipe, kConnectionRequest); }));
  host::Ref second = Call(second_pipe, kNewSession);
  ASSERT_TRUE(second) << host().get<int32_t>(second_pipe, "Error");

  EXPECT_EQ(Text(Call(first, kGetNewtonName)), "Ada Lovelace");
  EXPECT_EQ(Text(Call(second, kGetNewtonName)), "Grace Hopper");
  ASSERT_TRUE(Call<bool>(first, kSetCurrentSoup, Str(first, "Names")));
  ASSERT_TRUE(Call<bool>(second, kSetCurrentSoup, Str(second, "Notes")));
  host::Ref first_ids = Call(first, kGetEntryIDs);
  host::Ref second_ids = Call(second, kGetEntryIDs);
  ASSERT_TRUE(first_ids);
  ASSERT_TRUE(second_ids);
  EXPECT_EQ(Length(first_ids), 12);
  EXPECT_EQ(Length(second_ids), 5);
  host::Ref note = Call(second, kGetEntry, Number(Elem(second_ids, 0)));
  ASSERT_TRUE(note);
  EXPECT_TRUE(Call<bool>(note, kHasFrameSlot, "title"));
  EXPECT_EQ(host().get<host::Ref>(note, "Session").get(), second.get());

  Call<void>(second, kDisconnect);
  EXPECT_EQ(second_device.Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_TRUE(Call(first, kGetStores)) << "the other session goes on";
}

// NewtonDILShutdown under an open session ends the library; the objects, cursor and session that
// host code still holds can be let go safely afterwards, reports reach no handler, and the library
// starts again for a new session.
TEST_F(LibraryLifecycleTest, ShutdownUnderAnOpenSessionThenStartAgain) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref names = Str(session, "Names");
  host::Ref cursor = Call(session, kQuerySoup, names, Frame(session));
  ASSERT_TRUE(cursor);
  host::Ref entry = Call(cursor, kCurrentEntry);
  ASSERT_TRUE(entry);
  host::Ref stores = Call(session, kGetStores);
  ASSERT_TRUE(stores);
  host::Ref info = Call(session, kGetNewtonInfo);
  ASSERT_TRUE(info);

  host().callGlobal(kShutdown);
  runner().Finish();
  EXPECT_EQ(ObjCount(), 0);
  // The information record lives until the library is unloaded, not only until its shut-down.
  EXPECT_EQ(host().get<int32_t>(info, "ScreenWidth"), static_cast<int32_t>(sim().info().words[7]));
  EXPECT_FALSE(Call(cursor, kNextEntry));
  Call<void>(cursor, kCursorClose);
  entry.reset();
  stores.reset();
  info.reset();
  cursor.reset();
  names.reset();
  session.reset();
  EXPECT_TRUE(reports().empty()) << "no handler is called once the frame family has ended";
  EXPECT_EQ(host().liveInstances("NewtonDILSession"), 0);
  EXPECT_EQ(host().liveInstances("NewtonDILObject"), 0);

  ASSERT_EQ(host().callGlobal<int32_t>(kStartup), 0);
  EXPECT_EQ(AllocatedMemory(), memory_at_start());
  host::Ref again = ConnectTcp();
  ASSERT_TRUE(again);
  host::Ref again_stores = Call(again, kGetStores);
  ASSERT_TRUE(again_stores);
  EXPECT_EQ(Length(again_stores), 2);
}

// With tracePipeIO on, a whole session's traffic is traced through the pipe's callbacks.
TEST_F(LibraryLifecycleTest, PipeTraceOfAWholeSession) {
  host().callGlobal(kDebug, false, false, true);
  host::DebugMark mark = host().debugMark();
  {
    host::Ref session = ConnectTcp();
    ASSERT_TRUE(session);
    EXPECT_TRUE(Call(session, kGetStores));
  }
  host().callGlobal(kDebug, false, false, false);
  std::string trace = host().debugOutputSince(mark);
  EXPECT_NE(trace.find("pipe write: "), std::string::npos);
  EXPECT_NE(trace.find("pipe read: "), std::string::npos);
  EXPECT_NE(trace.find("pipe avail: "), std::string::npos);
  EXPECT_EQ(trace.find("error"), std::string::npos) << "no transfer failed";
}

// An error handler that calls the session back (here a call that succeeds and so clears Error)
// does not turn the failed call into a result.
TEST_F(LibraryLifecycleTest, ErrorHandlerThatCallsTheSessionBack) {
  host::Ref session = ConnectTcp(false);
  ASSERT_TRUE(session);
  int calls = 0;
  host().defineClass("BusyErrors", "NewtonDILErrorHandler")
      .on("Error", [&](host::Borrowed, host::Borrowed s, std::string, bool) {
        ++calls;
        host::Ref name = host().call<host::Ref>(s, kGetNewtonName);
      });
  host::Ref busy = host().make("BusyErrors");
  host().set(session, "ErrorHandler", busy);
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Names")));
  EXPECT_FALSE(Call(session, kGetEntry, 999999));
  EXPECT_FALSE(Call(session, kQuerySoup, Str(session, "NoSuchSoup"), Frame(session)));
  EXPECT_FALSE(Call(session, kCallGlobalFunction, "NoSuchFunction", Array(session)));
  EXPECT_EQ(calls, 3);
  host().set(session, "ErrorHandler", host::nil);
}

}  // namespace
}  // namespace e2e
