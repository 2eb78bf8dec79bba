// How a protocol session waits on the library pipe its transfer callbacks read from, instead of
// polling it: CD_BytesAvailable, finding nothing, offers its pipe's wait on the calling thread.
#pragma once

#include <cstdint>

namespace dilwait {

// Waits until the pipe has bytes to read or has ended, at most `ms` milliseconds: 0 when a read
// would not block, kDILErrTimeout when the time passed, another code when the pipe cannot wait.
using WaitProc = int32_t (*)(uint32_t pipe, int32_t ms);

struct Offer {
  uint32_t pipe = 0;
  WaitProc wait = nullptr;
};

// What the last empty byte count on this thread offered, until taken.
inline thread_local Offer t_offer;

inline void OfferWait(uint32_t pipe, WaitProc wait) { t_offer = Offer{pipe, wait}; }

// The offer made since the last call (none: wait is null), cleared.
inline Offer TakeOffer() {
  Offer o = t_offer;
  t_offer = Offer{};
  return o;
}

}  // namespace dilwait
