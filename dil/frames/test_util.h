// Small helpers for the frame model's tests: hex bytes and a heap with a few values.
#ifndef FRAMES_TEST_UTIL_H
#define FRAMES_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frames/heap.h"
#include "frames/status.h"

namespace frames {

// "02 05 01" or "020501" to bytes.
inline std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> out;
  // Holds the high digit of a byte until its partner arrives; -1 means none is waiting. Skipped
  // characters leave it alone, so "0 2" still gives 0x02. A last digit without a partner is
  // dropped.
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

// Upper case without spaces, so two byte strings compared this way fail with readable text.
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Status.
inline void PrintTo(const Status& s, std::ostream* os) { *os << StatusName(s); }

// Returns from the current function on failure, so it fits only functions returning void. The
// leading :: lets it work from other namespaces.
#define ASSERT_OK(expr) ASSERT_EQ(::frames::Status(), (expr))
#define EXPECT_OK(expr) EXPECT_EQ(::frames::Status(), (expr))

// Makers that must succeed, for building fixtures.
inline Ref Str(Heap& h, std::string_view text) {
  // Gives a defined result even if the maker fails without setting r.
  Ref r = kNil;
  EXPECT_OK(h.MakeString(text, &r));
  return r;
}
inline Ref Sym(Heap& h, std::string_view name) {
  Ref r = kNil;
  EXPECT_OK(h.MakeSymbol(name, &r));
  return r;
}
inline Ref Frame(Heap& h) {
  Ref r = kNil;
  EXPECT_OK(h.MakeFrame(&r));
  return r;
}
inline Ref Array(Heap& h, int32_t size = 0, std::string_view cls = {}) {
  Ref r = kNil;
  EXPECT_OK(h.MakeArray(size, cls, &r));
  return r;
}
inline void Set(Heap& h, Ref frame, std::string_view name, Ref value) {
  Ref old;
  EXPECT_OK(h.SetFrameSlot(frame, name, value, &old));
}
inline void Append(Heap& h, Ref array, Ref value) { EXPECT_OK(h.AppendArraySlot(array, value)); }

}  // namespace frames

#endif  // FRAMES_TEST_UTIL_H
