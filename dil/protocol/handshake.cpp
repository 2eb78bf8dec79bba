// The docking handshake as the desktop: 'rtdk' to 'dsnc', with the password check, or the
// shorter flow of a Newton OS 1.x device.
#include <algorithm>
#include <cstring>

#include "browse_settings.h"
#include "browser.h"
#include "dock_codes.h"
#include "newton_des.h"
#include "packet.h"
#include "session.h"
#include "settings.h"

namespace dilproto {
namespace {

constexpr char kDesktopAppName[] = "DIL2 Desktop";  // how the device sees us
constexpr uint32_t kDesktopAppId = 2;               // an id the device's Connection app accepts
constexpr uint32_t kDesktopAppVersion = 1;

void PutXLong(Bytes* out, uint32_t v) {
  if (v < 255) {
    out->push_back(static_cast<uint8_t>(v));
  } else {
    out->push_back(0xFF);
    PutU32(out, v);
  }
}

void PutSymbol(Bytes* out, const char* name) {
  out->push_back(7);
  size_t n = std::strlen(name);
  PutXLong(out, static_cast<uint32_t>(n));
  out->insert(out->end(), name, name + n);
}

// NSOF of [{name: "<app>", id: 2, version: 1}], the desktop-application list of 'dinf'.
Bytes DesktopApps() {
  Bytes out = {2, 5, 1, 6, 3};  // version, plain array of 1, frame of 3 slots
  PutSymbol(&out, "name");
  PutSymbol(&out, "id");
  PutSymbol(&out, "version");
  Bytes text;
  for (const char* c = kDesktopAppName; *c; ++c) {
    text.push_back(0);
    text.push_back(static_cast<uint8_t>(*c));
  }
  text.push_back(0);
  text.push_back(0);
  out.push_back(8);
  PutXLong(&out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  PutXLong(&out, kDesktopAppId << 2);
  out.push_back(0);
  PutXLong(&out, kDesktopAppVersion << 2);
  return out;
}

Bytes LongPacket(uint32_t command, uint32_t value) {
  Bytes data;
  PutU32(&data, value);
  return EncodePacket(command, data);
}

void PutU64(Bytes* out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}

uint64_t GetU64(const uint8_t* p) {
  return (static_cast<uint64_t>(GetU32(p)) << 32) | GetU32(p + 4);
}

}  // namespace

// Reads the next handshake packet; anything but `expected` (a 'dres' error aside) fails the
// handshake. A 'dres' 0 where none is expected answers nothing (the device sent its result to
// 'wicn' twice, say) and is dropped.
int32_t Session::HandshakeStep(uint32_t expected, Packet* p) {
  Wait wait(WaitMs());
  for (;;) {
    int32_t rc = ReadPacket(link_, wait.deadline(), p);
    if (rc != 0) return rc;
    if (p->command == cmd::kHello && expected != cmd::kHello) {
      wait.Hello();
      continue;
    }
    if (p->command == expected) return 0;
    int32_t code = 0;
    if (p->command == cmd::kResult && ResultCode(*p, &code)) {
      if (code != 0) return DeviceError(code);
      continue;
    }
    return kDILErrHandshake;
  }
}

int32_t Session::ReadName(const Packet& p) {
  DataReader in(p.data);
  uint32_t info_length = 0;
  if (!in.U32(&info_length) || info_length > in.left() || info_length % 4 != 0) {
    return kDILErrMalformed;
  }
  uint32_t words[18] = {};
  size_t count = info_length / 4;
  for (size_t i = 0; i < count; ++i) {
    uint32_t w = 0;
    in.U32(&w);
    if (i < 18) words[i] = w;
  }
  // The owner name runs to its terminator, or to the end of the data if none was sent.
  const uint8_t* name = in.here();
  size_t units = in.left() / 2;
  size_t n = 0;
  while (n < units && (name[2 * n] != 0 || name[2 * n + 1] != 0)) ++n;
  owner_name_.assign(name, name + 2 * n);
  static_assert(sizeof(DILNewtonInfo) == sizeof words, "18 words, in the device's order");
  std::memcpy(&info_, words, sizeof words);
  return 0;
}

int32_t Session::CheckPassword(const std::string& password, uint64_t desktop_challenge,
                               uint64_t newton_challenge, bool* plain_proof) {
  std::u16string units;
  if (!Utf16FromUtf8(password, &units)) return kDILErrBadText;
  uint64_t key = 0;
  bool ok = NewtonPasswordKey(units, &key);
  if (!units.empty()) Wipe(units.data(), units.size() * sizeof(char16_t));
  if (!ok) return kDILErrInternal;

  auto send = [this](const Bytes& packet) {
    int32_t rc = link_.Write(packet.data(), packet.size());
    return rc != 0 ? rc : link_.Flush();
  };
  // What a device without a password answers: the challenge under the empty password's key.
  std::u16string none;
  uint64_t none_key = 0, none_proof = 0;
  uint64_t expected = 0, ours = 0;
  int32_t rc = NewtonDesEncrypt(key, desktop_challenge, &expected) &&
                       NewtonDesEncrypt(key, newton_challenge, &ours) && NewtonPasswordKey(none, &none_key) &&
                       NewtonDesEncrypt(none_key, desktop_challenge, &none_proof)
                   ? 0
                   : kDILErrInternal;
  bool only_none = true;  // every answer so far was that of a device without a password
  Packet p;
  // The device's owner may enter the password again after a wrong one ('pwbd'), up to the
  // attempts allowed; after the last the device is told to give up.
  for (int attempt = 1; rc == 0; ++attempt) {
    rc = HandshakeStep(cmd::kPassword, &p);
    if (rc == 0 && p.data.size() != 8) rc = kDILErrMalformed;
    if (rc != 0) break;
    uint64_t theirs = GetU64(p.data.data());
    Wipe(p.data.data(), p.data.size());
    // A device without a password may send the challenge back as it is; when we have a
    // password, that proves nothing.
    *plain_proof = password.empty() && theirs == desktop_challenge;
    only_none = only_none && (theirs == none_proof || theirs == desktop_challenge);
    bool right = theirs == expected || *plain_proof;
    Wipe(&theirs, sizeof theirs);
    if (right) {
      Bytes data;
      PutU64(&data, ours);
      Bytes packet = EncodePacket(cmd::kPassword, data);
      rc = send(packet);
      Wipe(data.data(), data.size());
      Wipe(packet.data(), packet.size());
      break;
    }
    if (attempt < kPasswordAttempts) {
      rc = send(EncodePacket(cmd::kPasswordBad, nullptr, 0));
      continue;
    }
    send(LongPacket(cmd::kResult, static_cast<uint32_t>(kNewtonBadPassword)));
    rc = only_none && !password.empty() ? kDILErrNoDevicePassword : kDILErrPassword;
  }
  Wipe(&key, sizeof key);
  Wipe(&none_proof, sizeof none_proof);
  Wipe(&expected, sizeof expected);
  Wipe(&ours, sizeof ours);
  return rc;
}

int32_t Session::Open(const std::string& password) {
  usable_ = false;
  auto send = [this](const Bytes& packet) {
    int32_t rc = link_.Write(packet.data(), packet.size());
    return rc != 0 ? rc : link_.Flush();
  };

  // The first byte count tells the time-out the caller set on the pipe, if any, before the first wait.
  bool any = false;
  int32_t rc = link_.Poll(&any);
  Packet p;
  if (rc == 0) rc = HandshakeStep(cmd::kRequestToDock, &p);
  if (rc == 0) rc = send(LongPacket(cmd::kInitiateDocking, kSessionSettingUp));
  if (rc == 0) rc = HandshakeStep(cmd::kNewtonName, &p);
  if (rc == 0) rc = ReadName(p);
  if (rc != 0) return rc;

  // The device's time-out in whole seconds, rounded up.
  uint32_t timeout_s = std::max<uint32_t>(1, (static_cast<uint32_t>(TimeoutMs()) + 999) / 1000);
  if (info_.romVersion < kFirstOs2RomVersion) {
    old_device_ = true;
    rc = send(LongPacket(cmd::kSetTimeout, timeout_s));
    if (rc == 0) rc = HandshakeStep(cmd::kResult, &p);
    int32_t code = 0;
    if (rc == 0 && !ResultCode(p, &code)) rc = kDILErrMalformed;
    if (rc == 0 && code != 0) rc = DeviceError(code);
    if (rc != 0) return rc;
    usable_ = true;
    return 0;
  }

  // What the Newton's owner may start here is settled now, for the whole session.
  uint32_t desktop_type = DesktopTypeSetting();
  std::string folder_path = PackageFolderSetting();
  std::unique_ptr<PackageFolder> folder = folder_path.empty() ? nullptr : PackageFolder::Open(folder_path);
  uint32_t icons = folder != nullptr ? kInstallIcon : kNoIcons;

  Challenge fixed = FixedChallenge();
  uint64_t desktop_challenge = fixed.value;
  if (!fixed.fixed) RandomChallenge(&desktop_challenge);
  Bytes dinf;
  PutU32(&dinf, kDesktopProtocolVersion);
  PutU32(&dinf, desktop_type);
  PutU64(&dinf, desktop_challenge);
  PutU32(&dinf, kSessionSettingUp);
  PutU32(&dinf, 0);  // no selective sync
  Bytes apps = DesktopApps();
  dinf.insert(dinf.end(), apps.begin(), apps.end());
  Bytes dinf_packet = EncodePacket(cmd::kDesktopInfo, dinf);
  rc = send(dinf_packet);
  Wipe(dinf.data(), dinf.size());
  Wipe(dinf_packet.data(), dinf_packet.size());

  uint64_t newton_challenge = 0;
  if (rc == 0) rc = HandshakeStep(cmd::kNewtonInfo, &p);
  if (rc == 0 && p.data.size() < 12) rc = kDILErrMalformed;
  if (rc == 0) {
    newton_challenge = GetU64(p.data.data() + 4);
    Wipe(p.data.data(), p.data.size());
    rc = send(LongPacket(cmd::kWhichIcons, icons));
  }
  int32_t code = 0;
  if (rc == 0) rc = HandshakeStep(cmd::kResult, &p);
  if (rc == 0 && !ResultCode(p, &code)) rc = kDILErrMalformed;
  if (rc == 0 && code != 0) rc = DeviceError(code);  // the device refused the icons
  if (rc == 0) rc = send(LongPacket(cmd::kSetTimeout, timeout_s));
  bool plain_proof = false;
  if (rc == 0) rc = CheckPassword(password, desktop_challenge, newton_challenge, &plain_proof);
  Wipe(&desktop_challenge, sizeof desktop_challenge);
  Wipe(&newton_challenge, sizeof newton_challenge);
  if (rc != 0) return rc;

  // A device that proved the same password accepts our answer. One that sent its challenge
  // back unencrypted may still refuse our answer: it does so with a 'dres' at once, and accepts
  // in silence.
  usable_ = true;
  if (plain_proof) {
    Packet verdict;
    rc = Receive({}, kPasswordVerdictWaitMs, &verdict);
    if (rc == kDILErrTimeout) rc = 0;
    if (rc == kDILErrUnexpected && verdict.command == cmd::kResult) rc = 0;  // a stray 'dres' 0
  }
  if (rc == 0) rc = Send(EncodePacket(cmd::kDesktopInControl, nullptr, 0));
  if (rc != 0) {
    usable_ = false;
    return rc;
  }
  in_control_ = true;
  if (folder != nullptr) browser_ = std::make_unique<Browser>(std::move(folder), desktop_type);
  return 0;
}

}  // namespace dilproto
