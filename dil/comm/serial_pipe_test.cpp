// Serial pipes through the CD_ calls over a real line: a pseudo-terminal pair on POSIX systems, a
// pair of COM ports joined by the test's runner under Wine. The device end runs its own link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "mnp_link.h"
#include "mnp_test_util.h"
#include "serial_line.h"
#include "socket.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace dilcomm {
namespace {

// Tests serial pipes end to end: the test thread plays the desktop through the CD_ calls, while a
// second thread runs an MnpLink as the device on the other end of the line. The fixture makes the
// line and points a port number at it, through an environment variable on POSIX systems. Variables
// set here belong to the whole process, so tests clear those that could affect others. Results
// written by the device thread are read after it has been joined.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, which matches unsetenv in the other branch.
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
#endif
}

#ifndef _WIN32
// The master side of a pseudo-terminal as a line.
class MasterLine : public ByteLine {
 public:
  // Takes ownership of the descriptor; the destructor closes it.
  explicit MasterLine(int fd) : fd_(fd) {}
  ~MasterLine() override { close(fd_); }
  LineResult ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) override {
    *got = 0;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return LineResult::kTimeout;
    ssize_t n = read(fd_, data, size);
    if (n <= 0) return LineResult::kTimeout;  // the slave is not open yet
    *got = static_cast<size_t>(n);
    return LineResult::kOk;
  }
  void DiscardInput() override {
    uint8_t b[256];
    pollfd p{fd_, POLLIN, 0};
    // Polling with a time-out of 0 empties what is there now and never waits for more.
    while (poll(&p, 1, 0) > 0 && read(fd_, b, sizeof b) > 0) {}
  }
  LineResult WriteAll(const uint8_t* data, size_t size, int32_t) override {
    while (size > 0) {
      ssize_t n = write(fd_, data, size);
      if (n <= 0) return LineResult::kFailed;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return LineResult::kOk;
  }

 private:
  int fd_;
};
#endif

// Joins a device thread on every path out of a test.
struct Joined {
  std::thread& thread;
  // A failed ASSERT returns from the test at once, and destroying a std::thread that is still
  // joinable ends the process. Declared after its thread, this object is destroyed before it and
  // joins in time.
  ~Joined() {
    if (thread.joinable()) thread.join();
  }
};

class SerialPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short protocol times keep the tests quick; TearDown sets both back to 0, since they are not
    // tied to one pipe.
    DILX_SetMnpRetransmitTime(30);
    DILX_SetMnpAckTime(60);
    ASSERT_EQ(CD_Startup(), 0);
#ifdef _WIN32
    // The runner joins two COM ports and names them; without it there is no line to test on.
    const char* device = std::getenv("DIL2_TEST_SERIAL_DEVICE");
    const char* port = std::getenv("DIL2_TEST_SERIAL_PORT");
    if (device == nullptr || port == nullptr) GTEST_SKIP() << "no COM port pair";
    port_ = std::atoi(port);
    std::unique_ptr<SerialLine> line;
    ASSERT_EQ(SerialLine::Open(device, 38400, &line), 0) << device;
    device_ = std::move(line);
#else
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The pipe opens its port by number, and SerialDeviceName looks up this variable for port 7,
    // so the pipe gets the slave side while the test keeps the master.
    SetEnv("DIL2_SERIAL_7", ptsname(master));
    port_ = 7;
    device_ = std::make_unique<MasterLine>(master);
