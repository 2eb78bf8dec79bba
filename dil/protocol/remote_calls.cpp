// Remote calls, packages, extensions and what the 'name' packet told about the device.
#include <algorithm>
#include <vector>

#include "answer_shape.h"
#include "calls.h"
#include "dock_codes.h"
#include "fd_impl.h"
#include "objects.h"
#include "settings.h"

namespace dilproto {
namespace {

constexpr int32_t kMinChunk = 256;
constexpr int32_t kMaxChunk = 4096;
constexpr uint32_t kMaxPackageBytes = 64u << 20;  // larger than any Newton store holds

// Package bytes gathered into one write to the transport; the reader is still called per chunk
// and a cancel looked for after each. Larger writes gain little on loopback and hold a slow line
// longer before the next look.
constexpr size_t kPackageWriteBytes = 16 * 1024;

// NSOF of a symbol: ASCII, at most 255 bytes (the device's limit).
int32_t SymbolStream(const std::string& name, Bytes* out) {
  if (name.size() > 255) return kDILErrBadText;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return kDILErrBadText;
  }
  out->push_back(2);
  out->push_back(7);
  if (name.size() < 255) {
    out->push_back(static_cast<uint8_t>(name.size()));
  } else {
    out->push_back(0xFF);
    PutU32(out, static_cast<uint32_t>(name.size()));
  }
  out->insert(out->end(), name.begin(), name.end());
  return 0;
}

// An extension's answer: it chooses its own, so no data at all is nil.
int32_t ExtensionAnswer(const Packet& p, DILRef* result) {
  Owned obj;
  if (!p.data.empty()) {
    int32_t rc = UnflattenFrom(p.data.data(), p.data.size(), &obj);
    if (rc != 0) return rc;
  }
  *result = obj.release();
  return 0;
}

// The frame slot name of a NewtonInfo word: its name with a lower-case first letter.
const char* const kInfoSlots[18] = {
    "newtonID",     "manufacturer",     "machineType",       "rOMVersion",  "rOMStage",
    "rAMSize",      "screenHeight",     "screenWidth",       "patchVersion", "nOSVersion",
    "internalStoreSig", "screenResolutionV", "screenResolutionH", "screenDepth", "systemFlags",
    "serialNumber0", "serialNumber1",   "targetProtocol"};

}  // namespace

int32_t CallFunction(Session& s, bool root_method, const std::string& name, DILRef args,
                     DILRef* result) {
  Bytes data;
  int32_t rc = SymbolStream(name, &data);
  if (rc == 0) rc = FlattenTo(args, &data);
  if (rc != 0) return rc;
  uint32_t command = root_method ? cmd::kCallRootMethod : cmd::kCallGlobalFunction;
  Packet p;
  rc = s.Exchange(EncodeIndeterminate(command, data), {cmd::kCallResult}, &p);
  return rc != 0 ? rc : AnswerObject(p, Shape::kAny, result);
}

int32_t LoadPackage(Session& s, int32_t length, int32_t chunk_size, DILReadProc reader, void* user) {
  if (reader == nullptr || length <= 0 || static_cast<uint32_t>(length) > kMaxPackageBytes) {
    return kDILErrParam;
  }
  Packet p;
  int32_t rc = s.Exchange(EncodePacket(cmd::kRequestToInstall, nullptr, 0), {cmd::kResult}, &p);
  if (rc != 0) return rc;

  size_t chunk = static_cast<size_t>(std::clamp(chunk_size, kMinChunk, kMaxChunk));
  size_t gather = std::max(chunk, kPackageWriteBytes / chunk * chunk);  // whole reads per write
  uint32_t total = static_cast<uint32_t>(length);
  Bytes out = EncodePacket(cmd::kLoadPackage, nullptr, 0);
  out.resize(kHeaderSize);
  out[12] = static_cast<uint8_t>(total >> 24);
  out[13] = static_cast<uint8_t>(total >> 16);
  out[14] = static_cast<uint8_t>(total >> 8);
  out[15] = static_cast<uint8_t>(total);
  out.reserve(kHeaderSize + std::min<size_t>(gather, total) + 3);
  HeldAnswers hold(s);  // nothing may go out inside the package
  size_t start = kHeaderSize;  // where the package bytes of the write being gathered begin
  uint32_t sent = 0;
  while (sent < total) {
    size_t want = std::min<size_t>(chunk, total - sent);
    size_t at = out.size();
    out.resize(at + want);  // the reader gets these bytes cleared
    int32_t got = reader(out.data() + at, static_cast<int32_t>(want), user);
    if (got < 0 || (got > 0 && static_cast<size_t>(got) < want)) {
      s.Break();  // the packet is half sent: the stream cannot go on
      return got < 0 ? got : kDILErrPackageShort;
    }
    sent += static_cast<uint32_t>(want);
    if (sent == total) out.resize(out.size() + PaddingFor(total), 0);
    if (sent == total || out.size() - start >= gather) {
      rc = s.SendRaw(out.data(), out.size());
      if (rc == 0 && sent == total) rc = hold.Release();
      if (rc != 0) return rc;
      out.clear();
      start = 0;
    }
    if (sent < total) {
      // The device may cancel, or refuse the package, before it has all of it.
      bool any = false;
      rc = s.Poll(&any);
      if (rc != 0) return rc;
      if (any) {
        rc = s.Receive({cmd::kHello}, 0, &p);
        if (rc == kDILErrTimeout) continue;  // a Newton request, answered: the package goes on
        if (rc == 0 && p.command == cmd::kHello) continue;  // a keep-alive: the package goes on
        if (rc == kDILErrUnexpected && p.command == cmd::kResult) continue;  // a stray 'dres' 0
        if (rc == 0 || rc == kDILErrUnexpected) s.Break();  // no telling where the device is
        return rc != 0 ? rc : kDILErrUnexpected;
      }
    }
  }
  return s.Answer(cmd::kLoadPackage, {cmd::kResult}, &p);
}

