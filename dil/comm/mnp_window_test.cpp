// The MNP link with several LTs in flight: the window agreed from the setting and the device's
// offer, credit, one retransmission per lost LT, duplicates, and the setting itself. Most cases
// run on a paced 38,400 bps line with a simulated clock, so every run is the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "memory_line.h"
#include "mnp_link.h"
#include "mnp_test_util.h"
#include "paced_line.h"

namespace dilcomm {
namespace {

using mnptest::Bytes;

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
#endif
}

Bytes Pattern(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return out;
}

// The Newton's LR with its window parameter (k) replaced.
Bytes LrOffering(uint8_t window) {
  Bytes lr = mnptest::NewtonLrBody();
  EXPECT_EQ(lr[14], 0x03);  // parameter 3, one byte: k
  lr[16] = window;
  return lr;
}

// A device on a paced line: it calls with lr, takes LTs in order (dropping the first copy of
// each number in drop_once) and acknowledges each one ack_delay_us after it came, with credit 8.
// It records every LT it was sent and the desktop's LRs and LAs.
class PacedDevice {
 public:
  PacedDevice(Bytes lr, int64_t ack_delay_us, std::vector<uint8_t> drop_once = {})
      : ack_delay_us_(ack_delay_us), drop_once_(std::move(drop_once)),
        line_(3840, [this](const Bytes& bytes, PacedLine& line) { Take(bytes, line); }) {
    Send(lr, 0);
  }

  PacedLine& line() { return line_; }
  void Send(const Bytes& body, int64_t at_us) {
    Bytes wire;
    mnp::EncodeFrame(body.data(), body.size(), &wire);
    line_.DeviceSend(std::move(wire), at_us);
  }
  int64_t Soon() const { return line_.ClockMs() + 600000; }

  Bytes received;
  std::map<uint8_t, int> sends_of;  // LT number: times sent
  std::vector<Bytes> answers;       // the desktop's LRs
  std::vector<Bytes> acks;          // the desktop's LAs

 private:
  void Take(const Bytes& bytes, PacedLine& line) {
    size_t off = 0;
    while (off < bytes.size()) {
      size_t used = 0;
      mnp::FrameReader::Event ev = reader_.Feed(bytes.data() + off, bytes.size() - off, &used);
      off += used;
      if (ev != mnp::FrameReader::Event::kFrame) continue;
      const Bytes& body = reader_.body();
      uint8_t seq = 0;
      size_t info = 0;
      if (mnp::TypeOf(body) == mnp::kLinkRequest) {
        answers.push_back(body);
        Send(mnp::AckBody(0, 8), line.now_us());
      } else if (mnp::TypeOf(body) == mnp::kLinkAck) {
        acks.push_back(body);
      } else if (mnp::ParseTransfer(body, &seq, &info)) {
        ++sends_of[seq];
        auto drop = std::find(drop_once_.begin(), drop_once_.end(), seq);
        if (drop != drop_once_.end()) {
          drop_once_.erase(drop);
          continue;
        }
        if (seq == static_cast<uint8_t>(received_ + 1)) {
          received_ = seq;
          received.insert(received.end(), body.begin() + static_cast<std::ptrdiff_t>(info), body.end());
        }
        Send(mnp::AckBody(received_, 8), line.now_us() + ack_delay_us_);
      }
    }
  }