#endif
  }
  void TearDown() override {
    // Zero means that no pipe was made, as when SetUp or the create call failed.
    if (pipe_ != 0) CD_Dispose(pipe_);
    CD_Shutdown();
    DILX_SetMnpRetransmitTime(0);
    DILX_SetMnpAckTime(0);
  }

  // A deadline ten seconds ahead, on the NowMs clock that the link calls are given their limits
  // in.
  static int64_t Soon() { return NowMs() + 10000; }

  // Waits until the pipe's state is `state`.
  bool StateBecomes(int32_t state) {
    for (int64_t until = NowMs() + 10000; NowMs() < until;) {
      // Asking for the state is also what makes a listening pipe look for a link request, so this
      // loop drives the change it waits for.
      if (CD_GetState(pipe_) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  int32_t port_ = 0;
  std::unique_ptr<ByteLine> device_;
  DILPipe pipe_ = 0;
};

TEST_F(SerialPipeTest, CallsOverTheLineFromListeningToLdAndAgain) {
  ASSERT_EQ(CD_CheckMNPSerial(), 0);
  ASSERT_EQ(CD_CreateMNPSerial(&pipe_, port_, 38400), 0);
  ASSERT_EQ(DILX_SetTimeoutMs(pipe_, 10000), 0);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateIdle);
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateListening);
  // With a count of 0 a null buffer is allowed, so the result comes from the state: listening, not
  // yet connected.
  EXPECT_EQ(CD_Read(pipe_, nullptr, 0), kDILErrPipeState);

  // First call: the device docks, exchanges bytes and ends the link with LD mid-session.
  std::string device_got;
  int32_t device_rc = -1;
  std::thread device([&] {
    MnpLink link(*device_);
    device_rc = link.Call(mnptest::NewtonLrBody(), Soon());
    // The thread returns its result in device_rc instead of asserting. Each later step runs only
    // if the one before gave 0, so the first failure is what the test sees.
    if (device_rc != 0) return;
    device_rc = link.Write(reinterpret_cast<const uint8_t*>("newtdockrtdk"), 12, Soon());
    uint8_t got[4];
    if (device_rc == 0) device_rc = link.Read(got, 4, Soon());
    if (device_rc == 0) device_got.assign(got, got + 4);
    link.Close(0);
  });
  Joined join_device{device};
  ASSERT_TRUE(StateBecomes(kCDStatePending));
  ASSERT_EQ(CD_Accept(pipe_), 0);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateConnected);
  char got[12];
  ASSERT_EQ(CD_Read(pipe_, got, 12), 0);
  EXPECT_EQ(std::string(got, 12), "newtdockrtdk");
  ASSERT_EQ(CD_Write(pipe_, "dock", 4), 0);
  EXPECT_EQ(CD_FlushOutput(pipe_), 0);
  // The join makes device_rc and device_got final before they are read, and by then the device has
  // closed its link. Joined then finds nothing left to join.
  device.join();
  EXPECT_EQ(device_rc, 0);
  EXPECT_EQ(device_got, "dock");
  // The read finds the ended link; SerialPipe::Ended drops it and sets the state that the next
  // line checks.
  EXPECT_EQ(CD_Read(pipe_, got, 1), kDILErrMnpDisconnected);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateDisconnected);

  // The next call on the same pipe; this time the desktop ends it. The device starts on a clean line.
  device_->DiscardInput();
  int32_t ended = 0;
  std::thread second([&] {
    MnpLink link(*device_);
    if (link.Call(mnptest::NewtonLrBody(), Soon()) != 0) return;
    uint8_t b[4];
    if (link.Read(b, 4, Soon()) != 0) return;
    // No third write follows the four bytes, so this read can end only by the desktop's disconnect
    // or at its time limit.
    ended = link.Read(b, 1, Soon());
  });
  Joined join_second{second};
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  ASSERT_TRUE(StateBecomes(kCDStatePending));
  ASSERT_EQ(CD_Accept(pipe_), 0);
  ASSERT_EQ(CD_Write(pipe_, "disc", 4), 0);
  EXPECT_EQ(CD_Disconnect(pipe_), 0);
  second.join();
  EXPECT_EQ(ended, kDILErrMnpDisconnected);  // the device saw our LD
  EXPECT_EQ(CD_GetState(pipe_), kCDStateDisconnected);
}

TEST_F(SerialPipeTest, WindowOfTheSettingIsOfferedToTheDevice) {
  SetEnv("DIL2_MNP_WINDOW", "8");
  ASSERT_EQ(CD_CreateMNPSerial(&pipe_, port_, 38400), 0);
  SetEnv("DIL2_MNP_WINDOW", nullptr);  // read when the pipe is made
  ASSERT_EQ(DILX_SetTimeoutMs(pipe_, 10000), 0);
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  std::vector<uint8_t> data(20 * 256);
  // The pattern shifts by one in each block of 256, because 256 * 31 is a multiple of 256: byte 0
  // is 0 and byte 256 is 1. A lost, repeated or swapped block of that size therefore shows up in
  // the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 256);
  std::vector<uint8_t> device_got(data.size());
  int32_t device_rc = -1, window = 0;
  std::thread device([&] {
    MnpLink link(*device_, 8);
    device_rc = link.Call(mnptest::NewtonLrBody(), Soon());
    window = link.params().window;
    // The device reads all 5120 bytes before it sends its own, the reverse of the desktop's write
    // and then read, so the two sides do not both wait for data.
    if (device_rc == 0) device_rc = link.Read(device_got.data(), device_got.size(), Soon());
    if (device_rc == 0) device_rc = link.Write(data.data(), data.size(), Soon());
  });
  Joined join_device{device};
  ASSERT_TRUE(StateBecomes(kCDStatePending));
  ASSERT_EQ(CD_Accept(pipe_), 0);
  ASSERT_EQ(CD_Write(pipe_, data.data(), static_cast<int32_t>(data.size())), 0);
  std::vector<uint8_t> got(data.size());
  ASSERT_EQ(CD_Read(pipe_, got.data(), static_cast<int32_t>(got.size())), 0);
  device.join();
  EXPECT_EQ(device_rc, 0);
  // Both ends were set up with 8, so the agreed window must be 8 and not the default of 1.
  EXPECT_EQ(window, 8);
  EXPECT_EQ(device_got, data);
  EXPECT_EQ(got, data);
}

