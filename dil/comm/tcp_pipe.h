// A TCP pipe: listens for a device to call in, accepts it and moves bytes with a time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames/alloc.h"
#include "socket.h"

namespace dilcomm {

// Name of the environment variable that restricts listening to one IPv4 address; unset or
// empty listens on every interface.
constexpr const char* kListenAddressVariable = "DIL2_TCP_ADDRESS";

class TcpPipe : public frames::Counted {
 public:
  static constexpr int32_t kDefaultTimeoutMs = 30000;
  static constexpr int32_t kMaxTimeoutMs = 24 * 3600 * 1000;

  // Binds port (0: a free one) on the address of the setting. 0 or a CD_ error code.
  static int32_t Create(int32_t port, std::unique_ptr<TcpPipe>* out);

  int32_t StartListening();
  // One of the kCDState values; notices a device calling in and a peer that went away.
  int32_t State();
  // Connects the device that called in (waiting up to the time-out for one, and for its first
  // byte); a device that speaks MNP is refused with kDILErrMnpOverTcp.
  int32_t Accept();
  int32_t Read(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  int32_t BytesAvailable(int32_t* count);
  int32_t Flush();
  int32_t Idle();
  int32_t SetTimeoutMs(int32_t ms);
  int32_t Disconnect();

  uint16_t port() const { return port_; }
  int32_t timeout_ms() const { return timeout_ms_; }

 private:
  TcpPipe() = default;
  void PollListener();
  bool PeerGone();
  int32_t Lost();  // the connection ended under us
  int32_t NotConnected() const;

  Socket listener_;
  Socket pending_;  // a device that called in and waits for Accept
  Socket conn_;
  uint16_t port_ = 0;
  int32_t state_ = 0;
  int32_t timeout_ms_ = kDefaultTimeoutMs;
  frames::Bytes rbuf_;  // bytes received and not yet read
  size_t rhead_ = 0;
};

}  // namespace dilcomm
