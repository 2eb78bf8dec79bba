// newton-dock over loopback TCP against the simulated Newton: time per entry of a whole backup
// and a whole restore (into an emptied device), beside the cursor walk of `dump` over the same
// soups, each a complete run of the tool (connect, work, disconnect) through Varnel; and the same
// soups walked with our DIL2's cursor calls alone, what the tool's cost per entry is a ratio of.
// Backup and restore run at three sizes (entries in all, over Names, Calendar and Notes), so that
// a cost that grows faster than the device shows as a rising `us_per_entry`; `written_per_byte`
// is what the run wrote to files over the size of the backup folder. Export runs at the same three
// sizes, its `written_per_byte` over the size of what it exported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "backup_io.h"
#include "cli.h"
#include "dil2.h"
#include "dil2_ext.h"
#include "sim/simulator.h"
#include "sim/tcp_transport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr uint32_t kEntries = 300;  // per soup: Names, Calendar, Notes (900 in all)

sim::SimulatorOptions Device(bool empty) {
  sim::SimulatorOptions o;
  o.content.entries = kEntries;
  o.content.card_entries = 0;
  o.content.empty = empty;
  return o;
}

// One run of newton-dock while `device` calls in on a port of its own.
void Run(sim::Simulator& device, std::vector<std::string> args) {
  static int next_port = 21000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 4000);
  int port = next_port++;
  args.insert(args.end(), {"--port", std::to_string(port), "--wait", "30", "--quiet"});
  std::thread caller([&] {
    std::unique_ptr<sim::Transport> link;
    // Long enough for a restore that checks a large backup before it listens.
    auto until = std::chrono::steady_clock::now() + 120s;
    while (!link && std::chrono::steady_clock::now() < until) {
      link = sim::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), 1000ms);
      if (!link) std::this_thread::sleep_for(2ms);
    }
    if (link) device.Serve(*link);
  });
  std::ostringstream out, err;
  dock::Console console{out, err, false, ""};
  int status = dock::RunDock(args, console);
  caller.join();
  if (status != 0) {
    std::fprintf(stderr, "newton-dock failed (%d): %s\n", status, err.str().c_str());
    std::abort();
  }
}

// A device with about `total` entries in all, a third in each of Names, Calendar and Notes.
sim::SimulatorOptions DeviceOf(int64_t total, bool empty) {
  sim::SimulatorOptions o = Device(empty);
  o.content.entries = static_cast<uint32_t>((total + 2) / 3);
  return o;
}

uint64_t FolderBytes(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file()) total += f.file_size();
  return total;
}

// The counters of a run over `entries` entries that took `seconds` and wrote `written` bytes.
void SetSizeCounters(benchmark::State& state, int64_t entries, double seconds, uint64_t written, uint64_t backup_bytes) {
  state.counters["us_per_entry"] = seconds * 1e6 / static_cast<double>(entries);
  state.counters["written_per_byte"] = backup_bytes ? static_cast<double>(written) / static_cast<double>(backup_bytes) : 0;
  state.SetItemsProcessed(entries);
}

std::string Folder(const char* name) {
  fs::path p = fs::temp_directory_path() / ("newton-dock-bench-" + std::to_string(getpid())) / name;
  fs::remove_all(p);
  fs::create_directories(p.parent_path());
  return p.string();
}

