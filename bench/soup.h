// A realistic soup for benchmarks: Names, Dates and Notes entries as a device keeps them.
#ifndef BENCH_SOUP_H
#define BENCH_SOUP_H

#include "frames/heap.h"

namespace bench {

// An array of `entries` frames (a third each of names, meetings and notes), owned by the caller.
frames::Ref MakeSoup(frames::Heap& heap, int entries);

}  // namespace bench

#endif  // BENCH_SOUP_H
