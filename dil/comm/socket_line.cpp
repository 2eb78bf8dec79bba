// The socket line: reads in slices of a wait so the pipe can look at its listener meanwhile.
#include "socket_line.h"

#include <algorithm>

namespace dilcomm {
namespace {

LineResult LineOf(SockResult r) {
  switch (r) {
    case SockResult::kOk: return LineResult::kOk;
    case SockResult::kTimeout: return LineResult::kTimeout;
    case SockResult::kPeerClosed: return LineResult::kClosed;
    case SockResult::kFailed: break;
  }
  // kFailed, and any value outside the enum, ends here.
  return LineResult::kFailed;
}

}  // namespace

LineResult SocketLine::ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) {
  *got = 0;
  int64_t deadline = NowMs() + std::max(timeout_ms, 0);
  for (;;) {
    int64_t left = deadline - NowMs();
    // A 500 ms time-out is waited in slices of at most 200, 200 and 100 ms. A time-out of 0 still
    // looks at the socket once, because the deadline is checked at the end of the loop.
    SockResult w = socket_.WaitReadable(static_cast<int32_t>(std::clamp<int64_t>(left, 0, kSliceMs)));
    if (w == SockResult::kOk) {
      SockResult r = socket_.ReadSome(data, size, got);
      if (r != SockResult::kOk) return LineOf(r);
      if (*got > 0) return LineResult::kOk;
    } else if (w != SockResult::kTimeout) {
      return LineOf(w);
    }
    // Reached after each slice that brought no bytes, also when the socket looked readable but
    // gave none. An empty callback is allowed.
    if (between_waits_) between_waits_();
    if (NowMs() >= deadline) return LineResult::kTimeout;
  }
}

LineResult SocketLine::WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) {
  return LineOf(socket_.WriteAll(data, size, timeout_ms));
}

}  // namespace dilcomm
