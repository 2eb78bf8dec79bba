// Commands that run code or load things: calls, extensions, packages; time, echo, status text.
#include "device/functions.h"
#include "dock/dock_codes.h"
#include "dock/nsof_bridge.h"
#include "dock/session.h"

namespace sim {

using namespace dock;

namespace {

// A compiled NewtonScript function as a desktop sends it: a frame with its instructions.
bool IsFunctionObject(const Value& v) {
  // A package of native code or plain data has no such slot and fails the test below; the frame's
  // other slots are not looked at.
  const Value& code = v.Get("instructions");
  // The instructions may be a binary or a string. Their contents are not examined, so this accepts
  // any frame of the right shape.
  return v.IsFrame() && (code.kind() == Value::Kind::kBinary || code.IsString());
}

}  // namespace

// Each case sends its own answer and breaks to the one return at the end, so a failed call or a
// refused package leaves the session running.
DockSession::Step DockSession::Calls(const Packet& p) {
  switch (p.command) {
    case kCallGlobal:
    case kCallRoot:
    case kCallRootAlt: {
      size_t used = 0;
      Value name, args;
      // The payload is two objects back to back, the name and then the arguments. `used` receives
      // the length of the first: if the name takes 12 of 40 bytes, the arguments are decoded from
      // offset 12 with 28 bytes left.
      DeviceResult r = DecodeNsof(p.data.data(), p.data.size(), &name, &used);
      if (r == kOk) r = DecodeNsof(p.data.data() + used, p.data.size() - used, &args);
      if (r != kOk) {
        Result(r);
        break;
      }
      // The name may be a symbol or a string. Any other kind, like an empty string, leaves fn
      // empty and is answered with kExpectedSymbol.
      std::string fn = name.IsSymbol() ? name.text() : (name.IsString() ? name.Utf8() : "");
      if (fn.empty()) {
        Result(kExpectedSymbol);
        break;
      }
      Value result;
      // Both spellings of the root call take the second branch.
      r = p.command == kCallGlobal ? CallGlobalFunction(device_, fn, args, &result)
                                   : CallRootMethod(device_, fn, args, &result);
      Log("call " + fn + ": " + std::to_string(r));
      // A successful call sends no `dres`; the result object itself is the answer.
      if (r != kOk) Result(r);
      else Object(kCallResult, result);
      break;
    }
    case kLoadExtension: {
      if (!NeedLongs(p, 1)) break;
      uint32_t code = GetLong(p.data.data());
      Value function;
      // The function object starts after the four bytes of the command word it is to answer to.
      if (!DecodeOne(p, 4, &function)) break;
      if (!IsFunctionObject(function)) {
        Result(kExpectedFunction);
        break;
      }
      // A code that is already taken keeps its first function. The desktop has to remove that one
      // before it can load another.
      if (extensions_.count(code)) {
        Result(kExtensionRegistered);
        break;
      }
      // The key is what the default case looks up when a command matches no case here.
      extensions_[code] = std::move(function);
      Result(kOk);
      break;
    }
    case kRemoveExtension: {
      if (!NeedLongs(p, 1)) break;
      // erase returns how many keys it removed, 0 or 1, which picks the result.
      Result(extensions_.erase(GetLong(p.data.data())) ? kOk : kExtensionNotFound);
      break;
    }
    case kRequestToInstall: Result(kOk); break;
    case kLoadPackage: {
      if (!store_) {
        Result(kStoreNotFound);
        break;
      }
      std::string name;
      // The package travels as raw bytes, not as an encoded object, so the payload goes on
      // undecoded.
      DeviceResult r = device_.InstallPackage(*store_, p.data, &name);
      Log(r == kOk ? "installed package " + name : "package refused");
      Result(r);
      break;
    }
    case kRemovePackage: {
      Value name;
      if (!DecodeOne(p, 0, &name)) break;
      if (!name.IsString()) {
        Result(kExpectedString);
        break;
      }
      Result(store_ ? device_.RemovePackage(*store_, name.Utf8()) : kStoreNotFound);
      break;
    }
    // The answer is the device's present time in minutes, under `time`; no stored time of a sync
    // is read.
    case kLastSyncTime: Long(kCurrentTime, static_cast<uint32_t>(device_.NowMinutes())); break;
    case kSetVersion: Result(kOk); break;
    case kTest: Raw(kTest, p.data); break;
    // The object is echoed as bytes without being decoded, so the desktop gets back exactly what
    // it sent.
    case kRefTest: Raw(kRefTest, p.data); break;
    case kStatusText: {
      Value text;
      if (!DecodeOne(p, 0, &text)) break;
      if (!text.IsString()) {
        Result(kExpectedString);
        break;
      }
      status_text_ = text.Utf8();
      Log("status text: " + status_text_);
      Result(kOk);
      break;
    }
    default: {
      auto ext = extensions_.find(p.command);
      if (ext == extensions_.end()) {
        // The answer carries the refused command word, so the desktop can tell which command was
        // not known.
        Long(kUnknownCommand, p.command);
        break;
      }
      // A loaded extension answers under its own command with what it was sent: an integer as
      // four bytes, anything else as the object it was.
      if (!p.indeterminate && p.data.size() == 4) {
        Long(p.command, GetLong(p.data.data()));
        break;
      }
      Value parms;
      if (!DecodeOne(p, 0, &parms)) break;
      Object(p.command, parms);
      break;
    }
  }
  return Step::kContinue;
}

}  // namespace sim
