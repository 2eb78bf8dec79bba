// The handle-record table: binding, containment links and the one deep disposal of each object.
#include "registry/registry.h"

#include <memory>
#include <new>

#include "core/debug_output.h"
#include "core/plugin_state.h"
#include "dil2.h"
#include "registry/record_table.h"

static_assert(sizeof(void*) == 4);
static_assert(sizeof(varnel::HandleRecord) == 16);

namespace varnel {
namespace {

constexpr size_t kRequestedBuckets = 10007;

// Maps a reference to its record. Records are erased from it when they are discarded, so its
// size is the number of records it names.
RecordTable* table = nullptr;

// True while the current table names this very record under its reference.
bool IsCurrent(const HandleRecord* record) {
  return table && table->Find(record->reference) == record;
}

// Lowers the record's count; at zero discards it, disposing its library object when it lies in
// no container and the current table names it, and releases each parent it lay in (newest
// first, depth first). Parents waiting for release are kept on a list made of the detached
// parent entries themselves, so this needs no memory and no recursion.
void ReleaseRecord(HandleRecord* record) {
  ParentEntry* pending = nullptr;
  for (;;) {
    if (--record->count == 0) {
      if (IsCurrent(record)) {
        if (!record->parents) FD_DeepDispose(record->reference);
        table->Erase(record->reference);
      }
      // A stale record's library object went with its table's frame family, but the counts it
      // holds on its parents are given back all the same.
      if (ParentEntry* first = record->parents) {
        ParentEntry* last = first;
        while (last->next) last = last->next;
        last->next = pending;
        pending = first;
      }
      delete record;
    }
    if (!pending) return;
    ParentEntry* entry = pending;
    pending = entry->next;
    record = entry->parent;
    delete entry;
  }
}

}  // namespace

void RegistryCreate() {
  delete table;
  table = nullptr;
  try {
    table = new RecordTable(kRequestedBuckets);
  } catch (const std::bad_alloc&) {
    table = nullptr;
    DebugOutputText("Error - new tHash failed!\n");
  }
}

void RegistryDestroy() {
  delete table;
  table = nullptr;
}

void RegistryBind(RegistryBinding* object, uint32_t reference) {
  if (!table) RegistryCreate();
  if (FD_IsPointerObject(reference) == 0) {
    object->record = nullptr;
    object->immediate_ref = reference;
    return;
  }
  if (!table) throw std::bad_alloc();
  if (HandleRecord* record = table->Find(reference)) {
    ++record->count;
    if (!record->owner) record->owner = object;
    object->record = record;
    return;
  }
  auto record = std::make_unique<HandleRecord>(HandleRecord{reference, object, nullptr, 1});
  table->Insert(record.get());  // on failure the record goes and nothing is counted
  object->record = record.release();
}

void RegistryRelease(RegistryBinding* object) {
  HandleRecord* record = object->record;
  if (!record) return;
  if (record->owner == object) record->owner = nullptr;
  ReleaseRecord(record);
}

void RegistryLinkChild(RegistryBinding* child, RegistryBinding* parent) {
  HandleRecord* child_record = child->record;
  HandleRecord* parent_record = parent->record;
  if (!child_record || !parent_record || child_record == parent_record) return;
  auto* entry = new (std::nothrow) ParentEntry{child_record->parents, parent_record};
  if (!entry) return;
  ++parent_record->count;
  child_record->parents = entry;
}

void RegistryUnlinkChild(RegistryBinding* child, RegistryBinding* parent) {
  HandleRecord* child_record = child->record;
  HandleRecord* parent_record = parent->record;
  if (!child_record || !parent_record || child_record == parent_record) return;
  for (ParentEntry** link = &child_record->parents; *link; link = &(*link)->next) {
    ParentEntry* entry = *link;
    if (entry->parent == parent_record) {
      *link = entry->next;
      delete entry;
      ReleaseRecord(parent_record);
      return;
    }
  }
  if (TraceObjCreation()) DebugOutputText("++ Error in rmvRef!\n");
}

RegistryBinding* RegistryLookup(uint32_t reference) {
  if (FD_IsPointerObject(reference) == 0 || !table) return nullptr;
  HandleRecord* record = table->Find(reference);
  return record ? record->owner : nullptr;
}

int32_t RegistryCount() { return table ? static_cast<int32_t>(table->Size()) : 0; }

}  // namespace varnel
