// A byte transport under the MNP link: a serial port, a socket or an in-memory line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dil2.h"

namespace dilcomm {

int64_t NowMs();  // steady milliseconds (socket.h)

// What a line operation ended with. Every wait is bounded by the time-out it is given.
enum class LineResult {
  kOk,
  kTimeout,  // nothing came (or no room) within the time-out
  kClosed,   // the other end went away
  kFailed,   // the system refused the operation
};

class ByteLine {
 public:
  virtual ~ByteLine() = default;
  // Reads what is there, at most size bytes, waiting up to timeout_ms for the first one
  // (0: just look). *got > 0 with kOk, or kTimeout with *got = 0.
  virtual LineResult ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) = 0;
  // Writes all size bytes within timeout_ms.
  virtual LineResult WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) = 0;
  // Drops bytes received and not yet read (a new call starts on a clean line).
  virtual void DiscardInput() {}
  // The dil2.h code for kFailed on this kind of line.
  virtual int32_t FailureCode() const { return kDILErrSocket; }
  // The clock that the line's time-outs pass on, in milliseconds, and so the clock of the
  // deadlines given to a link over it: the steady clock, or a simulated line's own.
  virtual int64_t ClockMs() const { return NowMs(); }
};

}  // namespace dilcomm
