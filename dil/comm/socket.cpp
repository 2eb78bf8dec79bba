// POSIX and Winsock implementation of the socket wrapper.
#include "socket.h"

#include <atomic>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace dilcomm {
namespace {

#ifdef _WIN32
using Native = SOCKET;
const Native kInvalid = INVALID_SOCKET;
int LastError() { return WSAGetLastError(); }
// A non-blocking connect that is still under way counts as "would block" too, which lets Connect
// go on to wait for its outcome.
bool WouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool PeerGone(int e) {
  return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN || e == WSAENOTCONN ||
         e == WSAENETRESET;
}
void CloseNative(Native s) { closesocket(s); }
bool SetNonBlocking(Native s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
#else
using Native = int;
const Native kInvalid = -1;
int LastError() { return errno; }
bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }
// These codes end up as kPeerClosed, the same result as an orderly end of stream, so callers have
// one case for a lost connection.
bool PeerGone(int e) { return e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ECONNABORTED; }
void CloseNative(Native s) { close(s); }
bool SetNonBlocking(Native s) {
  int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
#endif

#ifdef MSG_NOSIGNAL
// With this flag a send to a closed peer fails with EPIPE; without it the default action of
// SIGPIPE would end the process. NoSigPipe does the same job where the system has a socket option
// instead.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

Native N(intptr_t h) { return static_cast<Native>(h); }

void NoSigPipe(Native s) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  (void)s;
#endif
}

// Turns off Nagle's algorithm, so a small write does not wait for earlier data to be acknowledged.
// The result is not checked because a failure costs only delay.
void NoDelay(Native s) {
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Waits for readability (or writability) of one socket; timeout_ms < 0 is treated as 0.
SockResult Wait(Native s, bool for_write, int32_t timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Winsock reports a failed non-blocking connect in the except set, not in the write set. Without
  // this set a refused connect would look like a time-out.
  fd_set errs;
  FD_ZERO(&errs);
  FD_SET(s, &errs);
  timeval tv;
  // 2500 ms becomes 2 s and 500000 microseconds; tv_usec has to stay below one million.
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  int n = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, &errs, &tv);
  if (n == 0) return SockResult::kTimeout;
  if (n < 0) return SockResult::kFailed;
  return SockResult::kOk;
#else
  pollfd p{};
  p.fd = s;
  p.events = static_cast<short>(for_write ? POLLOUT : POLLIN);
  // Fixed before the loop, so that signals interrupting poll cannot stretch the wait.
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    // An error or a hang-up also gives a positive count. kOk therefore means that the next call
    // will not block, not that it will succeed.
    if (n > 0) return SockResult::kOk;
    if (n == 0) return SockResult::kTimeout;
    if (errno != EINTR) return SockResult::kFailed;
    // A 200 ms wait interrupted after 150 ms polls again for the remaining 50 ms.
    timeout_ms = static_cast<int32_t>(deadline - NowMs());
    if (timeout_ms < 0) timeout_ms = 0;
  }
#endif
}

std::atomic<int> g_socket_users{0};

}  // namespace

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SocketSystemStart() {
#ifdef _WIN32
  if (g_socket_users.fetch_add(1) == 0) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      // A failed start takes its count back, so the next call tries WSAStartup again.
      g_socket_users.fetch_sub(1);
      return false;
    }
  }
#else
  g_socket_users.fetch_add(1);
#endif
  return true;
}

void SocketSystemStop() {
  // With no start counted there is nothing to undo, and WSACleanup must not run without its
  // WSAStartup.
  if (g_socket_users.load() <= 0) return;
#ifdef _WIN32
  if (g_socket_users.fetch_sub(1) == 1) WSACleanup();
#else
  g_socket_users.fetch_sub(1);
#endif
}

Socket::~Socket() { Close(); }

// The source is left at -1, so just one of the two objects closes the handle.
Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
  // Moving onto itself would otherwise close the handle and then lose it.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool Socket::valid() const { return handle_ != -1 && N(handle_) != kInvalid; }

void Socket::Close() {
  if (valid()) CloseNative(N(handle_));
  // Marks the socket empty, which makes a second Close, or the destructor after it, do nothing.
  handle_ = -1;
}

SockResult Socket::Bind(const std::string& address, uint16_t port, Socket* out) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // inet_pton takes numeric addresses, not host names, and returns 1 only for text it could parse.
  if (address.empty()) {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    return SockResult::kFailed;
  }
  Native s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kInvalid) return SockResult::kFailed;
  // From here the wrapper owns the handle, so each early return below closes it. *out is assigned
  // only on success.
  Socket sock(static_cast<intptr_t>(s));
#ifdef _WIN32
  int excl = 1;  // another program must not take over a port we listen on
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&excl), sizeof excl);
#else
  int reuse = 1;  // a restarted desktop can listen again while old connections linger
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
  // The listener must not block either: a pending connection can vanish between the wait and
  // accept(), which would then hang.
  if (!SetNonBlocking(s)) return SockResult::kFailed;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return SockResult::kFailed;
  *out = std::move(sock);
  return SockResult::kOk;
}

SockResult Socket::Listen() {
  if (!valid()) return SockResult::kFailed;
  return listen(N(handle_), 4) == 0 ? SockResult::kOk : SockResult::kFailed;
}

