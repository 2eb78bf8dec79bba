// The registry's table: handle records keyed by their library reference, in open addressing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "registry/registry.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

// Each slot names a record or is empty; a record's key is its own `reference` field, so a slot
// is one word. Linear probing from a multiplicative hash of the reference; erasing shifts the
// entries after it back, so no slot is ever a tombstone. At most half the slots are used: the
// table doubles when a record more would pass that. Owns its slots, never the records.
class RecordTable {
 public:
  // At least `min_slots` slots. Throws std::bad_alloc.
  explicit RecordTable(size_t min_slots);
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  HandleRecord* Find(uint32_t reference) const {
    uint32_t i = Home(reference);
    HandleRecord* record = slots_[i];
    while (record && record->reference != reference) [[unlikely]] {
      i = (i + 1) & mask_;
      record = slots_[i];
    }
    return record;
  }
  // Enters a record whose reference the table does not hold. Throws std::bad_alloc when the
  // table must grow and cannot; it is unchanged then.
  void Insert(HandleRecord* record);
  // Removes the record entered under `reference`, if any.
  void Erase(uint32_t reference);

  size_t Size() const { return size_; }
  size_t SlotCount() const { return mask_ + 1; }

 private:
  uint32_t Home(uint32_t reference) const { return (reference * 0x9E3779B1u) >> shift_; }
  void Place(HandleRecord* record);  // into the first empty slot from its home

  std::unique_ptr<HandleRecord*[]> slots_;
  uint32_t mask_ = 0;   // slot count - 1; the count is a power of two
  uint32_t shift_ = 0;  // 32 - log2(slot count)
  size_t size_ = 0;
};

}  // namespace varnel
