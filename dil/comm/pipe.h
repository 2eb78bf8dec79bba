// What every library pipe offers: the CD_ calls on one pipe, each bounded by the pipe's time-out.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dil2.h"

namespace dilcomm {

class Pipe {
 public:
  static constexpr int32_t kDefaultTimeoutMs = 30000;
  static constexpr int32_t kMaxTimeoutMs = 24 * 3600 * 1000;

  virtual ~Pipe() = default;
  virtual int32_t StartListening() = 0;
  // One of the kCDState values; notices a device calling in and a peer that went away.
  virtual int32_t State() = 0;
  virtual int32_t Accept() = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int32_t BytesAvailable(int32_t* count) = 0;
  // Whether a session may sleep in WaitReadable rather than poll; false for a pipe that paces
  // itself (an MNP link).
  virtual bool CanWait() const { return false; }
  // Waits up to `ms` until a read would not block: 0, kDILErrTimeout, the pipe's failure, or
  // kDILErrNotAvailable where CanWait is false.
  virtual int32_t WaitReadable(int32_t ms) { return kDILErrNotAvailable; }
  virtual int32_t Flush() = 0;
  virtual int32_t Idle() = 0;
  virtual int32_t Disconnect() = 0;
  // The TCP port of a TCP pipe; other pipes have none.
  virtual int32_t TcpPort(int32_t* port) const { return kDILErrPipeState; }

  // The caller's time-out (CD_SetTimeout, DILX_SetTimeoutMs): it bounds each transfer, and a
  // session over the pipe waits as long for each answer.
  int32_t SetTimeoutMs(int32_t ms) {
    if (ms < 0) return kDILErrParam;
    timeout_ms_ = std::min(ms, kMaxTimeoutMs);
    timeout_set_ = true;
    return kDILErrNone;
  }
  int32_t timeout_ms() const { return timeout_ms_; }
  // The time-out the caller set, 0 when it set none (or set 0).
  int32_t caller_timeout_ms() const { return timeout_set_ ? timeout_ms_ : 0; }

 protected:
  int32_t timeout_ms_ = kDefaultTimeoutMs;
  bool timeout_set_ = false;
};

}  // namespace dilcomm
