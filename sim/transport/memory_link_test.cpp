// The in-memory link: order, end of stream, reset, time-outs and the desktop's transfer callbacks.
#include "sim/memory_link.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sim {
namespace {

using std::chrono::milliseconds;

// Exercises the link through both its Transport ends and the desktop callbacks, with each test
// building a link of its own. The helper gathers bytes until it has the wanted number or a read
// fails, then cuts the result to what came, so a shortfall shows up as a failed comparison.
// Threads appear where a read has to be waiting while the other end acts.
std::vector<uint8_t> ReadAll(Transport& t, size_t want) {
  std::vector<uint8_t> got(want);
  size_t done = 0;
  while (done < want) {
    IoResult r = t.Read(got.data() + done, want - done, milliseconds(2000));
    if (r.status != IoStatus::kOk) break;
    done += r.count;
  }
  got.resize(done);
  return got;
}

TEST(MemoryLink, BytesArriveInOrderBothWays) {
  MemoryLink link;
  const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
  ASSERT_EQ(link.device().Write(a, 3), IoStatus::kOk);
  ASSERT_EQ(link.device().Write(b, 2), IoStatus::kOk);
  ASSERT_EQ(link.desktop().Write(b, 2), IoStatus::kOk);
  // The two device writes come out as one run of bytes, since the queue keeps no write boundaries.
  EXPECT_EQ(ReadAll(link.desktop(), 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadAll(link.device(), 2), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(link.BytesFromDevice(), 5u);
  EXPECT_EQ(link.BytesFromDesktop(), 2u);
}

TEST(MemoryLink, EndOfStreamAfterQueuedBytes) {
  MemoryLink link;
  const uint8_t a[] = {7, 8};
  link.device().Write(a, 2);
  link.device().Close(CloseMode::kEnd);
  EXPECT_EQ(ReadAll(link.desktop(), 2), (std::vector<uint8_t>{7, 8}));
  uint8_t x;
  // The first read drained the queue, so the end shows now. The write below fails as well, because
  // the device's Close also stopped its reading.
  EXPECT_EQ(link.desktop().Read(&x, 1, milliseconds(100)).status, IoStatus::kClosed);
  EXPECT_EQ(link.desktop().Write(&x, 1), IoStatus::kClosed);
  EXPECT_TRUE(link.desktop().PeerGone());
}

TEST(MemoryLink, ResetLosesQueuedBytes) {
  MemoryLink link;
  const uint8_t a[] = {7, 8};
  link.device().Write(a, 2);
  link.device().Close(CloseMode::kReset);
  uint8_t x;
  // Unlike an orderly end, the two queued bytes are not delivered first.
  EXPECT_EQ(link.desktop().Read(&x, 1, milliseconds(100)).status, IoStatus::kReset);
}

TEST(MemoryLink, ReadTimesOutAndCloseWakesABlockedRead) {
  MemoryLink link;
  uint8_t x;
  // Nothing is queued and neither end is closed, so only the time limit can end this read.
  EXPECT_EQ(link.desktop().Read(&x, 1, milliseconds(10)).status, IoStatus::kTimeout);
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    link.device().Close(CloseMode::kEnd);
  });
  // The limit is far longer than the closer's 20 ms, so the read relies on Close to wake it.
  EXPECT_EQ(link.desktop().Read(&x, 1, milliseconds(60000)).status, IoStatus::kClosed);
  closer.join();
}

TEST(MemoryLink, TransferCallbacks) {
  MemoryLink link;
  // Long enough for the writer's 5 ms pause, yet short enough that the time-out tested below costs
  // little.
  link.SetCallbackTimeout(milliseconds(50));
  void* user = link.CallbackUser();
  std::thread writer([&] {
    const uint8_t a[] = {1, 2, 3};
    link.device().Write(a, 3);
    std::this_thread::sleep_for(milliseconds(5));
    const uint8_t b[] = {4, 5, 6};
    link.device().Write(b, 3);
  });
  uint8_t got[6] = {};
  EXPECT_EQ(MemoryLink::ReadProc(got, 6, user), 0);  // one read spans both writes
  writer.join();
  EXPECT_EQ(got[5], 6);

  int32_t n = -1;
  EXPECT_EQ(MemoryLink::AvailableProc(&n, user), 0);
  EXPECT_EQ(n, 0);
  // The device is still open here, so an empty queue gives a time-out and not kTransferClosed.
  EXPECT_EQ(MemoryLink::ReadProc(got, 1, user), MemoryLink::kTransferTimeout);

  EXPECT_EQ(MemoryLink::WriteProc(got, 2, user), 0);
  EXPECT_EQ(MemoryLink::WriteProc(nullptr, -1, user), 0);  // flush
  // got still begins with 1, 2 from the first transfer, as the read that timed out stored nothing.
  EXPECT_EQ(ReadAll(link.device(), 2), (std::vector<uint8_t>{1, 2}));

  const uint8_t c[] = {9};
  link.device().Write(c, 1);
  EXPECT_EQ(MemoryLink::AvailableProc(&n, user), 0);
  EXPECT_EQ(n, 1);
  link.device().Close(CloseMode::kEnd);
  EXPECT_EQ(MemoryLink::ReadProc(got, 2, user), MemoryLink::kTransferClosed);  // one byte, then the end
  EXPECT_EQ(MemoryLink::WriteProc(got, 1, user), MemoryLink::kTransferClosed);
  // Arguments are checked before the link, hence -50 although the device has gone.
  EXPECT_EQ(MemoryLink::ReadProc(nullptr, 1, user), -50);
}

// A desktop that polls for bytes once waited out its whole deadline for a device that had gone.
TEST(MemoryLink, AvailableTellsOfAnEndedDevice) {
  for (CloseMode mode : {CloseMode::kEnd, CloseMode::kReset}) {
    MemoryLink link;
    void* user = link.CallbackUser();
    const uint8_t a[] = {1, 2};
    link.device().Write(a, 2);
    link.device().Close(mode);
    // Starts at a value no call should leave, so the later 0 must have been written by
    // AvailableProc.
    int32_t n = -1;
    uint8_t got[2];
    if (mode == CloseMode::kEnd) {
      EXPECT_EQ(MemoryLink::AvailableProc(&n, user), 0);  // what was sent before the end is there
      EXPECT_EQ(n, 2);
      EXPECT_EQ(MemoryLink::ReadProc(got, 2, user), 0);
    }
    // After kEnd this holds once the two bytes are read; after kReset it holds at once, because
    // they were dropped.
    EXPECT_EQ(MemoryLink::AvailableProc(&n, user), MemoryLink::kTransferClosed);
    EXPECT_EQ(n, 0);
  }
}

}  // namespace
}  // namespace sim
