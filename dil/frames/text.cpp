// Text conversions between the interface's UTF-8 and the objects' UTF-16 big-endian.
#include "text.h"

namespace frames {

// Converts text between UTF-8 and zero-terminated UTF-16BE, and finds where UTF-8 can be cut. The
// way in is strict and takes back its partial output on a bad byte, while the way out replaces
// lone surrogates.
bool Utf8ToUtf16Be(std::string_view utf8, Bytes* out) {
  const size_t start = out->size();
  // No UTF-8 byte yields more than one two-byte unit, so this covers the text and its terminator.
  out->reserve(start + utf8.size() * 2 + 2);
  Bytes& units = *out;
  auto put = [&units](uint32_t u) {
    units.push_back(static_cast<uint8_t>(u >> 8));
    units.push_back(static_cast<uint8_t>(u));
  };
  auto fail = [out, start] {
    out->resize(start);
    return false;
  };
  size_t i = 0;
  while (i < utf8.size()) {
    uint8_t b = static_cast<uint8_t>(utf8[i]);
    uint32_t code;
    size_t extra;
    uint32_t min;
    if (b < 0x80) {
      code = b, extra = 0, min = 0;
    } else if ((b & 0xE0) == 0xC0) {
      code = b & 0x1F, extra = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      code = b & 0x0F, extra = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      code = b & 0x07, extra = 3, min = 0x10000;
    } else {
      return fail();
    }
    if (utf8.size() - i <= extra) return fail();
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t c = static_cast<uint8_t>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return fail();
      code = (code << 6) | (c & 0x3F);
    }
    // min catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return fail();
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
    i += extra + 1;
  }
  put(0);
  return true;
}

String Utf16BeToUtf8(std::span<const uint8_t> bytes) {
  String out;
  out.reserve(bytes.size() / 2);
  ForEachUtf16Be(bytes, true, [&out](uint32_t code, bool lone) { AppendUtf8(lone ? 0xFFFD : code, &out); });
  return out;
}

size_t Utf8PrefixLength(std::string_view utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8.size();
  // With limit 3, "a" and a three-byte bullet back up from 3 to 1. The result is 0 when the first
  // character doesn't fit.
  size_t n = limit;
  // Back up over continuation bytes so the cut falls before a lead byte.
  while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace frames
