// The newton-dock fixture: the device's thread, the tool's in-process runs and their output.
#include "dock_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <sstream>

#include "backup.h"
#include "backup_files.h"
#include "cli.h"
#include "host/host.h"
#include "dock/nsof_bridge.h"
#include "sim/tcp_transport.h"

namespace dock {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the tool in-process against a simulated Newton and compares what each holds. SetUp makes a
// private folder and a small device. Dock picks a port, starts the thread that plays the device
// calling in, runs the tool on the calling thread, then collects the session's end and the log
// through DeviceEnd. BackupContents and DeviceContents reduce entries to the same sorted content
// keys, so that a test can compare them directly. Each DeviceCallsIn needs its DeviceEnd, because
// a std::thread still joinable must not be destroyed or assigned over.
uint16_t FreePort() {
  static std::mt19937 random(std::random_device{}());
  for (;;) {
    uint16_t port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 29999)(random));
    if (!sim::ConnectTcp("127.0.0.1", port, 200ms)) return port;  // nothing listens there
  }
}

sim::SimulatorOptions DockTest::SmallDevice() {
  sim::SimulatorOptions o;
  o.content.entries = 12;
  o.content.card_entries = 3;
  o.handshake_limit = 10s;
  o.packet_deadline = 10s;
  return o;
}

// Clears the password variable so that one set in the developer's shell cannot change a run; on
// Windows an empty value removes it. The folder's name holds the test's name and a random number,
// which keeps tests run side by side apart.
void DockTest::SetUp() {
#if defined(_WIN32)
  _putenv_s("DIL2_TCP_ADDRESS", "127.0.0.1");
  _putenv_s("DIL2_PASSWORD", "");
#else
  setenv("DIL2_TCP_ADDRESS", "127.0.0.1", 1);
  unsetenv("DIL2_PASSWORD");
#endif
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  folder_ = (fs::temp_directory_path() / ("newton-dock-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                                          std::to_string(FreePort())))
                .string();
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  NewDevice(SmallDevice());
}

void DockTest::TearDown() {
  // With an error code, a failed removal does not throw and so does not fail the test.
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void DockTest::NewDevice(sim::SimulatorOptions options) {
  // The log and its mutex are shared with the callback, which keeps them alive. The callback also
  // uses this, so the fixture must outlive the simulator's logging.
  auto log = std::make_shared<std::vector<std::string>>();
  live_log_ = log;
  auto mutex = std::make_shared<std::mutex>();
  options.log = [this, log, mutex](const std::string& line) {
    {
      std::lock_guard<std::mutex> hold(*mutex);
      log->push_back(line);
    }
    // Called after the lock is released, so a slow test hook does not hold up other writers of the
    // log.
    if (on_device_line) on_device_line(line);
  };
  sim_ = std::make_unique<sim::Simulator>(std::move(options));
}

std::string DockTest::Path(const std::string& name) const { return (fs::path(folder_) / name).string(); }

DockTest::Result DockTest::Offline(std::vector<std::string> args) {
  // The tool writes to these string streams instead of the process's own output, so a test can
  // check both texts along with the status.
  std::ostringstream out, err;
  Console console{out, err, terminal, ""};
  Result r;
  r.status = RunDock(args, console);
  r.out = out.str();
  r.err = err.str();
  return r;
}

void DockTest::DeviceCallsIn(uint16_t port) {
  live_log_->clear();
  // Each run gets fresh flags and a fresh result, and the thread holds its own copies of the
  // pointers, so it does not depend on the members that later runs replace.
  give_up_ = std::make_shared<std::atomic<bool>>(false);
  done_ = std::make_shared<std::atomic<bool>>(false);
  device_end_ = std::make_shared<std::optional<sim::SessionEnd>>();
  device_thread_ = std::thread([this, port, give_up = give_up_, done = done_, end = device_end_] {
    std::unique_ptr<sim::Transport> link;
    auto until = std::chrono::steady_clock::now() + 30s;
    // The tool may not be listening yet when the thread starts, so a refused call is tried again
    // every 20 ms, for up to 30 seconds or until DeviceEnd says to give up.
    while (!link && !*give_up && std::chrono::steady_clock::now() < until) {
      link = sim::ConnectTcp("127.0.0.1", port, 1000ms);
      if (!link) std::this_thread::sleep_for(20ms);
    }
    if (link) {
      *end = sim_->Serve(*link);
      link->Close(sim::CloseMode::kEnd);
    }
    *done = true;
  });
}

std::optional<sim::SessionEnd> DockTest::DeviceEnd() {
  *give_up_ = true;
  // A connection that outlives the tool by far is cut, so that the test ends.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!*done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // Stopping the simulator is the last resort after 20 seconds; without it the join below could
  // block for as long as the session lasts.
  if (!*done_) sim_->Stop();
  device_thread_.join();
  // The log and the result are read only after the join, when the thread can no longer write them.
  // The result is empty if the device never got through.
  log_ = *live_log_;
  return *device_end_;
}

DockTest::Result DockTest::Dock(std::vector<std::string> args) {
  uint16_t port = FreePort();
  last_port_ = port;
  // The wait matches the 30 seconds for which the device keeps calling.
  args.insert(args.end(), {"--port", std::to_string(port), "--wait", "30"});
  // The thread must be started first, since Offline returns only when the tool has finished.
  DeviceCallsIn(port);
  Result r = Offline(args);
  r.device_end = DeviceEnd();
  return r;
}

namespace {

std::string KeyOf(Varnel& v, const host::Borrowed& session, const Bytes& nsof) {
  host::Ref entry = v.Unflatten(session, nsof);
  return EntryContentKey(v.ToJson(entry));
}

}  // namespace

std::vector<std::string> DockTest::BackupContents(const std::string& dir, const std::string& soup) {
  BackupFolder folder(dir);
  BackupRecord record = LoadBackupToResume(folder);
  LoadedBackup backup{folder, record};
  Varnel v(RealPlugin());
  host::Ref session = v.OfflineSession();
  std::vector<std::string> keys;
  // Soups of this name are gathered from each store in the backup, whereas DeviceContents looks in
  // one store.
  for (const StoreRecord& store : backup.record.stores)
    for (const SoupRecord& s : store.soups)
      if (s.name == soup)
        for (const EntryRecord& e : s.entries) keys.push_back(KeyOf(v, session, backup.ReadEntry(s, e)));
  // Sorting takes the order of storage out of the comparison but keeps duplicates, so a doubled
  // entry still shows.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<std::string> DockTest::DeviceContents(size_t store, const std::string& soup) {
  std::vector<Bytes> streams;
  // The entries are encoded to bytes inside the callback, so that no pointer into the device is
  // used after it returns.
  sim_->WithDevice([&](sim::Device& d) {
    sim::Soup* s = d.stores().at(store)->FindSoup(soup);
    if (!s) return;
    for (const auto& [id, e] : s->entries) {
      streams.emplace_back();
      EXPECT_TRUE(sim::dock::EncodeNsof(e, &streams.back()));
    }
  });
  Varnel v(RealPlugin());
  host::Ref session = v.OfflineSession();
  std::vector<std::string> keys;
  for (const Bytes& b : streams) keys.push_back(KeyOf(v, session, b));
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string RealPlugin() {
#if defined(_WIN32)
  return host::PluginFile("Varnel");
#else
  return host::PluginFile("libvarnel");
#endif
}

}  // namespace dock
