// Shape checks of the objects in the device's answers.
#include "answer_shape.h"

#include <vector>

#include "fd_impl.h"
#include "objects.h"

namespace dilproto {

// Turns the data of an answer into one object and refuses it unless it has the shape the caller
// names: AnswerObject unflattens the bytes into an owning holder, then asks HasShape.
bool HasShape(DILRef obj, Shape shape) {
  switch (shape) {
    case Shape::kAny:
      return true;
    case Shape::kFrame:
      return fdimpl::IsFrame(obj) != 0;
    case Shape::kFrameOrNil:
      return obj == kDILRefNil || fdimpl::IsFrame(obj) != 0;
    case Shape::kArrayOfFrames: {
      std::vector<DILRef> elements;
      if (ElementsOf(obj, &elements) != 0) return false;
      for (DILRef e : elements) {
        // With no elements nothing is refused, so an empty array passes.
        if (!fdimpl::IsFrame(e)) return false;
      }
      return true;
    }
  }
  return false;
}

int32_t AnswerObject(const Packet& p, Shape shape, DILRef* result) {
  if (p.data.empty()) return kDILErrUnexpected;
  Owned obj;
  int32_t rc = UnflattenFrom(p.data.data(), p.data.size(), &obj);
  if (rc != 0) return rc;
  // Ownership leaves obj only after this check; an error return leaves *result untouched.
  if (!HasShape(obj.get(), shape)) return kDILErrUnexpected;
  *result = obj.release();
  return 0;
}

}  // namespace dilproto
