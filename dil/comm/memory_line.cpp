// The in-memory line: two byte queues under one lock, with faults drawn from a seeded generator.
#include "memory_line.h"

#include <algorithm>
#include <chrono>

namespace dilcomm {

// Joins two ends through a pair of byte queues: end i reads to_[i] and writes to_[1 - i]. WriteAll
// draws the faults for its direction, appends what survives and wakes a waiting ReadSome. One
// mutex guards both directions, and each public End method takes it. The constructor gives each
// end a pointer back to this object, so an end must not be used after the line is gone.
MemoryLine::MemoryLine() {
  for (int i = 0; i < 2; ++i) {
    ends_[i].line_ = this;
    ends_[i].side_ = i;
  }
}

// The caller holds the mutex. A nonzero state never turns into zero, so the result lies above 0
// and below 1: a fault rate of 0 never strikes and a rate of 1 strikes each time.
double MemoryLine::Random(Direction& d) {
  // xorshift32: the same faults on every run of a seed.
  uint32_t x = d.rng;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  d.rng = x;
  return static_cast<double>(x) / 4294967296.0;
}

LineResult MemoryLine::End::ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) {
  *got = 0;
  std::unique_lock<std::mutex> lock(line_->mutex_);
  Direction& in = line_->to_[side_];
  auto ready = [&] { return !in.bytes.empty() || in.closed; };
  if (!ready()) line_->changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  if (in.bytes.empty()) return in.closed ? LineResult::kClosed : LineResult::kTimeout;
  size_t n = std::min(size, in.bytes.size());
  std::copy_n(in.bytes.begin(), n, data);
  in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  *got = n;
  return LineResult::kOk;
}

LineResult MemoryLine::End::WriteAll(const uint8_t* data, size_t size, int32_t) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  Direction& out = line_->to_[1 - side_];
  if (out.closed) return LineResult::kClosed;
  if (out.silent || size == 0) return LineResult::kOk;
  if (line_->Random(out) < out.faults.drop) {
    ++out.dropped;
    return LineResult::kOk;
  }
  size_t start = out.bytes.size();
  out.bytes.insert(out.bytes.end(), data, data + size);
  if (line_->Random(out) < out.faults.corrupt) {
    // With start 10, size 4 and a draw of 0.6 the damaged byte is 10 + 2 = 12.
    size_t at = start + static_cast<size_t>(line_->Random(out) * static_cast<double>(size));
    out.bytes[std::min(at, out.bytes.size() - 1)] ^= 0x5A;
  }
  line_->changed_.notify_all();
  return LineResult::kOk;
}

void MemoryLine::End::DiscardInput() {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  line_->to_[side_].bytes.clear();
}

void MemoryLine::End::Hang() {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  line_->to_[1 - side_].closed = true;
  line_->to_[side_].closed = true;
  line_->changed_.notify_all();
}

void MemoryLine::End::SetFaults(const LineFaults& faults) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  Direction& out = line_->to_[1 - side_];
  out.faults = faults;
  // Zero would stay zero through each xorshift step, so it is replaced by 1.
  out.rng = faults.seed != 0 ? faults.seed : 1;
}

void MemoryLine::End::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  line_->to_[1 - side_].silent = silent;
}

uint64_t MemoryLine::End::writes_dropped() const {
  std::lock_guard<std::mutex> lock(line_->mutex_);
  return line_->to_[1 - side_].dropped;
}

}  // namespace dilcomm