int32_t LoadExtension(Session& s, int32_t id, DILRef extension) {
  Bytes data;
  PutU32(&data, static_cast<uint32_t>(id));
  int32_t rc = FlattenTo(extension, &data);
  Packet p;
  return rc != 0 ? rc : s.Exchange(EncodePacket(cmd::kRegProtocolExtension, data), {cmd::kResult}, &p);
}

int32_t CallExtension(Session& s, int32_t id, DILRef args, DILRef* result) {
  Bytes data;
  int32_t rc = FlattenTo(args, &data);
  Packet p;
  if (rc == 0) rc = s.Exchange(EncodePacket(static_cast<uint32_t>(id), data), {kAnyAnswer}, &p);
  if (rc != 0) return rc;
  if (p.data.size() == 4) {
    Owned v;
    rc = MakeInteger(static_cast<int32_t>(GetU32(p.data.data())), &v);
    if (rc == 0) *result = v.release();
    return rc;
  }
  return ExtensionAnswer(p, result);
}

int32_t RemoveExtension(Session& s, int32_t id) {
  Bytes data;
  PutU32(&data, static_cast<uint32_t>(id));
  int32_t rc = s.Begin();
  if (rc == 0) rc = s.Send(EncodePacket(cmd::kRemoveProtocolExtension, data));
  if (rc != 0) return rc;
  // Some devices answer with 'dres', others not at all.
  Packet p;
  rc = s.Receive({cmd::kResult}, kRemoveExtensionWaitMs, &p);
  return rc == kDILErrTimeout ? 0 : rc;
}

int32_t GetNewtonName(Session& s, DILRef* result) {
  const Bytes& units = s.owner_name_utf16();
  Owned name;
  int32_t rc = MakeText(Utf8FromUtf16Be(units.data(), units.size() / 2), &name);
  if (rc == 0) *result = name.release();
  return rc;
}

int32_t GetNewtonData(Session& s, DILRef* result) {
  Owned frame(fdimpl::MakeFrame());
  int32_t rc = fdimpl::GetError();
  DILRef name = kDILRefNil;
  if (rc == 0) rc = GetNewtonName(s, &name);
  if (rc == 0) rc = PutSlot(frame.get(), "name", Owned(name));
  const DILNewtonInfo& info = s.info();
  const uint32_t* words = &info.newtonID;
  for (int i = 0; rc == 0 && i < 18; ++i) {
    // A word beyond the 30 bits of an integer reference becomes a real of the same value.
    int32_t v = static_cast<int32_t>(words[i]);
    Owned value;
    rc = MakeInteger(v, &value);
    if (rc == kDILErrIntRange) {
      value = Owned(fdimpl::MakeReal(static_cast<double>(v)));
      rc = fdimpl::GetError();
    }
    if (rc == 0) rc = PutSlot(frame.get(), kInfoSlots[i], std::move(value));
  }
  if (rc == 0) *result = frame.release();
  return rc;
}

}  // namespace dilproto
