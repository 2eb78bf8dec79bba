// The desktop's own cost against a scripted device over loopback TCP, which answers at once or
// after a set delay: time added to each request beyond the device's delay, the share of the
// desktop's CPU a wait takes, and CPU per walked entry and per package byte.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "scripted_peer_test_util.h"
#include "sim/device.h"

namespace {

using dilproto::testing::PeerOptions;
using dilproto::testing::ScriptedPeer;

// CLOCK_THREAD_CPUTIME_ID counts the calling thread alone, so work done on other threads stays out
// of the figure. The nanoseconds are cut to whole microseconds: 1 s and 2500 ns give 1000002.
int64_t ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The steady clock has no fixed epoch, so only the difference of two readings means anything.
int64_t WallUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The user pointer of these three callbacks is the address of a DILPipe, not the handle itself, so
// that variable must stay where it is for as long as the session may call them.
int32_t PipeRead(void* b, int32_t n, void* u) { return CD_Read(*static_cast<DILPipe*>(u), b, n); }
int32_t PipeAvail(int32_t* n, void* u) { return CD_BytesAvailable(*static_cast<DILPipe*>(u), n); }
int32_t PipeWrite(const void* b, int32_t n, void* u) {
  DILPipe p = *static_cast<DILPipe*>(u);
  // A negative count asks for a flush, and the buffer is not looked at.
  return n < 0 ? CD_FlushOutput(p) : CD_Write(p, b, n);
}

// Appends, so a stream handed over in several pieces ends up whole and in order; the 0 reports
// success for each piece.
int32_t Collect(const void* bytes, int32_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const auto* b = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), b, b + count);
  return 0;
}

// A Names entry of about the size the simulator's are.
std::vector<uint8_t> EntryNsof() {
  DILRef e = FD_MakeFrame();
  DILRef name = FD_MakeFrame();
  FD_SetFrameSlot(name, "class", FD_MakeSymbol("person"));
  FD_SetFrameSlot(name, "first", FD_MakeString("Ada"));
  FD_SetFrameSlot(name, "last", FD_MakeString("Lovelace"));
  FD_SetFrameSlot(e, "name", name);
  FD_SetFrameSlot(e, "company", FD_MakeString("Analytical Engines Ltd"));
  DILRef phones = FD_MakeArray(0, nullptr);
  FD_AppendArraySlot(phones, FD_MakeString("+44 20 7946 0018"));
  FD_AppendArraySlot(phones, FD_MakeString("+44 20 7946 0019"));
  FD_SetFrameSlot(e, "phones", phones);
  FD_SetFrameSlot(e, "cardType", FD_MakeInt(0));
  FD_SetFrameSlot(e, "_uniqueID", FD_MakeInt(12));
  FD_SetFrameSlot(e, "_modTime", FD_MakeInt(51234567));
  std::vector<uint8_t> out;
  FD_Flatten(e, &Collect, &out);
  FD_Dispose(e);
  return out;
}

// A session docked with a scripted peer over a library pipe.
struct ScriptedDock {
  DILPipe pipe = 0;
  std::unique_ptr<ScriptedPeer> peer;
  DILSession session = 0;

