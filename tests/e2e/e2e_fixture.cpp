// The end-to-end fixture: host runtime with the real Varnel, the simulated Newton on a thread, and
// the leak checks after each test.
#include "e2e_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dil2.h"
#include "dil2_ext.h"
#include "sim/tcp_transport.h"

namespace e2e {

using namespace std::chrono_literals;

std::string RealPluginFile() {
#if defined(_WIN32)
  return host::PluginFile("Varnel");
#else
  // The base name carries the lib prefix on these platforms.
  return host::PluginFile("libvarnel");
#endif
}

sim::SimulatorOptions SmallDevice() {
  sim::SimulatorOptions o;
  // TwoDevicesDockedAtOnce expects exactly these 12 entries in Names, so a change here must be
  // made there too.
  o.content.entries = 12;
  o.content.card_entries = 3;
  // A desktop that never answers must not keep a test waiting for long.
  o.handshake_limit = 10s;
  o.packet_deadline = 10s;
  return o;
}

// ---- DeviceRunner ----

DeviceRunner::DeviceRunner(sim::SimulatorOptions options) : sim_([&] {
  // sim_ is declared first, so log_mutex_ and log_ do not exist yet while this initializer runs.
  // The callback only captures this and must not be called before the constructor has finished.
  sim::SimulatorOptions o = std::move(options);
  auto outer = o.log;
  o.log = [this, outer](const std::string& line) {
    // Called before the lock is taken, so that an outer logger may call Log() without deadlocking
    // on the non-recursive mutex.
    if (outer) outer(line);
    std::lock_guard<std::mutex> hold(log_mutex_);
    log_.push_back(line);
  };
  return o;
}()) {}

// Destroying a joinable std::thread terminates the program, so a running connection is stopped and
// joined before the members go.
DeviceRunner::~DeviceRunner() {
  if (thread_.joinable()) {
    sim_.Stop();
    thread_.join();
  }
}

void DeviceRunner::CallIn(uint16_t port) {
  // Assigning to a joinable std::thread would terminate the program, so the previous connection is
  // ended first, which can block for Finish's whole limit.
  Finish();
  std::promise<sim::SessionEnd> done;
  end_ = done.get_future();
  {
    // Cleared before the thread starts, otherwise DeviceCallsIn could take an earlier connection's
    // failure for this one's.
    std::lock_guard<std::mutex> hold(log_mutex_);
    connect_error_.clear();
  }
  thread_ = std::thread([this, port, done = std::move(done)]() mutable {
    std::string error;
    std::unique_ptr<sim::Transport> link = sim::ConnectTcp("127.0.0.1", port, 5s, &error);
    if (!link) {
      std::lock_guard<std::mutex> hold(log_mutex_);
      // An empty string means "no failure" to DeviceCallsIn, so a failure without a message still
      // needs some text or that wait would run to its limit.
      connect_error_ = error.empty() ? "connect failed" : error;
      done.set_value(sim::SessionEnd::kLinkClosed);
      return;
    }
    sim::SessionEnd end = sim_.Serve(*link);
    link->Close(sim::CloseMode::kEnd);
    done.set_value(end);
  });
}

// The thread keeps a reference to `link`, which must outlive the connection. Links from NewLink
// do, since TearDown resets runner_ before it clears links_.
void DeviceRunner::ServeLink(sim::MemoryLink& link) {
  Finish();
  std::promise<sim::SessionEnd> done;
  end_ = done.get_future();
  thread_ = std::thread([this, &link, done = std::move(done)]() mutable {
    sim::SessionEnd end = sim_.Serve(link.device());
    link.device().Close(sim::CloseMode::kEnd);
    done.set_value(end);
  });
}

// Unlike ServeLink, nothing is closed here, so a later call can serve another connection on the
// same line. The caller keeps `line` alive until Finish returns.
void DeviceRunner::ServeLine(sim::Transport& line) {
  Finish();
  std::promise<sim::SessionEnd> done;
  end_ = done.get_future();
  thread_ = std::thread([this, &line, done = std::move(done)]() mutable { done.set_value(sim_.Serve(line)); });
}

// Gives each connection's end once: after the join the thread is no longer joinable, so a second
// call returns kStopped whatever the real end was.
sim::SessionEnd DeviceRunner::Finish(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return sim::SessionEnd::kStopped;
  if (end_.wait_for(limit) != std::future_status::ready) sim_.Stop();
  // Blocks without a limit of its own: after Stop, it relies on Serve returning.
  sim::SessionEnd end = end_.get();
  thread_.join();
  return end;
}

std::string DeviceRunner::connect_error() {
  std::lock_guard<std::mutex> hold(log_mutex_);
  return connect_error_;
}

std::vector<std::string> DeviceRunner::Log() {
  std::lock_guard<std::mutex> hold(log_mutex_);
  return log_;
}

// ---- E2eTest ----

void E2eTest::SetUp() {
  // Loopback only: the tests never listen on other interfaces.
#if defined(_WIN32)
  _putenv_s("DIL2_TCP_ADDRESS", "127.0.0.1");
#else
  // The final 1 overwrites a value inherited from the environment.
  setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
#endif
  host::Options options;
  host_ = std::make_unique<host::Host>(options);
  plugin_ = &host_->load(RealPluginFile());
  // On failure SetUp returns here and the test body is skipped, but GoogleTest still runs
  // TearDown, so that must cope with a half-built fixture.
  ASSERT_EQ(host_->callGlobal<int32_t>(kStartup), 0);
  // Taken after start-up, so that what the library allocates for itself counts as the baseline and
  // not as a leak.
  memory_at_start_ = AllocatedMemory();

  host_->defineClass("E2eErrors", "NewtonDILErrorHandler")
      .on("Error", [this](host::Borrowed, host::Borrowed session, std::string, bool) {
        reports_.push_back(host_->get<int32_t>(session, "Error"));
      });
  host_->defineClass("E2ePrinter", "NewtonDILStringOutputHandler")
      .on("Write", [this](host::Borrowed, std::string chunk) -> int32_t {
        print_buffer_ += chunk;
        return 0;
      });
  // One class serves both Reader and Writer. Its bytes live in the fixture, not in the instance,
  // so all streams share one read position and one output buffer.
  host_->defineClass("E2eStream", "NewtonDILBinaryIOHandler")
      .on("Read", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        size_t left = reader_bytes_.size() - reader_pos_;
        // A negative count is raised to 0 before the cast, which would otherwise make it a huge
        // size.
        size_t n = std::min(left, static_cast<size_t>(std::max(count, 0)));
        if (n > 0) std::memcpy(data.address(), reader_bytes_.data() + reader_pos_, n);
        reader_pos_ += n;
        // A full block answers 0, a short one its byte count: 600 bytes read with count 256 give
        // 0, 0 and then 88.
        return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
      })
      .on("Write", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        std::span<uint8_t> bytes = data.bytes(static_cast<size_t>(count));
        written_.insert(written_.end(), bytes.begin(), bytes.end());
        return 0;
      });
  handler_ = host_->make("E2eErrors");
}

