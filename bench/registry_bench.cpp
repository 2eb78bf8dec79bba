// The handle registry over the real DIL2: binding and releasing records, looking them up, and
// linking children, at sizes below, near and well past the table's 10007 buckets. Lookups are
// shown beside a std::unordered_map of the same references.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "dil2.h"
#include "registry/registry.h"

namespace {

using varnel::RegistryBinding;

struct Library {
  Library() { FD_RealStartup(0, 8); }
  ~Library() { FD_Shutdown(); }
};

void StartLibrary() { static Library library; }

std::vector<uint32_t> MakeFrames(int64_t count) {
  std::vector<uint32_t> refs(static_cast<size_t>(count));
  for (uint32_t& r : refs) r = static_cast<uint32_t>(FD_MakeFrame());
  return refs;
}

// A fresh table for one benchmark; declared before the BoundSets that use it.
struct Table {
  Table() { varnel::RegistryCreate(); }
  ~Table() { varnel::RegistryDestroy(); }
};

// Records for `count` new frames; released (and the frames disposed) on exit.
struct BoundSet {
  explicit BoundSet(int64_t count) : refs(MakeFrames(count)), objects(refs.size()) {
    for (size_t i = 0; i < refs.size(); ++i) varnel::RegistryBind(&objects[i], refs[i]);
  }
  ~BoundSet() {
    for (RegistryBinding& o : objects) varnel::RegistryRelease(&o);
  }
  std::vector<uint32_t> refs;
  std::vector<RegistryBinding> objects;
};

std::vector<uint32_t> ShuffledCopy(std::vector<uint32_t> refs) {
  std::mt19937 random(7);
  std::shuffle(refs.begin(), refs.end(), random);
  return refs;
}

// Bind a new frame's reference, then release it, which deep-disposes the frame: one record's
// whole life, with the frame made afresh each time.
void BM_BindAndRelease(benchmark::State& state) {
  StartLibrary();
  Table table;
  BoundSet others(state.range(0));  // records already in the table
  for (auto _ : state) {
    RegistryBinding object{};
    varnel::RegistryBind(&object, static_cast<uint32_t>(FD_MakeFrame()));
    varnel::RegistryRelease(&object);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_BindAndRelease)->Arg(0)->Arg(10000)->Arg(100000);

// The frame alone, made and disposed, for the share of BM_BindAndRelease that is the library's.
void BM_FrameOnly(benchmark::State& state) {
  StartLibrary();
  for (auto _ : state) FD_DeepDispose(FD_MakeFrame());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameOnly);

void BM_Lookup(benchmark::State& state) {
  StartLibrary();
  Table table;
  BoundSet set(state.range(0));
  std::vector<uint32_t> order = ShuffledCopy(set.refs);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(varnel::RegistryLookup(order[next]));
    if (++next == order.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Lookup)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// The library's kind check that every lookup makes first, alone.
void BM_PointerCheckOnly(benchmark::State& state) {
  StartLibrary();
  Table table;
  BoundSet set(1000);
  std::vector<uint32_t> order = ShuffledCopy(set.refs);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FD_IsPointerObject(order[next]));
    if (++next == order.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointerCheckOnly);

void BM_UnorderedMapLookup(benchmark::State& state) {
  StartLibrary();
  Table table;
  BoundSet set(state.range(0));
  std::unordered_map<uint32_t, RegistryBinding*> map;
  for (size_t i = 0; i < set.refs.size(); ++i) map[set.refs[i]] = &set.objects[i];
  std::vector<uint32_t> order = ShuffledCopy(set.refs);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(order[next]));
    if (++next == order.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// A frame whose n children are linked to it and unlinked again, newest first.
void BM_LinkAndUnlinkChildren(benchmark::State& state) {
  StartLibrary();
  Table table;
  BoundSet parent(1);
  BoundSet children(state.range(0));
  for (auto _ : state) {
    for (RegistryBinding& c : children.objects) varnel::RegistryLinkChild(&c, &parent.objects[0]);
    for (auto c = children.objects.rbegin(); c != children.objects.rend(); ++c) {
      varnel::RegistryUnlinkChild(&*c, &parent.objects[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LinkAndUnlinkChildren)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
