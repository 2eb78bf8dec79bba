// Our desktop side against the simulated Newton (written from the device's side, apart from
// ours): over an in-memory link and over loopback TCP, whole sessions, passwords, old devices,
// and links dropped or stalled part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "sim/memory_link.h"
#include "sim/simulator.h"
#include "sim/tcp_transport.h"

namespace {

using namespace std::chrono_literals;

// Runs the simulator on one end of a memory link in a thread of its own.
class SimOnLink {
 public:
  // The thread starts in the body, after the link and simulator it uses are built and the callback
  // time-out is set.
  explicit SimOnLink(sim::SimulatorOptions options) : sim_(std::move(options)) {
    link_.SetCallbackTimeout(2000ms);
    thread_ = std::thread([this] { end_ = sim_.Serve(link_.device()); });
  }
  // Closing our end and stopping the simulator let Serve return, so that join can finish. The join
  // must come before the members go: the thread uses both of them, and destroying a joinable
  // std::thread ends the process.
  ~SimOnLink() {
    link_.desktop().Close(sim::CloseMode::kEnd);
    sim_.Stop();
    thread_.join();
  }
  int32_t Connect(DILSession* s, const char* password = "") {
    return PD_CreateSession(s, &sim::MemoryLink::ReadProc, &sim::MemoryLink::AvailableProc,
                            &sim::MemoryLink::WriteProc, link_.CallbackUser(), password);
  }
  sim::Simulator& sim() { return sim_; }
  sim::MemoryLink& link() { return link_; }

 private:
  sim::Simulator sim_;
  sim::MemoryLink link_;
  sim::SessionEnd end_ = sim::SessionEnd::kStopped;
  std::thread thread_;
};

// Small contents keep each walk short, which counts in the drop test, where the walk is repeated
// for dozens of cut points.
sim::SimulatorOptions Small() {
  sim::SimulatorOptions o;
  o.content.entries = 12;
  o.content.card_entries = 3;
  return o;
}

class SimSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FD_RealStartup(0, 8), 0);
    ASSERT_EQ(PD_Startup(), 0);
    ASSERT_EQ(CD_Startup(), 0);
    DILX_SetPacketDeadline(0);
    // Taken after the start-up calls, so what they allocate themselves is not counted as a leak.
    baseline_ = FD_AllocatedMemory();
  }
  // Memory is compared while the library is still running, as the baseline was. The deadline and
  // default password are process-wide, so they are put back for the tests that follow.
  void TearDown() override {
    EXPECT_EQ(FD_AllocatedMemory(), baseline_) << "library memory leaked";
    DILX_SetPacketDeadline(0);
    DILX_SetDefaultPassword(nullptr);
    CD_Shutdown();
    PD_Shutdown();
  }
  int32_t baseline_ = 0;
};

std::string Text(DILRef r) {
  char buf[256] = {};
  FD_GetString(r, buf, sizeof buf);
  return buf;
}

// Stores, soups, a cursor walk over the Names soup, a call and a package; the codes of each step.
std::vector<int32_t> Walk(DILSession s, int* entries_walked, int32_t* count) {
  // A failed step does not end the walk: later calls still run and add their codes, which lets the
  // drop test see how a dead session answers. Only steps that need an earlier result, such as the
  // first store or the cursor, are skipped.
  std::vector<int32_t> codes;
  DILRef stores = kDILRefNil, soups = kDILRefNil, r = kDILRefNil;
  codes.push_back(PD_GetAllStores(s, &stores));
  if (codes.back() == 0) codes.push_back(PD_SetCurrentStore(s, FD_GetArraySlot(stores, 0), 0));
  codes.push_back(PD_GetAllSoups(s, &soups));
  DILRef name = FD_MakeString("Names");
  DILRef query_spec = FD_MakeFrame();
  codes.push_back(PD_SetCurrentSoup(s, name));
  DILCursor cur = 0;
  codes.push_back(PD_Query(s, &cur, name, query_spec));
  *entries_walked = 0;
  if (codes.back() == 0) {
    codes.push_back(PD_CountEntries(cur, count));
    // The walk ends at a nil entry with code 0, or at an error. Such an error is not added to the
    // codes; the callers that expect a whole walk notice it by comparing the number walked with
    // the count.
    for (int32_t rc = PD_Entry(cur, &r); rc == 0 && r != kDILRefNil; rc = PD_Next(cur, &r)) {
      ++*entries_walked;
      FD_Dispose(r);
      // Back to nil, so a disposed reference is not taken for an entry if the next call leaves r
      // unwritten.
      r = kDILRefNil;
      // Stops a cursor that never reaches its end from hanging the test.
      if (*entries_walked > 10000) break;
    }
    codes.push_back(PD_DisposeCursor(cur));
  }
  DILRef args = FD_MakeArray(0, nullptr);
  FD_AppendArraySlot(args, FD_MakeString("abcd"));
  codes.push_back(PD_CallGlobalFunction(s, "StrLen", args, &r));
  if (codes.back() == 0) {
    // "abcd" must give 4. A wrong length is recorded as -1, so callers looking for non-zero codes
    // treat it like a failed call.
    codes.push_back(FD_GetInt(r) == 4 ? 0 : -1);
    FD_Dispose(r);
  }
  // References still nil after a failed fetch go through here too. The string appended to args has
  // no handle of its own and goes with the array.
  for (DILRef x : {stores, soups, name, query_spec, args}) FD_Dispose(x);
  return codes;
}

