// Varnel over the library's own MNP link on an in-memory line that loses and damages bytes both
// ways, against the simulated Newton's MNP: a custom pipe whose events go through the link.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dil2.h"
#include "e2e_fixture.h"
#include "memory_line.h"
#include "mnp_link.h"
#include "socket.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The device's view of the in-memory line, as a simulator transport.
class LineTransport final : public sim::Transport {
 public:
  // The transport only borrows the line: the end passed in must outlive it, and closing or freeing
  // the line is left to the fixture.
  explicit LineTransport(dilcomm::ByteLine& line) : line_(line) {}
  sim::IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override {
    size_t got = 0;
    // A time-out keeps a status of its own, so a quiet line is not taken for a closed or failed
    // one. The byte count is passed on only with kOk; the other results report 0.
    switch (line_.ReadSome(data, size, static_cast<int32_t>(timeout.count()), &got)) {
      case dilcomm::LineResult::kOk: return {sim::IoStatus::kOk, got};
      case dilcomm::LineResult::kTimeout: return {sim::IoStatus::kTimeout, 0};
      case dilcomm::LineResult::kClosed: return {sim::IoStatus::kClosed, 0};
      default: return {sim::IoStatus::kError, 0};
    }
  }
  sim::IoStatus Write(const uint8_t* data, size_t size) override {
    // Any result but kOk, a write still unfinished after 5000 ms included, reaches the device as
    // kClosed.
    return line_.WriteAll(data, size, 5000) == dilcomm::LineResult::kOk ? sim::IoStatus::kOk : sim::IoStatus::kClosed;
  }
  // Does nothing on purpose: the end of one session must leave the line open, because NextSession
  // serves the same device_line_ again.
  void Close(sim::CloseMode) override {}

 private:
  dilcomm::ByteLine& line_;
};

// Joins both ends of one MemoryLine: the simulated device runs on device_line_, while the pipe's
// events carry the library's bytes through link_. The pipe and the line last for the whole test;
// NextSession replaces the link for each session.
class MnpMemoryTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // The link used here is the library's own class, built into this test; these are the
    // settings its dil2_ext.h calls set.
    dilcomm::SetMnpRetransmitMs(25);
    dilcomm::SetMnpAckMs(40);
    line_ = std::make_unique<dilcomm::MemoryLine>();
    device_line_ = std::make_unique<LineTransport>(line_->device());
    // The handlers capture this and look up link_ when an event is raised, not when the class is
    // defined. That is what lets one pipe carry on over a new link in the next session.
    host().defineClass("MnpLinePipe", "NewtonDILPipe")
        .on("BytesAvailable", [this](host::Borrowed, int32_t* count) -> int32_t {
          size_t n = 0;
          // The count is written even when Available fails; n starts at 0, so it is defined if the
          // call leaves it alone.
          int32_t r = link_->Available(&n);
          *count = static_cast<int32_t>(n);
          return r;
        })
        .on("ReadBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          // The link takes a point in time, not a duration, so the deadline is worked out afresh
          // in each event: now plus 5000 ms.
          return link_->Read(static_cast<uint8_t*>(data.address()), static_cast<size_t>(count), dilcomm::NowMs() + 5000);
        })
        .on("WriteBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          return link_->Write(static_cast<const uint8_t*>(data.address()), static_cast<size_t>(count),
                              dilcomm::NowMs() + 5000);
        })
        .on("Flush", [](host::Borrowed) -> int32_t { return 0; });
    pipe() = host().make("MnpLinePipe");
    // link_ is still null here. Events that use it may come only after NextSession has made a
    // link, so opening the pipe must not raise them.
    ASSERT_TRUE(Call<bool>(pipe(), kOpenCustom));
  }
  void TearDown() override {
    E2eTest::TearDown();
    // Freed after the base teardown, since an event raised during that teardown would still reach
    // for link_.
    link_.reset();
    dilcomm::SetMnpRetransmitMs(0);
    dilcomm::SetMnpAckMs(0);
  }
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    o.mnp.enabled = true;
    o.mnp.retransmit_after = 20ms;
    // Many retries go with the short interval, so that a run of lost frames does not make the
    // device give up on a line that still works.
    o.mnp.retries = 40;
    return o;
  }

  // The device opens a new link on the line; the desktop's link takes it; NewSession.
  host::Ref NextSession(const std::vector<const char*>& faults = {}) {
    // Faults are replaced, not added to, so those of an earlier session do not carry over; a call
    // without arguments gives a device without faults, which QuickSession relies on.
    sim().options().faults = sim::FaultPlan{};
    for (const char* f : faults) EXPECT_TRUE(sim::ParseFault(f, &sim().options().faults, nullptr)) << f;
    // Bytes left from the last session would be read as frames of the new link. They must go
    // before the device starts, or its first frames could be thrown away with them.
    line_->desktop().DiscardInput();
    runner().ServeLine(*device_line_);
    link_ = std::make_unique<dilcomm::MnpLink>(line_->desktop());
    // Waits up to 10 s for the device to open the link, so ServeLine has to come first. NewSession
    // follows because its packets already travel through link_.
    EXPECT_EQ(link_->Accept(dilcomm::NowMs() + 10000), 0);
    host::Ref session = Call(pipe(), kNewSessionWith, handler());
    EXPECT_TRUE(session) << host().get<int32_t>(pipe(), "Error");
    return session;
  }
  std::vector<uint8_t> Package(size_t payload_bytes) {
    std::vector<uint8_t> payload(payload_bytes);
    uint32_t x = 777;
    // Both assignments form the loop body, joined by the comma. The fixed start makes every run
    // send the same bytes: from 777 the first x is 2732865806, whose top byte is 162.
    for (uint8_t& b : payload) x = x * 1103515245u + 12345u, b = static_cast<uint8_t>(x >> 24);
    return sim::MakePackage("e2e:memory", payload);
  }
  bool Installed(const std::vector<uint8_t>& package) {
    bool found = false;
    WithDevice([&](sim::Device& d) {
      // Compares the whole package with each one held, so a single changed or missing byte counts
      // as not installed.
      for (const sim::Package& p : d.DefaultStore()->packages) found = found || p.bytes == package;
    });
    return found;
  }
  void Lossy(bool on) {
    dilcomm::LineFaults f;
    if (on) f.drop = 0.01, f.corrupt = 0.01;
    f.seed = 5;
    line_->desktop().SetFaults(f);
    // Each direction has its own fixed seed, so the two ends are set up differently yet in the
    // same way on every run.
    f.seed = 9;
    line_->device().SetFaults(f);
  }
  void QuickSession() {
    host::Ref session = NextSession();
    // A fatal assertion leaves just this helper, not the test that called it, so callers should
    // keep it as their last step.
    ASSERT_TRUE(session);
    std::vector<uint8_t> small = Package(5000);
    EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(small.size()), 1024, Reader(small)))
        << SessionError(session);
    EXPECT_TRUE(Installed(small));
    Call<void>(session, kDisconnect);
    session.reset();
    EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  }

  // The order of these members matters: the transport and the link hold on to the ends of line_,
  // and members are destroyed in reverse, so line_ goes last.
  std::unique_ptr<dilcomm::MemoryLine> line_;
  std::unique_ptr<LineTransport> device_line_;
  std::unique_ptr<dilcomm::MnpLink> link_;
};

