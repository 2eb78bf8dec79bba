// Which reference slots of a heap hold a live object, readable by any thread without the heap's
// lock: one word per slot, its object's generation with the top bit set or 0, in chunks that never
// move. Room not yet reserved reads from one shared chunk of zeros, so a check takes no branch.
#ifndef FRAMES_LIVE_TABLE_H
#define FRAMES_LIVE_TABLE_H

#include <atomic>
#include <cstdint>

namespace frames {

class LiveTable {
 public:
  static constexpr uint32_t kChunkBits = 12;  // 4096 slots (16 KiB) per chunk
  static constexpr uint32_t kMaxSlots = 1u << 21;

  LiveTable() {
    for (auto& c : chunks_) c.store(no_room_, std::memory_order_relaxed);
  }
  ~LiveTable() { Reset(); }
  LiveTable(const LiveTable&) = delete;
  LiveTable& operator=(const LiveTable&) = delete;

  // Under the heap's lock. Makes room for slots below `count` (at most kMaxSlots); throws
  // std::bad_alloc, leaving what was there.
  void Reserve(uint32_t count) {
    const uint32_t chunks = ChunkCount(count);
    // Chunks are made from the first on, so the last one there means all are.
    if (chunks == 0 || chunks_[chunks - 1].load(std::memory_order_relaxed) != no_room_) return;
    for (uint32_t c = 0; c < chunks; ++c) {
      if (chunks_[c].load(std::memory_order_relaxed) == no_room_) {
        chunks_[c].store(new std::atomic<uint32_t>[kChunkSize](), std::memory_order_release);
      }
    }
  }
  // `index` must lie in reserved room; generation 0 marks the slot dead. Generations are below 2^31.
  void Set(uint32_t index, uint32_t generation) {
    chunks_[index >> kChunkBits].load(std::memory_order_relaxed)[index & (kChunkSize - 1)].store(
        generation == 0 ? 0 : generation | kLiveBit, std::memory_order_release);
  }
  // Frees the room; no other thread may look at the table meanwhile.
  void Reset() {
    for (auto& c : chunks_) {
      std::atomic<uint32_t>* chunk = c.exchange(no_room_, std::memory_order_relaxed);
      if (chunk != no_room_) delete[] chunk;
    }
  }

  // Any thread. True when the slot holds an object of that generation (never for generation 0).
  // An answer about an object another thread frees meanwhile may be either.
  bool IsLive(uint32_t index, uint32_t generation) const {
    if (index >= kMaxSlots) return false;
    const std::atomic<uint32_t>* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk[index & (kChunkSize - 1)].load(std::memory_order_acquire) == (generation | kLiveBit);
  }

 private:
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kLiveBit = 1u << 31;  // set in every live slot, so never equal to 0
  static constexpr uint32_t ChunkCount(uint32_t slots) { return (slots + kChunkSize - 1) >> kChunkBits; }

  inline static std::atomic<uint32_t> no_room_[kChunkSize] = {};  // never written
  std::atomic<std::atomic<uint32_t>*> chunks_[kMaxSlots >> kChunkBits];
};

}  // namespace frames

#endif  // FRAMES_LIVE_TABLE_H
