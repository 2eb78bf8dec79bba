// Fuzzes NSOF reading, through FD_Unflatten's reader callback and the byte-buffer face: any bytes
// either fail cleanly or give objects that print, flatten to a stream that reads back to the same
// stream, and free every byte they took.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fd_impl.h"
#include "frames/heap.h"
#include "frames/nsof.h"
#include "frames/print.h"

namespace {

// Hands out the input in short runs, as a caller's reader might.
class Trickle : public frames::ByteSource {
 public:
  // The bytes are borrowed, not copied, so they must outlive the reader. A run of at least 1 is
  // needed: with 0, each read would give nothing while input is still left.
  Trickle(const uint8_t* data, size_t size, size_t run) : data_(data), size_(size), run_(run) {}
  // Gives the smallest of what is wanted, the run length and what is left. The dry flag comes with
  // the last bytes, not on a later empty read: 5 bytes in runs of 3 give 3 with dry false, then 2
  // with dry true.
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

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
};

// Returns 0 for a full read, the byte count for a short one and -1 when nothing is left. With 5
// bytes of input and reads of 4, the results are 0, 1 and -1.
int32_t DIL2_CALL ReadInput(void* buffer, int32_t count, void* user) {
  Input* in = static_cast<Input*>(user);
  size_t n = static_cast<size_t>(count);
  if (n > in->size - in->at) n = in->size - in->at;
  if (n > 0) std::memcpy(buffer, in->data + in->at, n);
  in->at += n;
  if (n == static_cast<size_t>(count)) return 0;
  return n > 0 ? static_cast<int32_t>(n) : -1;  // dry: an error of the reader's own
}

int32_t DIL2_CALL WriteOutput(const void* bytes, int32_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  return 0;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_nsof_unflatten: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static frames::Heap* heap = new frames::Heap;  // kept across inputs, as the library's is
  static const bool started = fdimpl::RealStartup(0, 8) == 0;
  Check(started, "start-up failed");
  // Counted after start-up, so what start-up itself allocates is not taken for a leak of this
  // input.
  const size_t bytes_before = heap->AllocatedBytes();
  const size_t objects_before = heap->LiveObjects();
  const int32_t library_before = fdimpl::AllocatedMemory();

  frames::Ref root = frames::kNil;
  size_t consumed = 0;
  frames::Status read = frames::Unflatten(*heap, {data, size}, &root, &consumed);
  Check(consumed <= size, "consumed more than the input");

  // The last input byte picks a run of 1 to 7, so the same input always replays the same way: a 9
  // gives 9 % 7 + 1 = 3. Empty input has no last byte and uses 1.
  Trickle trickle(data, size, 1 + (size > 0 ? data[size - 1] % 7 : 0));
  frames::Ref trickled_root = frames::kNil;
  frames::Status trickled = frames::Unflatten(*heap, trickle, &trickled_root);
  // Just success or failure is compared here, not the error codes or the objects.
  Check(read.ok() == trickled.ok(), "a reader in runs decides differently");
  if (trickled.ok()) Check(heap->Dispose(trickled_root).ok(), "dispose failed");

  Input input{data, size, 0};
  DILRef library = fdimpl::Unflatten(ReadInput, &input);
  int32_t library_code = fdimpl::GetError();
  Check((library_code == 0) == read.ok(), "FD_Unflatten decides differently");

  // A failed read skips this block and nothing is disposed for it, so the counts at the end also
  // prove that the readers freed their partial objects.
  if (read.ok()) {
    std::string text;
    Check(frames::PrintToString(*heap, root, "\n", &text).ok(), "print failed");
    std::vector<uint8_t> first;
    frames::Status flat = frames::Flatten(*heap, root, &first);
    Check(flat.ok(), "a stream read could not be written");
    frames::Ref again = frames::kNil;
    Check(frames::Unflatten(*heap, first, &again).ok(), "a written stream could not be read");
    std::vector<uint8_t> second;
    // The two written streams are compared with each other, never with the input, which may carry
    // bytes past the consumed part.
    Check(frames::Flatten(*heap, again, &second).ok() && second == first, "a round trip changed the stream");
    Check(heap->Dispose(again).ok() && heap->Dispose(root).ok(), "dispose failed");

    std::vector<uint8_t> through_library;
    Check(fdimpl::Flatten(library, WriteOutput, &through_library) == 0 && through_library == first,
          "FD_Flatten writes another stream");
    Check(fdimpl::DeepDispose(library) == 0, "FD_DeepDispose failed");
  }
  Check(fdimpl::AllocatedMemory() == library_before, "library bytes left behind");
  Check(heap->AllocatedBytes() == bytes_before, "heap bytes left behind");
  Check(heap->LiveObjects() == objects_before, "heap objects left behind");
  return 0;
}
