// The registry's open-addressing table of handle records.
#include "registry/record_table.h"

#include <utility>

namespace varnel {

// Keeps record pointers in a power-of-two array. Insert doubles it before it would be over half
// full, so an empty slot always remains to end the probing loops. Erase closes gaps by shifting
// entries back.
RecordTable::RecordTable(size_t min_slots) {
  uint32_t bits = 1;
  while ((size_t{1} << bits) < min_slots) ++bits;
  slots_ = std::make_unique<HandleRecord*[]>(size_t{1} << bits);
  mask_ = (1u << bits) - 1;
  shift_ = 32 - bits;
}

void RecordTable::Place(HandleRecord* record) {
  uint32_t i = Home(record->reference);
  while (slots_[i]) i = (i + 1) & mask_;
  slots_[i] = record;
}

void RecordTable::Insert(HandleRecord* record) {
  if ((size_ + 1) * 2 > SlotCount()) {
    size_t old_count = SlotCount();
    std::unique_ptr<HandleRecord*[]> old = std::exchange(slots_, std::make_unique<HandleRecord*[]>(old_count * 2));
    mask_ = static_cast<uint32_t>(old_count * 2 - 1);
    --shift_;
    for (size_t i = 0; i < old_count; ++i) {
      if (old[i]) Place(old[i]);
    }
  }
  Place(record);
  ++size_;
}

void RecordTable::Erase(uint32_t reference) {
  uint32_t hole = Home(reference);
  for (;; hole = (hole + 1) & mask_) {
    if (!slots_[hole]) return;
    if (slots_[hole]->reference == reference) break;
  }
  --size_;
  // Move back each later entry of the run whose home does not lie after the hole.
  for (uint32_t i = (hole + 1) & mask_; slots_[i]; i = (i + 1) & mask_) {
    uint32_t home = Home(slots_[i]->reference);
    // Distances wrap with the mask, so runs crossing the end compare correctly. With 8 slots, hole
    // 7 and i 1, home 6 gives 3 >= 2 and moves; home 0 gives 1 and stays.
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = nullptr;
}

}  // namespace varnel