  int64_t ack_delay_us_;
  std::vector<uint8_t> drop_once_;
  mnp::FrameReader reader_;
  uint8_t received_ = 0;
  PacedLine line_;
};

TEST(MnpWindow, AgreedWindowIsTheSmallerOfTheSettingAndTheDevicesOffer) {
  struct Case {
    uint8_t setting, offer, agreed;
  } cases[] = {{1, 8, 1}, {8, 8, 8}, {4, 8, 4}, {8, 1, 1}, {8, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setting " << int{c.setting} << ", offer " << int{c.offer});
    PacedDevice device(LrOffering(c.offer), 20000);
    MnpLink desktop(device.line(), c.setting);
    ASSERT_EQ(desktop.Accept(device.Soon()), 0);
    EXPECT_EQ(desktop.params().window, c.agreed);
    ASSERT_EQ(device.answers.size(), 1u);
    EXPECT_EQ(device.answers[0][16], c.agreed);  // k in the desktop's LR

    // The device's LAs give a credit of 8; the agreed window still bounds what is in flight.
    Bytes data = Pattern(40 * 256);
    ASSERT_EQ(desktop.Write(data.data(), data.size(), device.Soon()), 0);
    EXPECT_EQ(device.received, data);
    EXPECT_EQ(desktop.counts().most_outstanding, c.agreed);
    EXPECT_EQ(desktop.counts().lt_resent, 0u);

    // Our LAs give the agreed window as credit.
    Bytes lt;
    mnp::TransferBody(1, data.data(), 3, &lt);
    device.Send(lt, device.line().now_us());
    uint8_t got[3];
    ASSERT_EQ(desktop.Read(got, 3, device.Soon()), 0);
    EXPECT_EQ(desktop.Read(got, 1, device.line().ClockMs() + 100), kDILErrTimeout);  // the LA arrives
    ASSERT_FALSE(device.acks.empty());
    EXPECT_EQ(device.acks.back(), mnp::AckBody(1, c.agreed));
  }
}

TEST(MnpWindow, LostLtInAFullWindowGoesAgainWithTheWindowOnce) {
  // LT 3 is lost; the device answers each of the LTs after it with an LA of 2.
  PacedDevice device(mnptest::NewtonLrBody(), 20000, {3});
  MnpLink desktop(device.line(), 8);
  ASSERT_EQ(desktop.Accept(device.Soon()), 0);
  Bytes data = Pattern(30 * 256);
  ASSERT_EQ(desktop.Write(data.data(), data.size(), device.Soon()), 0);
  EXPECT_EQ(device.received, data);
  EXPECT_EQ(device.sends_of[3], 2);
  for (const auto& [seq, sends] : device.sends_of) EXPECT_LE(sends, 2) << "LT " << int{seq};
  EXPECT_LE(desktop.counts().lt_resent, 8u);  // the window, sent again once
  EXPECT_EQ(desktop.counts().timer_expiries, 0u);
}

TEST(MnpWindow, LostLtsInOneWindowAndTheirResendAreEachRecovered) {
  // Two losses in one window, and the resend of one of them is lost too.
  PacedDevice device(mnptest::NewtonLrBody(), 5000, {3, 6, 6});
  MnpLink desktop(device.line(), 8);
  ASSERT_EQ(desktop.Accept(device.Soon()), 0);
  Bytes data = Pattern(24 * 256 + 9);
  ASSERT_EQ(desktop.Write(data.data(), data.size(), device.Soon()), 0);
  EXPECT_EQ(device.received, data);
  EXPECT_EQ(device.sends_of[6], 3);
}

TEST(MnpWindow, LtsSentAgainAfterALostLaAreDuplicatesDroppedAndAcknowledged) {
  MemoryLine line;
  MnpLink link(line.desktop(), 8);
  mnptest::SendFrame(line.device(), mnptest::NewtonLrBody());
  mnptest::SendFrame(line.device(), mnp::AckBody(0, 8));
  ASSERT_EQ(link.Accept(NowMs() + 5000), 0);
  mnptest::TakeFrames(line.device(), 0);
  // The device sends 1..4, misses the LAs, sends 1..4 again, then 5.
  auto lt = [](uint8_t seq) {
    Bytes body;
    uint8_t info[2] = {static_cast<uint8_t>('a' + seq), static_cast<uint8_t>('A' + seq)};
    mnp::TransferBody(seq, info, 2, &body);
    return body;
  };
  for (uint8_t seq : {1, 2, 3, 4, 1, 2, 3, 4, 5}) mnptest::SendFrame(line.device(), lt(seq));
  uint8_t got[10];
  ASSERT_EQ(link.Read(got, 10, NowMs() + 5000), 0);
  EXPECT_EQ(std::string(got, got + 10), "bBcCdDeEfF");
  EXPECT_EQ(link.counts().duplicates, 4u);
  std::vector<Bytes> expected;
  for (uint8_t n : {1, 2, 3, 4, 4, 4, 4, 4, 5}) expected.push_back(mnp::AckBody(n, 8));
  EXPECT_EQ(mnptest::TakeFrames(line.device(), 0), expected);
}

TEST(MnpWindow, SettingIsAWholeNumberFromOneToEight) {
  struct Case {
    const char* value;  // nullptr: unset
    int32_t rc;
    uint8_t window;
  } cases[] = {
      {nullptr, 0, 1}, {"", 0, 1},   {"1", 0, 1},  {"5", 0, 5},  {"8", 0, 8},
      {"0", kDILErrMnpWindow, 0},   {"9", kDILErrMnpWindow, 0},  {"-1", kDILErrMnpWindow, 0},
      {"08", kDILErrMnpWindow, 0},  {"8 ", kDILErrMnpWindow, 0}, {" 8", kDILErrMnpWindow, 0},
      {"16", kDILErrMnpWindow, 0},  {"eight", kDILErrMnpWindow, 0},
  };
  for (const Case& c : cases) {
    SetEnv(kMnpWindowVariable, c.value);
    uint8_t window = 0;
    EXPECT_EQ(MnpWindowSetting(&window), c.rc) << (c.value ? c.value : "unset");
    if (c.rc == 0) {
      EXPECT_EQ(window, c.window) << (c.value ? c.value : "unset");
    }
  }
  SetEnv(kMnpWindowVariable, nullptr);
}

}  // namespace
}  // namespace dilcomm
