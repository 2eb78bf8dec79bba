// The progress line.
#include "progress.h"

#include <cstdio>

namespace dock {

namespace {

// Keeps one status line up to date for a long job. Start closes any line still open and resets the
// counts, Advance adds to them and repaints when enough time has passed, and Finish paints the
// final state and ends the line. When disabled, open_ stays false: the counts still run but
// nothing is written.
std::string Size(int64_t bytes) {
  char buf[32];
  if (bytes < 10 * 1024) std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  else if (bytes < 10 * 1024 * 1024) std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>(bytes / 1024));
  else std::snprintf(buf, sizeof buf, "%lld MB", static_cast<long long>(bytes / (1024 * 1024)));
  return buf;
}

}  // namespace

std::string Progress::Line(const std::string& label, int64_t done, int64_t total, const char* unit, int64_t bytes,
                           double seconds) {
  char buf[256];
  double rate = seconds > 0 ? done / seconds : 0;
  std::string left = "?";
  // A zero rate would divide by zero and a done count past the total would give a negative time,
  // so both keep the "?". With 50 of 200 done in 10 s the rate is 5, leaving 150 / 5 = 30 s.
  if (rate > 0 && total >= done) {
    std::snprintf(buf, sizeof buf, "%.0f s", (total - done) / rate);
    left = buf;
  }
  std::snprintf(buf, sizeof buf, "%s: %lld of %lld %s, %s, %.0f %s/s, %s left", label.c_str(),
                static_cast<long long>(done), static_cast<long long>(total), unit, Size(bytes).c_str(), rate, unit,
                left.c_str());
  return buf;
}

// Rewrites the line in place; spaces clear what a longer line left (no terminal codes, which not
// every console reads).
void Progress::Show(const std::string& line, bool last) {
  err_ << "\r" << line;
  if (line.size() < shown_length_) err_ << std::string(shown_length_ - line.size(), ' ');
  shown_length_ = line.size();
  if (last) err_ << "\n";
  err_ << std::flush;
}

void Progress::Start(const std::string& label, int64_t total, const char* unit) {
  Finish();
  label_ = label;
  unit_ = unit;
  total_ = total;
  done_ = bytes_ = 0;
  start_ = shown_ = std::chrono::steady_clock::now();
  if (!enabled_) return;
  open_ = true;
  Show(Line(label_, 0, total_, unit_, 0, 0), false);
}

void Progress::Advance(int64_t done_now, int64_t bytes_now) {
  done_ += done_now;
  bytes_ += bytes_now;
  if (!open_) return;
  auto now = std::chrono::steady_clock::now();
  // Repaints are at least 100 ms apart, except that reaching the total paints at once.
  if (now - shown_ < std::chrono::milliseconds(100) && done_ < total_) return;
  shown_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  Show(Line(label_, done_, total_, unit_, bytes_, seconds), false);
}

void Progress::Finish() {
  if (!open_) return;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  Show(Line(label_, done_, total_, unit_, bytes_, seconds), true);
  open_ = false;
  // The next line begins on a fresh row, so there is no older text to blank out.
  shown_length_ = 0;
}

}  // namespace dock