// After a bind to port 0 this is how the port chosen by the system is learned; it is converted
// from network byte order.
uint16_t Socket::LocalPort() const {
  if (!valid()) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(N(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

SockResult Socket::Accept(int32_t timeout_ms, Socket* out) {
  if (!valid()) return SockResult::kFailed;
  SockResult w = Wait(N(handle_), false, timeout_ms);
  if (w != SockResult::kOk) return w;
  Native s = accept(N(handle_), nullptr, nullptr);
  if (s == kInvalid) {
    // The caller went away after the wait had seen it. That counts as nobody calling, so kTimeout
    // can come back before timeout_ms has passed.
    return WouldBlock(LastError()) ? SockResult::kTimeout : SockResult::kFailed;
  }
  Socket sock(static_cast<intptr_t>(s));
  // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is set on
  // each one.
  if (!SetNonBlocking(s)) return SockResult::kFailed;
  NoSigPipe(s);
  NoDelay(s);
  *out = std::move(sock);
  return SockResult::kOk;
}

SockResult Socket::Connect(const std::string& address, uint16_t port, int32_t timeout_ms,
                           Socket* out) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return SockResult::kFailed;
  Native s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kInvalid) return SockResult::kFailed;
  Socket sock(static_cast<intptr_t>(s));
  if (!SetNonBlocking(s)) return SockResult::kFailed;
  NoSigPipe(s);
  NoDelay(s);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (!WouldBlock(LastError())) return SockResult::kFailed;
    // The socket becomes writable when the connect has ended, well or badly.
    SockResult w = Wait(s, true, timeout_ms);
    if (w != SockResult::kOk) return w;
    int err = 0;
    socklen_t len = sizeof err;
    // Writability does not tell how the connect ended; SO_ERROR holds the error, or 0 for success.
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err != 0) return SockResult::kFailed;
  }
  *out = std::move(sock);
  return SockResult::kOk;
}

SockResult Socket::WaitReadable(int32_t timeout_ms) {
  if (!valid()) return SockResult::kFailed;
  return Wait(N(handle_), false, timeout_ms);
}

SockResult Socket::ReadSome(uint8_t* data, size_t size, size_t* got) {
  *got = 0;
  if (!valid()) return SockResult::kFailed;
  // A recv of zero bytes can return 0, which would be mistaken for the end of the stream below.
  if (size == 0) return SockResult::kOk;
  // Winsock takes the length as an int, so larger requests are cut to 1 GiB; the caller sees the
  // shorter count in *got.
  int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
  for (;;) {
    auto n = recv(N(handle_), reinterpret_cast<char*>(data), chunk, 0);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return SockResult::kOk;
    }
    if (n == 0) return SockResult::kPeerClosed;
    int e = LastError();
#ifndef _WIN32
    if (e == EINTR) continue;
#endif
    if (WouldBlock(e)) return SockResult::kOk;
    return PeerGone(e) ? SockResult::kPeerClosed : SockResult::kFailed;
  }
}

SockResult Socket::PeekByte(uint8_t* byte) {
  if (!valid()) return SockResult::kFailed;
  // MSG_PEEK leaves the byte queued. TcpPipe::Accept picks the protocol by it, and the first real
  // read still receives it.
  auto n = recv(N(handle_), reinterpret_cast<char*>(byte), 1, MSG_PEEK);
  if (n == 1) return SockResult::kOk;
  if (n == 0) return SockResult::kPeerClosed;
  int e = LastError();
  if (WouldBlock(e)) return SockResult::kTimeout;
  return PeerGone(e) ? SockResult::kPeerClosed : SockResult::kFailed;
}

SockResult Socket::WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) {
  if (!valid()) return SockResult::kFailed;
  // One deadline covers the whole write, however many sends and waits it takes.
  int64_t deadline = NowMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  while (size > 0) {
    int chunk = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
    auto n = send(N(handle_), reinterpret_cast<const char*>(data), chunk, kSendFlags);
    if (n > 0) {
      // send may take fewer bytes than offered; the loop goes on with the rest.
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    int e = LastError();
#ifndef _WIN32
    if (n < 0 && e == EINTR) continue;
#endif
    if (n < 0 && WouldBlock(e)) {
      int64_t left = deadline - NowMs();
      // Part of the data may already have gone out, and the caller is not told how much.
      if (left <= 0) return SockResult::kTimeout;
      SockResult w = Wait(N(handle_), true, static_cast<int32_t>(left));
      if (w != SockResult::kOk) return w;
      continue;
    }
    return PeerGone(e) ? SockResult::kPeerClosed : SockResult::kFailed;
  }
  return SockResult::kOk;
}

// Zero can mean no data, a failed query or the end of the stream. TcpPipe::BytesAvailable
// therefore checks for a lost peer when it gets 0.
size_t Socket::Pending() {
  if (!valid()) return 0;
#ifdef _WIN32
  u_long n = 0;
  if (ioctlsocket(N(handle_), FIONREAD, &n) != 0) return 0;
#else
  int n = 0;
  if (ioctl(N(handle_), FIONREAD, &n) != 0 || n < 0) return 0;
#endif
  return static_cast<size_t>(n);
}

}  // namespace dilcomm
