// TCP pipes over loopback through the CD_ calls: states, the first-byte check, time-outs, peers
// that go away and bad handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <atomic>

#include "dil2.h"
#include "dil2_ext.h"
#include "mnp_link.h"
#include "mnp_test_util.h"
#include "pipe_wait.h"
#include "socket.h"
#include "socket_line.h"

namespace dilcomm {
namespace {

// A null value removes the variable. On Windows an empty string removes it as well;
// TcpPipe::Create treats unset and empty alike.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
#endif
}

// Gives each test a started library and an idle pipe on loopback with a 2 s time-out. The device
// is played by a plain Socket in the same process, so a step in which both ends must act at once
// needs a second thread.
class TcpPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the pipe is made, because the address is read when the pipe is created.
    SetEnv("DIL2_TCP_ADDRESS", "127.0.0.1");
    ASSERT_EQ(CD_Startup(), 0);
    // Port 0 lets the system pick a free port, so test runs do not collide; the real number is
    // asked for below.
    ASSERT_EQ(CD_CreateTCP(&pipe_, 0), 0);
    int32_t port = 0;
    ASSERT_EQ(DILX_GetTCPPort(pipe_, &port), 0);
    ASSERT_GT(port, 0);
    port_ = static_cast<uint16_t>(port);
    ASSERT_EQ(DILX_SetTimeoutMs(pipe_, 2000), 0);
  }
  void TearDown() override {
    // The pipe goes before the library shuts down. A test that disposes pipe_ itself has to put a
    // new one in its place.
    CD_Dispose(pipe_);
    CD_Shutdown();
  }

  // A device that calls in; waits until the pipe has seen it.
  Socket CallIn() {
    Socket device;
    // This succeeds before the pipe accepts anything: the system completes the connection and
    // queues it at the listener.
    EXPECT_EQ(Socket::Connect("127.0.0.1", port_, 2000, &device), SockResult::kOk);
    int64_t until = NowMs() + 2000;
    // Asking for the state is what makes the pipe look at its listener, so this loop drives the
    // change to pending and does not merely watch it.
    while (CD_GetState(pipe_) != kCDStatePending && NowMs() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return device;
  }

  void Send(Socket& s, const std::string& bytes) {
    // ASSERT_EQ returns from the enclosing function and so needs a void one. The helpers that
    // return a Socket use EXPECT_EQ.
    ASSERT_EQ(s.WriteAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000),
              SockResult::kOk);
  }

  // Listens, lets a device call in and send `first`, accepts it.
  Socket Connected(const std::string& first = "newtdock") {
    EXPECT_EQ(CD_StartListening(pipe_), 0);
    Socket device = CallIn();
    // The bytes must be on their way before CD_Accept, which waits for the device's first byte on
    // this same thread.
    Send(device, first);
    EXPECT_EQ(CD_Accept(pipe_), 0);
    return device;
  }

  DILPipe pipe_ = 0;
  uint16_t port_ = 0;
};

TEST_F(TcpPipeTest, StatesFromListeningToConnectedAndBytesBothWays) {
  EXPECT_EQ(CD_CheckTCP(), 0);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateIdle);
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateListening);
  Socket device = CallIn();
  EXPECT_EQ(CD_GetState(pipe_), kCDStatePending);
  Send(device, "newtdockrtdk");
  ASSERT_EQ(CD_Accept(pipe_), 0);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateConnected);

  int32_t avail = -1;
  // The bytes may arrive in several pieces, so the count is asked for until all 12 are there or 2
  // s have passed.
  int64_t until = NowMs() + 2000;
  while (avail < 12 && NowMs() < until) ASSERT_EQ(CD_BytesAvailable(pipe_, &avail), 0);
  EXPECT_EQ(avail, 12);
  char got[13] = {};
  ASSERT_EQ(CD_Read(pipe_, got, 12), 0);
  EXPECT_STREQ(got, "newtdockrtdk");
  ASSERT_EQ(CD_Write(pipe_, "dock", 4), 0);
  EXPECT_EQ(CD_FlushOutput(pipe_), 0);
  uint8_t back[4] = {};
  size_t n = 0, total = 0;
  until = NowMs() + 2000;
  // The device's socket does not block: a read may give no bytes or just some of the four, and
  // total collects them.
  while (total < 4 && NowMs() < until) {
    device.WaitReadable(100);
    ASSERT_EQ(device.ReadSome(back + total, 4 - total, &n), SockResult::kOk);
    total += n;
  }
  EXPECT_EQ(std::memcmp(back, "dock", 4), 0);
  EXPECT_EQ(CD_StartListening(pipe_), kDILErrPipeState);  // a connected pipe does not listen anew
}

