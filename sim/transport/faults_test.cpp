// Fault plans: their text form, and the byte-stream faults as a desktop sees them.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "sim/memory_link.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

// Each byte equals its index, so a lost, doubled or swapped byte shows in a comparison. The values
// start again at 0 after 255.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

// Everything the desktop end receives until the stream ends.
std::vector<uint8_t> Drain(Transport& t, IoStatus* end) {
  // A silence of two seconds also ends the loop, with kTimeout in *end, so a stream that is never
  // closed cannot hang the test.
  std::vector<uint8_t> got;
  uint8_t buf[256];
  for (;;) {
    IoResult r = t.Read(buf, sizeof buf, milliseconds(2000));
    if (r.status != IoStatus::kOk) {
      *end = r.status;
      return got;
    }
    got.insert(got.end(), buf, buf + r.count);
  }
}

TEST(FaultText, Forms) {
  // The refused forms sit at the edges of the ranges: a count or mask of 0, a reason of 256 where
  // 255 passes, a command of two or three characters, shares of 60 and 50 that pass 100 together.
  // In "error:cnt :-1:2" the space is the fourth character of the command.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"drop:0", true},          {"drop:100:reset", true}, {"drop-read:16", true},
      {"stall:32", true},        {"stall:32:250", true},   {"trickle:1:5", true},
      {"corrupt:7", true},       {"corrupt:7:0x01", true}, {"error:gsto:-28014", true},
      {"error:cnt :-1:2", true}, {"oversize:entr", true},  {"oversize:entr:99999999", true},
      {"drop", false},           {"drop:x", false},        {"drop:1:sideways", false},
      {"trickle:0:5", false},    {"corrupt:1:0", false},   {"error:gs:-1", false},
      {"error:gsto", false},     {"error:gsto:-1:0", false}, {"melt:1", false},
      {"drop:-1", false},        {"garbage:gsto", true},   {"garbage:gsto:8", true},
      {"garbage:gsto:0", false},
      {"frame-drop:lt:3", true},   {"frame-dup:la:1", true},  {"frame-corrupt:lr:1:0x10", true},
      {"frame-drop:ld:1", false},  {"frame-drop:lt:0", false}, {"frame-dup:lt:1:2", false},
      {"frame-corrupt:lt:1:0", false}, {"ack-delay:2:500", true}, {"ack-delay:2", false},
      {"ack-stop:0", true},        {"ack-stop:x", false},     {"send-ld:10", true},
      {"send-ld:10:255", true},    {"send-ld:10:256", false}, {"frame-loss:1:1", true},
      {"frame-loss:0.5:1.5:1:1:42", true}, {"frame-loss:1", false}, {"frame-loss:60:50", false},
      {"frame-loss:1:1:1", false}, {"frame-loss:-1:0", false},
      {"silent:3", true},          {"silent", false},         {"silent:3:1", false},
      {"repeat:entr:3", true},     {"repeat:entr:0:next", true}, {"repeat:soup:1:5", true},
      {"repeat:soup:1:same", true},
      {"repeat:entr", false},      {"repeat:entr:1:soon", false}, {"repeat:en:1", false},
      {"late:dres:3:450", true},   {"late:dres:3:450:50", true}, {"late:dres:3", false},
      {"late:dres:3:450:0", false},
  };
  for (const Case& c : cases) {
    // A fresh plan for each case, so that no case builds on the settings of an earlier one.
    FaultPlan plan;
    std::string message;
    EXPECT_EQ(ParseFault(c.text, &plan, &message), c.ok) << c.text << " " << message;
    if (!c.ok) {
      // A refusal quotes the text it refuses.
      EXPECT_NE(message.find(c.text), std::string::npos);
    }
  }
  FaultPlan lossy;
  ASSERT_TRUE(ParseFault("frame-loss:0.5:1.5:2:3:42", &lossy, nullptr));
  // 0.5 and 1.5 are exact in binary, so plain equality is good enough.
  EXPECT_EQ(lossy.out_drop_percent, 0.5);
  EXPECT_EQ(lossy.out_corrupt_percent, 1.5);
  EXPECT_EQ(lossy.in_drop_percent, 2);
  EXPECT_EQ(lossy.in_corrupt_percent, 3);
  EXPECT_EQ(lossy.frame_loss_seed, 42u);
  // Parsed into the same plan: the list then holds one entry, which shows that frame-loss put
  // nothing into it.
  ASSERT_TRUE(ParseFault("ack-delay:4:250", &lossy, nullptr));
  ASSERT_EQ(lossy.frame_faults.size(), 1u);
  EXPECT_EQ(lossy.frame_faults[0].kind, FaultPlan::FrameFault::Kind::kDelayAck);
  EXPECT_EQ(lossy.frame_faults[0].nth, 4u);
  EXPECT_EQ(lossy.frame_faults[0].delay, milliseconds(250));
  EXPECT_FALSE(lossy.Empty());
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("error:cnt :-28026:3", &plan, nullptr));
  ASSERT_EQ(plan.command_faults.size(), 1u);
  // The bytes of "cnt ", 63 6E 74 20, with the space as the lowest.
  EXPECT_EQ(plan.command_faults[0].command, 0x636E7420u);
  EXPECT_EQ(plan.command_faults[0].error_code, -28026);
  EXPECT_EQ(plan.command_faults[0].nth, 3u);
}

