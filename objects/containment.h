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

// After the library took `value` out of `container` (a removal, or a value displaced by a set):
// removes one link of the value's handle record to the container, found by the record whether or
// not an object still owns it. When `handed_back` (the library reported success and so handed the
// value to us, owned), that ownership is settled: a value no record names is given back with
// FD_DeepDispose; a recorded one becomes its record's own (the record lets go of every container
// it was linked to and disposes of the value when its last holder goes), except that a value that
// lay in the container only through a loop back to itself, whose claim the library kept when it was
// stored, gives the surplus one back with FD_Dispose. Without `handed_back` only the link of the
// object sharing the value goes. Immediates do nothing.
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
