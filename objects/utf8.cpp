// UTF-8 for one character: the first one of a host text, and the text of a character code.
#include "objects/utf8.h"

// Converts single characters between UTF-8 and numeric codes without tables or state, testing byte
// ranges first and then packing or unpacking six bits per following byte.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// True for 10xxxxxx bytes; a terminating zero fails, so the && chains below never read past the
// end of a short text.
bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

uint32_t FirstCharacter(const char* text) {
  if (!text) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char lead = s[0];
  if (lead < 0x80) return lead;
  // Leads 0xC0 and 0xC1 could only start overlong forms, so they are left out. C3 A9 gives 0x03 <<
  // 6 | 0x29 = 0xE9.
  if (lead >= 0xC2 && lead <= 0xDF && Continuation(s[1])) {
    return (uint32_t{lead} & 0x1F) << 6 | (s[1] & 0x3Fu);
  }
  if (lead >= 0xE0 && lead <= 0xEF && Continuation(s[1]) && Continuation(s[2])) {
    uint32_t code = (uint32_t{lead} & 0x0F) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    if (code >= 0x800 && (code < 0xD800 || code > 0xDFFF)) return code;
    return lead;
  }
  if (lead >= 0xF0 && lead <= 0xF4 && Continuation(s[1]) && Continuation(s[2]) && Continuation(s[3])) {
    uint32_t code = (uint32_t{lead} & 0x07) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    if (code >= 0x10000 && code <= 0x10FFFF) return code;
  }
  return lead;
}

size_t EncodeCharacter(uint32_t code, char out[3]) {
  // Only the low 16 bits count, so three bytes are always enough: 0x10041 is written as 0x41.
  code &= 0xFFFF;
  if (code == 0) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code >> 12));
  out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

}  // namespace varnel