void E2eTest::TearDown() {
  // Must come before the unload, because the checks call functions of the plugin.
  if (!checked_) CheckNothingLeft();
  runner_.reset();
  links_.clear();
  if (plugin_ != nullptr) host_->unload(*plugin_);
  plugin_ = nullptr;
  host_.reset();
  // These settings outlast the fixture, so a deadline such as the stall test's 200 is cleared here
  // for the next test.
  DILX_SetPacketDeadline(0);
  DILX_SetDefaultPassword(nullptr);
}

void E2eTest::CheckNothingLeft() {
  checked_ = true;
  // The fixture's own references go first, since they would be counted as live host values below.
  pipe_.reset();
  handler_.reset();
  // A test that has already called Finish gets no check of the device's end here.
  if (runner_ && runner_->Running()) {
    sim::SessionEnd end = runner_->Finish();
    sim::SessionEnd want = expected_end_.value_or(sim::SessionEnd::kDisconnected);
    EXPECT_EQ(sim::SessionEndName(end), std::string(sim::SessionEndName(want)));
  }
  if (!host_) return;
  EXPECT_EQ(ObjCount(), 0) << "registry records left";
  EXPECT_EQ(AllocatedMemory(), memory_at_start_) << "library memory not released";
  EXPECT_EQ(host_->live(), host::LiveCounts{}) << host_->describeLive();
}

DeviceRunner& E2eTest::runner() {
  // DeviceOptions is read once, when the runner is first needed; later changes go through
  // sim().options().
  if (!runner_) runner_ = std::make_unique<DeviceRunner>(DeviceOptions());
  return *runner_;
}

sim::MemoryLink& E2eTest::NewLink() {
  // Held by pointer, so references handed out earlier stay valid when the vector grows.
  links_.push_back(std::make_unique<sim::MemoryLink>());
  links_.back()->SetCallbackTimeout(std::chrono::seconds(5));
  return *links_.back();
}

