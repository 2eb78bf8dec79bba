// The one-character conversions between host text (UTF-8) and the library's 16-bit character codes.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4);

namespace varnel {

// The code of the first character of `text`. A well-formed UTF-8 sequence gives its character; a
// byte that does not start one stands for itself (so text in a single-byte encoding keeps its
// first byte). "" and null give 0.
uint32_t FirstCharacter(const char* text);

// Writes `code` (a 16-bit character code) as UTF-8 into `out` and returns the number of bytes: 0
// for code 0, 1 to 3 otherwise. A lone surrogate, which UTF-8 cannot carry, is written as U+FFFD.
size_t EncodeCharacter(uint32_t code, char out[3]);

}  // namespace varnel