// Waits until the peer of s has closed it (true), or until_ms passes.
bool ClosedByPeer(Socket& s, int64_t until_ms) {
  uint8_t b[64];
  while (NowMs() < until_ms) {
    if (s.WaitReadable(20) != SockResult::kOk) continue;
    size_t n = 0;
    // Data that arrives is thrown away; only the end of the connection matters here.
    SockResult r = s.ReadSome(b, sizeof b, &n);
    // Either result means that the connection has ended, so both count as closed.
    if (r == SockResult::kPeerClosed || r == SockResult::kFailed) return true;
  }
  return false;
}

// A second device was left connected and unanswered until the first session ended.
TEST_F(TcpPipeTest, SecondCallerIsRefusedWhileADeviceIsConnected) {
  Socket first = Connected("newt");
  Socket second;
  // The second connect succeeds as well, since the system queues it. The refusal shows afterwards,
  // when the pipe accepts the caller and closes it at once.
  ASSERT_EQ(Socket::Connect("127.0.0.1", port_, 2000, &second), SockResult::kOk);
  int64_t until = NowMs() + 5000;
  bool closed = false;
  while (!closed && NowMs() < until) {
    // One thread plays both sides: this call gives the pipe a chance to refuse, then the second
    // caller looks for the close for 50 ms.
    EXPECT_EQ(CD_GetState(pipe_), kCDStateConnected);
    closed = ClosedByPeer(second, NowMs() + 50);
  }
  EXPECT_TRUE(closed);
  char got[4];
  ASSERT_EQ(CD_Read(pipe_, got, 4), 0);  // the first device is untouched
  EXPECT_EQ(std::string(got, 4), "newt");
}

// Also while a call waits for the first device's answer: the refusal does not wait for the call.
TEST_F(TcpPipeTest, SecondCallerIsRefusedWhileAReadWaitsForTheFirstDevice) {
  Socket first = Connected("n");
  // Longer than the 10 s the other thread may spend waiting for the refusal, so the read is still
  // waiting when the rest of the answer is sent.
  ASSERT_EQ(DILX_SetTimeoutMs(pipe_, 20000), 0);
  std::atomic<bool> refused{false};
  std::thread other([&] {
    Socket second;
    if (Socket::Connect("127.0.0.1", port_, 2000, &second) != SockResult::kOk) return;
    // The answer is held back until the second caller has been closed, so the refusal has to
    // happen inside the waiting CD_Read. If none comes, this gives up after 10 s and refused stays
    // false, but the read still gets its bytes.
    refused = ClosedByPeer(second, NowMs() + 10000);
    first.WriteAll(reinterpret_cast<const uint8_t*>("ewt"), 3, 1000);  // now the answer comes
  });
  char got[4];
  int64_t start = NowMs();
  int32_t rc = CD_Read(pipe_, got, 4);
  // Joined before any check: the thread uses locals of this test, and destroying a thread that is
  // still joinable ends the program.
  other.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(refused);
  EXPECT_LT(NowMs() - start, 10000);
}

TEST_F(TcpPipeTest, SecondCallerIsRefusedWhileTheFirstIsPending) {
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  Socket first = CallIn();
  Socket second;
  ASSERT_EQ(Socket::Connect("127.0.0.1", port_, 2000, &second), SockResult::kOk);
  bool closed = false;
  for (int64_t until = NowMs() + 5000; !closed && NowMs() < until;) {
    // Nothing else touches the pipe here, so this call is what refuses the second caller.
    CD_GetState(pipe_);
    closed = ClosedByPeer(second, NowMs() + 50);
  }
  EXPECT_TRUE(closed);
  // The first device kept its place and can still be accepted.
  Send(first, "newt");
  EXPECT_EQ(CD_Accept(pipe_), 0);
}