TEST_F(SimSessionTest, WholeSessionOverAMemoryLink) {
  SimOnLink run(Small());
  DILSession s = 0;
  ASSERT_EQ(run.Connect(&s), 0);
  int walked = 0;
  // Starts at -1, which no number of walked entries can equal, so a count that was never filled in
  // fails the comparison below.
  int32_t count = -1;
  std::vector<int32_t> codes = Walk(s, &walked, &count);
  EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int32_t c) { return c == 0; }));
  EXPECT_EQ(walked, count);
  EXPECT_GT(walked, 0);

  // Entries: add, read back, delete; the device's own error for an undefined function.
  DILRef entry = FD_MakeFrame();
  FD_SetFrameSlot(entry, "name", FD_MakeString("Grace"));
  int32_t id = -1;
  ASSERT_EQ(PD_AddEntry(s, entry, &id), 0);
  DILRef back = kDILRefNil;
  ASSERT_EQ(PD_GetEntry(s, &back, id), 0);
  EXPECT_EQ(Text(FD_GetFrameSlot(back, "name")), "Grace");
  EXPECT_EQ(PD_DeleteEntry(s, back), 0);
  // Folds every failure into kDILErrDevice: the check is only that the deleted entry can no longer
  // be fetched, whatever the code.
  EXPECT_EQ(PD_GetEntry(s, &back, id) == 0 ? 0 : kDILErrDevice, kDILErrDevice);
  FD_Dispose(back);
  FD_Dispose(entry);
  DILRef args = FD_MakeArray(0, nullptr);
  DILRef r = kDILRefNil;
  EXPECT_EQ(PD_CallGlobalFunction(s, "NoSuchFunction", args, &r), kDILErrDevice);
  // kDILErrDevice says only that the device reported an error; its own number is asked for
  // separately.
  EXPECT_EQ(PD_GetNewtonError(s), -48808);
  FD_Dispose(args);

  // A package the device keeps under its name.
  std::vector<uint8_t> package = sim::MakePackage("demo:test", std::vector<uint8_t>(700, 7));
  struct Reader {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
    // Static, to fit a C callback, with the Reader passed through `user`. A full read returns 0, a
    // short one the number of bytes copied: asked for 300 with 100 left, it copies 100 and returns
    // 100.
    static int32_t DIL2_CALL Read(void* buffer, int32_t n, void* user) {
      auto* me = static_cast<Reader*>(user);
      size_t k = std::min(static_cast<size_t>(n), me->bytes->size() - me->pos);
      std::memcpy(buffer, me->bytes->data() + me->pos, k);
      me->pos += k;
      return k == static_cast<size_t>(n) ? 0 : static_cast<int32_t>(k);
    }
  } reader{&package};
  EXPECT_EQ(PD_LoadPackage(s, static_cast<int32_t>(package.size()), 300, &Reader::Read, &reader), 0);
  EXPECT_EQ(PD_Idle(s), 0);
  EXPECT_EQ(PD_Dispose(s), 0);
  bool found = false;
  // Looks in the simulator's own stores, so the package must really have arrived, not merely been
  // reported as sent.
  run.sim().WithDevice([&](sim::Device& d) {
    for (auto& store : d.stores()) {
      for (auto& p : store->packages) found = found || p.name == "demo:test";
    }
  });
  EXPECT_TRUE(found);
}

