// Limits of the frame model and of NSOF decoding, and the threats they stop.
#ifndef FRAMES_LIMITS_H
#define FRAMES_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace frames {

// Containers enclosing any object of a stream (the root is enclosed by none): bounds the
// recursion of the reader, the writer and the printer.
constexpr int kMaxDepth = 64;
// One string, binary, large binary or large-binary part: a stream cannot make us allocate more.
constexpr uint32_t kMaxBinaryLength = 16u << 20;
// Bytes read from one stream, and bytes one flatten may produce: a stream that needs one byte
// more is refused.
constexpr uint32_t kMaxStreamBytes = 64u << 20;
// Memory the objects decoded from one stream may take, counted as they grow (an object and the
// room of its slots and bytes): bounds what a stream of small objects makes of its bytes.
constexpr size_t kMaxDecodedBytes = 256u << 20;
// Objects that take a precedent number in one stream.
constexpr uint32_t kMaxStreamObjects = 1u << 20;
// Symbol names, as the device reads them.
constexpr uint32_t kMaxSymbolLength = 255;
// Memory reserved ahead of the bytes actually received for a declared length or count.
constexpr size_t kMaxPrealloc = 64u << 10;
// Elements of one array or slots of one frame made through the interface.
constexpr uint32_t kMaxElements = 1u << 24;
// Live objects of one heap (the index field of a pointer reference has 21 bits).
constexpr uint32_t kMaxObjects = (1u << 21) - 1;
// Freed reference slots held back before the oldest is reused. A slot's 9-bit generation comes
// round again only after 511 reuses, so a stale reference stays an error for at least this many
// times 511 makes, however steady the churn (without the delay a single slot cycled in 511).
constexpr uint32_t kReuseDelay = 1u << 15;
// Bytes asked of a reader callback at once.
constexpr int32_t kReadChunk = 16 << 10;
// Bytes handed to a writer callback at once.
constexpr size_t kWriteChunk = 64u << 10;

// The two stream limits in force: the constants above, or smaller ones that a test set (0
// restores the constant). Process-wide.
uint32_t StreamByteLimit();
size_t DecodedByteLimit();
void SetStreamByteLimit(uint32_t bytes);
void SetDecodedByteLimit(size_t bytes);

}  // namespace frames

#endif  // FRAMES_LIMITS_H
