// Dock sessions over the MNP link on a lossy in-memory line: the desktop's session callbacks run on
// its link, a scripted device answers through a device's link; a 1 MiB package arrives byte for
// byte through dropped and damaged frames, and a device's LD in the middle ends the session cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dil2.h"
#include "memory_line.h"
#include "mnp_link.h"
#include "pd_test_fixture.h"
#include "scripted_device_test_util.h"
#include "socket.h"

namespace {

using dilcomm::MemoryLine;
using dilcomm::MnpLink;
using dilcomm::NowMs;
using dilproto::testing::Pkt;
using dilproto::testing::ScriptedDevice;
using dilproto::testing::Segment;

constexpr int64_t kCallMs = 60000;

int32_t DIL2_CALL LinkRead(void* buffer, int32_t count, void* user) {
  return static_cast<MnpLink*>(user)->Read(static_cast<uint8_t*>(buffer), static_cast<size_t>(count), NowMs() + kCallMs);
}
int32_t DIL2_CALL LinkAvailable(int32_t* count, void* user) {
  size_t n = 0;
  int32_t rc = static_cast<MnpLink*>(user)->Available(&n);
  *count = static_cast<int32_t>(n);
  return rc;
}
int32_t DIL2_CALL LinkWrite(const void* buffer, int32_t count, void* user) {
  if (count < 0) return 0;  // a write returns once it is acknowledged: nothing to flush
  return static_cast<MnpLink*>(user)->Write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count), NowMs() + kCallMs);
}

