// What a protocol session learns of the library pipe its transfer callbacks read from: every
// CD_BytesAvailable tells the calling thread the time-out the caller set on its pipe, and one that
// finds nothing offers its pipe's wait, so that the session sleeps in it instead of polling.
#pragma once

#include <cstdint>

namespace dilwait {

// Waits until the pipe has bytes to read or has ended, at most `ms` milliseconds: 0 when a read
// would not block, kDILErrTimeout when the time passed, another code when the pipe cannot wait.
using WaitProc = int32_t (*)(uint32_t pipe, int32_t ms);

struct Offer {
  uint32_t pipe = 0;           // 0: no library pipe answered
  WaitProc wait = nullptr;     // null: nothing to wait for (bytes are there, or the pipe paces itself)
  int32_t timeout_ms = 0;      // the time-out the caller set on the pipe (CD_SetTimeout); 0: none
};

// What the last byte count on this thread offered, until taken.
inline thread_local Offer t_offer;

inline void OfferPipe(uint32_t pipe, WaitProc wait, int32_t timeout_ms) { t_offer = Offer{pipe, wait, timeout_ms}; }

// The offer made since the last call (none: pipe 0, wait null), cleared.
inline Offer TakeOffer() {
  Offer o = t_offer;
  t_offer = Offer{};
  return o;
}

}  // namespace dilwait