void BM_DumpCursorWalk(benchmark::State& state) {
  sim::Simulator device(Device(false));
  for (auto _ : state)
    for (const char* soup : {"Names", "Calendar", "Notes"}) Run(device, {"dump", soup, "--format", "nsof"});
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 3 * kEntries);
}
BENCHMARK(BM_DumpCursorWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Backup(benchmark::State& state) {
  sim::Simulator device(DeviceOf(state.range(0), false));
  std::string dir = Folder("backup");
  double seconds = 0;
  uint64_t written = 0, bytes = 0;
  int64_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    uint64_t before = dock::BackupBytesWritten();
    auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    Run(device, {"backup", dir});
    state.PauseTiming();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    written += dock::BackupBytesWritten() - before;
    bytes += FolderBytes(dir);
    entries += 3 * DeviceOf(state.range(0), false).content.entries;
    state.ResumeTiming();
  }
  SetSizeCounters(state, entries, seconds, written, bytes);
}
BENCHMARK(BM_Backup)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Restore(benchmark::State& state) {
  std::string dir = Folder("source");
  {
    sim::Simulator full(DeviceOf(state.range(0), false));
    Run(full, {"backup", dir});
  }
  uint64_t bytes = FolderBytes(dir);
  double seconds = 0;
  uint64_t written = 0;
  int64_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto empty = std::make_unique<sim::Simulator>(DeviceOf(state.range(0), true));
    empty->WithDevice([](sim::Device& d) { d.stores()[0]->total_size = 0x7FFFFFFF; });  // room for them all
    uint64_t before = dock::BackupBytesWritten();
    auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    Run(*empty, {"restore", dir});
    state.PauseTiming();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    written += dock::BackupBytesWritten() - before;
    entries += 3 * DeviceOf(state.range(0), false).content.entries;
    empty.reset();
    state.ResumeTiming();
  }
  SetSizeCounters(state, entries, seconds, written, bytes * static_cast<uint64_t>(state.iterations()));
}
BENCHMARK(BM_Restore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int32_t PipeRead(void* b, int32_t n, void* u) { return CD_Read(*static_cast<DILPipe*>(u), b, n); }
int32_t PipeAvail(int32_t* n, void* u) { return CD_BytesAvailable(*static_cast<DILPipe*>(u), n); }
int32_t PipeWrite(const void* b, int32_t n, void* u) {
  DILPipe p = *static_cast<DILPipe*>(u);
  return n < 0 ? CD_FlushOutput(p) : CD_Write(p, b, n);
}

// Every soup of a device with state.range(0) entries in each, walked through a cursor over a
// TCP pipe with DIL2's calls alone (no plugin, no files), one docked session for the run.
void BM_LibraryWalk(benchmark::State& state) {
  sim::SimulatorOptions o = Device(false);
  o.content.entries = static_cast<uint32_t>(state.range(0));
  sim::Simulator device(o);
  FD_RealStartup(0, 8);
  CD_Startup();
  PD_Startup();
  DILPipe pipe = 0;
  int32_t port = 0;
  if (CD_CreateTCP(&pipe, 0) != 0 || DILX_GetTCPPort(pipe, &port) != 0 || CD_StartListening(pipe) != 0) std::abort();
  std::thread caller([&] {
    auto link = sim::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), 2000ms);
    if (link) device.Serve(*link);
  });
  for (int waited = 0; CD_GetState(pipe) != kCDStatePending; ++waited) {
    if (waited > 10000) std::abort();  // the device never called in
    std::this_thread::sleep_for(1ms);
  }
  DILSession session = 0;
  if (CD_Accept(pipe) != 0 || PD_CreateSession(&session, &PipeRead, &PipeAvail, &PipeWrite, &pipe, "") != 0)
    std::abort();
  DILRef stores = kDILRefNil;
  PD_GetAllStores(session, &stores);
  PD_SetCurrentStore(session, FD_GetArraySlot(stores, 0), 0);
  FD_Dispose(stores);
  DILRef query = FD_MakeFrame();
  int64_t walked = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const char* soup : {"Names", "Calendar", "Notes"}) {
      DILRef name = FD_MakeString(soup);
      DILCursor cur = 0;
      if (PD_Query(session, &cur, name, query) != 0) std::abort();
      DILRef e = kDILRefNil;
      for (int32_t rc = PD_Entry(cur, &e); rc == 0 && e != kDILRefNil; rc = PD_Next(cur, &e)) {
        ++walked;
        FD_Dispose(e);
      }
      PD_DisposeCursor(cur);
      FD_Dispose(name);
    }
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (walked != static_cast<int64_t>(state.iterations()) * 3 * state.range(0)) std::abort();
  FD_Dispose(query);
  PD_Dispose(session);
  CD_Disconnect(pipe);
  device.Stop();
  caller.join();
  CD_Dispose(pipe);
  state.SetItemsProcessed(walked);
  state.counters["us_per_entry"] = us / static_cast<double>(walked);
}
BENCHMARK(BM_LibraryWalk)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Bytes this process has handed to write() so far, to any file (Linux).
int64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

// A backup of a device with `entries` in all (a third each of Names, Calendar and Notes), made
// once for each size by the tool itself.
const std::string& BackupOf(int64_t entries) {
  static std::map<int64_t, std::string> made;
  auto found = made.find(entries);
  if (found != made.end()) return found->second;
  sim::Simulator device(DeviceOf(entries, false));
  std::string dir = Folder(("export-source-" + std::to_string(entries)).c_str());
  Run(device, {"backup", dir});
  return made[entries] = dir;
}

// A whole export of a backup of state.range(0) entries: Names as vCard, Calendar as iCalendar,
// Notes as JSON, each its own run of the tool (the backup checked, every entry read and written).
// us_per_entry: time per entry of the backup; written_per_byte: bytes written per byte exported.
void BM_Export(benchmark::State& state) {
  const int64_t entries = state.range(0);
  const std::string& dir = BackupOf(entries);
  const std::string out = Folder("export-out");
  fs::create_directories(out);
  double seconds = 0;
  int64_t written = 0, exported = 0;
  for (auto _ : state) {
    int64_t before = BytesWritten();
    auto start = std::chrono::steady_clock::now();
    for (const char* format : {"vcard", "ical", "json"}) {
      std::ostringstream data, said;
      dock::Console console{data, said, false, ""};
      std::string file = out + "/" + format;
      if (dock::RunDock({"export", dir, file, "--format", format, "--quiet"}, console) != 0) {
        std::fprintf(stderr, "newton-dock export failed: %s\n", said.str().c_str());
        std::abort();
      }
      exported += static_cast<int64_t>(fs::file_size(file));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    written += BytesWritten() - before;
  }
  SetSizeCounters(state, static_cast<int64_t>(state.iterations()) * 3 * DeviceOf(entries, false).content.entries, seconds,
                  static_cast<uint64_t>(written), static_cast<uint64_t>(exported));
}
BENCHMARK(BM_Export)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fs::remove_all(fs::temp_directory_path() / ("newton-dock-bench-" + std::to_string(getpid())));
  return 0;
}