struct Package {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

int32_t DIL2_CALL PackageReader(void* buffer, int32_t count, void* user) {
  auto* p = static_cast<Package*>(user);
  size_t n = std::min(static_cast<size_t>(count), p->bytes.size() - p->pos);
  std::copy_n(p->bytes.begin() + static_cast<std::ptrdiff_t>(p->pos), n, static_cast<uint8_t*>(buffer));
  p->pos += n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

// A device: its link calls in, then bytes flow between the link and the scripted device until
// stopped; with ld_after set it sends LD once the desktop has sent that many bytes.
class MnpDevice {
 public:
  MnpDevice(MemoryLine::End& line, std::vector<Segment> script, size_t ld_after = SIZE_MAX)
      : link_(line, 8), script_(std::move(script)) {
    thread_ = std::thread([this, ld_after] {
      if (link_.Call(dilproto::testing::Hex("26 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 08 04 02 40 00 08 01 03"
                                            "09 01 01 0E 04 03 04 00 FA C5 06 01 04 00 00 E1 00"),
                     NowMs() + kCallMs) != 0) {
        return;
      }
      std::vector<uint8_t> buf(1 << 16);
      size_t received = 0;
      while (!stop_ && link_.up()) {
        bool moved = false;
        size_t n = 0;
        link_.Available(&n);
        n = std::min(n, buf.size());
        if (n > 0 && link_.Read(buf.data(), n, NowMs() + kCallMs) == 0) {
          Deliver(buf.data(), n);
          received += n;
          moved = true;
        }
        if (received >= ld_after) {
          link_.Close(0);
          break;
        }
        int32_t avail = 0;
        ScriptedDevice::Available(&avail, &script_);
        if (avail > 0) {
          ScriptedDevice::Read(buf.data(), avail, &script_);
          link_.Write(buf.data(), static_cast<size_t>(avail), NowMs() + kCallMs);
          moved = true;
        }
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~MnpDevice() { Stop(); }

  // Hands the scripted device what came, never two packets in one write (it counts packets by
  // the writes that start them), as a plain pipe's desktop would have written them.
  void Deliver(const uint8_t* data, size_t size) {
    in_.insert(in_.end(), data, data + size);
    size_t at = 0;
    while (at < in_.size()) {
      if (packet_left_ == 0) {
        if (in_.size() - at < 16) break;
        uint32_t length = static_cast<uint32_t>(in_[at + 12]) << 24 | in_[at + 13] << 16 | in_[at + 14] << 8 | in_[at + 15];
        packet_left_ = 16 + length + (4 - length % 4) % 4;
      }
      size_t n = std::min(packet_left_, in_.size() - at);
      ScriptedDevice::Write(in_.data() + at, static_cast<int32_t>(n), &script_);
      at += n;
      packet_left_ -= n;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const ScriptedDevice& script() const { return script_; }

 private:
  MnpLink link_;
  ScriptedDevice script_;
  std::vector<uint8_t> in_;  // bytes of a packet header not yet whole
  size_t packet_left_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PdMnpTest : public dilproto::testing::PdTest {
 protected:
  void SetUp() override {
    PdTest::SetUp();
    dilcomm::SetMnpRetransmitMs(10);
    dilcomm::SetMnpAckMs(20);
    line_.desktop().SetFaults({0.01, 0.01, 5});
    line_.device().SetFaults({0.01, 0.01, 9});
  }
  void TearDown() override {
    dilcomm::SetMnpRetransmitMs(0);
    dilcomm::SetMnpAckMs(0);
    PdTest::TearDown();
  }
  static std::vector<Segment> PackageScript() {
    std::vector<Segment> script = dilproto::testing::HandshakeScript();
    int packets = dilproto::testing::kHandshakePackets;
    script.push_back({++packets, Pkt("dres", "00000000")});  // rins
    script.push_back({++packets, Pkt("dres", "00000000")});  // lpkg
    return script;
  }

  MemoryLine line_;
};

TEST_F(PdMnpTest, OneMebibytePackageArrivesByteForByteOverALossyLine) {
  MnpDevice device(line_.device(), PackageScript());
  MnpLink desktop(line_.desktop());
  ASSERT_EQ(desktop.Accept(NowMs() + kCallMs), 0);
  DILSession session = 0;
  ASSERT_EQ(PD_CreateSession(&session, &LinkRead, &LinkAvailable, &LinkWrite, &desktop, ""), 0);
  Package package;
  package.bytes.resize(1 << 20);
  uint32_t seed = 7;
  for (auto& b : package.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  EXPECT_EQ(PD_LoadPackage(session, static_cast<int32_t>(package.bytes.size()), 4096, &PackageReader, &package), 0);
  EXPECT_EQ(PD_Dispose(session), 0);
  // Answer the device until it has the acknowledgement of what it sent last.
  for (int64_t until = NowMs() + 2000; NowMs() < until;) {
    size_t n = 0;
    desktop.Available(&n);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.Stop();
  const std::vector<uint8_t>& got = device.script().written();
  std::vector<uint8_t> lpkg = {'n', 'e', 'w', 't', 'd', 'o', 'c', 'k', 'l', 'p', 'k', 'g'};
  auto at = std::search(got.begin(), got.end(), lpkg.begin(), lpkg.end());
  ASSERT_NE(at, got.end());
  ASSERT_GE(static_cast<size_t>(got.end() - at), 16 + package.bytes.size());
  EXPECT_TRUE(std::equal(package.bytes.begin(), package.bytes.end(), at + 16));
  EXPECT_GT(desktop.counts().lt_resent, 0u);
}

TEST_F(PdMnpTest, DeviceLdMidTransferEndsTheSessionCleanly) {
  MnpDevice device(line_.device(), PackageScript(), 200 * 1024);
  MnpLink desktop(line_.desktop());
  ASSERT_EQ(desktop.Accept(NowMs() + kCallMs), 0);
  DILSession session = 0;
  ASSERT_EQ(PD_CreateSession(&session, &LinkRead, &LinkAvailable, &LinkWrite, &desktop, ""), 0);
  Package package;
  package.bytes.assign(1 << 20, 0x5A);
  int32_t rc = PD_LoadPackage(session, static_cast<int32_t>(package.bytes.size()), 4096, &PackageReader, &package);
  EXPECT_EQ(rc, kDILErrMnpDisconnected);
  EXPECT_TRUE(desktop.ended_by_peer());
  EXPECT_LT(package.pos, package.bytes.size());  // it stopped at the LD, not at the end
  DILRef stores = 0;
  EXPECT_NE(PD_GetAllStores(session, &stores), 0);  // the session is over: no call waits for a device
  EXPECT_EQ(PD_Dispose(session), 0);
}

}  // namespace
