// Reads and writes through a session's transfer callbacks, with bounded waits.
#include "link.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "pipe_wait.h"

namespace dilproto {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t Link::Write(const uint8_t* data, size_t size) {
  constexpr size_t kMaxPiece = 1u << 30;
  while (size > 0) {
    size_t piece = std::min(size, kMaxPiece);
    int32_t rc = cb_.write(data, static_cast<int32_t>(piece), cb_.user);
    if (rc != 0) return rc;
    data += piece;
    size -= piece;
    last_traffic_ms_ = NowMs();
  }
  return 0;
}

int32_t Link::Flush() { return cb_.write(nullptr, -1, cb_.user); }

void Link::Consume(size_t n) {
  head_ += std::min(n, buffered());
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
}

void Link::Compact() {
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

int32_t Link::ReadInto(size_t count) {
  Compact();
  size_t old = buf_.size();
  buf_.resize(old + count);
  int32_t rc = cb_.read(buf_.data() + old, static_cast<int32_t>(count), cb_.user);
  if (rc != 0) {
    buf_.resize(old);
    return rc;
  }
  last_traffic_ms_ = NowMs();
  return 0;
}

int32_t Link::Available(int32_t* count, dilwait::Offer* offer) {
  dilwait::TakeOffer();  // only what this call offers counts
  int32_t rc = cb_.available(count, cb_.user);
  *offer = dilwait::TakeOffer();
  if (offer->pipe != 0) pipe_timeout_ms_ = offer->timeout_ms;
  return rc;
}

int32_t Link::Poll(bool* any) {
  *any = buffered() > 0;
  if (*any || !available_works_) return 0;
  int32_t count = 0;
  int32_t rc = Available(&count, &waiter_);
  if (rc == kDILErrTransfer) {
    available_works_ = false;  // a transport that cannot tell
    return 0;
  }
  if (rc != 0) return rc;
  if (count > 0) {
    rc = ReadInto(std::min(static_cast<size_t>(count), kChunk));
    if (rc != 0) return rc;
  }
  *any = buffered() > 0;
  return 0;
}

int32_t Link::Fill(size_t need, int64_t deadline_ms) {
  int idle_rounds = 0;
  bool first = true;
  while (buffered() < need) {
    size_t missing = need - buffered();
    if (available_works_) {
      int64_t before = first && waiter_.wait != nullptr ? deadline_ms - NowMs() : 0;
      if (before > 0) {
        // The pipe was empty when last asked (just before a request, mostly): wait for the
        // answer before asking for the count, which saves one look per round trip.
        int32_t rc = waiter_.wait(waiter_.pipe, static_cast<int32_t>(std::min<int64_t>(before, kWaitSliceMs)));
        if (rc != 0 && rc != kDILErrTimeout) waiter_ = dilwait::Offer{};
      }
      first = false;
      int32_t count = 0;
      dilwait::Offer offer;
      int32_t rc = Available(&count, &offer);
      waiter_ = offer;
      if (rc == kDILErrTransfer) {
        available_works_ = false;  // a transport without the count: read exactly what is missing
        continue;
      }
      if (rc != 0) return rc;
      if (count > 0) {
        size_t take = std::min(static_cast<size_t>(count), kChunk);
        rc = ReadInto(take);
        if (rc != 0) return rc;
        idle_rounds = 0;
        continue;
      }
      int64_t left = deadline_ms - NowMs();
      if (left <= 0) return kDILErrDeadline;
      if (offer.wait != nullptr) {
        // A library pipe behind the callbacks: sleep in its wait until bytes come. The wait is
        // cut into slices, so callbacks that also read from elsewhere are still asked again.
        int32_t slice = static_cast<int32_t>(std::min<int64_t>(left, kWaitSliceMs));
        rc = offer.wait(offer.pipe, slice);
        if (rc == 0 || rc == kDILErrTimeout) {
          idle_rounds = 0;
          continue;
        }
      }
      // A transport that can only be polled: a few yields first (answers on a fast link come
      // within microseconds), then sleeps growing to 2 ms.
      ++idle_rounds;
      if (idle_rounds < 50) {
        std::this_thread::yield();
      } else {
        int64_t us = std::min<int64_t>(2000, 25LL << std::min(idle_rounds - 50, 7));
        std::this_thread::sleep_for(std::chrono::microseconds(us));
      }
      continue;
    }
    // Blocking reads, each bounded by the transport's own time-out; the deadline is checked
    // between them.
    if (NowMs() >= deadline_ms) return kDILErrDeadline;
    int32_t rc = ReadInto(std::min(missing, kChunk));
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace dilproto
