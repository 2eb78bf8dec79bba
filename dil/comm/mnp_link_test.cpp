// The desktop's MNP link against scripted device frames: negotiation, numbering, acknowledgement,
// retransmission, and the behaviours of real devices (credit 8, LTs without waiting, no resends).
#include "mnp_link.h"

#include <gtest/gtest.h>

#include <numeric>

#include "memory_line.h"
#include "mnp_test_util.h"
#include "socket.h"

namespace dilcomm {
namespace {

using mnptest::Bytes;
using mnptest::Hex;
using mnptest::ScriptedDevice;

// Gives the bare LT body without framing. Send adds the frame, and a test that needs damaged bytes
// can encode the body itself.
Bytes Lt(uint8_t seq, const std::string& data) {
  Bytes body;
  mnp::TransferBody(seq, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &body);
  return body;
}

// The i / 251 term keeps neighbouring LTs apart: i * 7 alone repeats every 256 bytes, the size of
// a full LT. Byte 0 is 0 and byte 256 is 1792 + 1, cut to 1, so a lost, repeated or swapped LT
// shows in the comparison.
Bytes Pattern(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

// The info of an LT body, or empty for other frames.
Bytes InfoOf(const Bytes& body) {
  uint8_t seq = 0;
  size_t offset = 0;
  if (!mnp::ParseTransfer(body, &seq, &offset)) return {};
  return Bytes(body.begin() + static_cast<std::ptrdiff_t>(offset), body.end());
}

// Plays the device by hand: frames queued with Send wait on the in-memory line until a call on the
// link takes them in, and Sent removes what the desktop wrote. Tests that need an answer while a
// call is still running put a ScriptedDevice on the device's end instead.
class MnpLinkTest : public ::testing::Test {
 protected:
  // Both timers are cut so that expiries fit in a test: giving up on a frame takes about 12 * 40 =
  // 480 ms, well inside the 5 s of Soon().
  void SetUp() override {
    SetMnpRetransmitMs(40);
    SetMnpAckMs(60);
  }
  // The timers are process-wide, so without this reset the next test in the process would inherit
  // the short ones.
  void TearDown() override {
    SetMnpRetransmitMs(0);
    SetMnpAckMs(0);
  }
  static int64_t Soon() { return NowMs() + 5000; }
  ByteLine& device() { return line_.device(); }
  void Send(const Bytes& body) { mnptest::SendFrame(device(), body); }
  std::vector<Bytes> Sent(int32_t wait_ms = 0) { return mnptest::TakeFrames(device(), wait_ms); }

  // The device's LR and LA 0 have come and been answered; the desktop's LR is taken off the line.
  void Connect() {
    // Both frames are queued before Accept runs, so it finds its LA 0 already waiting and no
    // device thread is needed.
    Send(mnptest::NewtonLrBody());
    Send(mnp::AckBody(0, 8));
    ASSERT_EQ(link_.Accept(Soon()), 0);
    ASSERT_TRUE(link_.up());
    Sent();
  }

  // Declared before link_, which borrows it: members are destroyed in reverse order, so the line
  // outlives the link.
  MemoryLine line_;
  MnpLink link_{line_.desktop()};
};

TEST_F(MnpLinkTest, DeviceLrIsAnsweredWithWindowOneAndItsLaStartsTheLink) {
  // Starts as true so that the false below proves PollRequest wrote it.
  bool arrived = true;
  ASSERT_EQ(link_.PollRequest(&arrived), 0);
  EXPECT_FALSE(arrived);
  Send(mnptest::NewtonLrBody());
  ASSERT_EQ(link_.PollRequest(&arrived), 0);
  EXPECT_TRUE(arrived);
  EXPECT_TRUE(Sent().empty());  // nothing is answered before Accept
  Send(mnp::AckBody(0, 8));
  ASSERT_EQ(link_.Accept(Soon()), 0);
  EXPECT_TRUE(link_.up());
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The device offered k = 8 (03 01 08) and the link was made with window 1, so the answer carries
  // 03 01 01. N401 is 40 00, low byte first, which is 64, while InfoSize() below is 256.
  EXPECT_EQ(sent[0], Hex("17 01 02 01 06 01 00 00 00 00 FF 02 01 02 03 01 01 04 02 40 00 08 01 03"));
  EXPECT_EQ(link_.params().window, 1);
  EXPECT_EQ(link_.params().InfoSize(), 256u);
}

TEST_F(MnpLinkTest, EstablishmentRecoversFromLostFrames) {
  // Our LR lost: the device sends its LR again and gets ours again, before any timer.
  SetMnpRetransmitMs(3000);
  Send(mnptest::NewtonLrBody());
  Send(mnptest::NewtonLrBody());
  // With the timer at 3 s, two LRs within 200 ms can only be answers to the two requests. The
  // time-out does not undo the exchange: the next Accept needs just the LA 0 and sends nothing
  // more.
  EXPECT_EQ(link_.Accept(NowMs() + 200), kDILErrTimeout);
  EXPECT_EQ(Sent().size(), 2u);
  Send(mnp::AckBody(0, 8));
  ASSERT_EQ(link_.Accept(Soon()), 0);
  EXPECT_TRUE(Sent().empty());
  SetMnpRetransmitMs(40);

  // The device's LA 0 lost: its first LT confirms the link, and is taken.
  MemoryLine other;
  MnpLink link(other.desktop());
  mnptest::SendFrame(other.device(), mnptest::NewtonLrBody());
  mnptest::SendFrame(other.device(), Lt(1, "newtdockrtdk"));
  ASSERT_EQ(link.Accept(Soon()), 0);
  uint8_t got[12];
  ASSERT_EQ(link.Read(got, 12, Soon()), 0);
  EXPECT_EQ(std::string(got, got + 12), "newtdockrtdk");

  // A device that does not answer at all: our LR is sent again on the timer, then the call ends.
  MemoryLine quiet;
  MnpLink alone(quiet.desktop());
  mnptest::SendFrame(quiet.device(), mnptest::NewtonLrBody());
  // An LR that is never answered ends in the negotiation error, not in kDILErrMnpNoAck. The 12
  // frames counted below include the first send.
  EXPECT_EQ(alone.Accept(Soon()), kDILErrMnpNegotiation);
  EXPECT_EQ(mnptest::TakeFrames(quiet.device(), 0).size(), static_cast<size_t>(kMaxRetransmits));
}

TEST_F(MnpLinkTest, UnusableLrIsRefusedWithLd) {
  Send(Hex("05 01 03 03 01 08"));  // constant parameter 1 is not 2
  // The LD takes the place of the desktop's own LR, so exactly one frame is on the line
  // afterwards.
  EXPECT_EQ(link_.Accept(Soon()), kDILErrMnpNegotiation);
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], mnp::DisconnectBody(mnp::kReasonBadLr));
}

TEST_F(MnpLinkTest, WaitsEndAtTheirDeadline) {
  // A time-out on an empty line leaves the link usable: Connect goes on with the same link.
  EXPECT_EQ(link_.Accept(NowMs() + 30), kDILErrTimeout);
  Connect();
  uint8_t b;
  int64_t start = NowMs();
  EXPECT_EQ(link_.Read(&b, 1, start + 50), kDILErrTimeout);
  EXPECT_GE(NowMs() - start, 50);
  // 30 ms is shorter than the 40 ms retransmit time, so the deadline ends this write, not the
  // limit on sends.
  EXPECT_EQ(link_.Write(&b, 1, NowMs() + 30), kDILErrTimeout);  // nobody acknowledges
}

TEST_F(MnpLinkTest, LtsAreAckedInOrderDuplicatesDroppedAndGapsAnsweredWithTheLastGood) {
  Connect();
  // A device sends LTs without waiting for LAs; one is sent twice, one comes out of order.
  Send(Lt(1, "abc"));
  Send(Lt(2, "def"));
  Send(Lt(2, "def"));
  Send(Lt(4, "xyz"));
  Send(Lt(3, "ghi"));
  uint8_t got[9];
  ASSERT_EQ(link_.Read(got, 9, Soon()), 0);
  EXPECT_EQ(std::string(got, got + 9), "abcdefghi");
  std::vector<Bytes> acks = Sent();
  // One LA for each LT received, naming the last one taken in order: 1 gives 1, 2 gives 2, the
  // second 2 gives 2, the early 4 gives 2, and 3 gives 3. The credit is the agreed window, 1. LT 4
  // is dropped but is no duplicate, so that count stays at 1.
  std::vector<Bytes> expected = {mnp::AckBody(1, 1), mnp::AckBody(2, 1), mnp::AckBody(2, 1),
                                 mnp::AckBody(2, 1), mnp::AckBody(3, 1)};
  EXPECT_EQ(acks, expected);
  EXPECT_EQ(link_.counts().duplicates, 1u);
  size_t available = 9;
  EXPECT_EQ(link_.Available(&available), 0);
  EXPECT_EQ(available, 0u);  // the dropped LT 4 left nothing behind
}

TEST_F(MnpLinkTest, DamagedLtGetsAnAckOfTheLastGoodOneAtOnce) {
  Connect();
  Send(Lt(1, "one"));
  Bytes wire;
  Bytes two = Lt(2, "two");
  mnp::EncodeFrame(two.data(), two.size(), &wire);
  // The bit is flipped after encoding, so the frame check no longer matches. The link takes
  // nothing from the frame and repeats LA 1.
  wire[6] ^= 0x40;
  device().WriteAll(wire.data(), wire.size(), 100);
  uint8_t got[3];
  ASSERT_EQ(link_.Read(got, 3, Soon()), 0);
  size_t available = 0;
  // Read may return as soon as "one" is in. This call takes in what the line still holds, so the
  // damaged frame is handled before the LAs are compared.
  link_.Available(&available);
  std::vector<Bytes> acks = Sent();
  std::vector<Bytes> expected = {mnp::AckBody(1, 1), mnp::AckBody(1, 1)};
  EXPECT_EQ(acks, expected);
  EXPECT_EQ(link_.counts().bad_frames, 1u);
}

TEST_F(MnpLinkTest, LostLaIsRepeatedOnceForADeviceThatNeverSendsAgain) {
  Connect();
  Send(Lt(1, "a"));
  uint8_t got[2];
  // Only one of the two bytes ever comes, so Read keeps the link waiting for 300 ms. That is five
  // times the 60 ms ack time, yet LA 1 appears just twice: the repeat is not itself repeated.
  EXPECT_EQ(link_.Read(got, 2, NowMs() + 300), kDILErrTimeout);
  std::vector<Bytes> acks = Sent();
  std::vector<Bytes> expected = {mnp::AckBody(1, 1), mnp::AckBody(1, 1)};
  EXPECT_EQ(acks, expected);
}

TEST_F(MnpLinkTest, CreditOfEightStillSendsOneLtAtATime) {
  Connect();
  std::atomic<int> outstanding_max{0};
  std::atomic<int> last_acked{0};
  Bytes received;
  ScriptedDevice dev(device(), [&](const Bytes& body, ScriptedDevice& d) {
    uint8_t seq = 0;
    size_t off = 0;
    if (!mnp::ParseTransfer(body, &seq, &off)) return;
    // The cast keeps the distance right when numbers wrap: LT 0 after LA 255 gives 1, not -255.
    int ahead = static_cast<uint8_t>(seq - last_acked.load());
    if (ahead > outstanding_max) outstanding_max = ahead;
    received.insert(received.end(), body.begin() + static_cast<std::ptrdiff_t>(off), body.end());
    last_acked = seq;
    d.Send(mnp::AckBody(seq, 8));
  });
  Bytes data = Pattern(300 * 256 + 17);  // numbers wrap past 255
  ASSERT_EQ(link_.Write(data.data(), data.size(), Soon()), 0);
  // Stop joins the device's thread, so received, a plain vector the handler fills, can be read
  // from here on.
  dev.Stop();
  EXPECT_EQ(received, data);
  EXPECT_EQ(outstanding_max, 1);
  EXPECT_EQ(link_.counts().lt_resent, 0u);
  std::vector<Bytes> seen = dev.Seen();
  // 300 full LTs and a last one of 17 bytes.
  ASSERT_EQ(seen.size(), 301u);
  EXPECT_EQ(seen[0][2], 1);
  EXPECT_EQ(seen[255][2], 0);  // LT 256 is numbered 0
  EXPECT_EQ(InfoOf(seen[0]).size(), 256u);
}

TEST_F(MnpLinkTest, WindowAgreedAboveOneKeepsThatManyOutstanding) {
  MemoryLine line;
  MnpLink link(line.desktop(), 8);
  mnptest::SendFrame(line.device(), mnptest::NewtonLrBody());
  mnptest::SendFrame(line.device(), mnp::AckBody(0, 8));
  ASSERT_EQ(link.Accept(Soon()), 0);
  EXPECT_EQ(link.params().window, 8);
  mnptest::TakeFrames(line.device(), 0);
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::mutex m;
  Bytes received;
  // Acks every second LT only, as a device may.
  ScriptedDevice dev(line.device(), [&](const Bytes& body, ScriptedDevice& d) {
    uint8_t seq = 0;
    size_t off = 0;
    if (!mnp::ParseTransfer(body, &seq, &off)) return;
    // Counts LTs since the device's last LA; it goes back to 0 when an LA is sent.
    int n = ++in_flight;
    if (n > most) most = n;
    received.insert(received.end(), body.begin() + static_cast<std::ptrdiff_t>(off), body.end());
    // An LA covers every LT up to its number, so LA 2 also settles LT 1. A link that waited for an
    // answer after LT 1 would never get one here, so a successful Write already shows that LT 2
    // went out without it.
    if (seq % 2 == 0 || received.size() == 20 * 256) {
      in_flight = 0;
      d.Send(mnp::AckBody(seq, 8));
    }
  });
  Bytes data = Pattern(20 * 256);
  ASSERT_EQ(link.Write(data.data(), data.size(), Soon()), 0);
  dev.Stop();
  EXPECT_EQ(received, data);
  EXPECT_LE(most, 8);
  EXPECT_GE(most, 2);
}

TEST_F(MnpLinkTest, LtIsSentAgainOnTimeOutAndOnNegativeLa) {
  Connect();
  SetMnpRetransmitMs(3000);  // a negative LA must not wait for the timer
  std::atomic<int> sends_of_two{0};
  Bytes received;
  ScriptedDevice dev(device(), [&](const Bytes& body, ScriptedDevice& d) {
    uint8_t seq = 0;
    size_t off = 0;
    if (!mnp::ParseTransfer(body, &seq, &off)) return;
    if (seq == 2 && sends_of_two++ == 0) {
      // LA 1 acknowledges nothing new while LT 2 is outstanding, and that is what makes it
      // negative.
      d.Send(mnp::AckBody(1, 8));  // negative: LT 2 did not arrive
      return;
    }
    received.insert(received.end(), body.begin() + static_cast<std::ptrdiff_t>(off), body.end());
    d.Send(mnp::AckBody(seq, 8));
  });
  Bytes data = Pattern(3 * 256);
  int64_t start = NowMs();
  ASSERT_EQ(link_.Write(data.data(), data.size(), Soon()), 0);
  EXPECT_LT(NowMs() - start, 2500);
  dev.Stop();
  EXPECT_EQ(received, data);
  EXPECT_EQ(sends_of_two, 2);

  SetMnpRetransmitMs(20);
  std::atomic<int> sends{0};
  Bytes second;
  // The first device is stopped by now, so two threads never compete for the bytes on the line.
  // The link's numbers run on: after three LTs this write sends LT 4.
  ScriptedDevice lossy(device(), [&](const Bytes& body, ScriptedDevice& d) {
    uint8_t seq = 0;
    size_t off = 0;
    if (!mnp::ParseTransfer(body, &seq, &off)) return;
    if (sends++ < 2) return;  // the first two sends vanish
    second.insert(second.end(), body.begin() + static_cast<std::ptrdiff_t>(off), body.end());
    d.Send(mnp::AckBody(seq, 8));
  });
  ASSERT_EQ(link_.Write(data.data(), 10, Soon()), 0);
  lossy.Stop();
  EXPECT_EQ(second, Bytes(data.begin(), data.begin() + 10));
  // One resend of LT 2 plus two of the LT whose first two sends vanished; the counts cover the
  // link's whole life.
  EXPECT_EQ(link_.counts().lt_resent, 3u);
}

TEST_F(MnpLinkTest, LtsFromTheDeviceWhileWaitingForAnLaAreAckedAndKept) {
  Connect();
  ScriptedDevice dev(device(), [&](const Bytes& body, ScriptedDevice& d) {
    uint8_t seq = 0;
    size_t off = 0;
    if (!mnp::ParseTransfer(body, &seq, &off)) return;
    // Each side numbers its own LTs, so 1 and 2 here have nothing to do with seq. They come ahead
    // of the LA, so Write must acknowledge and store them for the Read below.
    d.Send(Lt(1, "newtdockdres"));
    d.Send(Lt(2, "...."));
    d.Send(mnp::AckBody(seq, 8));
  });
  ASSERT_EQ(link_.Write(reinterpret_cast<const uint8_t*>("newtdockname"), 12, Soon()), 0);
  uint8_t got[16];
  ASSERT_EQ(link_.Read(got, 16, Soon()), 0);
  EXPECT_EQ(std::string(got, got + 16), "newtdockdres....");
  std::vector<Bytes> acks;
  // The device's thread may record the LAs after Read has returned, so this polls for up to 5 s.
  // Seen() gives all frames from the start, hence the list is rebuilt on each pass.
  for (int64_t until = NowMs() + 5000; acks.size() < 2 && NowMs() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    acks.clear();
    for (const Bytes& b : dev.Seen()) {
      if (mnp::TypeOf(b) == mnp::kLinkAck) acks.push_back(b);
    }
  }
  dev.Stop();
  std::vector<Bytes> expected = {mnp::AckBody(1, 1), mnp::AckBody(2, 1)};
  EXPECT_EQ(acks, expected);
}

TEST_F(MnpLinkTest, SilentDeviceEndsAWriteWithNoAck) {
  Connect();
  uint8_t b = 1;
  int64_t start = NowMs();
  EXPECT_EQ(link_.Write(&b, 1, Soon()), kDILErrMnpNoAck);
  EXPECT_LT(NowMs() - start, 4000);
  // The first send counts towards the limit: 12 frames in all, 11 of them resends.
  EXPECT_EQ(Sent().size(), static_cast<size_t>(kMaxRetransmits));
}

TEST_F(MnpLinkTest, LdMidSessionIsANamedErrorAndDataBeforeItStaysReadable) {
  Connect();
  Send(Lt(1, "ab"));
  Send(mnp::DisconnectBody(0));
  uint8_t got[4];
  // Asking for 4 bytes when 2 came fails without using them up, so the smaller Read below still
  // gets "ab" from a link that is down.
  EXPECT_EQ(link_.Read(got, 4, Soon()), kDILErrMnpDisconnected);
  EXPECT_TRUE(link_.ended_by_peer());
  ASSERT_EQ(link_.Read(got, 2, Soon()), 0);
  EXPECT_EQ(std::string(got, got + 2), "ab");
  EXPECT_EQ(link_.Write(got, 1, Soon()), kDILErrMnpDisconnected);
  Sent();
  link_.Close(mnp::kReasonUser);
  EXPECT_TRUE(Sent().empty());  // the link is already down: no LD

  // During a write: the LD ends it.
  MemoryLine line;
  MnpLink link(line.desktop());
  mnptest::SendFrame(line.device(), mnptest::NewtonLrBody());
  mnptest::SendFrame(line.device(), mnp::AckBody(0, 8));
  ASSERT_EQ(link.Accept(Soon()), 0);
  ScriptedDevice dev(line.device(), [&](const Bytes& body, ScriptedDevice& d) {
    // 1000 bytes make four LTs. The first is acknowledged and the second draws the LD, so data is
    // still unacknowledged and the write has to fail.
    if (mnp::TypeOf(body) == mnp::kLinkTransfer && body[2] == 2) d.Send(mnp::DisconnectBody(0));
    else if (mnp::TypeOf(body) == mnp::kLinkTransfer) d.Send(mnp::AckBody(body[2], 8));
  });
  Bytes data = Pattern(1000);
  EXPECT_EQ(link.Write(data.data(), data.size(), Soon()), kDILErrMnpDisconnected);
}

// A write whose last LT was acknowledged in the same read as the device's LD that followed it
// (the device's answer to 'disc') was reported as failed.
TEST_F(MnpLinkTest, LdRightAfterTheLastAckIsTheOrderlyEndOfAWrite) {
  Connect();
  ScriptedDevice dev(device(), [&](const Bytes& body, ScriptedDevice& d) {
    if (mnp::TypeOf(body) != mnp::kLinkTransfer) return;
    // Both frames go out in one WriteAll so that the desktop can find them in a single read. Sent
    // separately, the LD could arrive after Write had already returned.
    Bytes both;
    Bytes ack = mnp::AckBody(body[2], 8), ld = mnp::DisconnectBody(0);
    mnp::EncodeFrame(ack.data(), ack.size(), &both);
    mnp::EncodeFrame(ld.data(), ld.size(), &both);
    device().WriteAll(both.data(), both.size(), 1000);
  });
  EXPECT_EQ(link_.Write(reinterpret_cast<const uint8_t*>("newtdockdisc"), 12, Soon()), 0);
  dev.Stop();
  EXPECT_TRUE(link_.ended_by_peer());
  Sent();
  link_.Close(mnp::kReasonUser);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MnpLinkTest, CloseSendsLdWithTheReason) {
  Connect();
  link_.Close(mnp::kReasonUser);
  EXPECT_FALSE(link_.up());
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Hex("04 02 01 01 FF"));
  uint8_t b;
  // After our own Close a read gives kDILErrPipeState; kDILErrMnpDisconnected is for a link the
  // other side ended.
  EXPECT_EQ(link_.Read(&b, 1, Soon()), kDILErrPipeState);
}

TEST_F(MnpLinkTest, UnreadDataIsBoundedAndTheDeviceSendsTheRestAgain) {
  Connect();
  // 4,200 LTs of 256 bytes: more than the link holds unread; the ones beyond are not acknowledged.
  std::string chunk(256, 'z');
  uint8_t seq = 1;
  // seq wraps from 255 to 0 by itself, as LT numbers do. The total is 4200 * 256 = 1,075,200
  // bytes, against 1,048,576 in 1 MiB.
  for (int i = 0; i < 4200; ++i, ++seq) Send(Lt(seq, chunk));
  size_t available = 0;
  ASSERT_EQ(link_.Available(&available), 0);
  // One call need not empty the line, so this repeats until the amount no longer grows.
  while (true) {
    size_t before = available;
    link_.Available(&available);
    if (available == before) break;
  }
  // The bounds allow up to 1 MiB unread but require more than half of it, without fixing the exact
  // limit.
  EXPECT_LE(available, size_t{1} << 20);
  EXPECT_GT(available, size_t{1} << 19);
}

}  // namespace
}  // namespace dilcomm
