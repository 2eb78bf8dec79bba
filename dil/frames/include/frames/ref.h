// References: 32-bit values naming immediates or heap objects, and their fixed encodings.
#ifndef FRAMES_REF_H
#define FRAMES_REF_H

#include <cstdint>

namespace frames {

// Reference tags (low two bits): 0 integer, 1 pointer object, 2 immediate, 3 magic pointer.
//   integer        value << 2, 30-bit signed
//   pointer        (generation << 23) | (slot index << 2) | 1; generation 0 is never issued
//   immediate      nil 2, true 10, character (code << 4) | 6, anything else is another immediate
//   magic pointer  (number << 2) | 3
using Ref = uint32_t;

constexpr Ref kNil = 2;
constexpr Ref kTrue = 10;

constexpr int32_t kMinInt = -(1 << 29);
constexpr int32_t kMaxInt = (1 << 29) - 1;

constexpr bool IsIntRef(Ref r) { return (r & 3u) == 0; }
constexpr bool IsPointerRef(Ref r) { return (r & 3u) == 1; }
constexpr bool IsImmediateRef(Ref r) { return (r & 3u) == 2; }
constexpr bool IsMagicRef(Ref r) { return (r & 3u) == 3; }
constexpr bool IsCharRef(Ref r) { return (r & 0xFu) == 6 && (r >> 4) <= 0xFFFFu; }

constexpr bool IntFits(int64_t v) { return v >= kMinInt && v <= kMaxInt; }
constexpr Ref IntRef(int32_t v) { return static_cast<uint32_t>(v) << 2; }
constexpr int32_t IntOf(Ref r) { return static_cast<int32_t>(r) >> 2; }
constexpr Ref CharRef(uint16_t code) { return (static_cast<uint32_t>(code) << 4) | 6u; }
constexpr uint16_t CharOf(Ref r) { return static_cast<uint16_t>(r >> 4); }
constexpr Ref MagicRef(uint32_t number) { return (number << 2) | 3u; }
constexpr uint32_t MagicOf(Ref r) { return r >> 2; }

}  // namespace frames

#endif  // FRAMES_REF_H
