// A TCP socket over POSIX sockets or Winsock: non-blocking, waits bounded by a time-out, no SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dilcomm {

// What a socket operation ended with. Every wait is bounded: nothing here blocks forever.
enum class SockResult {
  kOk,
  kTimeout,     // nothing happened within the time-out
  kPeerClosed,  // the other end closed or reset the connection
  kFailed,      // any other failure of the system call
};

// Process-wide start of the socket system (Winsock needs it; a no-op elsewhere). Counted.
bool SocketSystemStart();
void SocketSystemStop();

// An owned socket handle; move-only, closed on destruction.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const;
  void Close();

  // Makes a listening-ready socket bound to address:port (address in dotted IPv4 form, empty for
  // every interface); port 0 takes a free port. listen() is not called yet.
  static SockResult Bind(const std::string& address, uint16_t port, Socket* out);
  SockResult Listen();
  // The port this socket is bound to, or 0.
  uint16_t LocalPort() const;

  // Waits up to timeout_ms for a pending connection and accepts it (0 = just look).
  SockResult Accept(int32_t timeout_ms, Socket* out);
  // Connects to address:port (used by tests and benchmarks), waiting up to timeout_ms.
  static SockResult Connect(const std::string& address, uint16_t port, int32_t timeout_ms,
                            Socket* out);

  // Waits up to timeout_ms until a read would not block (data or end of stream).
  SockResult WaitReadable(int32_t timeout_ms);
  // Reads what is there, at most size bytes, without waiting; *got = 0 with kOk means nothing yet.
  SockResult ReadSome(uint8_t* data, size_t size, size_t* got);
  // Looks at the next byte without taking it; kTimeout when none is there yet.
  SockResult PeekByte(uint8_t* byte);
  // Writes all size bytes, waiting for room at most timeout_ms in all.
  SockResult WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms);
  // Bytes the system holds for reading now.
  size_t Pending();

 private:
  explicit Socket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

// Milliseconds of a monotonic clock.
int64_t NowMs();

}  // namespace dilcomm
