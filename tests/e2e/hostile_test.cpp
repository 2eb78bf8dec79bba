// A hostile device at plugin level over loopback TCP, a small sample (the library's own tests cut
// and stall every byte over memory): the link dropped or reset part-way, stalls, a trickling
// device, garbage, oversized claims and the device's errors. Each call ends with an error, nothing
// is leaked, and the next session works.
#include <algorithm>
#include <string>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "e2e_fixture.h"
#include "sim/tcp_transport.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class HostileTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    uint16_t port = 0;
    tcp_ = ListeningPipe(&port);
    port_ = port;
  }
  void TearDown() override {
    tcp_.reset();
    E2eTest::TearDown();
  }

  struct Outcome {
    bool connected = false;
    std::vector<int32_t> codes;  // one per step after NewSession: 0 for success
    bool AnyFailed() const { return !connected || std::any_of(codes.begin(), codes.end(), [](int32_t c) { return c != 0; }); }
  };

  // The device (with `faults`) calls in; a session opens and runs stores, a cursor walk over
  // Names, a global function and a package, then disconnects.
  Outcome Run(const std::string& faults) {
    sim::FaultPlan plan;
    for (size_t at = 0; at < faults.size();) {
      size_t end = faults.find(' ', at);
      std::string one = faults.substr(at, end == std::string::npos ? std::string::npos : end - at);
      std::string message;
      EXPECT_TRUE(sim::ParseFault(one, &plan, &message)) << message;
      at = end == std::string::npos ? faults.size() : end + 1;
    }
    sim().options().faults = plan;
    WaitFor([&] { return Call<bool>(tcp_, kListen); });
    DeviceCallsIn(tcp_, port_);
    Outcome out;
    host::Ref session = Call(tcp_, kNewSessionWith, handler());
    out.connected = bool(session);
    if (!session) {
      last_connect_error_ = host().get<int32_t>(tcp_, "Error");
      runner().Finish();
      return out;
    }
    auto step = [&](bool ok) { out.codes.push_back(ok ? 0 : SessionError(session)); };
    host::Ref stores = Call(session, kGetStores);
    step(bool(stores));
    host::Ref names = Str(session, "Names");
    step(Call<bool>(session, kSetCurrentSoup, names));
    host::Ref query = Frame(session);
    host::Ref cursor = Call(session, kQuerySoup, names, query);
    step(bool(cursor));
    if (cursor) {
      int walked = 0;
      host::Ref e = Call(cursor, kCurrentEntry);
      for (; e && !Call<bool>(e, "IsNIL() as Boolean") && walked < 1000; e = Call(cursor, kNextEntry)) ++walked;
      step(bool(e));
      cursor.reset();
    }
    host::Ref word = Str(session, "abc");
    step(bool(Call(session, kCallGlobalFunction, "StrLen", Array(session, {&word}))));
    std::vector<uint8_t> package = sim::MakePackage("e2e:hostile", std::vector<uint8_t>(600, 1));
    host::Ref reader = Reader(package);
    step(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 256, reader));
    Call<void>(session, kDisconnect);
    runner().Finish();
    return out;
  }

  // Nothing of the session is left: no plugin object but the pipe and the handler, no registry
  // record, the library's memory as it was.
  void ExpectNothingLeft(const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(ObjCount(), 0);
    EXPECT_EQ(AllocatedMemory(), memory_at_start());
    for (const char* c : {"NewtonDILSession", "NewtonDILObject", "NewtonDILCursor", "NewtonInfo"}) {
      EXPECT_EQ(host().liveInstances(c), 0) << c;
    }
  }

  host::Ref tcp_;
  uint16_t port_ = 0;
  int32_t last_connect_error_ = 0;
};

