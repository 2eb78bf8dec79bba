// The MNP link end to end over lossy and silent lines: a desktop link and a calling link carry
// 1 MiB each way through dropped and damaged frames; a silent device ends the call in time.
#include <gtest/gtest.h>

#include <thread>

#include "memory_line.h"
#include "mnp_link.h"
#include "mnp_test_util.h"
#include "socket.h"

namespace dilcomm {
namespace {

using mnptest::Bytes;

Bytes Package(size_t size, uint32_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);  // every byte value, DLE and SYN included
  }
  return out;
}

class MnpLossyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short enough for 1 MiB in seconds, long enough for a busy machine's scheduling delays.
    SetMnpRetransmitMs(10);
    SetMnpAckMs(20);
  }
  void TearDown() override {
    SetMnpRetransmitMs(0);
    SetMnpAckMs(0);
  }
  static int64_t Within(int64_t ms) { return NowMs() + ms; }
};

// The desktop offers the window of the parameter; the device offers and uses 8.
class MnpLossyWindowTest : public MnpLossyTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(MnpLossyWindowTest, OneMebibyteEachWayArrivesByteForByteThroughDropsAndDamage) {
  MemoryLine line;
  line.desktop().SetFaults({0.01, 0.01, 11});
  line.device().SetFaults({0.01, 0.01, 23});
  const Bytes to_device = Package(1 << 20, 1);
  const Bytes to_desktop = Package(1 << 20, 2);

  Bytes device_got(to_device.size());
  int32_t device_read = -1, device_write = -1;
  std::atomic<bool> device_done{false};
  std::thread device([&] {
    MnpLink link(line.device(), 8);
    if (link.Call(mnptest::NewtonLrBody(), Within(60000)) == 0) {
      device_read = link.Read(device_got.data(), device_got.size(), Within(60000));
      device_write = link.Write(to_desktop.data(), to_desktop.size(), Within(60000));
    }
    device_done = true;
  });

  MnpLink desktop(line.desktop(), GetParam());
  ASSERT_EQ(desktop.Accept(Within(60000)), 0);
  EXPECT_EQ(desktop.Write(to_device.data(), to_device.size(), Within(60000)), 0);
  Bytes got(to_desktop.size());
  EXPECT_EQ(desktop.Read(got.data(), got.size(), Within(60000)), 0);
  // Keep answering until the device has its last LA.
  while (!device_done) {
    size_t n = 0;
    desktop.Available(&n);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.join();
  EXPECT_EQ(device_read, 0);
  EXPECT_EQ(device_write, 0);
  EXPECT_TRUE(device_got == to_device);
  EXPECT_TRUE(got == to_desktop);
  EXPECT_GT(desktop.counts().lt_resent, 0u);
  EXPECT_GT(desktop.counts().bad_frames, 0u);
  EXPECT_GT(line.desktop().writes_dropped(), 0u);
  EXPECT_EQ(desktop.params().window, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Windows, MnpLossyWindowTest, ::testing::Values(uint8_t{1}, uint8_t{8}),
                         [](const ::testing::TestParamInfo<uint8_t>& p) {
                           return "Window" + std::to_string(p.param);
                         });

TEST_F(MnpLossyTest, SilentLineEndsTheCallWithANamedErrorWithinItsTimeOut) {
  MemoryLine line;
  std::thread device([&] {
    MnpLink link(line.device());
    link.Call(mnptest::NewtonLrBody(), Within(10000));
  });
  MnpLink desktop(line.desktop());
  ASSERT_EQ(desktop.Accept(Within(10000)), 0);
  device.join();
  line.desktop().SetSilent(true);  // nothing the desktop sends arrives, nothing comes back
  Bytes data = Package(5000, 3);
  int64_t start = NowMs();
  EXPECT_EQ(desktop.Write(data.data(), data.size(), start + 10000), kDILErrMnpNoAck);
  EXPECT_LT(NowMs() - start, 10000);
  uint8_t b;
  start = NowMs();
  EXPECT_EQ(desktop.Read(&b, 1, start + 100), kDILErrTimeout);
  EXPECT_LT(NowMs() - start, 5000);
}

}  // namespace
}  // namespace dilcomm
