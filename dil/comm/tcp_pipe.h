// A TCP pipe: listens for a device to call in, accepts it and moves bytes with a time-out, as a
// plain Dock stream or, for a device whose first byte is SYN, over the MNP link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames/alloc.h"
#include "mnp_link.h"
#include "pipe.h"
#include "socket.h"
#include "socket_line.h"

namespace dilcomm {

// Name of the environment variable that restricts listening to one IPv4 address; unset or
// empty listens on every interface.
constexpr const char* kListenAddressVariable = "DIL2_TCP_ADDRESS";

class TcpPipe : public Pipe {
 public:
  // Binds port (0: a free one) on the address of the setting, with the MNP window of its setting
  // (kMnpWindowVariable). 0 or a CD_ error code.
  static int32_t Create(int32_t port, std::unique_ptr<TcpPipe>* out);

  int32_t StartListening() override;
  // Also refuses a second device that calls in while one is pending or connected.
  int32_t State() override;
  // Connects the device that called in (waiting up to the time-out for one, and for its first
  // byte); a device that speaks MNP gets the link set up (its LR answered, its LA taken).
  int32_t Accept() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t BytesAvailable(int32_t* count) override;
  // Waits up to `ms` until a read would not block: 0, kDILErrTimeout, or the pipe's failure.
  // An MNP link has its own pacing: a session polls it.
  bool CanWait() const override { return link_ == nullptr; }
  int32_t WaitReadable(int32_t ms) override;
  int32_t Flush() override;
  int32_t Idle() override;
  // Ends the connection (an MNP link first gets its LD).
  int32_t Disconnect() override;
  int32_t TcpPort(int32_t* port) const override {
    *port = port_;
    return kDILErrNone;
  }

  uint16_t port() const { return port_; }
  bool speaks_mnp() const { return link_ != nullptr; }

 private:
  TcpPipe() = default;
  void PollListener();
  // Accepts and closes every device that calls in while this pipe has one.
  void RefuseCallers();
  bool PeerGone();
  int32_t Lost();  // the connection ended under us
  int32_t LinkEnded(int32_t rc);  // a link error that ends the connection
  int32_t NotConnected() const;
  void DropLink();

  Socket listener_;
  Socket pending_;  // a device that called in and waits for Accept
  Socket conn_;
  uint16_t port_ = 0;
  uint8_t mnp_window_ = 1;  // offered to a device that speaks MNP
  int64_t next_refusal_ms_ = 0;  // the listener is not looked at for callers to refuse before then
  bool readable_ = false;  // a wait saw the socket readable, and nothing has been read since
  int32_t state_ = 0;
  frames::Bytes rbuf_;  // bytes received and not yet read
  size_t rhead_ = 0;
  std::unique_ptr<SocketLine> line_;  // MNP inside TCP
  std::unique_ptr<MnpLink> link_;
};

}  // namespace dilcomm