TEST_F(HostileTest, LinkDroppedOrResetPartWay) {
  Outcome clean = Run("");
  ASSERT_TRUE(clean.connected);
  ASSERT_FALSE(clean.AnyFailed());
  ExpectNothingLeft("clean");
  // A sample of offsets across the handshake, the commands and the walk.
  for (uint64_t at : {0, 1, 30, 120, 400, 1500, 3000, 6000}) {
    for (const char* mode : {"", ":reset"}) {
      std::string fault = "drop:" + std::to_string(at) + mode;
      Outcome o = Run(fault);
      EXPECT_TRUE(o.AnyFailed()) << fault;
      for (int32_t code : o.codes) EXPECT_LE(code, 0) << fault;
      ExpectNothingLeft(fault);
    }
  }
  Outcome after = Run("");
  EXPECT_FALSE(after.AnyFailed()) << "the next session works";
  ExpectNothingLeft("after");
}

TEST_F(HostileTest, StallsAndATricklingDeviceEndAtTheDeadline) {
  DILX_SetPacketDeadline(200);
  for (const char* fault : {"stall:20", "stall:300", "stall:2000", "trickle:1:20"}) {
    Outcome o = Run(fault);
    EXPECT_TRUE(o.AnyFailed()) << fault;
    bool deadline = (!o.connected && last_connect_error_ == kDILErrDeadline) ||
                    std::find(o.codes.begin(), o.codes.end(), kDILErrDeadline) != o.codes.end();
    EXPECT_TRUE(deadline) << fault << " connect " << last_connect_error_;
    ExpectNothingLeft(fault);
  }
  DILX_SetPacketDeadline(0);
  EXPECT_FALSE(Run("").AnyFailed()) << "the next session works";
  EXPECT_FALSE(Run("trickle:64:1").AnyFailed()) << "a slow device within the deadline is served";
}

struct AnswerCase {
  const char* fault;
  int32_t code;       // what the broken answer gives in the session's Error
  bool session_goes_on;  // the calls after it still work
};

// Broken answers to the stores request: each ends that call with its own code.
TEST_F(HostileTest, BrokenAnswersEndTheCallWithTheirCode) {
  const AnswerCase cases[] = {
      {"error:gsto:-28014:1", kDeviceStoreNotFound, true},
      {"oversize:gsto", kDILErrPacketTooLarge, false},
      {"garbage:gsto", kDILErrPacketHeader, false},
  };
  for (const AnswerCase& c : cases) {
    Outcome o = Run(c.fault);
    ASSERT_TRUE(o.connected) << c.fault;
    ASSERT_FALSE(o.codes.empty());
    EXPECT_EQ(o.codes[0], c.code) << c.fault;
    bool rest_ok = std::all_of(o.codes.begin() + 1, o.codes.end(), [](int32_t x) { return x == 0; });
    EXPECT_EQ(rest_ok, c.session_goes_on) << c.fault;
    ExpectNothingLeft(c.fault);
  }
  EXPECT_FALSE(Run("").AnyFailed()) << "the next session works";
}

// A caller that starts MNP framing (as the Newton emulator does over TCP) and hangs up inside its
// link request is refused with the pipe's code for a peer that went away, and the pipe takes the
// next device.
TEST_F(HostileTest, MnpCallerThatHangsUpInsideItsLinkRequestIsRefused) {
  std::unique_ptr<sim::Transport> caller = sim::ConnectTcp("127.0.0.1", port_, 5s);
  ASSERT_TRUE(caller);
  const uint8_t mnp_start[] = {0x16, 0x10, 0x02, 0x26, 0x01, 0x02};
  ASSERT_EQ(caller->Write(mnp_start, sizeof mnp_start), sim::IoStatus::kOk);
  ASSERT_TRUE(WaitFor([&] { return Call<bool>(tcp_, kConnectionRequest); }));
  caller->Close(sim::CloseMode::kEnd);
  caller.reset();
  EXPECT_FALSE(Call(tcp_, kNewSession));
  EXPECT_EQ(host().get<int32_t>(tcp_, "Error"), kDILErrPeerClosed);
  ExpectNothingLeft("mnp");
  EXPECT_FALSE(Run("").AnyFailed()) << "the next device docks";
}

}  // namespace
}  // namespace e2e
