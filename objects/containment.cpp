// Registry links between values and their containers, the settling of values that leave a
// container, and the index that keeps container links from naming destroyed objects.
#include "objects/containment.h"

#include <cstddef>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dil2.h"
#include "objects/object.h"
#include "registry/registry.h"

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// True when `start` is `target` or lies in it through parent entries. Without memory to look, false.
bool LiesIn(HandleRecord* start, HandleRecord* target) {
  try {
    std::vector<HandleRecord*> pending{start};
    std::unordered_set<HandleRecord*> seen{start};
    while (!pending.empty()) {
      HandleRecord* record = pending.back();
      pending.pop_back();
      if (record == target) return true;
      for (ParentEntry* entry = record->parents; entry; entry = entry->next) {
        if (seen.insert(entry->parent).second) pending.push_back(entry->parent);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// One hold on the handle record of a reference for as long as it lives, taken with the registry's
// own bind, so that a record is found whether or not an object still owns it. When no record
// existed, the bind makes one, and the release at the end then disposes of the reference: that is
// how an unrecorded reference is given back to the library.
class RecordHold {
 public:
  explicit RecordHold(DILRef reference) {
    try {
      RegistryBind(&binding_, reference);
      bound_ = true;
    } catch (const std::bad_alloc&) {
    }
  }
  ~RecordHold() {
    if (bound_) RegistryRelease(&binding_);
  }
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;

  // False when no record could be made for a reference that had none.
  bool bound() const { return bound_; }
  // The record that existed before this hold, or null (an immediate, or a record made by it).
  HandleRecord* existing() const {
    return bound_ && binding_.record && binding_.record->count > 1 ? binding_.record : nullptr;
  }
  RegistryBinding* binding() { return &binding_; }

 private:
  RegistryBinding binding_{nullptr, 0};
  bool bound_ = false;
};

// Container -> the objects whose container link names it.
std::unordered_map<ObjectData*, std::unordered_set<ObjectData*>> linked_children;
size_t linked_count = 0;  // objects with a container link

}  // namespace

void LinkToContainer(ObjectData& child, ObjectData& container) {
  HandleRecord* child_record = child.binding.record;
  HandleRecord* container_record = container.binding.record;
  if (!child_record || !container_record) return;  // immediates are never linked
  if (LiesIn(container_record, child_record)) return;
  RegistryLinkChild(&child.binding, &container.binding);
}

void LinkFetchedPart(ObjectData& child, ObjectData& container, bool new_record) {
  HandleRecord* child_record = child.binding.record;
  if (child_record && !new_record && !child_record->parents) return;
  LinkToContainer(child, container);
}

bool LinkStoredValue(ObjectData& child, ObjectData& container) {
  HandleRecord* child_record = child.binding.record;
  if (!child_record || !container.binding.record) return false;
  ParentEntry* before = child_record->parents;
  LinkToContainer(child, container);
  return child_record->parents == before && !child_record->parents;
}

void TakeOutOfContainer(DILRef value, ObjectData& container, bool handed_back) {
  if (FD_IsPointerObject(value) == 0) return;
  if (!handed_back) {
    // The library kept the value: only the link of the object that shares it goes.
    if (RegistryBinding* owner = RegistryLookup(value)) RegistryUnlinkChild(owner, &container.binding);
    return;
  }
  RecordHold hold(value);
  if (!hold.bound()) {
    FD_DeepDispose(value);
    return;
  }
  HandleRecord* record = hold.existing();
  if (!record) return;  // the hold's release gives the value back
  const bool lay_in_containers = record->parents != nullptr;
  RegistryUnlinkChild(hold.binding(), &container.binding);
  if (!lay_in_containers) {
    // The record already holds its claim (it lay in the container through a loop it never linked,
    // or its links went with an earlier removal): the one handed back now is one too many.
    FD_Dispose(value);
    return;
  }
  // The value is ours now, so it no longer needs the containers it lies in: the record gives up
  // its parents and, lying in nothing, disposes of the value when its last holder goes.
  while (ParentEntry* entry = record->parents) {
    RegistryBinding parent{entry->parent, 0};
    RegistryUnlinkChild(hold.binding(), &parent);
    if (record->parents == entry) break;  // not removed: never loop on it
  }
}

void GiveBackUnrecorded(DILRef reference) {
  if (FD_IsPointerObject(reference) == 0) return;
  RecordHold hold(reference);
  if (!hold.bound()) FD_DeepDispose(reference);
}

void SetContainerLink(ObjectData& child, ObjectData* container) {
  if (child.container == container) return;
  if (ObjectData* old = child.container) {
    auto it = linked_children.find(old);
    if (it != linked_children.end()) {
      it->second.erase(&child);
      if (it->second.empty()) linked_children.erase(it);
    }
    child.container = nullptr;
    --linked_count;
  }
  if (!container) return;
  try {
    linked_children[container].insert(&child);
    child.container = container;
    ++linked_count;
  } catch (const std::bad_alloc&) {
    // Without memory for the index the link stays empty: never following it is always safe.
  }
}

void ForgetContainerLinks(ObjectData& object) {
  SetContainerLink(object, nullptr);
  auto it = linked_children.find(&object);
  if (it == linked_children.end()) return;
  for (ObjectData* child : it->second) {
    child->container = nullptr;
    --linked_count;
  }
  linked_children.erase(it);
}

bool ReachedByContainerLinks(const ObjectData& from, const ObjectData& to) {
  const ObjectData* current = &from;
  for (size_t steps = 0; current != &to; ++steps) {
    if (steps > linked_count) return false;  // more steps than links: the walk is going round
    current = current->container;
    if (!current) return false;
  }
  return true;
}

}  // namespace varnel