TEST_F(SerialPipeTest, AcceptWithoutACallerEndsAtTheTimeOut) {
  ASSERT_EQ(CD_CreateMNPSerial(&pipe_, port_, 9600), 0);
  ASSERT_EQ(DILX_SetTimeoutMs(pipe_, 50), 0);
  EXPECT_EQ(CD_Accept(pipe_), kDILErrPipeState);  // not listening
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  EXPECT_EQ(CD_Accept(pipe_), kDILErrTimeout);
  // A time-out does not end the listening: the same pipe could accept a later caller without a new
  // CD_StartListening.
  EXPECT_EQ(CD_GetState(pipe_), kCDStateListening);
}

TEST(SerialPipeSettings, SpeedsPortsWindowsAndDeviceNames) {
  ASSERT_EQ(CD_Startup(), 0);
  struct Case {
    int32_t port;
    int32_t baud;
    int32_t rc;
  } cases[] = {
      {1, 1200, kDILErrBaud},   {1, 2399, kDILErrBaud}, {1, 230401, kDILErrBaud},
      {1, 0, kDILErrBaud},      {1, -38400, kDILErrBaud}, {1, 14400, kDILErrBaud},
      {0, 38400, kDILErrSerialPort}, {-3, 38400, kDILErrSerialPort},
      {9, 38400, kDILErrSerialPort},  // DIL2_SERIAL_9 names no device
  };
  // Set before the loop because port 9 passes the checks of speed and number, so its case gets as
  // far as opening the device.
  SetEnv("DIL2_SERIAL_9", "/no/such/serial-device");
  for (const Case& c : cases) {
    DILPipe p = 0;
    // The rates tried lie just outside the table (2399, 230401), between two entries (14400), or
    // at zero and below. The ports below 1 come with a good speed, since the speed is checked
    // first.
    EXPECT_EQ(CD_CreateMNPSerial(&p, c.port, c.baud), c.rc) << c.port << " " << c.baud;
    EXPECT_EQ(p, 0u);
  }
  EXPECT_EQ(CD_CreateMNPSerial(nullptr, 1, 38400), kDILErrParam);
  SetEnv("DIL2_MNP_WINDOW", "0");
  DILPipe refused = 0;
  // The window setting is read before the port is opened, so this result does not depend on
  // whether port 1 exists.
  EXPECT_EQ(CD_CreateMNPSerial(&refused, 1, 38400), kDILErrMnpWindow);
  EXPECT_EQ(refused, 0u);
  SetEnv("DIL2_MNP_WINDOW", nullptr);
  SetEnv("DIL2_SERIAL_9", nullptr);
  SetEnv("DIL2_SERIAL_3", "");
#ifdef _WIN32
  EXPECT_EQ(SerialDeviceName(3), "COM3");
#else
  // Port numbers start at 1 but ttyS devices at 0, so port 3 is ttyS2.
  EXPECT_EQ(SerialDeviceName(3), "/dev/ttyS2");
#endif
  SetEnv("DIL2_SERIAL_3", "/dev/ttyUSB0");
  EXPECT_EQ(SerialDeviceName(3), "/dev/ttyUSB0");
  SetEnv("DIL2_SERIAL_3", nullptr);
  for (int32_t baud : {2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400}) EXPECT_TRUE(IsSerialSpeed(baud));
  CD_Shutdown();
  DILPipe p = 0;
  // The same arguments now fail for another reason: after CD_Shutdown the library refuses to make
  // a pipe.
  EXPECT_EQ(CD_CreateMNPSerial(&p, 1, 38400), kDILErrNotStarted);
}

}  // namespace
}  // namespace dilcomm
