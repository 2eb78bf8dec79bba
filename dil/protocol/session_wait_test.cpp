// The session's wait follows the caller and the device: the time-out set on the pipe is the wait
// for each answer and the one 'stim' tells the device, a 'helo' from the device starts the wait
// again (up to ten waits), and the desktop's own 'helo' goes out after half the time-out. Scaled
// down to milliseconds: the simulated Newton calls in over loopback TCP and holds its answer to
// 'lpkg' back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/simulator.h"
#include "sim/tcp_transport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pipe behind the session's callbacks, as the plugin's callbacks pass them on, and every
// byte the desktop wrote.
struct Line {
  DILPipe pipe = 0;
  std::vector<uint8_t> written;
};

int32_t DIL2_CALL LineRead(void* b, int32_t n, void* u) { return CD_Read(static_cast<Line*>(u)->pipe, b, n); }
int32_t DIL2_CALL LineAvail(int32_t* n, void* u) { return CD_BytesAvailable(static_cast<Line*>(u)->pipe, n); }
int32_t DIL2_CALL LineWrite(const void* b, int32_t n, void* u) {
  auto* line = static_cast<Line*>(u);
  if (n < 0) return CD_FlushOutput(line->pipe);
  line->written.insert(line->written.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
  return CD_Write(line->pipe, b, n);
}

// The packets of `command` in the desktop's bytes: each one's data.
std::vector<std::vector<uint8_t>> Sent(const std::vector<uint8_t>& w, const char* command) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 16 <= w.size();) {
    uint32_t length = (uint32_t{w[at + 12]} << 24) | (uint32_t{w[at + 13]} << 16) | (uint32_t{w[at + 14]} << 8) | w[at + 15];
    if (length == 0xFFFFFFFFu) break;  // a call's two objects: the walk ends (none come before the packets looked for)
    size_t end = at + 16 + length;
    if (end > w.size()) break;
    if (std::memcmp(&w[at + 8], command, 4) == 0) out.emplace_back(w.begin() + static_cast<long>(at) + 16, w.begin() + static_cast<long>(end));
    at = end + (4 - length % 4) % 4;
  }
  return out;
}

// The seconds a 'stim' carried, or -1 when none was sent.
int64_t StimSeconds(const std::vector<uint8_t>& w) {
  auto stims = Sent(w, "stim");
  if (stims.size() != 1 || stims[0].size() != 4) return -1;
  const std::vector<uint8_t>& d = stims[0];
  return (int64_t{d[0]} << 24) | (int64_t{d[1]} << 16) | (int64_t{d[2]} << 8) | d[3];
}

class SessionWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    _putenv_s("DIL2_TCP_ADDRESS", "127.0.0.1");
#else
    setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
#endif
    ASSERT_EQ(FD_RealStartup(0, 8), 0);
    ASSERT_EQ(PD_Startup(), 0);
    ASSERT_EQ(CD_Startup(), 0);
  }
  void TearDown() override {
    Hang();
    DILX_SetPacketDeadline(0);
    DILX_SetSessionTimeout(0);
    DILX_SetHelloInterval(0);
    CD_Shutdown();
    PD_Shutdown();
  }

  // The device calls in with `faults`; the pipe gets the time-out `set` (in milliseconds, or in
  // seconds through CD_SetTimeout when `whole_seconds`) before the session starts, none when empty.
  void Dock(const char* faults, std::optional<int32_t> set, bool whole_seconds = false) {
    sim::SimulatorOptions o;
    o.content.entries = 2;
    o.content.card_entries = 0;
    std::string message;
    if (faults != nullptr) {
      ASSERT_TRUE(sim::ParseFault(faults, &o.faults, &message)) << message;
    }
    device_ = std::make_unique<sim::Simulator>(o);
    ASSERT_EQ(CD_CreateTCP(&line_.pipe, 0), 0);
    int32_t port = 0;
    ASSERT_EQ(DILX_GetTCPPort(line_.pipe, &port), 0);
    ASSERT_EQ(CD_StartListening(line_.pipe), 0);
    thread_ = std::thread([this, port] {
      auto tcp = sim::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), 2000ms);
      if (tcp) device_->Serve(*tcp);
    });
    for (int i = 0; i < 2000 && CD_GetState(line_.pipe) != kCDStatePending; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(CD_Accept(line_.pipe), 0);
    if (set) {
      ASSERT_EQ(whole_seconds ? CD_SetTimeout(line_.pipe, *set) : DILX_SetTimeoutMs(line_.pipe, *set), 0);
    }
    ASSERT_EQ(PD_CreateSession(&session_, &LineRead, &LineAvail, &LineWrite, &line_, ""), 0);
  }

  // Installs a small package; the call's code and how long it took.
  int32_t Install(int64_t* took_ms) {
    std::vector<uint8_t> package = sim::MakePackage("wait:test", std::vector<uint8_t>(300, 0x5A));
    struct Reader {
      const std::vector<uint8_t>* bytes;
      size_t at = 0;
      static int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user) {
        auto* r = static_cast<Reader*>(user);
        size_t n = std::min(static_cast<size_t>(count), r->bytes->size() - r->at);
        std::memcpy(buffer, r->bytes->data() + r->at, n);
        r->at += n;
        return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
      }
    } reader{&package};
    auto start = Clock::now();
    int32_t rc = PD_LoadPackage(session_, static_cast<int32_t>(package.size()), 256, &Reader::Read, &reader);
    *took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return rc;
  }

  void Hang() {
    if (session_ != 0) PD_Dispose(session_);
    session_ = 0;
    if (line_.pipe != 0) CD_Disconnect(line_.pipe);
    if (device_) device_->Stop();
    if (thread_.joinable()) thread_.join();
    if (line_.pipe != 0) CD_Dispose(line_.pipe);
    line_ = Line{};
    device_.reset();
  }

  Line line_;
  DILSession session_ = 0;
  std::unique_ptr<sim::Simulator> device_;
  std::thread thread_;
};

