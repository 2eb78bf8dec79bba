// Test fixture for newton-dock end to end: the tool run in this process on its command line,
// against the simulated Newton calling in over loopback TCP from a thread of its own.
//
//   DockTest::Result r = Dock({"backup", dir});        // the device calls in for this run
//   EXPECT_EQ(r.status, 0) << r.err;
//   DockTest::Result e = Offline({"export", dir, "-", "--format", "vcard"});  // no device
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "varnel.h"

namespace dock {

class DockTest : public ::testing::Test {
 protected:
  struct Result {
    int status = -1;
    std::string out, err;
    std::optional<sim::SessionEnd> device_end;  // how the device's connection ended, if it connected
  };

  void SetUp() override;
  void TearDown() override;

  // A small device (12 entries per internal soup, 3 card notes) unless a test sets other options.
  static sim::SimulatorOptions SmallDevice();
  // Makes a new simulated device; the next Dock runs talk to it.
  void NewDevice(sim::SimulatorOptions options);
  sim::Simulator& device() { return *sim_; }

  // Runs newton-dock with `args` (and --port, --wait added) while the device calls in once.
  Result Dock(std::vector<std::string> args);
  // The device calls in to `port` (retrying until something listens), on a thread of its own;
  // DeviceEnd waits for that connection to end and says how it ended (nothing: it never connected).
  void DeviceCallsIn(uint16_t port);
  std::optional<sim::SessionEnd> DeviceEnd();

  uint16_t last_port() const { return last_port_; }  // the port of the last Dock run

  // Runs newton-dock with `args` alone; no device calls in.
  Result Offline(std::vector<std::string> args);

  // A fresh folder for this test (removed afterwards) and a path inside it.
  std::string Path(const std::string& name) const;

  // Lines the device logged during the last Dock run.
  std::vector<std::string> device_log() const { return log_; }
  // Whether the tool is told that its standard error is a terminal (progress is shown there).
  bool terminal = false;
  // Called for each line the device logs (on the device's thread), e.g. to press Ctrl-C.
  std::function<void(const std::string&)> on_device_line;

  // The contents of every soup of a backup folder, entry by entry, as content keys (EntryContentKey).
  std::vector<std::string> BackupContents(const std::string& dir, const std::string& soup);
  // The same of the device's soup on its store `store` (index in stores()).
  std::vector<std::string> DeviceContents(size_t store, const std::string& soup);

 private:
  std::unique_ptr<sim::Simulator> sim_;
  std::string folder_;
  std::vector<std::string> log_;
  std::shared_ptr<std::vector<std::string>> live_log_;
  uint16_t last_port_ = 0;
  std::thread device_thread_;
  std::shared_ptr<std::atomic<bool>> give_up_, done_;
  std::shared_ptr<std::optional<sim::SessionEnd>> device_end_;
};

uint16_t FreePort();
std::string RealPlugin();  // the Varnel beside the test program

}  // namespace dock
