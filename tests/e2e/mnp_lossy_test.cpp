// Varnel over a lossy MNP line (MNP inside TCP, the device losing and damaging frames both ways):
// a large package arrives whole, a line gone silent and an LD mid-transfer end the call with
// their named errors, and the pipe takes the next session.
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class MnpLossyTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // A few milliseconds, so that a lost frame costs little; twelve sends of one frame before a
    // call gives up leaves room for a loaded machine.
    ASSERT_EQ(DILX_SetMnpRetransmitTime(25), 0);
    ASSERT_EQ(DILX_SetMnpAckTime(40), 0);
  }
  void TearDown() override {
    E2eTest::TearDown();
    DILX_SetMnpRetransmitTime(0);
    DILX_SetMnpAckTime(0);
  }
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    o.mnp.enabled = true;
    o.mnp.retransmit_after = 20ms;
    o.mnp.retries = 40;
    return o;
  }
  // Faults for the device's next connection.
  void DeviceFaults(const std::vector<const char*>& faults) {
    sim().options().faults = sim::FaultPlan{};
    for (const char* f : faults) {
      std::string message;
      ASSERT_TRUE(sim::ParseFault(f, &sim().options().faults, &message)) << message;
    }
  }
  // The pipe made on first use listens again, the device calls in, NewSession.
  host::Ref NextSession() {
    if (!pipe()) {
      pipe() = ListeningPipe(&port_);
    } else {
      EXPECT_TRUE(WaitFor([&] { return Call<bool>(pipe(), kListen); }));
    }
    DeviceCallsIn(pipe(), port_);
    host::Ref session = Call(pipe(), kNewSessionWith, handler());
    EXPECT_TRUE(session) << host().get<int32_t>(pipe(), "Error");
    return session;
  }
  std::vector<uint8_t> Package(size_t payload_bytes) {
    std::vector<uint8_t> payload(payload_bytes);
    uint32_t x = 12345;
    for (uint8_t& b : payload) x = x * 1103515245u + 12345u, b = static_cast<uint8_t>(x >> 24);
    return sim::MakePackage("e2e:lossy", payload);
  }
  bool Installed(const std::vector<uint8_t>& package) {
    bool found = false;
    WithDevice([&](sim::Device& d) {
      for (const sim::Package& p : d.DefaultStore()->packages) found = found || p.bytes == package;
    });
    return found;
  }
  // A short session that shows the pipe and the device work.
  void QuickSession() {
    DeviceFaults({});
    host::Ref session = NextSession();
    ASSERT_TRUE(session);
    host::Ref stores = Call(session, kGetStores);
    ASSERT_TRUE(stores) << SessionError(session);
    EXPECT_EQ(Length(stores), 2);
    std::vector<uint8_t> small = Package(3000);
    EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(small.size()), 1024, Reader(small)));
    EXPECT_TRUE(Installed(small));
    Call<void>(session, kDisconnect);
    session.reset();
    EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  }
  std::string LinkFigures() {
    for (const std::string& line : runner().Log())
      if (line.rfind("mnp: frames sent", 0) == 0) return line;
    return "";
  }

  uint16_t port_ = 0;
};

TEST_F(MnpLossyTest, LargePackageArrivesWholeThroughLossBothWays) {
  DeviceFaults({"frame-loss:1:1:1:1:23"});
  host::Ref session = NextSession();
  ASSERT_TRUE(session);
  std::vector<uint8_t> package = Package(1 << 20);
  EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 4096, Reader(package)))
      << SessionError(session);
  EXPECT_TRUE(Installed(package)) << "the package arrived byte for byte";
  host::Ref stores = Call(session, kGetStores);
  EXPECT_TRUE(stores) << SessionError(session);
  Call<void>(session, kDisconnect);
  session.reset();
  stores.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_TRUE(reports().empty());
  std::string figures = LinkFigures();
  RecordProperty("device_link", figures);
  EXPECT_NE(figures.find("resent"), std::string::npos) << figures;
}

TEST_F(MnpLossyTest, SilentLineEndsTheCallWithItsErrorAndThePipeTakesTheNextSession) {
  DeviceFaults({"silent:60"});
  host::Ref session = NextSession();
  ASSERT_TRUE(session);
  Call<void>(pipe(), kPipeSetTimeout, 10);
  std::vector<uint8_t> package = Package(200000);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 4096, Reader(package)));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(SessionError(session), kDILErrMnpNoAck);
  EXPECT_LT(took, 10s) << "within the pipe's time-out";
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().back(), kDILErrMnpNoAck);
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kLinkClosed);
  EXPECT_EQ(ObjCount(), 0) << "nothing left of the failed session";
  QuickSession();
}

TEST_F(MnpLossyTest, LdMidTransferEndsTheSessionCleanly) {
  DeviceFaults({"send-ld:40"});
  host::Ref session = NextSession();
  ASSERT_TRUE(session);
  std::vector<uint8_t> package = Package(200000);
  EXPECT_FALSE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 4096, Reader(package)));
  EXPECT_EQ(SessionError(session), kDILErrMnpDisconnected);
  EXPECT_FALSE(Installed(package));
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kLinkClosed);
  QuickSession();
}

// One fault on the device's frames at a time, each at a point of the link where a desktop could
// stumble: its LR, LA 0, the first LTs either way, a late LA that comes after the LT was sent again.
class MnpFrameFaultTest : public MnpLossyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MnpFrameFaultTest, SessionCompletes) {
  DeviceFaults({GetParam()});
  host::Ref session = NextSession();
  ASSERT_TRUE(session);
  host::Ref stores = Call(session, kGetStores);
  EXPECT_TRUE(stores) << SessionError(session);
  std::vector<uint8_t> package = Package(20000);
  EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 1024, Reader(package)))
      << SessionError(session);
  EXPECT_TRUE(Installed(package));
  stores.reset();
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, MnpFrameFaultTest,
                         ::testing::Values("frame-drop:lr:1", "frame-corrupt:lr:1", "frame-drop:la:1",
                                           "frame-corrupt:la:1", "frame-dup:la:1", "frame-drop:lt:1",
                                           "frame-dup:lt:1", "frame-corrupt:lt:2", "frame-drop:la:3",
                                           "frame-dup:la:3", "ack-delay:3:150", "ack-delay:20:150",
                                           "frame-drop:la:20", "frame-corrupt:la:20:0x10"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name;
                           for (const char* c = p.param; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace e2e
