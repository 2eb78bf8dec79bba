// Objects behind 32-bit handles that carry a kind and a generation, so a stale or invented handle
// is refused instead of followed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dilcomm {

// Handle layout: bits 31..28 kind, bits 27..16 generation (never 0), bits 15..0 slot + 1.
// 0 is never a handle. A slot's generation advances on every removal, so a handle becomes
// invalid the moment its object goes; it would only come back after 4095 reuses of one slot.
template <typename T>
class HandleTable {
 public:
  static constexpr uint32_t kMaxSlots = 0xFFFF;

  explicit HandleTable(uint32_t kind) : kind_(kind & 0xF) {}

  // The new handle, or 0 when the table is full.
  uint32_t Add(std::unique_ptr<T> object) {
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot].object) ++slot;
    if (slot == slots_.size()) {
      if (slots_.size() >= kMaxSlots) return 0;
      slots_.push_back(Slot{});
    }
    slots_[slot].object = std::move(object);
    return Encode(slot);
  }

  T* Get(uint32_t handle) const {
    size_t slot = 0;
    if (!Decode(handle, &slot)) return nullptr;
    return slots_[slot].object.get();
  }

  std::unique_ptr<T> Remove(uint32_t handle) {
    size_t slot = 0;
    if (!Decode(handle, &slot)) return nullptr;
    Slot& s = slots_[slot];
    s.generation = s.generation == 0xFFF ? 1 : s.generation + 1;
    return std::move(s.object);
  }

  std::vector<uint32_t> Handles() const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].object) out.push_back(Encode(i));
    }
    return out;
  }

 private:
  struct Slot {
    std::unique_ptr<T> object;
    uint32_t generation = 1;
  };

  uint32_t Encode(size_t slot) const {
    return (kind_ << 28) | (slots_[slot].generation << 16) | static_cast<uint32_t>(slot + 1);
  }

  bool Decode(uint32_t handle, size_t* slot) const {
    if ((handle >> 28) != kind_) return false;
    uint32_t index = handle & 0xFFFF;
    if (index == 0 || index > slots_.size()) return false;
    const Slot& s = slots_[index - 1];
    if (!s.object || s.generation != ((handle >> 16) & 0xFFF)) return false;
    *slot = index - 1;
    return true;
  }

  uint32_t kind_;
  std::vector<Slot> slots_;
};

}  // namespace dilcomm
