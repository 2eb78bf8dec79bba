// Progress on standard error for long work: done of total, bytes, rate and time left, on one
// line rewritten in place. Silent unless enabled (a terminal, and no --quiet).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace dock {

class Progress {
 public:
  Progress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~Progress() { Finish(); }

  void Start(const std::string& label, int64_t total, const char* unit);
  void Advance(int64_t done_now, int64_t bytes_now);  // adds to the counts
  void Finish();                                       // ends the line

  // The line as it would be shown (for tests).
  static std::string Line(const std::string& label, int64_t done, int64_t total, const char* unit, int64_t bytes,
                          double seconds);

 private:
  void Show(const std::string& line, bool last);

  std::ostream& err_;
  bool enabled_;
  size_t shown_length_ = 0;
  bool open_ = false;
  std::string label_;
  const char* unit_ = "";
  int64_t total_ = 0, done_ = 0, bytes_ = 0;
  std::chrono::steady_clock::time_point start_, shown_;
};

}  // namespace dock
