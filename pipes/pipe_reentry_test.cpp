// A custom pipe whose event disconnects its session, or connects it to another pipe, while a
// session call runs through the pipe's transfer callbacks, with the session holding the pipe's
// last lock: the pipe outlives the callback and the call, which ends with kDILErrSessionClosed.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

// Drives a session's stored pipe callbacks from inside a faked library call, so that host code can
// end the connection beneath them. Connecting hands the callbacks and their user pointer to the
// scripted PD_CreateSession, which keeps them in the fixture. The scripted PD_GetAllStores then
// arms the fixture and runs one kind of transfer twice, and the pipe's event makes the nested
// session call on the first run only. The connection has to come first, since the callback
// pointers are null until then.
static_assert(sizeof(void*) == 4);

namespace varnel_testing {
namespace {

constexpr char kGetStores[] = "GetStores() as NewtonDILObject";
constexpr int32_t kOtherHandle = 0x7002;

enum class Transfer { kRead, kWrite, kAvailable, kFlush };
enum class Nested { kDisconnect, kConnectOther };

struct ReentryCase {
  const char* name;
  Transfer transfer;
  Nested nested;
};

const ReentryCase kCases[] = {
    {"ReadBytesDisconnects", Transfer::kRead, Nested::kDisconnect},
    {"WriteBytesDisconnects", Transfer::kWrite, Nested::kDisconnect},
    {"BytesAvailableDisconnects", Transfer::kAvailable, Nested::kDisconnect},
    {"FlushDisconnects", Transfer::kFlush, Nested::kDisconnect},
    {"ReadBytesConnectsAnotherPipe", Transfer::kRead, Nested::kConnectOther},
    {"WriteBytesConnectsAnotherPipe", Transfer::kWrite, Nested::kConnectOther},
    {"BytesAvailableConnectsAnotherPipe", Transfer::kAvailable, Nested::kConnectOther},
    {"FlushConnectsAnotherPipe", Transfer::kFlush, Nested::kConnectOther},
};

class PipeReentryTest : public VarnelTest, public ::testing::WithParamInterface<ReentryCase> {
 protected:
  void SetUp() override {
    VarnelTest::SetUp();
    // Read before the test makes objects of its own, as the level that TearDown expects the
    // library's memory to return to.
    memory_ = fake_dil::AllocatedMemory();
    // Each event runs the nested call once, on its first raise after arming; every raise counts.
    auto nested = [this](Transfer t) {
      ++raised_;
      if (!armed_ || GetParam().transfer != t) return;
      // Disarmed before the nested call, so an event raised again, during it or later, only
      // counts.
      armed_ = false;
      if (GetParam().nested == Nested::kDisconnect) {
        host().call(*session_, kDisconnect);
      } else {
        host::Ref other = host().make("NewtonDILPipe");
        ASSERT_TRUE(host().call<bool>(other, kOpenCustom));
        connected_other_ = host().call<bool>(*session_, kConnect, other);
        // Kept as a bare address for comparison: the local reference ends here, and from then on
        // the session's lock keeps the other pipe alive.
        other_ = other.raw();
      }
    };
    // The events return 0 rather than 1, so the callback does not take the transfer as done by the
    // event. It goes on to read library_pipe after the nested call has run, which is why the
    // pipe's data must still be there.
    host()
        .defineClass("ReentrantPipe", "NewtonDILPipe")
        .on("ReadBytes", [nested](host::Borrowed, host::Borrowed, int32_t) -> int32_t {
          nested(Transfer::kRead);
          return 0;
        })
        .on("WriteBytes", [nested](host::Borrowed, host::Borrowed, int32_t) -> int32_t {
          nested(Transfer::kWrite);
          return 0;
        })
        .on("BytesAvailable", [nested](host::Borrowed, int32_t* count) -> int32_t {
          nested(Transfer::kAvailable);
          *count = 0;
          return 0;
        })
        .on("Flush", [nested](host::Borrowed) -> int32_t {
          nested(Transfer::kFlush);
          return 0;
        });
  }

  void TearDown() override {
    EXPECT_EQ(host().callGlobal<int32_t>("NewtonDILObjCount() as Integer"), 0) << "registry records left";
    EXPECT_EQ(fake_dil::AllocatedMemory(), memory_) << "library memory left";
    VarnelTest::TearDown();
  }

