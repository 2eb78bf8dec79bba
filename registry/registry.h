// One handle record per library pointer object that NewtonDILObjects hold: its holders, the
// containers it lies in, and its single deep disposal.
//
// A record counts its holds: one for each object bound to it (its owner and any object that
// bound the same reference while the owner held it) and one for each parent entry, in any other
// record, that names it. When the count reaches zero the record is discarded; if it lies in no
// container its library object is deep-disposed (FD_DeepDispose) then, exactly once; if it does,
// its parents are released instead and the object goes with them.
//
// All calls come from the host's thread; nothing here takes a lock. Releasing never recurses on
// the C++ stack, so nesting depth is not limited by it.
#pragma once

#include <cstdint>

static_assert(sizeof(void*) == 4);

namespace varnel {

struct HandleRecord;
struct RegistryBinding;

// One link of a record to a container it lies in. Holds one count on `parent`.
struct ParentEntry {
  ParentEntry* next;
  HandleRecord* parent;
};

struct HandleRecord {
  uint32_t reference;    // the library reference; the record's key in the table
  RegistryBinding* owner;  // the object that holds the reference and is shared by lookups,
                           // or null once it let go while others still hold the record
  ParentEntry* parents;  // newest first; one entry per link, so a parent can stand in it repeatedly
  int32_t count;         // holds: bound objects plus parent entries (in other records) naming it
};

// The first two words of the instance data of a NewtonDILObject, the part the registry reads and
// writes. The object's own layout starts with this member at offset 0, so the registry's pointer
// to it is a pointer to the object's instance data.
struct RegistryBinding {
  HandleRecord* record;     // offset 0: the handle record for a pointer reference, null for an immediate
  uint32_t immediate_ref;   // offset 4: the reference, valid when `record` is null
};
static_assert(sizeof(RegistryBinding) == 8);

// Makes a new empty table (10007 buckets requested), replacing any existing one; records named
// only by the replaced table become stale (see RegistryRelease). When the table cannot be
// allocated, writes "Error - new tHash failed!\n" and leaves the registry without a table.
void RegistryCreate();

// Discards the table. Records stay as they are (objects still point to them) but become stale,
// and their library objects are not disposed (this runs after FD_Shutdown).
void RegistryDestroy();

// Binds `reference` to `object`. Creates the table first when there is none. An immediate (one
// FD_IsPointerObject does not report as a pointer object) sets `record` null and `immediate_ref`
// to the reference. A pointer reference gets a new record, counted 1 with `object` as owner, or
// the existing record with one more count; `object` becomes its owner when it has none (its
// previous owner let go). Throws std::bad_alloc when a table, record or table entry cannot be had:
// `object` and every count are then as before.
void RegistryBind(RegistryBinding* object, uint32_t reference);

// Gives up `object`'s hold on its record (nothing for an immediate). `object->record` keeps its
// value; the caller marks the object as unbound and never passes it here again until it is bound
// anew. When the count reaches zero the record is discarded, and, while the current table names
// it, its library object is deep-disposed if it lies in no container; either way its parent
// entries are released. A stale record (its table discarded or replaced) is never disposed.
void RegistryRelease(RegistryBinding* object);

// Notes that `child`'s object lies in `parent`'s: one parent entry in the child's record and one
// more count on the parent's record. Does nothing for an immediate on either side, for an object
// linked to itself (it must not keep itself alive), or when the entry cannot be allocated (no
// count changes then). Both objects must hold a value.
void RegistryLinkChild(RegistryBinding* child, RegistryBinding* parent);

// Removes the newest entry of `child`'s record that names `parent`'s record and releases the
// parent once. Without such an entry nothing is released (so a parent is never disposed while
// something else holds it) and, with the objCreation switch on, "++ Error in rmvRef!\n" is
// written. Does nothing for immediates or an object unlinked from itself.
void RegistryUnlinkChild(RegistryBinding* child, RegistryBinding* parent);

// The object to share for `reference`: the owner of its record in the current table, or null for
// an immediate, without a table, without a record, or when the record's owner has let go.
RegistryBinding* RegistryLookup(uint32_t reference);

// The number of records the current table names; 0 without a table.
int32_t RegistryCount();

}  // namespace varnel
