// The byte stream of one protocol session, over the three transfer callbacks it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dil2.h"
#include "frames/alloc.h"
#include "pipe_wait.h"

namespace dilproto {

// Buffers and packets allocate through the library's counted seam.
using frames::Bytes;

// Milliseconds of a monotonic clock.
int64_t NowMs();

struct Callbacks {
  DILSessionReadProc read = nullptr;
  DILSessionAvailableProc available = nullptr;
  DILSessionWriteProc write = nullptr;
  void* user = nullptr;
};

// Reads ahead into a buffer of its own, never more than the transport says is there (plus one
// chunk), so memory follows the bytes that actually arrived. Every wait ends at a deadline.
// While nothing is there, it sleeps in the wait of the library pipe behind the callbacks when
// their byte count came from one (see pipe_wait.h), and otherwise polls with a bounded back-off.
class Link {
 public:
  static constexpr size_t kChunk = 64 * 1024;  // most bytes asked of the transport in one read
  static constexpr int32_t kWaitSliceMs = 20;  // longest sleep in a pipe's wait before asking again

  explicit Link(const Callbacks& callbacks) : cb_(callbacks) {}

  // Writes all bytes (in pieces the callback's 32-bit count can carry). 0 or the transport's code.
  int32_t Write(const uint8_t* data, size_t size);
  int32_t Flush();

  // Makes at least `need` bytes buffered, waiting until `deadline_ms` at most. 0, the
  // transport's code, or kDILErrDeadline.
  int32_t Fill(size_t need, int64_t deadline_ms);
  // Takes in what the transport holds now, without waiting; *any is true when bytes are buffered.
  int32_t Poll(bool* any);

  const uint8_t* data() const { return buf_.data() + head_; }
  size_t buffered() const { return buf_.size() - head_; }
  void Consume(size_t n);

  // Monotonic time of the last byte moved either way.
  int64_t last_traffic_ms() const { return last_traffic_ms_; }
  // The time-out the caller set on the library pipe behind the callbacks, as its last byte count
  // told (see pipe_wait.h); 0 when it set none, or no library pipe counts the bytes.
  int32_t pipe_timeout_ms() const { return pipe_timeout_ms_; }

 private:
  int32_t ReadInto(size_t count);
  void Compact();
  // Asks the callbacks for the byte count, taking what the library pipe behind them offers.
  int32_t Available(int32_t* count, dilwait::Offer* offer);

  Callbacks cb_;
  Bytes buf_;
  size_t head_ = 0;
  bool available_works_ = true;  // false once the bytes-available callback said it cannot count
  dilwait::Offer waiter_;  // the wait offered when the transport was last found empty, if any
  int64_t last_traffic_ms_ = NowMs();
  int32_t pipe_timeout_ms_ = 0;
};

}  // namespace dilproto