TEST_F(SimSessionTest, PasswordsAndOlderDevices) {
  // The last three rows fix the number of attempts at three: the right password as the third entry
  // succeeds, as the fourth it comes too late. "newton" failing before "Newton" shows that case
  // matters.
  struct Case {
    const char* device_password;
    bool plain;
    int protocol;
    const char* ours;
    int32_t result;
    std::vector<std::string> entered = {};  // by the device's owner, attempt by attempt
  } cases[] = {
      {"Newton", false, 10, "Newton", 0},
      {"Newton", false, 10, "", kDILErrPassword},
      {"", false, 10, "", 0},
      {"", true, 10, "", 0},  // the challenge sent back unencrypted
      {"", false, 9, "", 0},  // a Newton OS 1.x device: no password exchange
      {"", false, 10, "Newton", kDILErrNoDevicePassword},
      {"", true, 10, "Newton", kDILErrNoDevicePassword},
      // an owner who mistypes, and gets it right at a later attempt
      {"Newton", false, 10, "Newton", 0, {"Newtno", "Newton"}},
      {"Newton", false, 10, "Newton", 0, {"", "newton", "Newton"}},
      {"Newton", false, 10, "Newton", kDILErrPassword, {"a", "b", "c", "Newton"}},
  };
  for (const Case& c : cases) {
    sim::SimulatorOptions o = Small();
    o.password = c.device_password;
    o.password_entries = c.entered;
    o.plain_key_without_password = c.plain;
    o.protocol = c.protocol;
    // A new simulator for each case, so no attempts or session state carry over from the row
    // before.
    SimOnLink run(o);
    DILSession s = 0;
    EXPECT_EQ(run.Connect(&s, c.ours), c.result) << c.device_password << " " << c.protocol;
    if (s != 0) {
      DILRef stores = kDILRefNil;
      EXPECT_EQ(PD_GetAllStores(s, &stores), 0);
      FD_Dispose(stores);
      const DILNewtonInfo* info = PD_GetNewtonInfo(s);
      ASSERT_NE(info, nullptr);
      // Compares two truths: protocol 9 must come with a ROM version below 0x00020000, and
      // protocol 10 with one at or above it.
      EXPECT_EQ(info->romVersion < 0x00020000u, c.protocol == 9);
      // The session was created with pointers into run's link, so it goes before run does.
      PD_Dispose(s);
    }
  }
}

TEST_F(SimSessionTest, LinkDroppedOrStalledPartWay) {
  // Short, because each stalled run has to wait for the deadline before it can fail.
  DILX_SetPacketDeadline(50);
  // The device's side of a whole walk, measured once.
  uint64_t total = 0;
  {
    SimOnLink run(Small());
    DILSession s = 0;
    ASSERT_EQ(run.Connect(&s), 0);
    int walked = 0;
    int32_t count = 0;
    Walk(s, &walked, &count);
    PD_Dispose(s);
    // Measuring a clean run keeps the cut points spread over the whole conversation when the
    // contents or the protocol change.
    total = run.link().BytesFromDevice();
  }
  ASSERT_GT(total, 100u);
  // The only codes a broken link may produce; any other one fails the test with its mode and cut
  // point.
  const int32_t named[] = {sim::MemoryLink::kTransferTimeout, sim::MemoryLink::kTransferClosed,
                           kDILErrSessionClosed, kDILErrDeadline, kDILErrBadSession,
                           kDILErrBadCursor, kDILErrPacketHeader};
  for (int mode = 0; mode < 3; ++mode) {
    // About 40 cut points whatever the total: with 4000 bytes the step is 101, giving 0, 101, up
    // to 3939. The added 1 keeps the step from being 0 for a small total.
    for (uint64_t n = 0; n < total; n += 1 + total / 40) {
      sim::SimulatorOptions o = Small();
      // Mode 0 ends the link in order, mode 1 resets it, and mode 2 leaves it open but silent.
      if (mode == 2) {
        o.faults.stall_after_written = n;
      } else {
        o.faults.drop_after_written = n;
        o.faults.drop_mode = mode == 0 ? sim::CloseMode::kEnd : sim::CloseMode::kReset;
      }
      SimOnLink run(o);
      DILSession s = 0;
      std::vector<int32_t> codes = {run.Connect(&s)};
      int walked = 0;
      int32_t count = 0;
      if (s != 0) {
        std::vector<int32_t> more = Walk(s, &walked, &count);
        codes.insert(codes.end(), more.begin(), more.end());
      }
      bool failed = false;
      for (int32_t c : codes) {
        // Zeros before the first failure pass. From then on each non-zero code must be a named
        // one, and zeros are tolerated. With 0, kDILErrDeadline, 0, kDILErrSessionClosed, the
        // second and fourth are looked up.
        if (c == 0 && !failed) continue;
        failed = true;
        if (c == 0) continue;  // disposing a cursor of an ended session
        EXPECT_NE(std::find(std::begin(named), std::end(named), c), std::end(named))
            << "mode " << mode << " after " << n << " gave " << c;
      }
      // A cut near the end may come too late to disturb any call, so a run without errors is
      // accepted if entries were read.
      EXPECT_TRUE(failed || walked > 0) << "mode " << mode << " after " << n;
      if (s != 0) PD_Dispose(s);
      // Checked at every cut point, not just in TearDown, so a leak is tied to the place where the
      // link broke.
      ASSERT_EQ(FD_AllocatedMemory(), baseline_) << "mode " << mode << " after " << n;
    }
  }
}

