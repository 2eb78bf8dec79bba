// The shapes of the device's answers: each answer's object is checked before a call hands it back.
#pragma once

#include <cstdint>

#include "dil2.h"
#include "packet.h"

namespace dilproto {

enum class Shape {
  kAny,            // any one object ('cres')
  kFrame,          // a frame ('dfst', 'entr' of 'rete')
  kFrameOrNil,     // a frame, or nil for none ('sinf'; a cursor's entry, nil past either end)
  kArrayOfFrames,  // an array whose elements are all frames ('stor', 'indx')
};

// Whether `obj` has `shape`.
bool HasShape(DILRef obj, Shape shape);

// The one object that the data of answer `p` carries, owned by the caller. kDILErrUnexpected
// when the data holds no object or one of another shape (the device answered, so the session is
// still in step); the NSOF reader's code when the object is broken.
int32_t AnswerObject(const Packet& p, Shape shape, DILRef* result);

}  // namespace dilproto
