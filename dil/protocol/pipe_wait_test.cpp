// Sessions over a library pipe sleep in the pipe's wait while the device takes its time, and
// still end at their deadline; callbacks that count bytes elsewhere are still asked again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "dil2.h"
#include "dil2_ext.h"
#include "scripted_device_test_util.h"
#include "scripted_peer_test_util.h"

namespace {

using dilproto::testing::PeerOptions;
using dilproto::testing::ScriptedPeer;

// The pipe behind the callbacks, and how often the byte count was asked for.
struct Counted {
  DILPipe pipe = 0;
  int available_calls = 0;
};

int32_t CountedRead(void* b, int32_t n, void* u) { return CD_Read(static_cast<Counted*>(u)->pipe, b, n); }
int32_t CountedAvail(int32_t* n, void* u) {
  auto* c = static_cast<Counted*>(u);
  ++c->available_calls;
  return CD_BytesAvailable(c->pipe, n);
}
int32_t CountedWrite(const void* b, int32_t n, void* u) {
  DILPipe p = static_cast<Counted*>(u)->pipe;
  return n < 0 ? CD_FlushOutput(p) : CD_Write(p, b, n);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class PipeWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    _putenv_s("DIL2_TCP_ADDRESS", "127.0.0.1");
#else
    setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
#endif
    ASSERT_EQ(FD_RealStartup(0, 8), 0);
    ASSERT_EQ(CD_Startup(), 0);
    ASSERT_EQ(PD_Startup(), 0);
    DILX_SetChallenge(1, 0x6423EF02, 0xFBCDC5A5);  // the challenge HandshakeScript() answers
  }
  void TearDown() override {
    if (session_ != 0) PD_Dispose(session_);
    if (c_.pipe != 0) CD_Disconnect(c_.pipe);
    peer_.reset();
    if (c_.pipe != 0) CD_Dispose(c_.pipe);
    DILX_SetChallenge(0, 0, 0);
    DILX_SetPacketDeadline(0);
    PD_Shutdown();
    CD_Shutdown();
    FD_Shutdown();
  }

  void Dock(int64_t delay_us) {
    ASSERT_EQ(CD_CreateTCP(&c_.pipe, 0), 0);
    int32_t port = 0;
    ASSERT_EQ(DILX_GetTCPPort(c_.pipe, &port), 0);
    ASSERT_EQ(CD_StartListening(c_.pipe), 0);
    PeerOptions o;
    o.delay_us = delay_us;
    peer_ = std::make_unique<ScriptedPeer>(static_cast<uint16_t>(port), o);
    for (int i = 0; i < 5000 && CD_GetState(c_.pipe) != kCDStatePending; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(CD_Accept(c_.pipe), 0);
    ASSERT_EQ(PD_CreateSession(&session_, &CountedRead, &CountedAvail, &CountedWrite, &c_, ""), 0);
  }

  Counted c_;
  std::unique_ptr<ScriptedPeer> peer_;
  DILSession session_ = 0;
};

TEST_F(PipeWaitTest, LateAnswerIsAwaitedInThePipeNotByPolling) {
  ASSERT_NO_FATAL_FAILURE(Dock(300 * 1000));
  c_.available_calls = 0;
  int64_t start = NowMs();
  ASSERT_EQ(PD_SetStatusText(session_, "Synchronizing"), 0);
  EXPECT_GE(NowMs() - start, 290);
  // Polling with back-off asks a few hundred times in 300 ms; a wait in 20 ms slices about 16.
  EXPECT_LT(c_.available_calls, 100);
  EXPECT_EQ(peer_->answered(), 1);
}

TEST_F(PipeWaitTest, DeadlineStillEndsTheWait) {
  ASSERT_NO_FATAL_FAILURE(Dock(800 * 1000));
  DILX_SetPacketDeadline(150);
  int64_t start = NowMs();
  EXPECT_NE(PD_SetStatusText(session_, "Synchronizing"), 0);
  EXPECT_LT(NowMs() - start, 2500);
  EXPECT_EQ(PD_SetStatusText(session_, "again"), kDILErrSessionClosed);
}

}  // namespace
