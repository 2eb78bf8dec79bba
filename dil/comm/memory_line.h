// An in-memory line between two ends, for tests and benchmarks; it can drop or damage whole writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "byte_line.h"

namespace dilcomm {

// Faults applied to each write into one direction (a write of the MNP link is one frame).
struct LineFaults {
  double drop = 0;     // the write is lost
  double corrupt = 0;  // one byte of the write is changed
  uint32_t seed = 1;
};

class MemoryLine {
 public:
  class End : public ByteLine {
   public:
    LineResult ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) override;
    LineResult WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) override;
    void DiscardInput() override;
    // Ends this end: the other end reads kClosed once it has read what was written.
    void Hang();
    // Faults on what this end writes.
    void SetFaults(const LineFaults& faults);
    // Writes that went through (none while false): a silent line.
    void SetSilent(bool silent);
    uint64_t writes_dropped() const;

   private:
    friend class MemoryLine;
    MemoryLine* line_ = nullptr;
    int side_ = 0;
  };

  MemoryLine();
  End& desktop() { return ends_[0]; }
  End& device() { return ends_[1]; }

 private:
  struct Direction {
    std::deque<uint8_t> bytes;
    bool closed = false;
    bool silent = false;
    LineFaults faults;
    uint32_t rng = 1;
    uint64_t dropped = 0;
  };
  double Random(Direction& d);

  std::mutex mutex_;
  std::condition_variable changed_;
  Direction to_[2];  // to_[i]: bytes that end i reads
  End ends_[2];
};

}  // namespace dilcomm
