// End-to-end fixture: the real Varnel on our DIL2, loaded by the host runtime, and the simulated
// Newton on a thread of its own calling in over loopback TCP (or carried by a custom pipe).
//
//   TEST_F(E2eTest, StoresMatchTheDevice) {
//     host::Ref session = ConnectTcp();              // pipe opened, device accepted, NewSession
//     host::Ref stores = Call(session, kGetStores);
//     size_t held = 0;
//     WithDevice([&](sim::Device& d) { held = d.stores().size(); });
//     EXPECT_EQ(Length(stores), static_cast<int32_t>(held));
//   }                                                // Refs dropped: the session disconnects
//
// After each test: the device saw a clean end (unless the test said otherwise), no host value is
// alive, the registry holds no record (NewtonDILObjCount 0) and the library's memory is back at its
// starting figure (NewtonDILAllocatedMemory).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "declarations.h"
#include "host/host.h"
#include "sim/memory_link.h"
#include "sim/simulator.h"

static_assert(sizeof(void*) == 4);

namespace e2e {

// The device's own error codes that tests expect in a session's Error (as the Newton answers them).
inline constexpr int32_t kDeviceEntryNotFound = -28008;
inline constexpr int32_t kDeviceExtensionNotFound = -28010;
inline constexpr int32_t kDeviceStoreNotFound = -28014;
inline constexpr int32_t kDeviceSoupNotFound = -28015;
inline constexpr int32_t kDeviceNotAPackage = -10401;
inline constexpr int32_t kDeviceUndefinedGlobal = -48808;
inline constexpr int32_t kDeviceUndefinedMethod = -48809;

// Small device contents, so that a session's set-up stays quick.
sim::SimulatorOptions SmallDevice();

// The simulated Newton serving one connection at a time on a thread of its own.
class DeviceRunner {
 public:
  explicit DeviceRunner(sim::SimulatorOptions options);
  ~DeviceRunner();  // stops a connection still running

  // Calls in to 127.0.0.1:port and serves the connection until it ends.
  void CallIn(uint16_t port);
  // Serves the device end of `link` until it ends.
  void ServeLink(sim::MemoryLink& link);
  // Serves one connection on `line` (a serial line, say), which stays open after it.
  void ServeLine(sim::Transport& line);
  // Waits for the running connection to end (stopping it after `limit`), and gives how it ended.
  sim::SessionEnd Finish(std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool Running() const { return thread_.joinable(); }

  sim::Simulator& sim() { return sim_; }
  std::string connect_error();  // why the device could not call in, or ""
  // Lines the device logged (commands, answers, faults), for checks on what went over the link.
  std::vector<std::string> Log();

 private:
  sim::Simulator sim_;
  std::thread thread_;
  std::future<sim::SessionEnd> end_;
  std::string connect_error_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Device options for the next StartDevice (or the first ConnectTcp); override for other contents.
  virtual sim::SimulatorOptions DeviceOptions() { return SmallDevice(); }

  host::Host& host() { return *host_; }
  DeviceRunner& runner();
  sim::Simulator& sim() { return runner().sim(); }
  // Runs f on the device under the lock that the running connection takes for each command.
  void WithDevice(const std::function<void(sim::Device&)>& f) { sim().WithDevice(f); }

  // A memory link for a custom pipe, owned by the fixture so that it outlives the device's use of it.
  sim::MemoryLink& NewLink();

  // A new pipe opened with OpenTCP on a free port and listening; its port in *port.
  host::Ref ListeningPipe(uint16_t* port);
  // The device calls in to `pipe` (listening on `port`); waits until ConnectionRequest says so.
  void DeviceCallsIn(const host::Ref& pipe, uint16_t port);
  // ListeningPipe, DeviceCallsIn and NewSession (with the fixture's error handler when
  // `with_handler`): a connected session, or nil with the failure recorded in the test.
  host::Ref ConnectTcp(bool with_handler = true);
  host::Ref& pipe() { return pipe_; }
  // Expect the running connection to end as `end` (the default check at the end of the test is
  // kDisconnected).
  void ExpectDeviceEnd(sim::SessionEnd end);

  // The fixture's NewtonDILErrorHandler subclass: codes reported to it, in order.
  host::Ref& handler() { return handler_; }
  const std::vector<int32_t>& reports() const { return reports_; }

  // Calls on the plugin.
  template <class R = host::Ref, class... A>
  R Call(const host::Borrowed& obj, const char* declaration, const A&... args) {
    return host_->call<R>(obj, declaration, args...);
  }
  int32_t SessionError(const host::Borrowed& session) { return host_->get<int32_t>(session, "Error"); }

  // Values made through the session's factories.
  host::Ref Str(const host::Borrowed& session, const std::string& text);
  host::Ref Sym(const host::Borrowed& session, const std::string& name);
  host::Ref Int(const host::Borrowed& session, int32_t value);
  host::Ref Frame(const host::Borrowed& session);
  host::Ref Array(const host::Borrowed& session, const std::vector<const host::Ref*>& items = {});
  void SetSlot(const host::Borrowed& frame, const std::string& slot, const host::Borrowed& value);

  // Reading objects.
  host::Ref Slot(const host::Borrowed& obj, const std::string& name);
  host::Ref Elem(const host::Borrowed& obj, int32_t index);
  std::string Text(const host::Borrowed& obj);
  int32_t Number(const host::Borrowed& obj);
  int32_t Length(const host::Borrowed& obj) { return host_->get<int32_t>(obj, "Length"); }
  int32_t Type(const host::Borrowed& obj) { return host_->get<int32_t>(obj, "Type"); }
  // The object printed through a NewtonDILStringOutputHandler, in NewtonScript syntax.
  std::string Printed(const host::Borrowed& obj);

  // Byte streams through a NewtonDILBinaryIOHandler subclass: a reader over `bytes` (its Read
  // event fills blocks from them in order), and a writer that collects what it is given.
  host::Ref Reader(std::vector<uint8_t> bytes);
  host::Ref Writer();
  const std::vector<uint8_t>& written() const { return written_; }

  int32_t ObjCount() { return host_->callGlobal<int32_t>(kObjCount); }
  int32_t AllocatedMemory() { return host_->callGlobal<int32_t>(kAllocatedMemory); }
  int32_t memory_at_start() const { return memory_at_start_; }

  // What TearDown checks: the device's end, no host value alive, no registry record, the library's
  // memory back at its start. Runs once; TearDown skips it when the test ran it.
  void CheckNothingLeft();

 private:
  std::unique_ptr<host::Host> host_;
  host::Plugin* plugin_ = nullptr;
  std::unique_ptr<DeviceRunner> runner_;
  std::vector<std::unique_ptr<sim::MemoryLink>> links_;  // after runner_: destroyed before it
  host::Ref pipe_;
  host::Ref handler_;
  std::vector<int32_t> reports_;
  std::string print_buffer_;
  std::vector<uint8_t> reader_bytes_;
  size_t reader_pos_ = 0;
  std::vector<uint8_t> written_;
  std::optional<sim::SessionEnd> expected_end_;
  int32_t memory_at_start_ = 0;
  bool checked_ = false;
};

// The plugin file of the real Varnel beside the test program.
std::string RealPluginFile();

// Waits up to `limit` for `done()`; true when it came.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace e2e