TEST_F(MnpMemoryTest, LargePackageArrivesWholeThroughLossBothWays) {
  // Set before NextSession, so that opening the link has to get through the loss as well.
  Lossy(true);
  host::Ref session = NextSession();
  ASSERT_TRUE(session);
  std::vector<uint8_t> package = Package(1 << 20);
  EXPECT_TRUE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 4096, Reader(package)))
      << SessionError(session);
  EXPECT_TRUE(Installed(package)) << "the package arrived byte for byte";
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_TRUE(reports().empty());
  // Without this check the test would also pass on a line that lost nothing. The counts are still
  // there after the session, as link_ lives until the next session or teardown.
  EXPECT_GT(link_->counts().lt_resent, 0u) << "the line did lose frames";
  EXPECT_GT(line_->desktop().writes_dropped() + line_->device().writes_dropped(), 0u);
  RecordProperty("desktop_lt_sent", std::to_string(link_->counts().lt_sent));
  RecordProperty("desktop_lt_resent", std::to_string(link_->counts().lt_resent));
  RecordProperty("desktop_line_bytes_out", std::to_string(link_->counts().line_bytes_out));
  RecordProperty("desktop_payload_out", std::to_string(link_->counts().payload_out));
}

TEST_F(MnpMemoryTest, SilentLineEndsTheCallWithItsErrorThenTheNextSessionWorks) {
  sim().options().packet_deadline = 1500ms;  // the device gives up the packet it waits for, too
  host::Ref session = NextSession({"silent:60"});
  ASSERT_TRUE(session);
  std::vector<uint8_t> package = Package(200000);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 4096, Reader(package)));
  // ReadBytes and WriteBytes each allow 5 s, so ending sooner shows that the link gave up by
  // itself rather than an event's deadline running out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "within the read's time-out";
  EXPECT_EQ(SessionError(session), kDILErrMnpNoAck);
  Call<void>(session, kDisconnect);
  session.reset();
  // Nothing closes the in-memory line when the session fails, so the device ends through its own
  // 1500 ms packet deadline instead of seeing a closed link.
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kProtocolError) << "the device's packet came late";
  EXPECT_EQ(ObjCount(), 0) << "nothing left of the failed session";
  QuickSession();
}

TEST_F(MnpMemoryTest, LdMidTransferEndsTheSessionCleanly) {
  host::Ref session = NextSession({"send-ld:40"});
  ASSERT_TRUE(session);
  std::vector<uint8_t> package = Package(200000);
  EXPECT_FALSE(Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 4096, Reader(package)));
  EXPECT_EQ(SessionError(session), kDILErrMnpDisconnected);
  // Tells an end asked for by the device from one where the desktop's link gave up.
  EXPECT_TRUE(link_->ended_by_peer());
  Call<void>(session, kDisconnect);
  session.reset();
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kLinkClosed);
  QuickSession();
}

}  // namespace
}  // namespace e2e
