// TCP connection to a listening desktop, over BSD sockets or Winsock.
#include "sim/tcp_transport.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
using SocketHandle = SOCKET;
// Makes TCP connections, either outward to a host or accepted on the loopback address, and wraps
// each as a Transport. The helpers below give Winsock and BSD sockets one shape, so the classes
// share their code. Read polls in slices before it receives, while Write uses blocking sends. Each
// call registers as a user of the socket; Close marks the transport closed and shuts down sending,
// and whoever leaves last releases the handle.
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netdb.h>
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>
#  include <cerrno>
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
#endif

namespace sim {

namespace {

#if defined(_WIN32)
void CloseSocket(SocketHandle s) { closesocket(s); }
bool StartSockets() {
  // The static runs WSAStartup once, on the first call, and later calls get the remembered result.
  static bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}
// Reads the thread's last socket error, so it must follow the failed call with no other socket
// call between.
bool WouldBlock() { int e = WSAGetLastError(); return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool WasReset() { int e = WSAGetLastError(); return e == WSAECONNRESET || e == WSAECONNABORTED; }
int PollOne(SocketHandle s, short events, int ms) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  int r = WSAPoll(&p, 1, ms);
  // Gives 1 when ready, 0 on time-out and a negative value on failure. Ready includes errors and
  // hang-ups, which the next socket call then reports.
  return r <= 0 ? r : 1;
}
void SetNonBlocking(SocketHandle s, bool on) {
  u_long mode = on ? 1 : 0;
  ioctlsocket(s, FIONBIO, &mode);
}
constexpr int kSendFlags = 0;
#else
void CloseSocket(SocketHandle s) { ::close(s); }
bool StartSockets() { return true; }
bool WouldBlock() { return errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN; }
// EPIPE is what a send gets once the connection is gone, given that kSendFlags holds back the
// signal.
bool WasReset() { return errno == ECONNRESET || errno == EPIPE || errno == ECONNABORTED; }
int PollOne(SocketHandle s, short events, int ms) {
  pollfd p{};
  p.fd = s;
  p.events = events;
  int r;
  // A signal restarts the wait with the full ms, so the total can be longer than asked.
  do { r = ::poll(&p, 1, ms); } while (r < 0 && errno == EINTR);
  return r <= 0 ? r : 1;
}
void SetNonBlocking(SocketHandle s, bool on) {
  // The other status flags are read first and kept.
  int flags = fcntl(s, F_GETFL, 0);
  fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}
// Without this flag, a send on a broken connection raises SIGPIPE, which by default ends the
// process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(SocketHandle s) : socket_(s) {}
  ~TcpTransport() override {
    Close(CloseMode::kEnd);
    if (socket_ != kNoSocket) CloseSocket(socket_);
  }

  IoResult Read(uint8_t* data, size_t size, std::chrono::milliseconds timeout) override {
    // Held until return, so a Close from another thread cannot release the handle during poll or
    // recv.
    Use use(*this);
    if (!use.ok()) return {IoStatus::kClosed, 0};
    if (size == 0) return {IoStatus::kOk, 0};
    // Wait in short slices so that a Close from another thread is seen promptly.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int slice = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 50)));
      int r = PollOne(socket_, POLLIN, slice);
      // Tested before the poll result, because the shutdown in Close may itself have woken the
      // poll.
      if (IsClosed()) return {IoStatus::kClosed, 0};
      if (r < 0) return {IoStatus::kError, 0};
      if (r > 0) break;
      if (left.count() <= 0) return {IoStatus::kTimeout, 0};
    }
    // Winsock takes the length as an int; capping at 1 MiB keeps a large size_t from overflowing
    // it.
    int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
    auto n = ::recv(socket_, reinterpret_cast<char*>(data), chunk, 0);
    if (n > 0) return {IoStatus::kOk, static_cast<size_t>(n)};
    // Zero bytes from a readable socket means that the peer finished sending in an orderly way.
    if (n == 0) return {IoStatus::kClosed, 0};
    return {WasReset() ? IoStatus::kReset : IoStatus::kError, 0};
  }

  IoStatus Write(const uint8_t* data, size_t size) override {
    Use use(*this);
    if (!use.ok()) return IoStatus::kClosed;
    while (size > 0) {
      int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
      auto n = ::send(socket_, reinterpret_cast<const char*>(data), chunk, kSendFlags);
      // An error after some chunks went out is reported without saying how many bytes were sent.
      if (n <= 0) return WasReset() ? IoStatus::kReset : IoStatus::kError;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return IoStatus::kOk;
  }

  bool PeerGone() override {
    Use use(*this);
    if (!use.ok()) return true;
    // Nothing readable means no sign of an end. If bytes are waiting, the peek below finds them
    // and the answer is false too, so a closed peer shows once they are read.
    if (PollOne(socket_, POLLIN, 0) <= 0) return false;
    char c;
    // MSG_PEEK leaves the byte in place for the next Read.
    auto n = ::recv(socket_, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && WasReset());
  }

  // The socket is released only when no Read or Write is using it, so that a handle is never
  // reused under a blocked call.
  void Close(CloseMode mode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || socket_ == kNoSocket) return;
    closed_ = true;
    if (mode == CloseMode::kReset) {
      linger l{};
      l.l_onoff = 1;
      // Linger on with time 0 makes the later close drop unsent data and send a reset instead of a
      // normal end.
      l.l_linger = 0;
      setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    } else {
#if defined(_WIN32)
      shutdown(socket_, SD_SEND);
#else
      shutdown(socket_, SHUT_WR);
#endif
    }
    // If calls are still running, the last Use to be destroyed releases the socket instead.
    if (users_ == 0) ReleaseLocked();
  }