TEST(FaultText, PacketForms) {
  FaultPlan plan;
  // No fourth part, so the 50 ms and kLater checked below are the defaults of the fault.
  ASSERT_TRUE(ParseFault("repeat:entr:2", &plan, nullptr));
  ASSERT_TRUE(ParseFault("repeat:adid:0:next", &plan, nullptr));
  ASSERT_TRUE(ParseFault("late:dres:3:450:50", &plan, nullptr));
  ASSERT_EQ(plan.packet_faults.size(), 3u);
  using K = FaultPlan::PacketFault::Kind;
  EXPECT_EQ(plan.packet_faults[0].kind, K::kRepeat);
  EXPECT_EQ(plan.packet_faults[0].command, 0x656E7472u);
  EXPECT_EQ(plan.packet_faults[0].nth, 2u);
  EXPECT_EQ(plan.packet_faults[0].delay, milliseconds(50));
  using When = FaultPlan::PacketFault::When;
  EXPECT_EQ(plan.packet_faults[0].when, When::kLater);
  // An N of 0 is kept as 0 and makes the fault apply to each "adid" packet.
  EXPECT_EQ(plan.packet_faults[1].nth, 0u);
  EXPECT_EQ(plan.packet_faults[1].when, When::kBeforeNext);
  EXPECT_EQ(plan.packet_faults[2].kind, K::kLate);
  EXPECT_EQ(plan.packet_faults[2].delay, milliseconds(450));
  EXPECT_EQ(plan.packet_faults[2].hello_every, milliseconds(50));
  EXPECT_FALSE(plan.Empty());
}

// A Dock packet as the device writes it: header, data and padding in one piece.
std::vector<uint8_t> Packet(const char* command, std::vector<uint8_t> data) {
  // Exactly four characters are taken from `command`, so a shorter code must be padded with spaces
  // by the caller.
  std::string head = std::string("newtdock") + std::string(command, 4);
  std::vector<uint8_t> p(head.begin(), head.end());
  uint32_t n = static_cast<uint32_t>(data.size());
  // The length goes out highest byte first and counts the data without the padding.
  for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(n >> shift));
  p.insert(p.end(), data.begin(), data.end());
  // One data byte gets three zeros, for 20 bytes in all; four data bytes get none, thanks to the
  // outer % 4.
  p.resize(p.size() + (4 - n % 4) % 4, 0);
  return p;
}

// Joins packets into the byte stream the desktop should see.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The copy of the second "entr" waits until the header of "dres" shows that another packet begins,
// whatever its command. The third "entr" is not the one asked for and goes out once.
TEST(FaultyTransport, RepeatGoesInFrontOfTheNextPacket) {
  MemoryLink link;
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("repeat:entr:2:next", &plan, nullptr));
  FaultyTransport t(link.device(), plan);
  const auto e1 = Packet("entr", {1}), e2 = Packet("entr", {2, 2}), e3 = Packet("entr", {3, 3, 3});
  const auto d = Packet("dres", {0, 0, 0, 0});
  for (const auto& p : {e1, e2, d, e3}) ASSERT_EQ(t.Write(p.data(), p.size()), IoStatus::kOk);
  // Drain needs the end of the stream, or it would wait out its timeout.
  t.Close(CloseMode::kEnd);
  IoStatus end;
  EXPECT_EQ(Drain(link.desktop(), &end), Cat({e1, e2, e2, d, e3}));
}