  // Runs the case's transfer through the callbacks the session was made with, as the library does.
  int32_t RunTransfer(Transfer t) {
    char buffer[8] = {};
    int32_t count = 0;
    switch (t) {
      case Transfer::kRead: return read_(buffer, 8, user_);
      case Transfer::kWrite: return write_(buffer, 8, user_);
      case Transfer::kAvailable: return available_(&count, user_);
      // A flush has no callback of its own: PipeWriteCallback takes a negative count as one and
      // does not touch the buffer.
      case Transfer::kFlush: return write_(nullptr, -1, user_);
    }
    return 0;
  }

  host::Ref* session_ = nullptr;
  bool armed_ = false;
  bool connected_other_ = false;
  void* other_ = nullptr;
  int raised_ = 0;
  DILSessionReadProc read_ = nullptr;
  DILSessionAvailableProc available_ = nullptr;
  DILSessionWriteProc write_ = nullptr;
  // The address of the PipeData that PipeCreateSession passes on; it holds no lock on the pipe.
  void* user_ = nullptr;
  int32_t memory_ = 0;
};

TEST_P(PipeReentryTest, PipeFreedUnderItsOwnCallback) {  // the callback read the pipe after its event freed it
  const ReentryCase& c = GetParam();
  host::Ref session = host().make("NewtonDILSession");
  session_ = &session;
  fake_dil::On("PD_CreateSession").Does([this](fake_dil::Invocation& call) {
    read_ = call.Arg<DILSessionReadProc>(1);
    available_ = call.Arg<DILSessionAvailableProc>(2);
    write_ = call.Arg<DILSessionWriteProc>(3);
    user_ = call.Arg<void*>(4);
    call.Write(kHandle);
    call.Return(0);
  });
  // The second script answers the nested Connect, so the two connections can be told apart by
  // handle.
  if (c.nested == Nested::kConnectOther) fake_dil::On("PD_CreateSession").Writes(kOtherHandle);
  {
    host::Ref pipe = host().make("ReentrantPipe");
    ASSERT_TRUE(host().call<bool>(pipe, kOpenCustom));
    ASSERT_TRUE(host().call<bool>(session, kConnect, pipe));
  }  // the session holds the pipe's last lock

  // The library goes on with the same callbacks after the event has returned, then answers.
  std::vector<int32_t> results;
  fake_dil::On("PD_GetAllStores").Does([&](fake_dil::Invocation& call) {
    armed_ = true;
    results.push_back(RunTransfer(c.transfer));
    // This run uses the same user pointer after the first callback has let go of its own lock, so
    // that lock alone cannot keep the pipe alive here.
    results.push_back(RunTransfer(c.transfer));
    call.RunDefault();
  });
  EXPECT_TRUE(host().call<host::Ref>(session, kGetStores).isNil());
  EXPECT_FALSE(armed_) << "the nested call ran";
  EXPECT_EQ(raised_, 2);
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(host().get<int32_t>(session, "Error"), kDILErrSessionClosed);
  // One dispose, of the first handle: neither the nested call nor the end of the outer one may
  // dispose it again, or dispose the new handle.
  EXPECT_TRUE(fake_dil::CalledOnceWith("PD_Dispose", {kHandle}));

  host::Ref now = host().get<host::Ref>(session, "Pipe");
  if (c.nested == Nested::kDisconnect) {
    EXPECT_TRUE(now.isNil());
    EXPECT_EQ(session->field<int32_t>(16), 0);
  } else {
    EXPECT_TRUE(connected_other_);
    EXPECT_EQ(now.raw(), other_);
    EXPECT_EQ(session->field<int32_t>(16), kOtherHandle);
    // Drops the earlier PD_GetAllStores call from the log, which would otherwise spoil the
    // called-once check.
    fake_dil::ClearLog();
    host::Ref stores = host().call<host::Ref>(session, kGetStores);
    EXPECT_FALSE(stores.isNil()) << "the new connection works";
    EXPECT_TRUE(fake_dil::CalledOnceWith("PD_GetAllStores", {kOtherHandle, fake_dil::NotNull()}));
  }
}

// The case name becomes the test's suffix, so each must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Pipes, PipeReentryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReentryCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace varnel_testing
