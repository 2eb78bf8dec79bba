// Dock protocol speed over loopback TCP against the simulated Newton: entries per second walked
// through a cursor beside bare request/answer round trips of the same size, and package bytes per
// second beside raw socket throughput (in one write, and in the package load's own writes), each
// pair measured in the same run; and the bare wake of a thread blocked in poll after an idle
// time, the floor under what a delayed answer adds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "sim/simulator.h"
#include "sim/tcp_transport.h"
#include "socket.h"

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kEntries = 1000;

int32_t PipeRead(void* b, int32_t n, void* u) { return CD_Read(*static_cast<DILPipe*>(u), b, n); }
int32_t PipeAvail(int32_t* n, void* u) { return CD_BytesAvailable(*static_cast<DILPipe*>(u), n); }
int32_t PipeWrite(const void* b, int32_t n, void* u) {
  DILPipe p = *static_cast<DILPipe*>(u);
  return n < 0 ? CD_FlushOutput(p) : CD_Write(p, b, n);
}

// One docked session with the simulator over loopback, kept for the whole run.
struct Docked {
  std::unique_ptr<sim::Simulator> device;
  std::thread thread;
  DILPipe pipe = 0;
  DILSession session = 0;
  size_t entry_bytes = 0;  // average NSOF size of a Names entry

  Docked() {
    FD_RealStartup(0, 8);
    CD_Startup();
    PD_Startup();
    setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
    sim::SimulatorOptions o;
    o.content.entries = kEntries;
    o.content.card_entries = 0;
    device = std::make_unique<sim::Simulator>(o);
    CD_CreateTCP(&pipe, 0);
    int32_t port = 0;
    DILX_GetTCPPort(pipe, &port);
    CD_StartListening(pipe);
    thread = std::thread([this, port] {
      auto tcp = sim::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), 2000ms);
      if (tcp) device->Serve(*tcp);
    });
    for (int waited = 0; CD_GetState(pipe) != kCDStatePending; ++waited) {
      if (waited > 10000) std::abort();  // the simulator never called in
      std::this_thread::sleep_for(1ms);
    }
    CD_Accept(pipe);
    if (PD_CreateSession(&session, &PipeRead, &PipeAvail, &PipeWrite, &pipe, "") != 0) std::abort();
    DILRef stores = kDILRefNil;
    PD_GetAllStores(session, &stores);
    PD_SetCurrentStore(session, FD_GetArraySlot(stores, 0), 0);
    FD_Dispose(stores);
  }
  ~Docked() {
    PD_Dispose(session);
    CD_Disconnect(pipe);
    device->Stop();
    thread.join();
    CD_Dispose(pipe);
  }
};

Docked& D() {
  static Docked* d = new Docked();
  return *d;
}

int32_t WriteCounted(const void* bytes, int32_t count, void* user) {
  *static_cast<size_t*>(user) += static_cast<size_t>(count);
  return 0;
}