// Two "dres" packets pass while the copy waits, since `same` asks for the command of the copied
// packet. The copy does not raise the count, and s2 is number 2, so it is not repeated.
TEST(FaultyTransport, RepeatGoesInFrontOfTheNextPacketOfItsCommand) {
  MemoryLink link;
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("repeat:soup:1:same", &plan, nullptr));
  FaultyTransport t(link.device(), plan);
  const auto s1 = Packet("soup", {1}), s2 = Packet("soup", {2});
  const auto d = Packet("dres", {0, 0, 0, 0});
  for (const auto& p : {s1, d, d, s2}) ASSERT_EQ(t.Write(p.data(), p.size()), IoStatus::kOk);
  t.Close(CloseMode::kEnd);
  IoStatus end;
  EXPECT_EQ(Drain(link.desktop(), &end), Cat({s1, d, d, s1, s2}));
}

// N is 0, so both "soup" packets are doubled. The first is 16 + 5 + 3 = 24 bytes long. Its first
// write leaves 6 of them open, and the copy must be made of both pieces and wait for the packet's
// real end.
TEST(FaultyTransport, RepeatFollowsPacketsWrittenInPieces) {
  MemoryLink link;
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("repeat:soup:0:next", &plan, nullptr));
  FaultyTransport t(link.device(), plan);
  const auto s1 = Packet("soup", {1, 2, 3, 4, 5}), s2 = Packet("soup", {6});
  ASSERT_EQ(t.Write(s1.data(), 18), IoStatus::kOk);  // header and two bytes, then the rest
  ASSERT_EQ(t.Write(s1.data() + 18, s1.size() - 18), IoStatus::kOk);
  ASSERT_EQ(t.Write(s2.data(), s2.size()), IoStatus::kOk);
  const auto d = Packet("dres", {0, 0, 0, 0});
  ASSERT_EQ(t.Write(d.data(), d.size()), IoStatus::kOk);
  t.Close(CloseMode::kEnd);
  IoStatus end;
  EXPECT_EQ(Drain(link.desktop(), &end), Cat({s1, s1, s2, s2, d}));
}

TEST(FaultyTransport, TimedRepeatGoesOutWhileTheDeviceWaitsToRead) {
  MemoryLink link;
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("repeat:adid:1:30", &plan, nullptr));
  FaultyTransport t(link.device(), plan);
  const auto a = Packet("adid", {0, 0, 0, 7});
  ASSERT_EQ(t.Write(a.data(), a.size()), IoStatus::kOk);
  std::vector<uint8_t> got(a.size());
  size_t have = 0;
  // A read may return less than was asked for, so the packet is gathered in a loop.
  while (have < got.size()) {
    IoResult r = link.desktop().Read(got.data() + have, got.size() - have, milliseconds(2000));
    ASSERT_EQ(r.status, IoStatus::kOk);
    have += r.count;
  }
  auto start = std::chrono::steady_clock::now();
  uint8_t b = 0;
  // The desktop sends nothing, so the read has to time out; the copy, due after about 30 ms, goes
  // out from inside it.
  EXPECT_EQ(t.Read(&b, 1, milliseconds(300)).status, IoStatus::kTimeout);  // the copy goes out meanwhile
  // Waking up for the copy must not shorten the timeout the caller asked for.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  have = 0;
  // The copy was sent during the read above, so a short wait will do. It overwrites the first
  // packet in `got`; if it were missing, the assert in this loop would fail before the comparison.
  while (have < got.size()) {
    IoResult r = link.desktop().Read(got.data() + have, got.size() - have, milliseconds(100));
    ASSERT_EQ(r.status, IoStatus::kOk);
    have += r.count;
  }
  EXPECT_EQ(got, a);
}

