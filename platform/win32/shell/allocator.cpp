// The shell allocator stand-in: counts references and Free calls, and keeps the books of item-id lists.
#include <cstring>

#include "shell_state.h"

namespace win32_shell {
namespace {

// Stands in for the shell's task allocator and records how callers use item-id lists, instead of
// managing memory. SHGetMalloc hands out the single allocator, NewList creates a list with its
// record, and Free and FindLiveList check pointers against those records, all through the one
// ShellState from State(). A freed list keeps its record and bytes here, so a second Free or a
// later use is counted rather than touching released memory.
class TaskAllocator final : public IMalloc {
 public:
  HRESULT WINAPI QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_FAIL;
  }
  ULONG WINAPI AddRef() override { return static_cast<ULONG>(++State().counts.add_refs); }
  ULONG WINAPI Release() override {
    AllocatorCounts& counts = State().counts;
    ++counts.releases;
    // After one SHGetMalloc and one Release this is 1 + 0 - 1 = 0; a further Release makes it -1,
    // returned as 0 because ULONG is unsigned.
    int held = counts.handed_out + counts.add_refs - counts.releases;
    return held > 0 ? static_cast<ULONG>(held) : 0;
  }
  // Only item-id lists pass through this allocator here; other blocks are not offered.
  void* WINAPI Alloc(SIZE_T) override { return nullptr; }
  void* WINAPI Realloc(void*, SIZE_T) override { return nullptr; }
  void WINAPI Free(void* block) override {
    if (block == nullptr) return;
    ShellState& state = State();
    auto found = state.lists.find(block);
    if (found == state.lists.end() || found->second.freed || found->second.owner != ListOwner::kCaller) {
      ++state.counts.bad_frees;
      return;
    }
    found->second.freed = true;
    ++state.counts.lists_freed;
  }
  SIZE_T WINAPI GetSize(void* block) override {
    ListRecord* record = FindLiveList(block);
    return record != nullptr ? static_cast<SIZE_T>(record->bytes.size()) : 0;
  }
  int WINAPI DidAlloc(void* block) override { return State().lists.count(block) != 0 ? 1 : 0; }
  void WINAPI HeapMinimize() override {}
};

TaskAllocator the_allocator;

}  // namespace

ShellState& State() {
  static ShellState state;
  return state;
}

PIDLIST_ABSOLUTE NewList(const Item& item, ListOwner owner) {
  ShellState& state = State();
  // One item (a 2-byte size, then a 4-byte serial number), then the 2-byte terminator.
  uint32_t serial = static_cast<uint32_t>(state.lists.size() + 1);
  ListRecord record{item, owner, false, std::vector<uint8_t>(8, 0)};
  // The size counts its own 2 bytes plus the 4-byte serial; the last 2 of the 8 bytes stay zero as
  // the terminator.
  uint16_t size = 6;
  std::memcpy(record.bytes.data(), &size, sizeof size);
  std::memcpy(record.bytes.data() + 2, &serial, sizeof serial);
  // Taken before the move: a moved vector hands over its buffer, so this address stays valid as
  // both key and returned list.
  auto* list = reinterpret_cast<PIDLIST_ABSOLUTE>(record.bytes.data());
  state.lists.emplace(list, std::move(record));
  if (owner == ListOwner::kCaller) ++state.counts.lists_returned;
  return list;
}

ListRecord* FindLiveList(const void* list) {
  ShellState& state = State();
  auto found = state.lists.find(list);
  if (found == state.lists.end() || found->second.freed) {
    ++state.counts.bad_lists;
    return nullptr;
  }
  return &found->second;
}

}  // namespace win32_shell

using win32_shell::State;

extern "C" HRESULT WINAPI SHGetMalloc(IMalloc** allocator) {
  win32_shell::ShellState& state = State();
  if (allocator == nullptr) return E_FAIL;
  *allocator = nullptr;
  if (FAILED(state.malloc_result)) return state.malloc_result;
  // Success may come without an allocator, leaving the caller's pointer null.
  if (state.malloc_gives_allocator) {
    *allocator = &win32_shell::the_allocator;
    ++state.counts.handed_out;
  }
  return state.malloc_result;
}
