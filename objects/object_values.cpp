// NewtonDILObject's kind tests and value readers: the Is methods, AsString, AsInteger, AsDouble.
#include <cstdint>
#include <cstring>

#include "core/host_interface.h"
#include "dil2.h"
#include "objects/object.h"
#include "objects/object_methods.h"
#include "objects/utf8.h"

// Answers what kind of value an object holds and reads it out as text, integer or double. The kind
// tests compare the type kept in ObjectData and do not ask the library. The readers return an
// empty text or zero at once when the object has no value, leaving the error as it was; past that
// check, string and number reads also record their outcome, while symbol and character reads do
// not.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// The type can be set while has_value is 0, as after a Make whose reference could not be bound, so
// a match does not prove that there is a value to read.
HostBoolean TypeIs(HostObject self, int32_t type) { return ObjectOf(self)->type == type ? 1 : 0; }

HostString Text(const char* text) { return BuildString(text, static_cast<int32_t>(std::strlen(text))); }

// The block for a string's UTF-8 text. Length is the byte size of the string's 16-bit units, its
// terminator included; each unit takes at most 3 bytes in UTF-8, so the whole text always fits.
int32_t TextBlockSize(int32_t length) {
  // A length of 8 is three units and the terminator: 8 / 2 * 3 + 1 = 13 bytes. The sum is done in
  // 64 bits because it can pass INT32_MAX for large lengths.
  int64_t size = int64_t{length} / 2 * 3 + 1;
  if (size < length) size = length;
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

HostString StringValue(const ObjectData& object) {
  if (object.length <= 0) {
    // No room for even the terminator: an empty string.
    ObjectStoreAndReport(object, 0);
    return Text("");
  }
  HostLock block = HostLock::Adopt(NewMemoryBlock(TextBlockSize(object.length)));
  char* bytes = block ? static_cast<char*>(MemoryBlockGetPtr(block.get())) : nullptr;
  int32_t size = block ? MemoryBlockGetSize(block.get()) : 0;
  // This code stands when the block cannot be had or has no bytes; the library is then not asked.
  int32_t code = kDILErrMemory;
  if (bytes && size > 0) {
    // If the library writes nothing, the text reads as empty instead of as leftover bytes.
    bytes[0] = 0;
    code = FD_GetString(ObjectRef(object), bytes, size);
  }
  ObjectStoreAndReport(object, code);  // -98606 stays as it is here
  if (!bytes || size <= 0) return Text("");
  // The search stops at the block's end, so text without a terminator is taken whole; "abc" with
  // its terminator gives n = 3.
  const void* end = std::memchr(bytes, 0, static_cast<size_t>(size));
  int32_t n = end ? static_cast<int32_t>(static_cast<const char*>(end) - bytes) : size;
  return BuildString(bytes, n);
}

}  // namespace

HostBoolean HOST_CALL ObjectIsFrame(HostObject self) { return TypeIs(self, kTypeFrame); }
HostBoolean HOST_CALL ObjectIsArray(HostObject self) { return TypeIs(self, kTypeArray); }
HostBoolean HOST_CALL ObjectIsInt(HostObject self) { return TypeIs(self, kTypeInteger); }
HostBoolean HOST_CALL ObjectIsNIL(HostObject self) { return TypeIs(self, kTypeNil); }
HostBoolean HOST_CALL ObjectIsTrue(HostObject self) { return TypeIs(self, kTypeTrue); }
HostBoolean HOST_CALL ObjectIsString(HostObject self) { return TypeIs(self, kTypeString); }
HostBoolean HOST_CALL ObjectIsSymbol(HostObject self) { return TypeIs(self, kTypeSymbol); }
HostBoolean HOST_CALL ObjectIsChar(HostObject self) { return TypeIs(self, kTypeCharacter); }
HostBoolean HOST_CALL ObjectIsMagicPointer(HostObject self) { return TypeIs(self, kTypeMagicPointer); }
HostBoolean HOST_CALL ObjectIsReal(HostObject self) { return TypeIs(self, kTypeReal); }
HostBoolean HOST_CALL ObjectIsLBO(HostObject self) { return TypeIs(self, kTypeLargeBinary); }

HostString HOST_CALL ObjectAsString(HostObject self) {
  const ObjectData& object = *ObjectOf(self);
  if (!object.has_value) return Text("");
  switch (object.type) {
    case kTypeString:
      return StringValue(object);
    case kTypeSymbol: {
      const char* name = FD_GetSymbol(ObjectRef(object));
      return Text(name ? name : "");
    }
    case kTypeCharacter: {
      // Three bytes hold any character up to 0xFFFF: 0x20AC becomes E2 82 AC. No terminator is
      // added, so the length is passed on.
      char utf8[3];
      size_t n = EncodeCharacter(static_cast<uint32_t>(FD_GetChar(ObjectRef(object))), utf8);
      return BuildString(utf8, static_cast<int32_t>(n));
    }
    default:
      ObjectRecord(object, kDILErrParam);
      return Text("");
  }
}

int32_t HOST_CALL ObjectAsInteger(HostObject self) {
  const ObjectData& object = *ObjectOf(self);
  if (!object.has_value) return 0;
  // The kind is not checked here; the library judges it, and its error is fetched before any other
  // library call can replace it.
  int32_t value = FD_GetInt(ObjectRef(object));
  ObjectRecord(object, FD_GetError());
  return value;
}

double HOST_CALL ObjectAsDouble(HostObject self) {
  const ObjectData& object = *ObjectOf(self);
  if (!object.has_value) return 0.0;
  double value = FD_GetReal(ObjectRef(object));
  ObjectRecord(object, FD_GetError());
  return value;
}

}  // namespace varnel
