// The one place where frame-model outcomes become dil2.h codes.
#include "frames/status.h"

#include "dil2.h"

namespace frames {

// Turns a Status into the two forms used outside the model: a numeric code for callers of the
// interface and a short English name for messages. Both functions switch over the same Error
// values, so a new value needs a case in each. Neither switch has a default label, which lets a
// compiler that checks enum switches point out a value left out.
int32_t DilCode(Status status) {
  switch (status.error()) {
    case Error::kOk: return kDILErrNone;
    case Error::kParam: return kDILErrParam;
    case Error::kMemory: return kDILErrMemory;
    case Error::kNotStarted: return kDILErrNotStarted;
    case Error::kInternal: return kDILErrInternal;
    case Error::kBadRef: return kDILErrBadRef;
    case Error::kWrongKind: return kDILErrWrongKind;
    case Error::kIndexRange: return kDILErrIndexRange;
    case Error::kIntRange: return kDILErrIntRange;
    case Error::kBufferTooSmall: return kDILErrBufferTooSmall;
    case Error::kBadText: return kDILErrBadText;
    case Error::kNoSlot: return kDILErrNoSlot;
    case Error::kTooLarge: return kDILErrTooLarge;
    case Error::kCallback: return kDILErrCallback;
    // The one case whose result comes from the status itself: the callback's own number is passed
    // on unchanged, so it need not be one of the kDILErr codes.
    case Error::kCallbackCode: return status.callback_code();
    case Error::kChanged: return kDILErrChanged;
    case Error::kNsofVersion: return kDILErrNsofVersion;
    case Error::kNsofTag: return kDILErrNsofTag;
    case Error::kNsofLength: return kDILErrNsofLength;
    case Error::kNsofDepth: return kDILErrNsofDepth;
    case Error::kNsofPrecedent: return kDILErrNsofPrecedent;
    case Error::kNsofTruncated: return kDILErrNsofTruncated;
    case Error::kNsofTooMany: return kDILErrNsofTooMany;
    case Error::kNsofFormat: return kDILErrNsofFormat;
  }
  // Reached only when the error holds a value without a case above.
  return kDILErrInternal;
}

// Returns string literals, so the pointer stays valid for the whole run and must not be freed. For
// kCallbackCode the text gives the kind of error but not the callback's number.
const char* StatusName(Status status) {
  switch (status.error()) {
    case Error::kOk: return "ok";
    case Error::kParam: return "bad argument";
    case Error::kMemory: return "out of memory";
    case Error::kNotStarted: return "not started";
    case Error::kInternal: return "internal error";
    case Error::kBadRef: return "bad reference";
    case Error::kWrongKind: return "wrong kind";
    case Error::kIndexRange: return "index out of range";
    case Error::kIntRange: return "integer out of range";
    case Error::kBufferTooSmall: return "buffer too small";
    case Error::kBadText: return "bad text";
    case Error::kNoSlot: return "no such slot";
    case Error::kTooLarge: return "too large";
    case Error::kCallback: return "callback failed";
    case Error::kCallbackCode: return "callback error code";
    case Error::kChanged: return "changed while printing";
    case Error::kNsofVersion: return "NSOF version";
    case Error::kNsofTag: return "NSOF tag";
    case Error::kNsofLength: return "NSOF length";
    case Error::kNsofDepth: return "NSOF depth";
    case Error::kNsofPrecedent: return "NSOF precedent";
    case Error::kNsofTruncated: return "NSOF truncated";
    case Error::kNsofTooMany: return "NSOF too many";
    case Error::kNsofFormat: return "NSOF format";
  }
  return "?";
}

}  // namespace frames
