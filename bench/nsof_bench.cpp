// NSOF throughput on a soup of a few thousand entries, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_set>
#include <vector>

#include "fd_impl.h"
#include "frames/heap.h"
#include "frames/nsof.h"
#include "frames/print.h"
#include "soup.h"

namespace {

constexpr int kEntries = 3000;

struct Fixture {
  Fixture() : soup(bench::MakeSoup(heap, kEntries)) { frames::Flatten(heap, soup, &bytes); }
  frames::Heap heap;
  frames::Ref soup;
  std::vector<uint8_t> bytes;
};

Fixture& Soup() {
  static Fixture* f = new Fixture;
  return *f;
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["entries"] = kEntries;
  state.counters["stream_bytes"] = static_cast<double>(bytes);
}

void BM_Memcpy(benchmark::State& state) {
  Fixture& f = Soup();
  std::vector<uint8_t> copy(f.bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), f.bytes.data(), f.bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_Memcpy);

void BM_Flatten(benchmark::State& state) {
  Fixture& f = Soup();
  frames::Bytes out;
  out.reserve(f.bytes.size());
  for (auto _ : state) {
    out.clear();
    frames::Flatten(f.heap, f.soup, &out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_Flatten);

// Heap bytes per object of the soup read into a heap of its own, beyond the objects' contents (the
// bytes of binaries and symbols, four per element, eight per slot): records, rounding and unused
// room, the objects' share of allocation slack.
double ObjectBytes(const std::vector<uint8_t>& stream) {
  frames::Heap heap;
  const size_t bytes_before = heap.AllocatedBytes();
  const size_t objects_before = heap.LiveObjects();
  frames::Ref root;
  if (!frames::Unflatten(heap, stream, &root).ok()) return -1;
  std::unordered_set<frames::Ref> seen;
  for (int b = 0; b < frames::kBuiltinCount; ++b) seen.insert(heap.BuiltinRef(static_cast<frames::Builtin>(b)));
  std::vector<frames::Ref> todo = {root};
  size_t contents = 0;
  while (!todo.empty()) {
    frames::Ref r = todo.back();
    todo.pop_back();
    if (!frames::IsPointerRef(r) || !seen.insert(r).second) continue;
    int32_t n = 0;
    heap.GetLength(r, &n);
    frames::Ref item, cls;
    switch (heap.KindOf(r)) {
      case frames::Kind::kFrame:
        contents += 8 * static_cast<size_t>(n);
        for (int32_t i = 0; i < n; ++i) {
          heap.GetIndFrameSlotName(r, i, &item);
          todo.push_back(item);
          heap.GetIndFrameSlot(r, i, &item);
          todo.push_back(item);
        }
        break;
      case frames::Kind::kArray:
        contents += 4 * static_cast<size_t>(n);
        for (int32_t i = 0; i < n; ++i) {
          heap.GetArraySlot(r, i, &item);
          todo.push_back(item);
        }
        break;
      case frames::Kind::kSymbol: contents += static_cast<size_t>(n) + 1; break;
      default: contents += static_cast<size_t>(n); break;
    }
    if (heap.GetClass(r, &cls).ok()) todo.push_back(cls);
  }
  const size_t objects = heap.LiveObjects() - objects_before;
  return static_cast<double>(heap.AllocatedBytes() - bytes_before - contents) / static_cast<double>(objects);
}

// Reading into the heap; freeing what was read is timed apart, in BM_UnflattenAndDispose.
void BM_Unflatten(benchmark::State& state) {
  Fixture& f = Soup();
  for (auto _ : state) {
    frames::Ref r;
    frames::Unflatten(f.heap, f.bytes, &r);
    state.PauseTiming();
    f.heap.Dispose(r);
    state.ResumeTiming();
  }
  Report(state, f.bytes.size());
  state.counters["object_bytes"] = ObjectBytes(f.bytes);
}
BENCHMARK(BM_Unflatten);

void BM_UnflattenAndDispose(benchmark::State& state) {
  Fixture& f = Soup();
  for (auto _ : state) {
    frames::Ref r;
    frames::Unflatten(f.heap, f.bytes, &r);
    f.heap.Dispose(r);
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_UnflattenAndDispose);

// A soup read entry by entry, one stream each, into one heap for the whole run, with every entry
// of an iteration kept until its end: the way a session fetches entries.
void BM_UnflattenEntryByEntry(benchmark::State& state) {
  Fixture& f = Soup();
  std::vector<std::vector<uint8_t>> streams(kEntries);
  size_t total = 0;
  for (int i = 0; i < kEntries; ++i) {
    frames::Ref entry;
    f.heap.GetArraySlot(f.soup, i, &entry);
    frames::Flatten(f.heap, entry, &streams[static_cast<size_t>(i)]);
    total += streams[static_cast<size_t>(i)].size();
  }
  std::vector<frames::Ref> entries(kEntries);
  frames::Heap heap;
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) {
      frames::Unflatten(heap, streams[static_cast<size_t>(i)], &entries[static_cast<size_t>(i)]);
    }
    state.PauseTiming();
    for (frames::Ref r : entries) heap.Dispose(r);
    state.ResumeTiming();
  }
  Report(state, total);
}
BENCHMARK(BM_UnflattenEntryByEntry);

// The C interface with a caller's writer and reader, as the plugin uses it.
struct Source {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

int32_t DIL2_CALL ReadProc(void* buffer, int32_t count, void* user) {
  Source* s = static_cast<Source*>(user);
  size_t n = std::min(static_cast<size_t>(count), s->bytes->size() - s->at);
  std::memcpy(buffer, s->bytes->data() + s->at, n);
  s->at += n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

int32_t DIL2_CALL WriteProc(const void* bytes, int32_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), b, b + count);
  return 0;
}

void BM_InterfaceRoundTrip(benchmark::State& state) {
  Fixture& f = Soup();
  fdimpl::RealStartup(0, 8);
  Source source{&f.bytes, 0};
  DILRef soup = fdimpl::Unflatten(ReadProc, &source);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    fdimpl::Flatten(soup, WriteProc, &out);
    Source again{&out, 0};
    fdimpl::DeepDispose(fdimpl::Unflatten(ReadProc, &again));
  }
  fdimpl::DeepDispose(soup);
  fdimpl::Shutdown();
  Report(state, 2 * f.bytes.size());
}
BENCHMARK(BM_InterfaceRoundTrip);

void BM_Print(benchmark::State& state) {
  Fixture& f = Soup();
  std::string text;
  for (auto _ : state) {
    frames::PrintToString(f.heap, f.soup, "\n", &text);
    benchmark::DoNotOptimize(text.data());
  }
  Report(state, f.bytes.size());
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Print);

}  // namespace

BENCHMARK_MAIN();