TEST(FaultyTransport, LatePacketWithHellosMeanwhile) {
  MemoryLink link;
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("late:dres:2:120:25", &plan, nullptr));
  FaultyTransport t(link.device(), plan);
  const auto d = Packet("dres", {0, 0, 0, 0});
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(t.Write(d.data(), d.size()), IoStatus::kOk);  // the first goes at once
  // The bound lies below the delay of 120 ms, so a first packet that was held by mistake would
  // fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(100));
  ASSERT_EQ(t.Write(d.data(), d.size()), IoStatus::kOk);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(120));
  t.Close(CloseMode::kEnd);
  IoStatus end;
  std::vector<uint8_t> got = Drain(link.desktop(), &end);
  const auto hello = Packet("helo", {});
  // By the clock four hellos fit, at about 25, 50, 75 and 100 ms. Sleeps may run long and cost
  // one, so the test asks for three.
  ASSERT_GE(got.size(), 2 * d.size() + 3 * hello.size());
  // What lies between the two "dres" packets must be whole hellos with no bytes left over.
  ASSERT_EQ((got.size() - 2 * d.size()) % hello.size(), 0u);
  auto at = [&](size_t from, size_t n) {
    return std::vector<uint8_t>(got.begin() + static_cast<long>(from), got.begin() + static_cast<long>(from + n));
  };
  EXPECT_EQ(at(0, d.size()), d);
  EXPECT_EQ(at(got.size() - d.size(), d.size()), d);
  // The bound stops in front of the last "dres", which was checked above.
  for (size_t i = d.size(); i + d.size() < got.size(); i += hello.size()) EXPECT_EQ(at(i, hello.size()), hello);
}

// Tries each offset from 0 to 20 over writes of 12 and 8 bytes, so the drop falls before, inside,
// between and right after the writes.
TEST(FaultyTransport, DropAfterWrittenByteAtEveryOffsetOfTwoWrites) {
  std::vector<uint8_t> data = Bytes(20);
  for (uint64_t n = 0; n <= 20; ++n) {
    for (CloseMode mode : {CloseMode::kEnd, CloseMode::kReset}) {
      MemoryLink link;
      FaultPlan plan;
      plan.drop_after_written = n;
      plan.drop_mode = mode;
      FaultyTransport t(link.device(), plan);
      bool first = t.Write(data.data(), 12) == IoStatus::kOk;
      bool second = first && t.Write(data.data() + 12, 8) == IoStatus::kOk;
      // A write that ends exactly at the offset still succeeds: at n = 12 the first write is good,
      // the stream closes behind it and the second fails.
      EXPECT_EQ(first, n >= 12) << n;
      EXPECT_EQ(second, n >= 20) << n;
      IoStatus end;
      std::vector<uint8_t> got = Drain(link.desktop(), &end);
      if (mode == CloseMode::kEnd) {
        // With an orderly end the desktop gets exactly the first n bytes, even when a write was
        // cut in the middle.
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(n))) << n;
        EXPECT_EQ(end, IoStatus::kClosed);
      } else {
        // After a reset only the way the stream ended is checked, not how many bytes came through.
        EXPECT_EQ(end, IoStatus::kReset);
      }
    }
  }
}

TEST(FaultyTransport, CorruptOneByte) {
  MemoryLink link;
  FaultPlan plan;
  plan.corrupt_at = 5;
  plan.corrupt_mask = 0x0F;
  FaultyTransport t(link.device(), plan);
  std::vector<uint8_t> data = Bytes(8);
  // Offset 5 is the third byte of the second write, so the test fails if offsets are counted per
  // write and not over the stream.
  ASSERT_EQ(t.Write(data.data(), 3), IoStatus::kOk);
  ASSERT_EQ(t.Write(data.data() + 3, 5), IoStatus::kOk);
  t.Close(CloseMode::kEnd);
  IoStatus end;
  std::vector<uint8_t> got = Drain(link.desktop(), &end);
  // 0x05 ^ 0x0F is 0x0A, and the bytes around it must arrive unchanged.
  data[5] ^= 0x0F;
  EXPECT_EQ(got, data);
}

TEST(FaultyTransport, TrickleDeliversEverything) {
  MemoryLink link;
  FaultPlan plan;
  plan.trickle_bytes = 3;
  plan.trickle_delay = milliseconds(1);
  FaultyTransport t(link.device(), plan);
  // Ten bytes in pieces of 3 leave a last piece of 1, which must not be lost or padded.
  std::vector<uint8_t> data = Bytes(10);
  ASSERT_EQ(t.Write(data.data(), data.size()), IoStatus::kOk);
  t.Close(CloseMode::kEnd);
  IoStatus end;
  EXPECT_EQ(Drain(link.desktop(), &end), data);
}

