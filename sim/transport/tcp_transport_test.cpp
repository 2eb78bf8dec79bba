// The TCP transport against a listener written in the test: bytes, end of stream, reset, time-outs.
#include "sim/tcp_transport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "sim/simulator.h"

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
using Sock = SOCKET;
void CloseSock(Sock s) { closesocket(s); }
#else
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>
using Sock = int;
void CloseSock(Sock s) { ::close(s); }
#endif

namespace sim {
namespace {

using std::chrono::milliseconds;

// A loopback listener on a free port that accepts one connection.
class Listener {
 public:
  Listener() {
#if defined(_WIN32)
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    s_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was, in
    // network byte order, hence ntohs.
    a.sin_port = 0;
    EXPECT_EQ(::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Once listening, the system completes a connection by itself, so a test can call ConnectTcp
    // and then Accept on one thread without a deadlock.
    EXPECT_EQ(::listen(s_, 1), 0);
    socklen_t len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (peer_ >= 0) CloseSock(static_cast<Sock>(peer_));
    CloseSock(s_);
  }
  uint16_t port() const { return port_; }
  // The destructor closes whatever peer_ holds, so a handle closed elsewhere must be dropped here;
  // its number may by then belong to another socket.
  void Forget() { peer_ = -1; }  // the test closed the accepted connection itself
  Sock Accept() {
    Sock p = ::accept(s_, nullptr, nullptr);
    peer_ = static_cast<long long>(p);
    return p;
  }
  std::vector<uint8_t> ReadAll(Sock p) {
    std::vector<uint8_t> got;
    char buf[256];
    for (;;) {
      auto n = ::recv(p, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.insert(got.end(), buf, buf + n);
    }
  }

 private:
  Sock s_;
  long long peer_ = -1;
  uint16_t port_ = 0;
};

TEST(TcpTransport, BytesBothWaysThenEndOfStream) {
  Listener l;
  std::unique_ptr<Transport> t = ConnectTcp("127.0.0.1", l.port(), milliseconds(2000));
  ASSERT_TRUE(t);
  Sock peer = l.Accept();
  const uint8_t out[] = {'n', 'e', 'w', 't'};
  ASSERT_EQ(t->Write(out, 4), IoStatus::kOk);
  const char in[] = "dock";
  ::send(peer, in, 4, 0);
  uint8_t got[4];
  size_t have = 0;
  while (have < 4) {
    IoResult r = t->Read(got + have, 4 - have, milliseconds(2000));
    ASSERT_EQ(r.status, IoStatus::kOk);
    have += r.count;
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "dock");
  // The four bytes are used up and the peer stays open, so this Read has to time out; the check
  // after it shows that a time-out leaves the connection up.
  EXPECT_EQ(t->Read(got, 1, milliseconds(20)).status, IoStatus::kTimeout);
  EXPECT_FALSE(t->PeerGone());
  t->Close(CloseMode::kEnd);
  // ReadAll returns only once recv gives no more, so the Close must come first or this thread
  // would wait for itself.
  EXPECT_EQ(l.ReadAll(peer), std::vector<uint8_t>(out, out + 4));
  EXPECT_EQ(t->Write(out, 1), IoStatus::kClosed);
}

TEST(TcpTransport, PeerClosingIsSeen) {
  Listener l;
  std::unique_ptr<Transport> t = ConnectTcp("localhost", l.port(), milliseconds(2000));
  ASSERT_TRUE(t);
  Sock peer = l.Accept();
  CloseSock(peer);
  uint8_t b;
  EXPECT_EQ(t->Read(&b, 1, milliseconds(2000)).status, IoStatus::kClosed);
  EXPECT_TRUE(t->PeerGone());
}

TEST(TcpTransport, CloseFromAnotherThreadWakesARead) {
  Listener l;
  std::unique_ptr<Transport> t = ConnectTcp("127.0.0.1", l.port(), milliseconds(2000));
  ASSERT_TRUE(t);
  l.Accept();
  // The delay lets the Read below start waiting before the close. Its limit of 60000 ms is far
  // longer, so kClosed rather than kTimeout shows that the close woke it.
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(30));
    t->Close(CloseMode::kReset);
  });
  uint8_t b;
  EXPECT_EQ(t->Read(&b, 1, milliseconds(60000)).status, IoStatus::kClosed);
  closer.join();
}

TEST(TcpTransport, StallEndsWhenTheDesktopHangsUp) {  // bytes the desktop sent first hid its hang-up
  for (bool timed : {false, true}) {
    Listener l;
    std::unique_ptr<Transport> t = ConnectTcp("127.0.0.1", l.port(), milliseconds(2000));
    ASSERT_TRUE(t);
    Sock peer = l.Accept();
    SimulatorOptions o;
    o.content.entries = 1;
    o.faults.stall_after_written = 0;  // before the device's first byte
    // Ten minutes, far beyond the 20-second wait below, so a stall that merely ran out cannot pass
    // for one ended by the hang-up.
    if (timed) o.faults.stall_time = milliseconds(600000);
    Simulator device(o);
    std::packaged_task<SessionEnd()> serve([&] { return device.Serve(*t); });
    std::future<SessionEnd> end = serve.get_future();
    std::thread serving(std::move(serve));
    // The desktop speaks first, then gives up on the silent device.
    const char hello[] = "newtdock" "helo" "\0\0\0\0";
    ::send(peer, hello, 16, 0);
    // The pause gives the 16 bytes (8 + 4 + 4 zeros) time to arrive ahead of the hang-up.
    std::this_thread::sleep_for(milliseconds(50));
    CloseSock(peer);
    l.Forget();
    bool ended = end.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << (timed ? "timed stall" : "stall for good");
    // A device that is still stalled has to be stopped, or join would hang the test; its result is
    // then not asked for.
    if (!ended) device.Stop();
    serving.join();
    if (ended) {
      EXPECT_EQ(end.get(), SessionEnd::kLinkClosed);
    }
  }
}

TEST(TcpTransport, NobodyListening) {
  uint16_t port;
  {
    Listener l;
    // Leaving the block closes the listener, so the port is one that was free a moment ago and
    // that nobody listens on now.
    port = l.port();
  }
  std::string error;
  EXPECT_FALSE(ConnectTcp("127.0.0.1", port, milliseconds(500), &error));
  EXPECT_NE(error.find("cannot connect"), std::string::npos);
  EXPECT_FALSE(ConnectTcp("no-such-host.invalid", 1, milliseconds(500), &error));
}

}  // namespace
}  // namespace sim