 private:
  // Counts one call in progress for as long as it lives. The closed test and the increment share
  // one lock, so Close cannot release the socket between them.
  class Use {
   public:
    explicit Use(TcpTransport& t) : t_(t) {
      std::lock_guard<std::mutex> lock(t_.mutex_);
      ok_ = !t_.closed_ && t_.socket_ != kNoSocket;
      if (ok_) ++t_.users_;
    }
    ~Use() {
      // A Use that was refused was not counted and must not lower users_.
      if (!ok_) return;
      std::lock_guard<std::mutex> lock(t_.mutex_);
      if (--t_.users_ == 0 && t_.closed_) t_.ReleaseLocked();
    }
    bool ok() const { return ok_; }

   private:
    TcpTransport& t_;
    bool ok_ = false;
  };

  bool IsClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  // The caller must hold mutex_. Resetting socket_ keeps a second release from closing a number
  // that the system may have given out again.
  void ReleaseLocked() {
    if (socket_ == kNoSocket) return;
    CloseSocket(socket_);
    socket_ = kNoSocket;
  }

  std::mutex mutex_;
  SocketHandle socket_;
  bool closed_ = false;
  int users_ = 0;
};

class LoopbackListener final : public TcpListener {
 public:
  LoopbackListener(SocketHandle s, uint16_t port) : socket_(s), port_(port) {}
  ~LoopbackListener() override { CloseSocket(socket_); }
  uint16_t port() const override { return port_; }
  // Null stands for both a time-out and a failed accept; the caller cannot tell them apart.
  std::unique_ptr<Transport> Accept(std::chrono::milliseconds timeout) override {
    if (PollOne(socket_, POLLIN, static_cast<int>(timeout.count())) <= 0) return nullptr;
    SocketHandle s = ::accept(socket_, nullptr, nullptr);
    if (s == kNoSocket) return nullptr;
    // On some systems an accepted socket inherits the listener's mode; TcpTransport needs a
    // blocking one.
    SetNonBlocking(s, false);
    int one = 1;
    // Turns off Nagle's algorithm, so small writes are not held back to be merged.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return std::make_unique<TcpTransport>(s);
  }

 private:
  SocketHandle socket_;
  uint16_t port_;
};

}  // namespace

// The port is left at 0, so the system picks a free one; getsockname then reads it back for
// port(). Binding to loopback admits connections from this machine alone.
std::unique_ptr<TcpListener> TcpListener::OpenLoopback(std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<TcpListener> {
    if (error) *error = why;
    return nullptr;
  };
  if (!StartSockets()) return fail("the socket library did not start");
  SocketHandle s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return fail("no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    CloseSocket(s);
    return fail("cannot listen on the loopback address");
  }
  return std::make_unique<LoopbackListener>(s, ntohs(a.sin_port));
}

// Tries each address the name resolves to until one connects. The timeout applies per address:
// three silent ones at 2 s take about 6 s, and the name lookup comes on top.
std::unique_ptr<Transport> ConnectTcp(const std::string& host, uint16_t port,
                                      std::chrono::milliseconds timeout, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Transport> {
    if (error) *error = why;
    return nullptr;
  };
  if (!StartSockets()) return fail("the socket library did not start");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
    return fail("cannot resolve " + host);
  std::string why = "cannot connect to " + host + ":" + service;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    SocketHandle s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) continue;
    // Non-blocking, so that connect returns at once and the wait can be limited by poll.
    SetNonBlocking(s, true);
    int r = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    bool connected = r == 0;
    if (!connected && WouldBlock() && PollOne(s, POLLOUT, static_cast<int>(timeout.count())) > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      // A socket turns writable when connecting fails as well as when it succeeds; SO_ERROR tells
      // which.
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      connected = err == 0;
    }
    if (!connected) {
      CloseSocket(s);
      continue;
    }
    // Back to blocking, because Write takes a send that would block for an error.
    SetNonBlocking(s, false);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // The list is freed on success here and after the loop on failure; a points into it and is not
    // used afterwards.
    freeaddrinfo(found);
    return std::make_unique<TcpTransport>(s);
  }
  freeaddrinfo(found);
  return fail(why);
}

}  // namespace sim
