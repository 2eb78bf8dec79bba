// NewtonDILPipe.NewSession through the host: the session it hands back, each failure path, and a
// custom pipe whose events carry a protocol session's bytes end to end.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

// Exercises NewSession from library accept through session creation to attachment, and the undoing
// of earlier steps when a later one fails. PipeSessionTest scripts the library's answers and
// counts error-handler reports. CustomTransportTest builds on it with a pipe class whose events
// move bytes between strings, while a scripted PD_CreateSession plays the library's side by
// calling the callbacks it receives. Written bytes wait in one string until a flush moves them to
// another, so a missing flush shows.
static_assert(sizeof(void*) == 4);

namespace varnel_testing {
namespace {

using fake_dil::Any;
using fake_dil::CalledOnceWith;
using fake_dil::NotCalled;
using fake_dil::NotNull;
using fake_dil::Out;

constexpr char kNewSessionWith[] = "NewSession(errorHandler as NewtonDILErrorHandler) as NewtonDILSession";
constexpr char kNewSession[] = "NewSession() as NewtonDILSession";

class PipeSessionTest : public VarnelTest {
 protected:
  void SetUp() override {
    VarnelTest::SetUp();
    // Counts reports instead of checking them: NewSession puts its failures in the pipe's Error,
    // so the count is expected to stay 0.
    host().defineClass("Reporter", "NewtonDILErrorHandler")
        .on("Error", [this](host::Borrowed, host::Borrowed, std::string, bool) { ++reports_; });
  }
  host::Ref TcpPipe() {
    host::Ref pipe = host().make("NewtonDILPipe");
    fake_dil::On("CD_CreateTCP").Writes(kLibraryPipe);
    EXPECT_TRUE(host().call<bool>(pipe, kOpenTCP, 3679));
    fake_dil::ClearLog();
    return pipe;
  }
  int32_t Error(const host::Ref& pipe) { return host().get<int32_t>(pipe, "Error"); }
  static uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