// The Newton emulator: MNP frames inside TCP; the device runs its own link over its socket.
TEST_F(TcpPipeTest, MnpInsideTcpIsAcceptedAndCarriesTheDockStream) {
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  Socket emulator = CallIn();
  std::string device_got;
  // The device needs its own thread because setting up the link takes an exchange in which
  // CD_Accept and Call wait for each other.
  std::thread device([&] {
    // The device has no listener to look after, so its line gets no callback.
    SocketLine line(emulator, nullptr);
    MnpLink link(line);
    if (link.Call(mnptest::NewtonLrBody(), NowMs() + 5000) != 0) return;
    if (link.Write(reinterpret_cast<const uint8_t*>("newtdockrtdk"), 12, NowMs() + 5000) != 0) return;
    uint8_t got[4];
    if (link.Read(got, 4, NowMs() + 5000) == 0) device_got.assign(got, got + 4);
  });
  int32_t rc = CD_Accept(pipe_);
  char got[12] = {};
  // A failure is not asserted until the thread has been joined; returning early would destroy it
  // while joinable.
  if (rc == 0) {
    EXPECT_EQ(CD_GetState(pipe_), kCDStateConnected);
    EXPECT_EQ(CD_Read(pipe_, got, 12), 0);
    EXPECT_EQ(CD_Write(pipe_, "dock", 4), 0);
  }
  device.join();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(got, 12), "newtdockrtdk");
  EXPECT_EQ(device_got, "dock");
  EXPECT_EQ(CD_Disconnect(pipe_), 0);
}

TEST_F(TcpPipeTest, SilentMnpDeviceEndsTheCallInTimeAndTheNextDeviceDocks) {
  // Shortens the wait before a frame is sent again, so that the link gives up well within the
  // pipe's 2 s.
  DILX_SetMnpRetransmitTime(20);
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  Socket emulator = CallIn();
  std::thread device([&] {
    SocketLine line(emulator, nullptr);
    MnpLink link(line);
    // The line only refers to the socket. When the thread ends, emulator still holds the
    // connection open, and the pipe sees silence and not a close.
    link.Call(mnptest::NewtonLrBody(), NowMs() + 5000);  // then it goes silent, connection open
  });
  int32_t rc = CD_Accept(pipe_);
  device.join();
  ASSERT_EQ(rc, 0);
  int64_t start = NowMs();
  // Nobody acknowledges the data. This error is among those that make the pipe drop its
  // connection, hence the disconnected state below.
  EXPECT_EQ(CD_Write(pipe_, "newtdockdisc", 12), kDILErrMnpNoAck);
  EXPECT_LT(NowMs() - start, 2000);  // within the pipe's time-out
  EXPECT_EQ(CD_GetState(pipe_), kCDStateDisconnected);
  // The setting is not tied to a pipe handle, so it is put back before the next device docks.
  DILX_SetMnpRetransmitTime(0);

  ASSERT_EQ(CD_StartListening(pipe_), 0);
  Socket next = CallIn();
  Send(next, "newt");
  ASSERT_EQ(CD_Accept(pipe_), 0);
  char got[4];
  ASSERT_EQ(CD_Read(pipe_, got, 4), 0);
  EXPECT_EQ(std::string(got, 4), "newt");
}

TEST_F(TcpPipeTest, ReadsAndAcceptsEndAtTheTimeOut) {
  ASSERT_EQ(DILX_SetTimeoutMs(pipe_, 30), 0);
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  EXPECT_EQ(CD_Accept(pipe_), kDILErrTimeout);  // nobody called in
  Socket device = CallIn();
  // CallIn has already made the device pending, so this time-out is spent on its first byte and
  // not on the listener.
  EXPECT_EQ(CD_Accept(pipe_), kDILErrTimeout);  // called in but silent: stays pending
  EXPECT_EQ(CD_GetState(pipe_), kCDStatePending);
  Send(device, "ne");
  // One byte is enough to accept, so half of the word will do.
  ASSERT_EQ(CD_Accept(pipe_), 0);
  char got[4] = {};
  // Two of the four bytes are there. The pipe takes them into its buffer, waits 30 ms for the rest
  // and gives up.
  EXPECT_EQ(CD_Read(pipe_, got, 4), kDILErrTimeout);
  Send(device, "wt");
  ASSERT_EQ(DILX_SetTimeoutMs(pipe_, 2000), 0);
  // The two buffered bytes are joined with the two that came later.
  ASSERT_EQ(CD_Read(pipe_, got, 4), 0);  // the bytes of the timed-out read were kept
  EXPECT_EQ(std::string(got, 4), "newt");
}

