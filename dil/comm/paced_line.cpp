// The paced line: arrivals in time order, the clock moved by reads that would wait.
#include "paced_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dilcomm {

// Models a two-way serial link as queues of timed arrivals and a clock that moves only in
// ReadSome. WriteAll and DeviceSend just queue bytes; RunDue turns what is due into readable bytes
// or a call of the device callback. ReadSome alternates RunDue with a jump to NextEventUs until
// bytes turn up or its limit is reached. Replies the callback queues with DeviceSend join the same
// schedule.
PacedLine::PacedLine(double bytes_per_second, Device device)
    : bytes_per_second_(bytes_per_second), device_(std::move(device)) {}

int64_t PacedLine::WireUs(size_t size) const {
  return std::llround(static_cast<double>(size) * 1e6 / bytes_per_second_);
}

void PacedLine::DeviceSend(std::vector<uint8_t> bytes, int64_t at_us) {
  device_sends_.emplace(std::max(at_us, now_us_), std::move(bytes));
}

int64_t PacedLine::NextEventUs() const {
  int64_t next = std::numeric_limits<int64_t>::max();
  if (!to_device_.empty()) next = std::min(next, to_device_.front().arrives_us);
  if (!to_link_.empty()) next = std::min(next, to_link_.front().arrives_us);
  if (!device_sends_.empty()) next = std::min(next, device_sends_.begin()->first);
  return next;
}

void PacedLine::RunDue() {
  for (;;) {
    if (!device_sends_.empty() && device_sends_.begin()->first <= now_us_) {
      auto it = device_sends_.begin();
      // A send waits for the one before it: two sends of 100 bytes due at 0, at 1000 bytes per
      // second, arrive at 100000 and 200000 us.
      int64_t start = std::max(it->first, to_link_free_us_);
      to_link_free_us_ = start + WireUs(it->second.size());
      to_link_.push_back({to_link_free_us_, std::move(it->second)});
      device_sends_.erase(it);
    } else if (!to_link_.empty() && to_link_.front().arrives_us <= now_us_) {
      if (read_head_ == readable_.size()) {
        readable_.clear();
        read_head_ = 0;
      }
      readable_.insert(readable_.end(), to_link_.front().bytes.begin(), to_link_.front().bytes.end());
      to_link_.pop_front();
    } else if (!to_device_.empty() && to_device_.front().arrives_us <= now_us_) {
      std::vector<uint8_t> bytes = std::move(to_device_.front().bytes);
      // The entry leaves the queue before the callback runs, since the callback gets the line and
      // may write to it or read from it.
      to_device_.pop_front();
      device_(bytes, *this);
    } else {
      return;
    }
  }
}

LineResult PacedLine::ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) {
  *got = 0;
  const int64_t limit = now_us_ + static_cast<int64_t>(std::max(timeout_ms, 0)) * 1000;
  for (;;) {
    RunDue();
    if (read_head_ < readable_.size()) {
      size_t n = std::min(size, readable_.size() - read_head_);
      std::memcpy(data, readable_.data() + read_head_, n);
      read_head_ += n;
      *got = n;
      return LineResult::kOk;
    }
    int64_t next = NextEventUs();
    // An arrival exactly at the limit still counts. With nothing under way next is INT64_MAX, so
    // the read times out with the clock at the limit.
    if (next > limit) {
      now_us_ = limit;
      return LineResult::kTimeout;
    }
    now_us_ = std::max(now_us_, next);
  }
}

LineResult PacedLine::WriteAll(const uint8_t* data, size_t size, int32_t) {
  if (size == 0) return LineResult::kOk;
  int64_t start = std::max(now_us_, to_device_free_us_);
  to_device_free_us_ = start + WireUs(size);
  to_device_.push_back({to_device_free_us_, std::vector<uint8_t>(data, data + size)});
  return LineResult::kOk;
}

void PacedLine::DiscardInput() {
  RunDue();
  readable_.clear();
  read_head_ = 0;
}

}  // namespace dilcomm