// The device's third 'dres' answers 'lpkg' ('wicn' and 'rins' had the first two).
constexpr char kLateWithHellos[] = "late:dres:3:600:50";
constexpr char kLateAndSilent[] = "late:dres:3:600";

TEST_F(SessionWaitTest, StimCarriesThePipesTimeOutOrTheSessionSetting) {
  struct Case {
    const char* what;
    std::optional<int32_t> pipe;
    bool whole_seconds;
    int32_t session_setting;  // DILX_SetSessionTimeout, 0: the default
    int64_t stim;
  } cases[] = {
      {"the default", {}, false, 0, 30},
      {"the session setting", {}, false, 45, 45},
      {"the pipe's, in seconds", 90, true, 45, 90},
      {"the pipe's, in milliseconds, rounded up", 2500, false, 0, 3},
      {"the pipe's below a second", 200, false, 0, 1},
  };
  for (const Case& c : cases) {
    DILX_SetSessionTimeout(c.session_setting);
    ASSERT_NO_FATAL_FAILURE(Dock(nullptr, c.pipe, c.whole_seconds)) << c.what;
    EXPECT_EQ(StimSeconds(line_.written), c.stim) << c.what;
    Hang();
  }
}

TEST_F(SessionWaitTest, LateAnswerWithHellosMeanwhileIsAwaited) {
  ASSERT_NO_FATAL_FAILURE(Dock(kLateWithHellos, 200));
  int64_t took = 0;
  EXPECT_EQ(Install(&took), 0);
  EXPECT_GE(took, 590);
  DILRef stores = kDILRefNil;
  EXPECT_EQ(PD_GetAllStores(session_, &stores), 0);  // the session goes on
  FD_Dispose(stores);
}

TEST_F(SessionWaitTest, SilentDeviceFailsAtTheShortTimeOutAndIsAwaitedWithALongOne) {
  ASSERT_NO_FATAL_FAILURE(Dock(kLateAndSilent, 200));
  int64_t took = 0;
  EXPECT_EQ(Install(&took), kDILErrDeadline);
  EXPECT_GE(took, 190);
  EXPECT_LT(took, 550);
  Hang();

  ASSERT_NO_FATAL_FAILURE(Dock(kLateAndSilent, 1500));
  EXPECT_EQ(Install(&took), 0);
  EXPECT_GE(took, 590);
}

TEST_F(SessionWaitTest, HellosStretchTheWaitToTenTimeOutsAtMost) {
  ASSERT_NO_FATAL_FAILURE(Dock("late:dres:3:5000:40", 200));
  int64_t took = 0;
  EXPECT_EQ(Install(&took), kDILErrDeadline);
  EXPECT_GE(took, 1900);
  EXPECT_LT(took, 3500);
}

// A test's packet deadline wins over the pipe's time-out for the wait, and leaves 'stim' alone.
TEST_F(SessionWaitTest, PacketDeadlineSettingWinsForTheWait) {
  DILX_SetPacketDeadline(100);
  ASSERT_NO_FATAL_FAILURE(Dock(kLateAndSilent, 2000));
  EXPECT_EQ(StimSeconds(line_.written), 2);
  int64_t took = 0;
  EXPECT_EQ(Install(&took), kDILErrDeadline);
  EXPECT_LT(took, 500);
}

TEST_F(SessionWaitTest, DesktopHelloAfterHalfTheTimeOutUnlessSet) {
  ASSERT_NO_FATAL_FAILURE(Dock(nullptr, 600));
  size_t hellos = Sent(line_.written, "helo").size();
  EXPECT_EQ(PD_Idle(session_), 0);
  EXPECT_EQ(Sent(line_.written, "helo").size(), hellos);  // just docked: not yet
  std::this_thread::sleep_for(320ms);
  EXPECT_EQ(PD_Idle(session_), 0);
  EXPECT_EQ(Sent(line_.written, "helo").size(), hellos + 1);
  EXPECT_EQ(PD_Idle(session_), 0);
  EXPECT_EQ(Sent(line_.written, "helo").size(), hellos + 1);  // the 'helo' itself was traffic
  Hang();

  DILX_SetHelloInterval(60);
  ASSERT_NO_FATAL_FAILURE(Dock(nullptr, 600));
  hellos = Sent(line_.written, "helo").size();
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(PD_Idle(session_), 0);
  EXPECT_EQ(Sent(line_.written, "helo").size(), hellos + 1);
}

}  // namespace