  // The order matters: the port can be asked for only once the pipe exists, and the pipe listens
  // before the peer is given that port to call. The fixed challenge is in force from before the
  // peer starts until the session has been created.
  explicit ScriptedDock(PeerOptions o) {
    FD_RealStartup(0, 8);
    CD_Startup();
    PD_Startup();
    setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
    // Building the default entry makes FD_ calls, so it follows FD_RealStartup, and it must
    // precede the peer, which takes the options.
    if (o.entry_nsof.empty()) o.entry_nsof = EntryNsof();
    CD_CreateTCP(&pipe, 0);
    int32_t port = 0;
    DILX_GetTCPPort(pipe, &port);
    CD_StartListening(pipe);
    DILX_SetChallenge(1, 0x6423EF02, 0xFBCDC5A5);  // the challenge the peer's handshake answers
    peer = std::make_unique<ScriptedPeer>(static_cast<uint16_t>(port), o);
    for (int waited = 0; CD_GetState(pipe) != kCDStatePending; ++waited) {
      // With a sleep of 1 ms per poll, this gives up after at least ten seconds.
      if (waited > 10000) std::abort();  // the peer never called in
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (CD_Accept(pipe) != 0) std::abort();
    if (PD_CreateSession(&session, &PipeRead, &PipeAvail, &PipeWrite, &pipe, "") != 0) std::abort();
    DILX_SetChallenge(0, 0, 0);
  }
  // The session goes first because its callbacks read and write through the pipe; the pipe handle
  // itself is disposed last.
  ~ScriptedDock() {
    PD_Dispose(session);
    CD_Disconnect(pipe);
    peer.reset();
    CD_Dispose(pipe);
  }
};

// CPU and wall time of the benchmark's own thread over a stretch of work.
struct Meter {
  // Both clocks start when the Meter is constructed, so declare it after the setup and read it
  // before any teardown that should not count.
  int64_t cpu0 = ThreadCpuUs(), wall0 = WallUs();
  double cpu_us() const { return static_cast<double>(ThreadCpuUs() - cpu0); }
  double wall_us() const { return static_cast<double>(WallUs() - wall0); }
};

// Opens a cursor on "Names" with an empty query frame. The caller must end it with
// PD_DisposeCursor.
DILCursor OpenCursor(DILSession session) {
  DILRef name = FD_MakeString("Names");
  DILRef query = FD_MakeFrame();
  DILCursor cur = 0;
  if (PD_Query(session, &cur, name, query) != 0) std::abort();
  FD_Dispose(name);
  FD_Dispose(query);
  return cur;
}

// One request per item (a cursor step) to a device that answers after state.range(0) µs.
void BM_DelayedPeer(benchmark::State& state) {
  PeerOptions o;
  o.delay_us = state.range(0);
  ScriptedDock d(o);
  DILCursor cur = OpenCursor(d.session);
  // The peer's totals already include the handshake and the query, so the results are taken as
  // differences from here.
  int64_t answered0 = d.peer->answered(), waited0 = d.peer->waited_us();
  Meter m;
  for (auto _ : state) {
    DILRef e = kDILRefNil;
    if (PD_Next(cur, &e) != 0 || e == kDILRefNil) std::abort();
    FD_Dispose(e);
  }
  // Clocks and peer totals are read before PD_DisposeCursor, which keeps the cursor's disposal out
  // of the averages.
  double wall = m.wall_us(), cpu = m.cpu_us();
  double n = static_cast<double>(d.peer->answered() - answered0);
  double waited = static_cast<double>(d.peer->waited_us() - waited0);
  PD_DisposeCursor(cur);
  state.SetItemsProcessed(state.iterations());
  // For example, 1000 requests taking 1150000 µs in all, of which the peer waited 1000000, give
  // 150 µs added per request.
  state.counters["added_us"] = n > 0 ? (wall - waited) / n : 0;
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}
// Most of a delayed step is spent waiting, which uses hardly any CPU time, so real time decides
// how many iterations run.
BENCHMARK(BM_DelayedPeer)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

constexpr uint32_t kWalkEntries = 1000;

void BM_ScriptedWalk(benchmark::State& state) {
  PeerOptions o;
  o.entries = kWalkEntries;
  ScriptedDock d(o);
  int64_t walked = 0;
  Meter m;
  for (auto _ : state) {
    DILCursor cur = OpenCursor(d.session);
    DILRef e = kDILRefNil;
    // PD_Entry yields the entry the cursor stands on and PD_Next each one after it. An error ends
    // the loop just as nil does; the count check after the timing loop then catches the short
    // walk.
    for (int32_t rc = PD_Entry(cur, &e); rc == 0 && e != kDILRefNil; rc = PD_Next(cur, &e)) {
      ++walked;
      FD_Dispose(e);
    }
    PD_DisposeCursor(cur);
  }
  double cpu = m.cpu_us();
  if (walked != static_cast<int64_t>(state.iterations()) * kWalkEntries) std::abort();
  state.SetItemsProcessed(walked);
  // Opening and disposing the cursor are included, spread over the 1000 entries of each walk.
  state.counters["cpu_us_per_entry"] = cpu / static_cast<double>(walked);
}
BENCHMARK(BM_ScriptedWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Built on the first call and shared from then on. BM_ScriptedPackageLoad calls it before starting
// its Meter, so the building is not measured.
std::vector<uint8_t>& Package() {
  static std::vector<uint8_t> p = sim::MakePackage("bench:pkg", std::vector<uint8_t>(1 << 20, 0x42));
  return p;
}

int32_t ReadPackage(void* buffer, int32_t count, void* user) {
  auto* pos = static_cast<size_t*>(user);
  const auto& p = Package();
  size_t n = std::min(static_cast<size_t>(count), p.size() - *pos);
  std::memcpy(buffer, p.data() + *pos, n);
  *pos += n;
  // A full read returns 0 and a short one the number of bytes copied: with 100 bytes left, a
  // request for 4096 returns 100.
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

void BM_ScriptedPackageLoad(benchmark::State& state) {
  ScriptedDock d(PeerOptions{});
  const auto& p = Package();
  Meter m;
  for (auto _ : state) {
    size_t pos = 0;
    if (PD_LoadPackage(d.session, static_cast<int32_t>(p.size()), 4096, &ReadPackage, &pos) != 0) std::abort();
  }
  double cpu = m.cpu_us();
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(p.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
  // Ten loads of exactly 1 MiB costing 50000 µs of CPU would give 50 ms / 10 = 5 ms per MiB.
  state.counters["cpu_ms_per_mib"] = (cpu / 1000.0) / (bytes / (1 << 20));
}
BENCHMARK(BM_ScriptedPackageLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
