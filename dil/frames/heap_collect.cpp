// Ownership: claims and holders, disposal, and freeing what nothing owned reaches (cycles too).
#include <algorithm>
#include <new>

#include "frames/heap.h"
#include "frames/limits.h"
#include "heap_internal.h"
#include "object.h"

namespace frames {

// Invariant between calls: every live object is owned, pinned, or reachable from one that is.
// Only a lost claim or a lost holder can break it, and both run Collect on the object concerned:
// whatever becomes unreachable then lies among the objects that object reaches.

void Heap::AddHolder(Ref item) {
  if (Object* o = Find(item)) o->holders++;
}

void Heap::HandBack(Ref item) {
  Object* o = Find(item);
  if (!o) return;
  o->holders--;
  if (!o->pinned) o->owners++;
}

void Heap::LeaveContainer(Ref item, Ref* out) {
  if (out == nullptr) {
    DropHolder(item);
    return;
  }
  HandBack(item);
  *out = item;
}

void Heap::Reserve(Ref container, Ref retiring) {
  const size_t need = live_ + 8;  // the live objects and the few an operation makes
  if (work_.capacity() < need) work_.reserve(std::max(need, work_.capacity() * 2));
  if (members_.capacity() < need) members_.reserve(std::max(need, members_.capacity() * 2));
  Object* c = Find(container);
  if (c && Retires(container, *c, retiring)) {
    Extra& x = ExtraOf(container, c);
    if (x.retired.size() == x.retired.capacity()) {
      const size_t before = x.retired.capacity();
      x.retired.reserve(std::max<size_t>(2, x.retired.size() * 2));
      allocated_ += (x.retired.capacity() - before) * sizeof(Ref);
    }
  }
}

bool Heap::Retires(Ref container, const Object& c, Ref item) const {
  const Object* o = Find(item);
  if (o == nullptr || o->pinned) return false;
  const Extra* x = FindExtra(container, c);
  return x == nullptr || std::find(x->retired.begin(), x->retired.end(), item) == x->retired.end();
}

void Heap::Retire(Ref container, Ref item) {
  Object* c = Find(container);
  if (!c || !Retires(container, *c, item)) {
    DropHolder(item);
    return;
  }
  try {
    Extra& x = ExtraOf(container, c);
    const size_t before = x.retired.capacity();
    x.retired.push_back(item);
    allocated_ += (x.retired.capacity() - before) * sizeof(Ref);
  } catch (const std::bad_alloc&) {
    DropHolder(item);
  }
}

void Heap::PassClaim(Ref item) {
  Object* o = Find(item);
  if (!o || o->pinned || o->owners == 0) return;
  if (--o->owners != 0) return;
  bool unreachable = true;
  try {
    unreachable = Collect(item, true);
  } catch (const std::bad_alloc&) {
    // Keeping the claim is always safe.
  }
  if (unreachable) o->owners++;
}

void Heap::DropHolder(Ref item) {
  Object* o = Find(item);
  if (!o) return;
  o->holders--;
  if (o->pinned || o->owners != 0) return;
  try {
    Collect(item, false);
  } catch (const std::bad_alloc&) {
    // Without memory to look, the unreachable objects stay until the heap is cleared.
  }
}

Status Heap::Dispose(Ref ref) {
  if (!IsPointerRef(ref)) return {};
  Object* o = Find(ref);
  if (!o) return Error::kBadRef;
  if (o->pinned || o->owners == 0) return {};
  Reserve();
  if (--o->owners != 0) return {};
  try {
    Collect(ref, false);
  } catch (...) {
    o->owners++;
    throw;
  }
  return {};
}

// Trial deletion over the objects `start` reaches (built-in symbols left out): an object there is
// held from outside when it is owned or has more holders than references from inside; what those
// do not reach is unreachable. Everything that may allocate happens before anything is freed.
bool Heap::Collect(Ref start, bool dry_run) {
  Object* s = Find(start);
  if (!s || s->pinned) return false;
  const uint32_t inside = NewEpoch();
  work_.clear();
  members_.clear();
  s->mark = inside;
  s->scratch = 0;
  work_.push_back({start, s});
  while (!work_.empty()) {
    Member m = work_.back();
    work_.pop_back();
    members_.push_back(m);
    ForEachRef(m.ref, *m.object, [&](Ref c) {
      Object* co = Find(c);
      if (!co || co->pinned) return;
      if (co->mark != inside) {
        co->mark = inside;
        co->scratch = 0;
        work_.push_back({c, co});
      }
      co->scratch++;
    });
  }

  // Objects held from outside, and what they reach, are live; the rest is unreachable.
  const uint32_t live = NewEpoch();
  size_t live_count = 0;
  for (const Member& m : members_) {
    Object* o = m.object;
    if (o->mark == live || (o->owners == 0 && o->holders <= o->scratch)) continue;
    o->mark = live;
    ++live_count;
    work_.push_back(m);
    while (!work_.empty()) {
      Member r = work_.back();
      work_.pop_back();
      ForEachRef(r.ref, *r.object, [&](Ref c) {
        Object* co = Find(c);
        if (co && co->mark == inside) {
          co->mark = live;
          ++live_count;
          work_.push_back({c, co});
        }
      });
    }
  }
  const bool found = live_count < members_.size();
  if (!found || dry_run) return found;

  // Unreachable objects let go of the live ones they hold and are freed, in one pass: one freed
  // earlier no longer answers to its reference, so nothing counts it twice.
  for (const Member& m : members_) {
    Object* o = m.object;
    if (o->mark != inside) continue;
    ForEachRef(m.ref, *o, [&](Ref c) {
      Object* co = Find(c);
      if (co && co->mark != inside) co->holders--;
    });
    Release(RefIndex(m.ref));
  }
  return true;
}

// ---- Objects of a failed read --------------------------------------------------------

void Heap::DropMade(std::span<const Ref> made) {
  const uint32_t fresh = NewEpoch();
  for (Ref r : made) {
    if (Object* o = Find(r)) o->mark = fresh;
  }
  for (Ref r : made) {
    if (const Object* o = Find(r)) {
      ForEachRef(r, *o, [&](Ref c) {
        Object* co = Find(c);
        if (co && co->mark != fresh) co->holders--;
      });
    }
  }
  for (size_t i = made.size(); i > 0; --i) {
    if (Find(made[i - 1])) Release(RefIndex(made[i - 1]));
  }
}

}  // namespace frames
