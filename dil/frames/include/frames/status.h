// The outcome of a frame-model operation: a named kind, turned into a dil2.h code in one place.
#ifndef FRAMES_STATUS_H
#define FRAMES_STATUS_H

#include <cstdint>

namespace frames {

enum class Error : uint8_t {
  kOk,
  kParam,           // a null pointer, a negative size, a missing text
  kMemory,          // memory could not be had (or the reference space is full)
  kNotStarted,      // the family has not been started
  kInternal,        // an unexpected failure
  kBadRef,          // a freed, reused or invented reference
  kWrongKind,       // the reference is not of the kind the operation needs
  kIndexRange,      // an index outside the object
  kIntRange,        // an integer outside the 30-bit range of a reference
  kBufferTooSmall,  // the caller's buffer did not hold the whole text
  kBadText,         // invalid UTF-8, or a symbol name that is not ASCII
  kNoSlot,          // the frame has no slot of that name
  kTooLarge,        // a size beyond what an object may hold
  kCallback,        // a callback gave back a failure that was not negative
  kCallbackCode,    // a callback gave back a negative code, passed on as it is
  kChanged,         // the heap changed while a print handed on its text
  kNsofVersion,     // the stream does not start with the version byte
  kNsofTag,         // an unknown object tag
  kNsofLength,      // a declared length, count or size beyond its limit, or negative
  kNsofDepth,       // nesting deeper than the limit
  kNsofPrecedent,   // a precedent that names no object read so far
  kNsofTruncated,   // the stream ended inside an object
  kNsofTooMany,     // more objects, or more bytes, than one stream may hold
  kNsofFormat,      // a value that is malformed for its tag
};

class Status {
 public:
  Status() = default;
  Status(Error error) : error_(static_cast<uint32_t>(error)) {}  // NOLINT: implicit on purpose, `return Error::kParam;`

  // A negative code that a caller's callback gave back; it is handed on unchanged.
  static Status FromCallback(int32_t code) {
    Status s(code < 0 ? Error::kCallbackCode : Error::kCallback);
    s.code_ = code;
    return s;
  }

  bool ok() const { return error_ == 0; }
  Error error() const { return static_cast<Error>(error_); }
  int32_t callback_code() const { return code_; }
  bool operator==(const Status& other) const = default;

 private:
  // A whole word, so that a status handed back is written and read back in the same widths (a
  // byte written and a word read back stalls the processor on every call).
  uint32_t error_ = 0;
  int32_t code_ = 0;
};

// The dil2.h code of a status: 0, -50, -108, or one of the library's named codes.
int32_t DilCode(Status status);

// A short name for messages and test output ("ok", "bad reference", ...).
const char* StatusName(Status status);

}  // namespace frames

#endif  // FRAMES_STATUS_H