  int reports_ = 0;
};

TEST_F(PipeSessionTest, NewSessionAcceptsAndHandsBackAConnectedSession) {
  host::Ref pipe = TcpPipe();
  host::Ref handler = host().make("Reporter");
  // Taken before the call, so that the checks below can show the session adds exactly one lock to
  // the pipe and one to the handler.
  int pipe_locks = pipe->lockCount();
  int handler_locks = handler->lockCount();
  const uint32_t pipe_data = Address(pipe->instanceData());
  fake_dil::On("PD_CreateSession").Writes(kHandle);
  host::Ref session = host().call<host::Ref>(pipe, kNewSessionWith, handler);
  ASSERT_FALSE(session.isNil());
  EXPECT_EQ(session->lockCount(), 1);  // the caller's
  EXPECT_TRUE(fake_dil::InOrder({{"CD_Accept", {kLibraryPipe}}, "PD_CreateSession"}));
  // The fifth argument is the address that comes back to the transfer callbacks as `user`, so it
  // must be the pipe's own data.
  EXPECT_TRUE(CalledOnceWith(
      "PD_CreateSession",
      {Out(kHandle), NotNull(), NotNull(), NotNull(),
       fake_dil::That([&](const fake_dil::Arg& a) { return a.integer == pipe_data; }, "the pipe's instance data"),
       ""}));
  EXPECT_EQ(session->field<int32_t>(16), kHandle);
  EXPECT_EQ(host().get<host::Ref>(session, "Pipe").raw(), pipe.raw());
  EXPECT_EQ(host().get<host::Ref>(session, "ErrorHandler").raw(), handler.raw());
  EXPECT_EQ(pipe->lockCount(), pipe_locks + 1);
  EXPECT_EQ(handler->lockCount(), handler_locks + 1);
  EXPECT_EQ(Error(pipe), 0);

  // A later Close of the pipe does not end the session, which still holds the pipe.
  host().call(pipe, kClose);
  pipe.reset();
  EXPECT_EQ(host().liveInstances("NewtonDILPipe"), 1);
  fake_dil::ClearLog();
  host().call(session, kDisconnect);
  EXPECT_EQ(fake_dil::Names(), (std::vector<std::string>{"PD_Dispose", "CD_Disconnect"}));
  EXPECT_TRUE(CalledOnceWith("CD_Disconnect", {0}));
  EXPECT_EQ(host().liveInstances("NewtonDILPipe"), 0);
}

// The two overloads take different routes, HandlerChoice::Keep and HandlerChoice::Use with nil,
// and on a new session both must end without a handler.
TEST_F(PipeSessionTest, NewSessionWithoutOrWithNilHandlerHasNone) {
  host::Ref pipe = TcpPipe();
  host::Ref plain = host().call<host::Ref>(pipe, kNewSession);
  ASSERT_FALSE(plain.isNil());
  EXPECT_TRUE(host().get<host::Ref>(plain, "ErrorHandler").isNil());
  host::Ref with_nil = host().call<host::Ref>(pipe, kNewSessionWith, host::nil);
  ASSERT_FALSE(with_nil.isNil());
  EXPECT_TRUE(host().get<host::Ref>(with_nil, "ErrorHandler").isNil());
}

// Each failure: the pipe's Error, what is disposed and disconnected, and no session report.
TEST_F(PipeSessionTest, NewSessionFailures) {
  struct Case {
    const char* name;
    const char* failing;  // null: PluginNewInstance fails
    int32_t code;
    int32_t error;
    std::vector<std::string> calls;
  };
  // The call lists show how much has to be undone. A failed accept returns at once; a failed
  // create disconnects the accepted pipe; a failed instance disposes the session handle first and
  // then disconnects. In the last case the library calls succeed with 0, and the -108 is the
  // kDILErrMemory that NewSession stores itself.
  const Case cases[] = {
      {"accept fails", "CD_Accept", -98302, -98302, {"CD_Accept"}},
      {"create fails", "PD_CreateSession", -98405, -98405, {"CD_Accept", "PD_CreateSession", "CD_Disconnect"}},
      {"no session instance", nullptr, 0, -108, {"CD_Accept", "PD_CreateSession", "PD_Dispose", "CD_Disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Ref pipe = TcpPipe();
    host::Ref handler = host().make("Reporter");
    int locks = pipe->lockCount();
    // Only the create case gets its code here; the others return 0, as their failure lies before
    // or after this call. strcmp must not be given the null `failing`, hence the test before it.
    fake_dil::On("PD_CreateSession").Writes(kHandle).Returns(c.failing && std::strcmp(c.failing, "PD_CreateSession") == 0 ? c.code : 0);
    if (c.failing && std::strcmp(c.failing, "CD_Accept") == 0) fake_dil::On("CD_Accept").Returns(c.code);
    // Set after the pipe and handler exist, so that the instance refused is the session.
    if (!c.failing) host().failOnCall("PluginNewInstance", 1);
    host::DebugMark mark = host().debugMark();
    host::Ref session = host().call<host::Ref>(pipe, kNewSessionWith, handler);
    EXPECT_TRUE(session.isNil());
    EXPECT_EQ(Error(pipe), c.error);
    std::vector<std::string> calls = fake_dil::Names();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.end()), c.calls);
    if (!c.failing) {
      EXPECT_TRUE(CalledOnceWith("PD_Dispose", {kHandle}));
    }
    EXPECT_TRUE(host().debugTextsSince(mark).empty());
    EXPECT_EQ(reports_, 0);
    // A failed NewSession must leave no session lock on the pipe.
    EXPECT_EQ(pipe->lockCount(), locks);
    fake_dil::Reset();  // the unused PD_CreateSession script of the accept case
  }
}

TEST_F(PipeSessionTest, NewSessionOnACustomPipeNeitherAcceptsNorDisconnects) {
  host::Ref pipe = host().make("NewtonDILPipe");
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  fake_dil::ClearLog();
  host::Ref session = host().call<host::Ref>(pipe, kNewSession);
  ASSERT_FALSE(session.isNil());
  EXPECT_TRUE(NotCalled("CD_Accept"));
  // Makes the second NewSession reach its cleanup, where library_pipe being 0 is what skips
  // CD_Disconnect.
  fake_dil::On("PD_CreateSession").Returns(-98405);
  EXPECT_TRUE(host().call<host::Ref>(pipe, kNewSession).isNil());
  EXPECT_TRUE(NotCalled("CD_Accept"));
  EXPECT_TRUE(NotCalled("CD_Disconnect"));
}

// A transport written in host code: the pipe's events carry what the library's session sends and
// receives. The scripted PD_CreateSession runs a small exchange through the callbacks it is given.
class CustomTransportTest : public PipeSessionTest {
 protected:
  void SetUp() override {
    PipeSessionTest::SetUp();
    host()
        .defineClass("MemoryTransport", "NewtonDILPipe")
        .on("BytesAvailable", [this](host::Borrowed, int32_t* count) -> int32_t {
          *count = static_cast<int32_t>(incoming_.size());
          // A result of 0 is passed on as success because a custom pipe has no library pipe for
          // the callback to try next.
          return 0;
        })
        .on("ReadBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          // All or nothing: a short read fails with the stored bytes untouched, and the callback
          // returns this code as it is.
          if (static_cast<size_t>(count) > incoming_.size()) return -98301;
          std::memcpy(data.address(), incoming_.data(), static_cast<size_t>(count));
          incoming_.erase(0, static_cast<size_t>(count));
          return 0;
        })
        .on("WriteBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          // Copied at once, since the block is released as soon as the event returns.
          auto bytes = data.bytes(static_cast<size_t>(count));
          pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          return 0;
        })
        .on("Flush", [this](host::Borrowed) -> int32_t {
          sent_ += pending_;
          pending_.clear();
          return 0;
        });
  }

