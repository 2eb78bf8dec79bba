// A serial line at a fixed speed between a link and a simulated device, on a simulated clock:
// hours on the line take milliseconds, and every run of the same script is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "byte_line.h"

namespace dilcomm {

// The link's end of the line. Each direction carries one byte at a time at bytes_per_second;
// a write goes out once the line is free and arrives when its last byte has. A read that finds
// nothing moves the clock to the next arrival, or by its time-out, and never sleeps. One thread.
class PacedLine : public ByteLine {
 public:
  // Gets each write of the link when it has arrived (a write of the MNP link is one frame).
  using Device = std::function<void(const std::vector<uint8_t>& bytes, PacedLine& line)>;
  PacedLine(double bytes_per_second, Device device);

  // The device starts to send bytes at at_us (not before now), or once the line is free.
  void DeviceSend(std::vector<uint8_t> bytes, int64_t at_us);
  // The simulated time, from 0.
  int64_t now_us() const { return now_us_; }

  LineResult ReadSome(uint8_t* data, size_t size, int32_t timeout_ms, size_t* got) override;
  LineResult WriteAll(const uint8_t* data, size_t size, int32_t timeout_ms) override;
  void DiscardInput() override;
  int64_t ClockMs() const override { return now_us_ / 1000; }

 private:
  struct InFlight {
    int64_t arrives_us;
    std::vector<uint8_t> bytes;
  };
  // Time on the line for size bytes.
  int64_t WireUs(size_t size) const;
  // Runs every event due by now_us_.
  void RunDue();
  int64_t NextEventUs() const;  // INT64_MAX when nothing is under way

  double bytes_per_second_;
  Device device_;
  int64_t now_us_ = 0;
  int64_t to_device_free_us_ = 0;   // when the line towards the device is free again
  int64_t to_link_free_us_ = 0;
  std::deque<InFlight> to_device_;  // in arrival order
  std::deque<InFlight> to_link_;
  std::multimap<int64_t, std::vector<uint8_t>> device_sends_;  // not yet begun, by start time
  std::vector<uint8_t> readable_;  // arrived at the link, not yet read
  size_t read_head_ = 0;
};

}  // namespace dilcomm