host::Ref E2eTest::ListeningPipe(uint16_t* port) {
  host::Ref pipe = host_->make("NewtonDILPipe");
  // Port 0 lets the system pick a free port, which is read back below. EXPECT is used because
  // ASSERT needs a function returning void.
  EXPECT_TRUE(host_->call<bool>(pipe, kOpenTcp, 0));
  EXPECT_EQ(host_->get<int32_t>(pipe, "ConnectionType"), 3);
  EXPECT_EQ(host_->get<std::string>(pipe, "ConnectionName"), "TCP");
  int32_t number = 0;
  EXPECT_EQ(DILX_GetTCPPort(static_cast<DILPipe>(host_->get<int32_t>(pipe, "CD_Handle")), &number), 0);
  EXPECT_GT(number, 0);
  *port = static_cast<uint16_t>(number);
  EXPECT_TRUE(host_->call<bool>(pipe, kListen));
  return pipe;
}

void E2eTest::DeviceCallsIn(const host::Ref& pipe, uint16_t port) {
  // Forgets any earlier expectation, so ExpectDeviceEnd must be called after the device has
  // connected.
  expected_end_.reset();
  runner().CallIn(port);
  // A failed connect also ends the wait, so `asked` is then true and the connect_error check below
  // reports the reason.
  bool asked = WaitFor([&] { return host_->call<bool>(pipe, kConnectionRequest) || !runner().connect_error().empty(); });
  EXPECT_TRUE(asked) << "the device did not call in";
  EXPECT_EQ(runner().connect_error(), "");
}

host::Ref E2eTest::ConnectTcp(bool with_handler) {
  uint16_t port = 0;
  pipe_ = ListeningPipe(&port);
  DeviceCallsIn(pipe_, port);
  host::Ref session = with_handler ? host_->call<host::Ref>(pipe_, kNewSessionWith, handler_)
                                   : host_->call<host::Ref>(pipe_, kNewSession);
  EXPECT_TRUE(session) << "NewSession failed with " << host_->get<int32_t>(pipe_, "Error");
  return session;
}

void E2eTest::ExpectDeviceEnd(sim::SessionEnd end) { expected_end_ = end; }

host::Ref E2eTest::Str(const host::Borrowed& session, const std::string& text) {
  return host_->call<host::Ref>(session, kNewString, text);
}
host::Ref E2eTest::Sym(const host::Borrowed& session, const std::string& name) {
  return host_->call<host::Ref>(session, kNewSymbol, name);
}
host::Ref E2eTest::Int(const host::Borrowed& session, int32_t value) {
  return host_->call<host::Ref>(session, kNewInt, value);
}
host::Ref E2eTest::Frame(const host::Borrowed& session) { return host_->call<host::Ref>(session, kNewFrame); }
host::Ref E2eTest::Array(const host::Borrowed& session, const std::vector<const host::Ref*>& items) {
  host::Ref array = host_->call<host::Ref>(session, kNewArray);
  // Items are appended in order, and each pointer must be non-null.
  for (const host::Ref* item : items) host_->call(array, kAppendArraySlot, *item);
  return array;
}
void E2eTest::SetSlot(const host::Borrowed& frame, const std::string& slot, const host::Borrowed& value) {
  host_->call(frame, kSetFrameSlot, slot, value);
}

host::Ref E2eTest::Slot(const host::Borrowed& obj, const std::string& name) {
  return host_->call<host::Ref>(obj, kSlotByName, name);
}
host::Ref E2eTest::Elem(const host::Borrowed& obj, int32_t index) {
  return host_->call<host::Ref>(obj, kSlotByIndex, index);
}
std::string E2eTest::Text(const host::Borrowed& obj) { return host_->call<std::string>(obj, kAsString); }
int32_t E2eTest::Number(const host::Borrowed& obj) { return host_->call<int32_t>(obj, kAsInteger); }

std::string E2eTest::Printed(const host::Borrowed& obj) {
  // E2ePrinter's Write appends chunks to this shared buffer during the Print call, so text from an
  // earlier call must go first.
  print_buffer_.clear();
  host::Ref printer = host_->make("E2ePrinter");
  host_->call(obj, kPrint, printer);
  return print_buffer_;
}

host::Ref E2eTest::Reader(std::vector<uint8_t> bytes) {
  // Replaces the bytes under any reader made earlier, so use one reader at a time.
  reader_bytes_ = std::move(bytes);
  reader_pos_ = 0;
  return host_->make("E2eStream");
}

host::Ref E2eTest::Writer() {
  // Discards what an earlier writer collected; copy written() first if it is still needed.
  written_.clear();
  return host_->make("E2eStream");
}

}  // namespace e2e
