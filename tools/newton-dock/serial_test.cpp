// newton-dock over a serial line (POSIX): the simulated Newton speaks MNP on a pseudo-terminal's
// master end, the tool opens the slave end by its device name or as a numbered port.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "backup_files.h"
#include "dock_fixture.h"
#include "sim/serial_transport.h"

namespace dock {
namespace {

using namespace std::chrono_literals;

class SerialTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    sim::SimulatorOptions o = SmallDevice();
    o.mnp.enabled = true;
    o.mnp.retransmit_after = 300ms;
    o.mnp.retries = 20;
    o.mnp.open_limit = 20s;
    NewDevice(o);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave_ = ptsname(master);
    // Held open and raw, so that the line is raw before the library opens it and the master never
    // reads the end of a slave that nobody holds.
    holder_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder_, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(holder_, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(holder_, TCSANOW, &t), 0);
    std::string error;
    line_ = sim::AdoptSerial(master, &error);
    ASSERT_TRUE(line_) << error;
  }
  void TearDown() override {
    line_.reset();
    if (holder_ >= 0) ::close(holder_);
    unsetenv("DIL2_SERIAL_1");
    DockTest::TearDown();
  }

  // Runs the tool while the device serves one session on the line.
  Result OverSerial(std::vector<std::string> args) {
    args.insert(args.end(), {"--wait", "30"});
    std::optional<sim::SessionEnd> end;
    std::thread device([&] { end = this->device().Serve(*line_); });
    Result r = Offline(args);
    device.join();
    r.device_end = end;
    return r;
  }

  std::string slave_;
  int holder_ = -1;
  std::unique_ptr<sim::Transport> line_;
};

TEST_F(SerialTest, InfoByDeviceNameAndBackupByPortNumber) {
  Result info = OverSerial({"--serial", slave_, "--baud", "38400", "--json", "info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(Json::parse(info.out)["name"], "Ada Lovelace");
  EXPECT_EQ(info.device_end, sim::SessionEnd::kDisconnected);

  setenv("DIL2_SERIAL_1", slave_.c_str(), 1);
  std::string dir = Path("b");
  Result backup = OverSerial({"backup", dir, "--serial", "1"});
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(backup.device_end, sim::SessionEnd::kDisconnected);
  LoadVerifiedBackup(dir);
  EXPECT_EQ(BackupContents(dir, "Names"), DeviceContents(0, "Names"));
}

TEST_F(SerialTest, MnpWindowOptionIsOfferedOnThatRunAlone) {
  std::mutex mutex;
  std::vector<std::string> logged;
  on_device_line = [&](const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex);
    logged.push_back(line);
  };
  auto opened_with = [&](const std::string& window) {
    std::string line = "mnp: link open: window " + window + ",";
    std::lock_guard<std::mutex> hold(mutex);
    bool found = std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; });
    logged.clear();
    return found;
  };
  Result eight = OverSerial({"--serial", slave_, "--mnp-window", "8", "--json", "info"});
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_TRUE(opened_with("8"));
  EXPECT_EQ(std::getenv("DIL2_MNP_WINDOW"), nullptr);  // put back once the pipe was made

  Result standard = OverSerial({"--serial", slave_, "--json", "info"});
  ASSERT_EQ(standard.status, 0) << standard.err;
  EXPECT_TRUE(opened_with("1"));

  for (const char* bad : {"0", "9", "many"}) EXPECT_EQ(Offline({"--mnp-window", bad, "info"}).status, 2) << bad;
}

}  // namespace
}  // namespace dock
