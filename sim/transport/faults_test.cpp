// Fault plans: their text form, and the byte-stream faults as a desktop sees them.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "sim/memory_link.h"

namespace sim {
namespace {

using std::chrono::milliseconds;

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

// Everything the desktop end receives until the stream ends.
std::vector<uint8_t> Drain(Transport& t, IoStatus* end) {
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
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    std::string message;
    EXPECT_EQ(ParseFault(c.text, &plan, &message), c.ok) << c.text << " " << message;
    if (!c.ok) {
      EXPECT_NE(message.find(c.text), std::string::npos);
    }
  }
  FaultPlan lossy;
  ASSERT_TRUE(ParseFault("frame-loss:0.5:1.5:2:3:42", &lossy, nullptr));
  EXPECT_EQ(lossy.out_drop_percent, 0.5);
  EXPECT_EQ(lossy.out_corrupt_percent, 1.5);
  EXPECT_EQ(lossy.in_drop_percent, 2);
  EXPECT_EQ(lossy.in_corrupt_percent, 3);
  EXPECT_EQ(lossy.frame_loss_seed, 42u);
  ASSERT_TRUE(ParseFault("ack-delay:4:250", &lossy, nullptr));
  ASSERT_EQ(lossy.frame_faults.size(), 1u);
  EXPECT_EQ(lossy.frame_faults[0].kind, FaultPlan::FrameFault::Kind::kDelayAck);
  EXPECT_EQ(lossy.frame_faults[0].nth, 4u);
  EXPECT_EQ(lossy.frame_faults[0].delay, milliseconds(250));
  EXPECT_FALSE(lossy.Empty());
  FaultPlan plan;
  ASSERT_TRUE(ParseFault("error:cnt :-28026:3", &plan, nullptr));
  ASSERT_EQ(plan.command_faults.size(), 1u);
  EXPECT_EQ(plan.command_faults[0].command, 0x636E7420u);
  EXPECT_EQ(plan.command_faults[0].error_code, -28026);
  EXPECT_EQ(plan.command_faults[0].nth, 3u);
}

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
      EXPECT_EQ(first, n >= 12) << n;
      EXPECT_EQ(second, n >= 20) << n;
      IoStatus end;
      std::vector<uint8_t> got = Drain(link.desktop(), &end);
      if (mode == CloseMode::kEnd) {
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(n))) << n;
        EXPECT_EQ(end, IoStatus::kClosed);
      } else {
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
  ASSERT_EQ(t.Write(data.data(), 3), IoStatus::kOk);
  ASSERT_EQ(t.Write(data.data() + 3, 5), IoStatus::kOk);
  t.Close(CloseMode::kEnd);
  IoStatus end;
  std::vector<uint8_t> got = Drain(link.desktop(), &end);
  data[5] ^= 0x0F;
  EXPECT_EQ(got, data);
}

TEST(FaultyTransport, TrickleDeliversEverything) {
  MemoryLink link;
  FaultPlan plan;
  plan.trickle_bytes = 3;
  plan.trickle_delay = milliseconds(1);
  FaultyTransport t(link.device(), plan);
  std::vector<uint8_t> data = Bytes(10);
  ASSERT_EQ(t.Write(data.data(), data.size()), IoStatus::kOk);
  t.Close(CloseMode::kEnd);
  IoStatus end;
  EXPECT_EQ(Drain(link.desktop(), &end), data);
}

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

TEST(FaultyTransport, StallForGoodEndsWhenThePeerCloses) {
  MemoryLink link;
  FaultPlan plan;
  plan.stall_after_written = 4;
  FaultyTransport t(link.device(), plan);
  std::vector<uint8_t> data = Bytes(10);
  std::thread device([&] { EXPECT_EQ(t.Write(data.data(), data.size()), IoStatus::kClosed); });
  uint8_t got[4];
  size_t have = 0;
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
  plan.stall_after_written = 0;
  FaultyTransport t(link.device(), plan);
  uint8_t b = 1;
  std::thread device([&] { EXPECT_EQ(t.Write(&b, 1), IoStatus::kClosed); });
  t.Cancel();
  device.join();
}

TEST(FaultyTransport, DropAfterRead) {
  MemoryLink link;
  FaultPlan plan;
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
  EXPECT_EQ(link.desktop().Write(&x, 1), IoStatus::kClosed);
}

}  // namespace
}  // namespace sim