void BM_CursorWalk(benchmark::State& state) {
  Docked& d = D();
  DILRef name = FD_MakeString("Names");
  DILRef query_spec = FD_MakeFrame();
  size_t walked = 0, bytes = 0;
  for (auto _ : state) {
    DILCursor cur = 0;
    if (PD_Query(d.session, &cur, name, query_spec) != 0) std::abort();
    DILRef e = kDILRefNil;
    for (int32_t rc = PD_Entry(cur, &e); rc == 0 && e != kDILRefNil; rc = PD_Next(cur, &e)) {
      if (walked < kEntries) FD_Flatten(e, &WriteCounted, &bytes);
      ++walked;
      FD_Dispose(e);
    }
    PD_DisposeCursor(cur);
  }
  d.entry_bytes = bytes / std::min<size_t>(walked, kEntries);
  state.SetItemsProcessed(static_cast<int64_t>(walked));
  state.counters["entry_bytes"] = static_cast<double>(d.entry_bytes);
  FD_Dispose(name);
  FD_Dispose(query_spec);
}
BENCHMARK(BM_CursorWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A loopback pair and a peer thread that runs `serve` on its end.
struct Loopback {
  dilcomm::Socket client, server;
  std::thread peer;
  Loopback() {
    dilcomm::Socket listener;
    dilcomm::Socket::Bind("127.0.0.1", 0, &listener);
    listener.Listen();
    std::thread t([&] { dilcomm::Socket::Connect("127.0.0.1", listener.LocalPort(), 2000, &client); });
    listener.Accept(2000, &server);
    t.join();
  }
  ~Loopback() {
    client.Close();
    if (peer.joinable()) peer.join();
  }
};

bool ReadExactly(dilcomm::Socket& s, uint8_t* out, size_t n) {
  while (n > 0) {
    if (s.WaitReadable(5000) != dilcomm::SockResult::kOk) return false;
    size_t got = 0;
    if (s.ReadSome(out, n, &got) != dilcomm::SockResult::kOk || got == 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

// Reads n bytes the way a session over a library pipe does: looks whether the socket is readable
// (and then for its byte count, or whether the peer went away), sleeps in a wait of at most 20 ms
// while it is not, then reads what is there.
bool ReadAsTheLibrary(dilcomm::Socket& s, uint8_t* out, size_t n) {
  while (n > 0) {
    size_t avail = 0;
    if (s.WaitReadable(0) == dilcomm::SockResult::kOk) {
      avail = s.Pending();
      uint8_t b = 0;
      if (avail == 0 && s.PeekByte(&b) != dilcomm::SockResult::kOk) return false;
    }
    if (avail == 0) {
      dilcomm::SockResult r = s.WaitReadable(20);
      if (r != dilcomm::SockResult::kOk && r != dilcomm::SockResult::kTimeout) return false;
      continue;
    }
    size_t got = 0;
    if (s.ReadSome(out, std::min(n, avail), &got) != dilcomm::SockResult::kOk || got == 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

// One 20-byte request and an answer of one entry's size per item, read as the library reads:
// what the walk cannot beat.
void BM_BareRoundTrip(benchmark::State& state) {
  size_t answer = 16 + (D().entry_bytes ? D().entry_bytes : 200);
  Loopback lo;
  lo.peer = std::thread([&lo, answer] {
    std::vector<uint8_t> req(20), ans(answer, 0);
    while (ReadExactly(lo.server, req.data(), req.size())) {
      if (lo.server.WriteAll(ans.data(), ans.size(), 5000) != dilcomm::SockResult::kOk) break;
    }
    lo.server.Close();
  });
  std::vector<uint8_t> req(20, 1), ans(answer);
  for (auto _ : state) {
    lo.client.WriteAll(req.data(), req.size(), 5000);
    if (!ReadAsTheLibrary(lo.client, ans.data(), ans.size())) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->MinTime(2.0)->UseRealTime();

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A thread blocked in poll on a loopback socket while its peer stays idle state.range(0) µs after
// each one-byte request, then writes one byte: wake_us is the time from the peer's write until
// poll has returned, the wake alone.
void BM_WakeFloor(benchmark::State& state) {
  const auto idle = std::chrono::microseconds(state.range(0));
  Loopback lo;
  std::atomic<int64_t> written_ns{0};
  lo.peer = std::thread([&lo, &written_ns, idle] {
    uint8_t b = 0;
    while (ReadExactly(lo.server, &b, 1)) {
      std::this_thread::sleep_for(idle);
      written_ns = SteadyNs();
      if (lo.server.WriteAll(&b, 1, 5000) != dilcomm::SockResult::kOk) break;
    }
    lo.server.Close();
  });
  int64_t wake_ns = 0;
  uint8_t b = 1;
  for (auto _ : state) {
    lo.client.WriteAll(&b, 1, 5000);
    if (lo.client.WaitReadable(5000) != dilcomm::SockResult::kOk) std::abort();
    wake_ns += SteadyNs() - written_ns;
    size_t got = 0;
    if (lo.client.ReadSome(&b, 1, &got) != dilcomm::SockResult::kOk || got != 1) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["wake_us"] = static_cast<double>(wake_ns) / 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WakeFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

std::vector<uint8_t>& PackageBytes() {
  static std::vector<uint8_t> p = sim::MakePackage("bench:pkg", std::vector<uint8_t>(1 << 20, 0x42));
  return p;
}

int32_t ReadPackage(void* buffer, int32_t count, void* user) {
  auto* pos = static_cast<size_t*>(user);
  const auto& p = PackageBytes();
  size_t n = std::min(static_cast<size_t>(count), p.size() - *pos);
  std::memcpy(buffer, p.data() + *pos, n);
  *pos += n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

void BM_PackageLoad(benchmark::State& state) {
  Docked& d = D();
  const auto& p = PackageBytes();
  for (auto _ : state) {
    size_t pos = 0;
    if (PD_LoadPackage(d.session, static_cast<int32_t>(p.size()), 4096, &ReadPackage, &pos) != 0) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_PackageLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_RawLoopback(benchmark::State& state) {
  const auto& p = PackageBytes();
  Loopback lo;
  lo.peer = std::thread([&lo, n = p.size()] {
    std::vector<uint8_t> buf(n);
    uint8_t ack = 1;
    while (ReadExactly(lo.server, buf.data(), buf.size())) lo.server.WriteAll(&ack, 1, 5000);
    lo.server.Close();
  });
  uint8_t ack = 0;
  for (auto _ : state) {
    lo.client.WriteAll(p.data(), p.size(), 5000);
    if (!ReadExactly(lo.client, &ack, 1)) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The writes of PD_LoadPackage for a package of `total` bytes read in `chunk`-byte pieces: the
// header with the first write, `gather` bytes of package per write, padding with the last.
constexpr size_t kPackageGather = 16 * 1024;  // as PD_LoadPackage gathers reads into one write

std::vector<size_t> PackageWrites(size_t total) {
  std::vector<size_t> w;
  for (size_t sent = 0; sent < total;) {
    size_t n = std::min(kPackageGather, total - sent);
    sent += n;
    w.push_back(n + (w.empty() ? 16 : 0) + (sent == total ? (4 - total % 4) % 4 : 0));
  }
  return w;
}

// The package load's own pattern over a bare socket: its writes, each followed by a look for
// bytes from the peer, then a 20-byte answer read as the library reads.
void BM_RawLoopbackChunked(benchmark::State& state) {
  const auto& p = PackageBytes();
  std::vector<size_t> writes = PackageWrites(p.size());
  size_t wire = 0;
  for (size_t w : writes) wire += w;
  std::vector<uint8_t> bytes(wire, 0x42);
  Loopback lo;
  lo.peer = std::thread([&lo, wire] {
    std::vector<uint8_t> buf(wire), ack(20, 0);
    while (ReadExactly(lo.server, buf.data(), buf.size())) lo.server.WriteAll(ack.data(), ack.size(), 5000);
    lo.server.Close();
  });
  std::vector<uint8_t> ack(20);
  for (auto _ : state) {
    const uint8_t* at = bytes.data();
    for (size_t w : writes) {
      lo.client.WriteAll(at, w, 5000);
      at += w;
      benchmark::DoNotOptimize(lo.client.WaitReadable(0));  // the look for a cancel
    }
    if (!ReadAsTheLibrary(lo.client, ack.data(), ack.size())) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_RawLoopbackChunked)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
