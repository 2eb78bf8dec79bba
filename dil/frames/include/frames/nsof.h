// NSOF, the Newton streamed object format: flattening heap objects and reading streams back.
#ifndef FRAMES_NSOF_H
#define FRAMES_NSOF_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "frames/alloc.h"
#include "frames/heap.h"
#include "frames/ref.h"
#include "frames/status.h"

namespace frames {

// Appends the stream of `ref` (version byte, then the object with precedents for every pointer
// object met again, symbols matched by name) to *out. Objects deeper than kMaxDepth, or more
// objects or bytes than one stream may hold, fail with the reader's codes; *out is then restored.
Status Flatten(const Heap& heap, Ref ref, Bytes* out);
// The same into a plain vector (for code outside the library, such as the simulator).
Status Flatten(const Heap& heap, Ref ref, std::vector<uint8_t>* out);

// Reads one stream from `bytes` into `heap` and hands back its root, owned by the caller.
// *consumed (when given) is the number of bytes the stream took, also on failure up to the
// point of failure. On failure nothing is left in the heap.
Status Unflatten(Heap& heap, std::span<const uint8_t> bytes, Ref* out, size_t* consumed = nullptr);

// A source of stream bytes, pulled in blocks.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `buffer` with up to `want` bytes and sets *got; *dry is set when no more will come.
  // A failure ends the read with that status.
  virtual Status Read(uint8_t* buffer, size_t want, size_t* got, bool* dry) = 0;
};

// A decoded stream that has not entered a heap yet; it touches no heap, so a source may run
// arbitrary code (even on the heap) while it is read.
class DecodedStream {
 public:
  DecodedStream();
  ~DecodedStream();
  DecodedStream(DecodedStream&&) noexcept;
  DecodedStream& operator=(DecodedStream&&) noexcept;

  size_t object_count() const;

 private:
  friend class Decoder;
  friend Status Adopt(Heap& heap, DecodedStream&& stream, Ref* out);
  Vector<std::unique_ptr<Object>> nodes_;  // each counts its holders within the stream
  uint32_t builtin_holders_[kBuiltinCount] = {};  // references to each built-in symbol
  Ref root_ = kNil;
};

// Decodes one stream. Reads are in blocks of at most kReadChunk bytes, so a source may be
// asked for bytes past the end of the stream.
Status Decode(ByteSource& source, DecodedStream* out);
Status Decode(std::span<const uint8_t> bytes, DecodedStream* out, size_t* consumed);
// Moves a decoded stream into `heap`; the root is owned by the caller.
Status Adopt(Heap& heap, DecodedStream&& stream, Ref* out);

}  // namespace frames

#endif  // FRAMES_NSOF_H
