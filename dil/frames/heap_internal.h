// Helpers shared by the heap's files: the pointer-reference layout, names and reals.
#ifndef FRAMES_HEAP_INTERNAL_H
#define FRAMES_HEAP_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <string_view>

#include "frames/ref.h"
#include "frames/status.h"

namespace frames {

// Pointer references: (generation << 23) | (index << 2) | 1, generation 1 .. 511.
constexpr uint32_t kIndexBits = 21;
constexpr uint32_t kGenerationMask = (1u << 9) - 1;

constexpr uint32_t RefIndex(Ref r) { return (r >> 2) & ((1u << kIndexBits) - 1); }
constexpr uint32_t RefGeneration(Ref r) { return r >> 23; }
constexpr Ref MakePointerRef(uint32_t index, uint32_t generation) {
  return (generation << 23) | (index << 2) | 1u;
}
constexpr uint32_t NextGeneration(uint32_t g) {
  g = (g + 1) & kGenerationMask;
  return g == 0 ? 1 : g;
}

bool EqualNoCase(std::string_view a, std::string_view b);
// A name the interface accepts for a symbol: 1 .. 255 ASCII characters without zero.
Status CheckSymbolName(std::string_view name);

inline void EncodeDouble(double v, uint8_t* out) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 7; i >= 0; --i, bits >>= 8) out[i] = static_cast<uint8_t>(bits);
}

inline double DecodeDouble(const uint8_t* in) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in[i];
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

}  // namespace frames

#endif  // FRAMES_HEAP_INTERNAL_H
