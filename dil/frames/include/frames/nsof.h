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

// A source of stream bytes, pulled in blocks.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `buffer` with up to `want` bytes and sets *got; *dry is set when no more will come.
  // A failure ends the read with that status.
  virtual Status Read(uint8_t* buffer, size_t want, size_t* got, bool* dry) = 0;
};

// Reads one stream into `heap` and hands back its root, owned by the caller. Objects are made in
// the heap as they are read; symbols are shared with the heap's symbols of the same name. On
// failure nothing is left in the heap and every count is as it was.
//
// From `bytes`: *consumed (when given) is the number of bytes the stream took, also on failure up
// to the point of failure.
Status Unflatten(Heap& heap, std::span<const uint8_t> bytes, Ref* out, size_t* consumed = nullptr);
// From `source`, in blocks of at most kReadChunk bytes (so a source may be asked for bytes past
// the end of the stream), each into a cleared buffer. A source may let go of the heap while it
// reads, and others may use the heap meanwhile; if the heap was cleared in that time
// (Heap::clears() moved), the read ends with kChanged and the objects it made are gone with the rest.
Status Unflatten(Heap& heap, ByteSource& source, Ref* out);

}  // namespace frames

#endif  // FRAMES_NSOF_H
