// Containment between NewtonDILObjects: registry links from a value to the container it lies in,
// the values that leave a container, and the container links that ContainedIn and Contains walk.
#pragma once

#include <cstdint>

#include "dil2.h"
#include "objects/object.h"

static_assert(sizeof(void*) == 4);

namespace varnel {

// Notes in the registry that `child`'s value lies in `container`'s, so that the container's library
// object stays alive while the child's record lives. A link that would close a loop of records
// (the container already lies, through links, in the child, or is the child) is not made: the
// child's library object then keeps the container's alive, and a loop would keep both records
// counted for ever. Both objects must hold a value.
void LinkToContainer(ObjectData& child, ObjectData& container);

// LinkToContainer for a part just fetched from `container` (borrowed from it). A record that was
// there before and lies in no container holds a claim of its own on its value, which keeps the
// value alive: it is not linked, since a linked record counts on its containers instead and would
// never give that claim back. `new_record`: the fetch made the part's record.
void LinkFetchedPart(ObjectData& child, ObjectData& container, bool new_record);

// LinkToContainer for a value the library has just stored in `container`. A record that lies in
// no container counts on a claim of its own on its value, and the store may have passed that claim
// to the container (the library keeps it only while the loop it closes is reached from nowhere
// else). Returns true when that is so and the link was not made (a loop, or no memory for it): the
// caller then stores the value once more where it now stands, and takes the claim that the
// displacement hands back as the record's one claim.
bool LinkStoredValue(ObjectData& child, ObjectData& container);

// After the library took `value` out of `container` (a removal, or a value displaced by a set):
// removes one link of the value's handle record to the container, found by the record whether or
// not an object still owns it. When `handed_back` (the library reported success and so handed the
// value to us, owned), that ownership is settled: a value no record names is given back with
// FD_DeepDispose; a record that lies in containers takes the claim as its own and lets go of every
// container it was linked to (it disposes of the value when its last holder goes); a record that
// lies in none holds a claim already, and the surplus one goes back with FD_Dispose. Without
// `handed_back` only the link of the object sharing the value goes. Immediates do nothing.
void TakeOutOfContainer(DILRef value, ObjectData& container, bool handed_back);

// Gives `reference`, owned by the caller, back to the library (FD_DeepDispose) unless it is an
// immediate or a handle record names it.
void GiveBackUnrecorded(DILRef reference);

// Sets `child`'s container link to `container` (replacing any earlier one), or clears it with null.
void SetContainerLink(ObjectData& child, ObjectData* container);
// Clears every container link that names `object`, and `object`'s own; for its destructor.
void ForgetContainerLinks(ObjectData& object);

// True when `to` is `from` or is reached from it through container links. A walk that comes
// round in a loop stops with false.
bool ReachedByContainerLinks(const ObjectData& from, const ObjectData& to);

}  // namespace varnel