// The stall falls inside a single write. The write must go on with byte 4 afterwards, neither
// sending a byte twice nor stalling again at the same offset.
TEST(FaultyTransport, TimedStallThenTheRest) {
  MemoryLink link;
  FaultPlan plan;
  plan.stall_after_written = 4;
  plan.stall_time = milliseconds(5);
  FaultyTransport t(link.device(), plan);
  std::vector<uint8_t> data = Bytes(10);
  ASSERT_EQ(t.Write(data.data(), data.size()), IoStatus::kOk);
  t.Close(CloseMode::kEnd);
  IoStatus end;
  EXPECT_EQ(Drain(link.desktop(), &end), data);
}

TEST(FaultyTransport, TimedStallKeepsWhatTheDesktopSentMeanwhile) {
  MemoryLink link;
  FaultPlan plan;
  plan.stall_after_written = 2;
  plan.stall_time = milliseconds(100);
  FaultyTransport t(link.device(), plan);
  std::vector<uint8_t> sent = Bytes(300);
  // Sent before the device writes, so the bytes are already waiting when the stall begins and
  // Stall takes them out of the link.
  ASSERT_EQ(link.desktop().Write(sent.data(), sent.size()), IoStatus::kOk);
  std::vector<uint8_t> data = Bytes(4);
  ASSERT_EQ(t.Write(data.data(), data.size()), IoStatus::kOk);
  std::vector<uint8_t> got(sent.size());
  size_t have = 0;
  while (have < got.size()) {
    IoResult r = t.Read(got.data() + have, got.size() - have, milliseconds(2000));
    ASSERT_EQ(r.status, IoStatus::kOk);
    have += r.count;
  }
  EXPECT_EQ(got, sent);
  // Bytes kept during the stall count once, on delivery to the reader.
  EXPECT_EQ(t.read(), sent.size());
}

TEST(FaultyTransport, StallForGoodEndsWhenThePeerCloses) {
  MemoryLink link;
  FaultPlan plan;
  // No stall time is set, so nothing but a cancel or the peer going away ends the stall.
  plan.stall_after_written = 4;
  FaultyTransport t(link.device(), plan);
  std::vector<uint8_t> data = Bytes(10);
  // The write blocks until the desktop closes, so it needs its own thread. It reports kClosed
  // because six bytes were not sent.
  std::thread device([&] { EXPECT_EQ(t.Write(data.data(), data.size()), IoStatus::kClosed); });
  uint8_t got[4];
  size_t have = 0;
  // Takes the four bytes in front of the stall first, so the device has come as far as the stall
  // offset before the desktop hangs up.
  while (have < 4) {
    IoResult r = link.desktop().Read(got + have, 4 - have, milliseconds(2000));
    ASSERT_EQ(r.status, IoStatus::kOk);
    have += r.count;
  }
  link.desktop().Close(CloseMode::kEnd);
  device.join();
}

TEST(FaultyTransport, StallForGoodEndsOnCancel) {
  MemoryLink link;
  FaultPlan plan;
  // Offset 0 stalls before the first byte.
  plan.stall_after_written = 0;
  FaultyTransport t(link.device(), plan);
  uint8_t b = 1;
  std::thread device([&] { EXPECT_EQ(t.Write(&b, 1), IoStatus::kClosed); });
  // The cancel may come before the write has begun or during the stall. Both give kClosed, so the
  // test needs no timing.
  t.Cancel();
  device.join();
}

TEST(FaultyTransport, DropAfterRead) {
  MemoryLink link;
  FaultPlan plan;
  // The desktop sends six bytes, but the first read is cut to three and the second closes the
  // stream, which ends the loop below.
  plan.drop_after_read = 3;
  FaultyTransport t(link.device(), plan);
  std::vector<uint8_t> data = Bytes(6);
  link.desktop().Write(data.data(), data.size());
  uint8_t got[6];
  size_t have = 0;
  IoResult r;
  while ((r = t.Read(got + have, 6 - have, milliseconds(1000))).status == IoStatus::kOk) have += r.count;
  EXPECT_EQ(have, 3u);
  EXPECT_EQ(r.status, IoStatus::kClosed);
  uint8_t x;
  // The drop closes the link itself, so the desktop can no longer write either.
  EXPECT_EQ(link.desktop().Write(&x, 1), IoStatus::kClosed);
}

}  // namespace
}  // namespace sim
