// NSOF wire constants: tags and the device's immediates. On the wire: never renumber.
#ifndef FRAMES_NSOF_WIRE_H
#define FRAMES_NSOF_WIRE_H

#include <cstdint>

namespace frames {

constexpr uint8_t kNsofVersion = 2;

enum class NsofTag : uint8_t {
  kImmediate = 0,     // xlong: the device's Ref
  kCharacter = 1,     // 1 byte
  kUnicodeChar = 2,   // 2 bytes big-endian
  kBinary = 3,        // xlong length, class object, bytes                  (takes an id)
  kArray = 4,         // xlong count, class object, elements                (takes an id)
  kPlainArray = 5,    // xlong count, elements                              (takes an id)
  kFrame = 6,         // xlong count, count slot tags, count slot values    (takes an id)
  kSymbol = 7,        // xlong length, ASCII bytes                          (takes an id)
  kString = 8,        // xlong length, UTF-16BE with terminator             (takes an id)
  kPrecedent = 9,     // xlong id of an earlier object
  kNilTag = 10,
  kSmallRect = 11,    // top, left, bottom, right: one byte each            (takes an id)
  kLargeBinary = 12,  // class, compressed flag, 4 x uint32 sizes, name, params, data (takes an id)
};

// The device's true; our true (10) stands for it. The device's 0x0A, a boolean with payload 0,
// is kept as our immediate 0x1A so that every immediate survives a round trip.
constexpr uint32_t kWireTrue = 0x1A;
constexpr uint32_t kWireBooleanZero = 0x0A;

}  // namespace frames

#endif  // FRAMES_NSOF_WIRE_H
