// Formats debugger-output lines into a fixed buffer and writes each with one OutputDebugStringA.
#include "core/debug_output.h"

#include <cstdarg>
#include <cstddef>

#include <debug_output.h>  // OutputDebugStringA: the system's, or the capturing stand-in

// Builds a line in a stack buffer and hands it to the debugger output once, at the end.
// DebugOutput walks the format byte by byte, fetches an argument for each placeholder that takes
// one and pushes everything through LineBuffer::put, the one place that guards the capacity.
// finish has to come last, as it writes the NUL.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

constexpr size_t kLineCapacity = 4096;  // a longer line is cut, never written past the buffer

class LineBuffer {
 public:
  void put(char c) {
    // Keeps one byte free for the NUL that finish writes, so at most 4095 characters are stored
    // and the rest are dropped.
    if (size_ + 1 < kLineCapacity) text_[size_++] = c;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  // Writes `digits` (most significant last) padded to `width`.
  void number(uint32_t magnitude, bool negative, unsigned base, bool upper, int width, bool zero_pad) {
    // Enough for 4294967295, ten digits in base 10; base 16 needs eight.
    char digits[12];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      digits[n++] = set[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
    int length = n + (negative ? 1 : 0);
    // The sign goes before zeros but after spaces: -5 in width 4 becomes -005, or two spaces and
    // then -5.
    if (negative && zero_pad) put('-');
    for (; length < width; ++length) put(zero_pad ? '0' : ' ');
    if (negative && !zero_pad) put('-');
    while (n > 0) put(digits[--n]);
  }
  const char* finish() {
    text_[size_] = '\0';
    return text_;
  }

 private:
  char text_[kLineCapacity];
  size_t size_ = 0;
};

}  // namespace

void DebugOutputText(const char* text) { OutputDebugStringA(text ? text : ""); }

void DebugOutput(const char* format, ...) {
  LineBuffer line;
  va_list args;
  va_start(args, format);
  for (const char* p = format ? format : ""; *p; ++p) {
    if (*p != '%') {
      line.put(*p);
      continue;
    }
    const char* start = p++;
    bool zero_pad = false;
    int width = 0;
    if (*p == '0') {
      zero_pad = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') {
      // Stops growing once it reaches 64, so a long run of digits cannot overflow; the digits are
      // still skipped.
      if (width < 64) width = width * 10 + (*p - '0');
      ++p;
    }
    if (*p == 'l') ++p;
    switch (*p) {
      case 'd':
      case 'i': {
        int32_t v = va_arg(args, int32_t);
        // Negating as unsigned keeps INT32_MIN defined: it gives 2147483648.
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        line.number(magnitude, v < 0, 10, false, width, zero_pad);
        break;
      }
      case 'u':
        line.number(va_arg(args, uint32_t), false, 10, false, width, zero_pad);
        break;
      case 'x':
      case 'X':
        line.number(va_arg(args, uint32_t), false, 16, *p == 'X', width, zero_pad);
        break;
      case 'c':
        line.put(static_cast<char>(va_arg(args, int)));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        line.put(s ? s : "");
        break;
      }
      case '%':
        line.put('%');
        break;
      default:  // not a placeholder: written as it stands
        for (const char* q = start; q < p; ++q) line.put(*q);
        // Steps back so that the loop's own increment lands on the NUL and ends there, not past
        // it.
        if (*p == '\0') --p;
        else line.put(*p);
        break;
    }
  }
  va_end(args);
  OutputDebugStringA(line.finish());
}

}  // namespace varnel