// Transfer callbacks over one of our TCP pipes, as the plugin's callbacks pass them on.
int32_t DIL2_CALL PipeRead(void* b, int32_t n, void* u) { return CD_Read(*static_cast<DILPipe*>(u), b, n); }
int32_t DIL2_CALL PipeAvail(int32_t* n, void* u) { return CD_BytesAvailable(*static_cast<DILPipe*>(u), n); }
int32_t DIL2_CALL PipeWrite(const void* b, int32_t n, void* u) {
  DILPipe p = *static_cast<DILPipe*>(u);
  // A negative count carries no data: it is the session's request to flush.
  return n < 0 ? CD_FlushOutput(p) : CD_Write(p, b, n);
}

TEST_F(SimSessionTest, OverLoopbackTcpWithDropsAndStalls) {
#ifdef _WIN32
  _putenv_s("DIL2_TCP_ADDRESS", "127.0.0.1");
#else
  setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
#endif
  // An empty drop or stall means no such fault; `whole` says whether every code must be 0.
  struct Case {
    const char* name;
    std::optional<uint64_t> drop, stall;
    bool whole;
  } cases[] = {
      {"whole", {}, {}, true},
      {"dropped in the handshake", 40, {}, false},
      {"dropped in the walk", 900, {}, false},
      {"stalled in the walk", {}, 700, false},
  };
  DILX_SetPacketDeadline(200);
  for (const Case& c : cases) {
    DILPipe pipe = 0;
    ASSERT_EQ(CD_CreateTCP(&pipe, 0), 0);
    int32_t port = 0;
    // The pipe was made with port 0, which leaves the choice to the system, so the real number has
    // to be read back before the device can connect.
    ASSERT_EQ(DILX_GetTCPPort(pipe, &port), 0);
    ASSERT_EQ(CD_StartListening(pipe), 0);
    sim::SimulatorOptions o = Small();
    o.faults.drop_after_written = c.drop;
    o.faults.stall_after_written = c.stall;
    sim::Simulator device(o);
    // The device needs its own thread, since this one goes on to accept the connection and run the
    // session against it.
    std::thread t([&] {
      auto tcp = sim::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), 2000ms);
      if (tcp) device.Serve(*tcp);
    });
    // Polls for at least two seconds in all; if no connection shows up, the accept below reports
    // it.
    for (int i = 0; i < 2000 && CD_GetState(pipe) != kCDStatePending; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(CD_Accept(pipe), 0) << c.name;
    DILX_SetTimeoutMs(pipe, 2000);
    DILSession s = 0;
    int32_t rc = PD_CreateSession(&s, &PipeRead, &PipeAvail, &PipeWrite, &pipe, "");
    int walked = 0;
    int32_t count = -1;
    std::vector<int32_t> codes = {rc};
    if (rc == 0) {
      std::vector<int32_t> more = Walk(s, &walked, &count);
      codes.insert(codes.end(), more.begin(), more.end());
    }
    bool all_ok = std::all_of(codes.begin(), codes.end(), [](int32_t x) { return x == 0; });
    EXPECT_EQ(all_ok, c.whole) << c.name;
    if (c.whole) {
      EXPECT_EQ(walked, count);
    }
    // The session goes first because its callbacks use the pipe. Disconnecting and stopping then
    // let the device's thread finish, and the pipe itself is disposed of last.
    if (s != 0) PD_Dispose(s);
    CD_Disconnect(pipe);
    device.Stop();
    t.join();
    CD_Dispose(pipe);
  }
}

}  // namespace
