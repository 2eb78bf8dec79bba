// Fuzzes NSOF reading: any bytes either fail cleanly or give objects that print, flatten to a
// stream that reads back to the same stream, and free every byte they took.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frames/heap.h"
#include "frames/nsof.h"
#include "frames/print.h"

namespace {

// Hands out the input in short runs, as a caller's reader might.
class Trickle : public frames::ByteSource {
 public:
  Trickle(const uint8_t* data, size_t size, size_t run) : data_(data), size_(size), run_(run) {}
  frames::Status Read(uint8_t* buffer, size_t want, size_t* got, bool* dry) override {
    size_t n = want < run_ ? want : run_;
    if (n > size_ - at_) n = size_ - at_;
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    *got = n;
    *dry = at_ == size_;
    return {};
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t run_;
  size_t at_ = 0;
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_nsof_unflatten: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static frames::Heap* heap = new frames::Heap;  // kept across inputs, as the library's is
  const size_t bytes_before = heap->AllocatedBytes();
  const size_t objects_before = heap->LiveObjects();

  frames::Ref root = frames::kNil;
  size_t consumed = 0;
  frames::Status read = frames::Unflatten(*heap, {data, size}, &root, &consumed);
  Check(consumed <= size, "consumed more than the input");

  frames::DecodedStream stream;
  Trickle trickle(data, size, 1 + (size > 0 ? data[size - 1] % 7 : 0));
  frames::Status trickled = frames::Decode(trickle, &stream);
  Check(read.ok() == trickled.ok(), "a reader in runs decides differently");

  if (read.ok()) {
    std::string text;
    Check(frames::PrintToString(*heap, root, "\n", &text).ok(), "print failed");
    std::vector<uint8_t> first;
    frames::Status flat = frames::Flatten(*heap, root, &first);
    Check(flat.ok(), "a stream read could not be written");
    frames::Ref again = frames::kNil;
    Check(frames::Unflatten(*heap, first, &again).ok(), "a written stream could not be read");
    std::vector<uint8_t> second;
    Check(frames::Flatten(*heap, again, &second).ok() && second == first, "a round trip changed the stream");
    Check(heap->Dispose(again).ok() && heap->Dispose(root).ok(), "dispose failed");
  }
  Check(heap->AllocatedBytes() == bytes_before, "heap bytes left behind");
  Check(heap->LiveObjects() == objects_before, "heap objects left behind");
  return 0;
}