  // The library side: sends a request, flushes, waits for the answer and checks it.
  void ScriptExchange() {
    // Each step runs only while `result` is 0, so the first failing callback ends the exchange and
    // its code becomes the answer of PD_CreateSession.
    fake_dil::On("PD_CreateSession").Does([this](fake_dil::Invocation& call) {
      auto read = call.Arg<DILSessionReadProc>(1);
      auto available = call.Arg<DILSessionAvailableProc>(2);
      auto write = call.Arg<DILSessionWriteProc>(3);
      void* user = call.Arg<void*>(4);
      const char request[] = "newtdockrtdk";
      int32_t result = write(request, 12, user);
      if (result == 0) result = write(nullptr, -1, user);
      int32_t count = 0;
      if (result == 0) result = available(&count, user);
      char answer[16] = {};
      if (result == 0 && count == 16) result = read(answer, 16, user);
      if (result == 0) received_ = std::string(answer, 16);
      if (result == 0) call.Write(kHandle);
      // With `newt` waiting, count is 4, the read is skipped and `result` stays 0, so this returns
      // -98405. The handle has been written by then, so NewSession has to go by the return code,
      // not the handle.
      call.Return(result != 0 ? result : (count == 16 ? 0 : -98405));
    });
  }

  std::string incoming_;  // what the device has sent, not yet read
  std::string pending_;   // written, not yet flushed
  std::string sent_;      // flushed to the device
  std::string received_;  // what the library read
};

TEST_F(CustomTransportTest, EventsCarryTheSessionBytes) {
  host::Ref pipe = host().make("MemoryTransport");
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  // The explicit length keeps the four trailing zero bytes; without it the string would stop after
  // 12 characters and the count would not be the 16 that the exchange needs.
  incoming_ = std::string("newtdockdres\0\0\0\0", 16);
  ScriptExchange();
  host().callGlobal(kDebug, false, false, true);
  host::DebugMark mark = host().debugMark();
  host::Ref session = host().call<host::Ref>(pipe, kNewSession);
  ASSERT_FALSE(session.isNil());
  EXPECT_EQ(sent_, "newtdockrtdk");
  EXPECT_EQ(received_, std::string("newtdockdres\0\0\0\0", 16));
  EXPECT_TRUE(incoming_.empty());
  // One text per callback, in call order. Write and flush are traced before their event, available
  // and read after it; the flush shows the count of -1 that marks it.
  EXPECT_EQ(host().debugTextsSince(mark),
            (std::vector<std::string>{"pipe write: ", "pipe flush. (-1)\n", "pipe avail: 16\n", "pipe read: "}));
  EXPECT_TRUE(NotCalled("CD_Read"));
  EXPECT_TRUE(NotCalled("CD_Write"));
}

TEST_F(CustomTransportTest, ConnectOverTheSameTransport) {
  host::Ref pipe = host().make("MemoryTransport");
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  incoming_ = std::string("newtdockdres\0\0\0\0", 16);
  ScriptExchange();
  host::Ref session = host().make("NewtonDILSession");
  EXPECT_TRUE(host().call<bool>(session, kConnect, pipe));
  EXPECT_EQ(sent_, "newtdockrtdk");
  EXPECT_EQ(session->field<int32_t>(16), kHandle);
}

TEST_F(CustomTransportTest, TransportFailureEndsTheSessionStart) {
  host::Ref pipe = host().make("MemoryTransport");
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  incoming_ = "newt";  // too short for the answer: the library gives up
  ScriptExchange();
  host::Ref session = host().call<host::Ref>(pipe, kNewSession);
  EXPECT_TRUE(session.isNil());
  EXPECT_EQ(Error(pipe), -98405);
}

TEST_F(CustomTransportTest, CallbacksRefuseMissingBuffers) {  // an event got a block over address 0
  host::Ref pipe = host().make("MemoryTransport");
  ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
  incoming_ = "newtdock";
  std::vector<int32_t> results;
  fake_dil::On("PD_CreateSession").Does([&](fake_dil::Invocation& call) {
    void* user = call.Arg<void*>(4);
    results.push_back(call.Arg<DILSessionReadProc>(1)(nullptr, 4, user));
    results.push_back(call.Arg<DILSessionAvailableProc>(2)(nullptr, user));
    results.push_back(call.Arg<DILSessionWriteProc>(3)(nullptr, 4, user));
    // A null buffer with count 0 asks for no bytes, so it passes the check and reaches the event;
    // the same pointer with count 4 is refused with -50.
    results.push_back(call.Arg<DILSessionWriteProc>(3)(nullptr, 0, user));
    call.Return(-98405);
  });
  EXPECT_TRUE(host().call<host::Ref>(pipe, kNewSession).isNil());
  EXPECT_EQ(results, (std::vector<int32_t>{-50, -50, -50, 0}));
  // A ReadBytes event with count 4 would have removed `newt`, so the full text shows that it was
  // not raised.
  EXPECT_EQ(incoming_, "newtdock");
  EXPECT_EQ(pending_, "");
}

}  // namespace
}  // namespace varnel_testing