TEST_F(TcpPipeTest, PeerThatGoesAwayIsANamedErrorNeverASignal) {
  Socket device = Connected("newt");
  char got[8] = {};
  // Takes everything sent, so that the next read meets the end of the stream and not data.
  ASSERT_EQ(CD_Read(pipe_, got, 4), 0);
  device.Close();
  EXPECT_EQ(CD_Read(pipe_, got, 4), kDILErrPeerClosed);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateDisconnected);
  // In the disconnected state the pipe answers with this error without touching a socket.
  EXPECT_EQ(CD_Write(pipe_, "x", 1), kDILErrPeerClosed);
  int32_t avail = 0;
  EXPECT_EQ(CD_BytesAvailable(pipe_, &avail), kDILErrPeerClosed);

  // Listening again takes the next device.
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  Socket next = CallIn();
  Send(next, "newt");
  EXPECT_EQ(CD_Accept(pipe_), 0);
  next.Close();
  // Writes into a closed connection end with the named error, not SIGPIPE.
  std::string block(64 * 1024, 'x');
  int32_t rc = 0;
  // The first writes may still succeed, because the system accepts data before it learns that the
  // peer is gone. Up to 200 blocks of 64 KiB, 12.5 MiB in all, give the error time to show.
  for (int i = 0; i < 200 && rc == 0; ++i) {
    rc = CD_Write(pipe_, block.data(), static_cast<int32_t>(block.size()));
  }
  EXPECT_EQ(rc, kDILErrPeerClosed);
}

TEST_F(TcpPipeTest, DisconnectThenListenAgain) {
  Socket first = Connected();
  // This also drops the unread greeting, so the read below finds no leftovers.
  EXPECT_EQ(CD_Disconnect(pipe_), 0);
  EXPECT_EQ(CD_GetState(pipe_), kCDStateDisconnected);
  char got[4];
  EXPECT_EQ(CD_Read(pipe_, got, 4), kDILErrPeerClosed);
  ASSERT_EQ(CD_StartListening(pipe_), 0);
  Socket second = CallIn();
  Send(second, "newt");
  EXPECT_EQ(CD_Accept(pipe_), 0);
  EXPECT_EQ(CD_Idle(pipe_), 0);
}

// A session learns the time-out its caller set on the pipe from the byte count, empty or not.
TEST_F(TcpPipeTest, ByteCountTellsTheCallersTimeOut) {
  Socket device = Connected();
  int32_t avail = -1;
  // Clears any earlier offer, so that the one taken below comes from the byte count.
  dilwait::TakeOffer();
  ASSERT_EQ(CD_BytesAvailable(pipe_, &avail), 0);
  ASSERT_GT(avail, 0);
  dilwait::Offer offer = dilwait::TakeOffer();
  EXPECT_EQ(offer.pipe, pipe_);
  EXPECT_EQ(offer.wait, nullptr);  // bytes there
  EXPECT_EQ(offer.timeout_ms, 2000);
  // CD_SetTimeout counts in seconds while the offer is in milliseconds: 90 becomes 90000.
  ASSERT_EQ(CD_SetTimeout(pipe_, 90), 0);
  ASSERT_EQ(CD_BytesAvailable(pipe_, &avail), 0);
  EXPECT_EQ(dilwait::TakeOffer().timeout_ms, 90000);
}

TEST_F(TcpPipeTest, EmptyByteCountOffersAWaitThatEndsWhenBytesCome) {
  Socket device = Connected();
  char first[8];
  // Takes all eight bytes of the default greeting, which leaves the byte count at 0.
  ASSERT_EQ(CD_Read(pipe_, first, 8), 0);
  dilwait::TakeOffer();
  int32_t avail = -1;
  ASSERT_EQ(CD_BytesAvailable(pipe_, &avail), 0);
  ASSERT_EQ(avail, 0);
  dilwait::Offer offer = dilwait::TakeOffer();
  ASSERT_NE(offer.wait, nullptr);
  EXPECT_EQ(offer.pipe, pipe_);
  EXPECT_EQ(dilwait::TakeOffer().wait, nullptr);  // taken once
  // The device is silent, so the wait runs its full 20 ms.
  EXPECT_EQ(offer.wait(offer.pipe, 20), kDILErrTimeout);

  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(device, "dock");
  });
  // The bytes come after about 50 ms and end the wait long before its 5 s are over.
  EXPECT_EQ(offer.wait(offer.pipe, 5000), 0);
  later.join();
  ASSERT_EQ(CD_BytesAvailable(pipe_, &avail), 0);
  EXPECT_GT(avail, 0);
  EXPECT_EQ(dilwait::TakeOffer().wait, nullptr);  // bytes there: nothing to wait for
  // Takes one of the four bytes; the remaining three let the next wait return at once.
  ASSERT_EQ(CD_Read(pipe_, first, 1), 0);
  EXPECT_EQ(offer.wait(offer.pipe, 5000), 0);  // three bytes still buffered in the pipe

  ASSERT_EQ(CD_Disconnect(pipe_), 0);
  // The offer keeps a handle, so it can still be called after the connection or even the pipe is
  // gone, and it answers with the matching error.
  EXPECT_EQ(offer.wait(offer.pipe, 20), kDILErrPeerClosed);
  ASSERT_EQ(CD_Dispose(pipe_), 0);
  EXPECT_EQ(offer.wait(offer.pipe, 20), kDILErrBadPipe);
  ASSERT_EQ(CD_CreateTCP(&pipe_, 0), 0);  // for TearDown
}

