// Install Package started on the simulated Newton over loopback TCP, served inside PD_Idle: the
// longest single PD_Idle call while a package goes out (goal: under 100 ms, so host code stays
// responsive) and the package bytes per second the idle loop achieves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "sim/browse.h"
#include "sim/device.h"
#include "sim/simulator.h"
#include "sim/tcp_transport.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The three callbacks get the address of the caller's DILPipe as their user pointer and read the
// handle through it on each call, so that variable must outlive the session.
int32_t PipeRead(void* b, int32_t n, void* u) { return CD_Read(*static_cast<DILPipe*>(u), b, n); }
int32_t PipeAvail(int32_t* n, void* u) { return CD_BytesAvailable(*static_cast<DILPipe*>(u), n); }
int32_t PipeWrite(const void* b, int32_t n, void* u) {
  DILPipe p = *static_cast<DILPipe*>(u);
  // A negative count carries no data: it asks for the pending output to be flushed.
  return n < 0 ? CD_FlushOutput(p) : CD_Write(p, b, n);
}

// Each iteration builds its own device, pipe and session and tears them down again with the timer
// paused, so the measured time is that of the idle loop.
void BM_InstallFromTheNewtonThroughIdle(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  FD_RealStartup(0, 8);
  CD_Startup();
  PD_Startup();
  setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
  // The process id keeps runs going on at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / ("browse-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::vector<uint8_t> package = sim::MakePackage("bench:big", std::vector<uint8_t>(bytes, 7));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a device can ask for it.
  std::ofstream(folder / "Big.pkg", std::ios::binary)
      .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  DILX_SetPackageFolder(folder.string().c_str());

  double longest_ms = 0;
  int64_t idle_calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::SimulatorOptions o;
    o.content.entries = 1;
    o.content.card_entries = 0;
    std::string message;
    sim::ParseBrowse("drive,pick:Big.pkg", &o.browse, &message);
    o.browse.owner_pause = 1ms;
    auto device = std::make_unique<sim::Simulator>(o);
    DILPipe pipe = 0;
    CD_CreateTCP(&pipe, 0);
    int32_t port = 0;
    DILX_GetTCPPort(pipe, &port);
    CD_StartListening(pipe);
    // The device is captured by reference, so the thread has to be joined before the iteration
    // ends and destroys it.
    std::thread thread([&device, port] {
      auto tcp = sim::ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), 2000ms);
      if (tcp) device->Serve(*tcp);
    });
    while (CD_GetState(pipe) != kCDStatePending) std::this_thread::sleep_for(1ms);
    CD_Accept(pipe);
    DILSession session = 0;
    if (PD_CreateSession(&session, &PipeRead, &PipeAvail, &PipeWrite, &pipe, "") != 0) std::abort();
    state.ResumeTiming();
    // The owner's plan ends with Disconnect once the install's result is in.
    for (;;) {
      auto start = std::chrono::steady_clock::now();
      int32_t rc = PD_Idle(session);
      // A maximum over all iterations, the call that ends the loop included, whereas idle_calls is
      // reported as an average per iteration.
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      ++idle_calls;
      if (rc != 0) break;
    }
    state.PauseTiming();
    // The session goes before the pipe because its callbacks still point at it.
    PD_Dispose(session);
    CD_Disconnect(pipe);
    thread.join();
    CD_Dispose(pipe);
    state.ResumeTiming();
  }
  // Counts the built package, not just its state.range(0) bytes of content.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(package.size()));
  state.counters["longest_idle_ms"] = longest_ms;
  state.counters["idle_calls"] = benchmark::Counter(static_cast<double>(idle_calls), benchmark::Counter::kAvgIterations);
  DILX_SetPackageFolder(nullptr);
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing.
  fs::remove_all(folder, ec);
  PD_Shutdown();
  CD_Shutdown();
}
// Contents of 1,048,576 and 16,777,216 bytes, on wall-clock time because the device works on
// another thread.
BENCHMARK(BM_InstallFromTheNewtonThroughIdle)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
