// Text conversions between the interface's UTF-8 and the objects' UTF-16 big-endian.
#ifndef FRAMES_TEXT_H
#define FRAMES_TEXT_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frames/alloc.h"

namespace frames {

// Appends `utf8` as UTF-16BE followed by a zero character; false (nothing appended) when it is
// not valid UTF-8 (overlong forms, encoded surrogates and values above U+10FFFF are invalid).
bool Utf8ToUtf16Be(std::string_view utf8, Bytes* out);

// Decodes UTF-16BE code units, stopping at `stop_at_zero`'s first zero unit; an odd last byte is
// ignored. Calls f(code point, is_lone_surrogate) for each character.
template <typename F>
void ForEachUtf16Be(std::span<const uint8_t> bytes, bool stop_at_zero, F&& f) {
  size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = (static_cast<uint32_t>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    if (u == 0 && stop_at_zero) return;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      uint32_t v = (static_cast<uint32_t>(bytes[2 * i + 2]) << 8) | bytes[2 * i + 3];
      if (v >= 0xDC00 && v <= 0xDFFF) {
        f(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), false);
        ++i;
        continue;
      }
    }
    f(u, u >= 0xD800 && u <= 0xDFFF);
  }
}

// Appends one code point as UTF-8 to a string of any allocator.
template <typename Str>
void AppendUtf8(uint32_t code, Str* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The text of UTF-16BE bytes as UTF-8, up to the first zero character; lone surrogates become
// U+FFFD.
String Utf16BeToUtf8(std::span<const uint8_t> bytes);

// The length of the longest prefix of `utf8` that is at most `limit` bytes and ends on a
// character boundary.
size_t Utf8PrefixLength(std::string_view utf8, size_t limit);

}  // namespace frames

#endif  // FRAMES_TEXT_H