TEST_F(TcpPipeTest, BadArgumentsAndHandles) {
  DILPipe other = 0;
  EXPECT_EQ(CD_CreateTCP(nullptr, 0), kDILErrParam);
  EXPECT_EQ(CD_CreateTCP(&other, -1), kDILErrPort);
  EXPECT_EQ(CD_CreateTCP(&other, 65536), kDILErrPort);
  // A pipe listens from its creation on, so the port is already held although pipe_ is still idle.
  EXPECT_EQ(CD_CreateTCP(&other, port_), kDILErrPort);  // taken by pipe_
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(CD_SetTimeout(pipe_, -1), kDILErrParam);
  EXPECT_EQ(CD_Read(pipe_, nullptr, 4), kDILErrParam);
  // A null buffer is accepted for zero bytes, so the state check is the one that answers.
  EXPECT_EQ(CD_Read(pipe_, nullptr, 0), kDILErrPipeState);  // not connected yet
  // Zero, an arbitrary number, the neighbour of a live handle, and the live handle with one higher
  // bit flipped.
  const DILPipe invented[] = {0u, 12345u, pipe_ + 1, pipe_ ^ 0x00010000u};
  for (DILPipe bad : invented) {
    EXPECT_EQ(CD_StartListening(bad), kDILErrBadPipe) << bad;
    EXPECT_EQ(CD_GetState(bad), kCDStateClosed) << bad;
    EXPECT_EQ(CD_Dispose(bad), kDILErrBadPipe) << bad;
  }
  ASSERT_EQ(CD_CreateTCP(&other, 0), 0);
  ASSERT_EQ(CD_Dispose(other), 0);
  // The old handle stays unusable after its pipe has been disposed.
  EXPECT_EQ(CD_Accept(other), kDILErrBadPipe);  // disposed
}

TEST_F(TcpPipeTest, AdspAndCommunicationsToolsAreNotAvailable) {
  DILPipe p = 0;
  EXPECT_EQ(CD_CheckADSP(), kDILErrNotAvailable);
  EXPECT_EQ(CD_CheckMNPSerial(), 0);
  EXPECT_EQ(CD_CheckCTB("Modem"), kDILErrNotAvailable);
  EXPECT_EQ(CD_CreateADSP(&p, "a", "b"), kDILErrNotAvailable);
  EXPECT_EQ(CD_CreateCTB(&p, "Modem", ""), kDILErrNotAvailable);
  int32_t port = 0;
  // The refused calls have left the fixture's pipe working.
  EXPECT_EQ(DILX_GetTCPPort(pipe_, &port), 0);
}

// Runs without the fixture because it needs a library that is not started and sets the environment
// itself.
TEST(TcpPipeSettings, AddressAndWindowSettingsAndStartup) {
  DILPipe p = 0;
  CD_Shutdown();
  EXPECT_EQ(CD_CreateTCP(&p, 0), kDILErrNotStarted);
  ASSERT_EQ(CD_Startup(), 0);
  // Binding fails with this text for any port. Create tries the address again with port 0, and as
  // that fails too it blames the address and not the port.
  SetEnv("DIL2_TCP_ADDRESS", "not an address");
  EXPECT_EQ(CD_CreateTCP(&p, 0), kDILErrAddress);
  SetEnv("DIL2_TCP_ADDRESS", "");
  // The window setting is checked before anything is bound, so a bad one fails the creation and p
  // stays 0.
  SetEnv("DIL2_MNP_WINDOW", "9");
  EXPECT_EQ(CD_CreateTCP(&p, 0), kDILErrMnpWindow);
  EXPECT_EQ(p, 0u);
  SetEnv("DIL2_MNP_WINDOW", nullptr);
  ASSERT_EQ(CD_CreateTCP(&p, 0), 0);  // every interface
  ASSERT_EQ(CD_Shutdown(), 0);        // disposes the pipe
  ASSERT_EQ(CD_Startup(), 0);
  // Starting again does not bring the old handle back; it reads as closed.
  EXPECT_EQ(CD_GetState(p), kCDStateClosed);
  CD_Shutdown();
}

}  // namespace
}  // namespace dilcomm
