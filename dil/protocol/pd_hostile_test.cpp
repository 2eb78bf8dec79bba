// A hostile or broken device against the PD_ calls: wrong answers, garbage, oversized claims, slow
// drips, cancels, passwords that do not match (and never show), bad handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "pd_test_fixture.h"
#include "scripted_device_test_util.h"

namespace {

using dilproto::testing::Contains;
using dilproto::testing::HandshakeScript;
using dilproto::testing::Hex;
using dilproto::testing::kHandshakePackets;
using dilproto::testing::PdTest;
using dilproto::testing::Pkt;
using dilproto::testing::ScriptedDevice;
using dilproto::testing::Segment;

const std::string kStore = "02 06 01 07 04 'name' 08 04 0041 0000";  // {name: "A"}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) setenv(name, value, 1); else unsetenv(name);
#endif
}

// The handshake, then one answer per desktop packet after it.
std::vector<Segment> After(std::initializer_list<std::vector<uint8_t>> answers) {
  std::vector<Segment> script = HandshakeScript();
  int n = kHandshakePackets;
  for (const auto& a : answers) script.push_back({++n, a});
  return script;
}

class HostileTest : public PdTest {
 protected:
  int32_t Connect(ScriptedDevice& d, DILSession* s, const char* password = "") {
    return PD_CreateSession(s, &ScriptedDevice::Read, &ScriptedDevice::Available,
                            &ScriptedDevice::Write, &d, password);
  }
};

struct AnswerCase {
  const char* name;
  std::vector<uint8_t> answer;  // what the device sends for 'gsto'
  int32_t result;
  bool usable_after;
  bool probed = false;  // the desktop asks where the device stands (it answers 'unkn')
  bool refused = false;  // no answer: the desktop answers it and waits on for the stores
};

// The device's answer to the desktop's probe: it does not know the command.
const std::vector<uint8_t> kProbeAnswer = Pkt("unkn", "'dil?'");

TEST_F(HostileTest, WrongAnswersEndTheCallAndLeaveTheSessionUsableOrClosed) {
  DILX_SetPacketDeadline(2000);
  const AnswerCase cases[] = {
      {"device error", Pkt("dres", "FFFF9291"), kDILErrDevice, true, true},
      {"not understood", Pkt("unkn", "'gsto'"), kDILErrUnsupported, true},
      {"cancelled", Pkt("opca"), kDILErrCancelled, true},
      {"unknown command", Pkt("xyzw", "00000001"), 0, true, false, true},
      {"out of order", Pkt("dfst", kStore), kDILErrUnexpected, true, true},
      {"empty result", Pkt("dres", "00000000"), kDILErrUnexpected, true, true},
      {"short result", Pkt("dres", "0000"), kDILErrMalformed, true},
      {"truncated object", Pkt("stor", "02 06 02"), kDILErrNsofTruncated, true},
      {"keep-alive first", [] {
         auto a = Pkt("helo");
         auto b = Pkt("stor", "02 05 00");
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(), 0, true},
      {"garbage", Hex("'GARBAGE!' 00000000 00000000"), kDILErrPacketHeader, false},
      {"oversized claim", Hex("'newtdock' 'stor' 7FFFFFFF"), kDILErrPacketTooLarge, false},
      {"just past the limit", Hex("'newtdock' 'stor' 01000001"), kDILErrPacketTooLarge, false},
      {"disconnect", Pkt("disc"), kDILErrSessionClosed, false},
  };
  for (const AnswerCase& c : cases) {
    // After a cancel the desktop's 'ocaa' is one more packet before the next request.
    // After a cancel the desktop's 'ocaa', after a probe the device's answer to it, come before
    // the next request.
    ScriptedDevice device(c.result == kDILErrCancelled ? After({c.answer, {}, Pkt("dfst", kStore)})
                          : c.probed                   ? After({c.answer, kProbeAnswer, Pkt("dfst", kStore)})
                          : c.refused                  ? After({c.answer, Pkt("stor", "02 05 00"), Pkt("dfst", kStore)})
                                                       : After({c.answer, Pkt("dfst", kStore)}));
    DILSession s = 0;
    ASSERT_EQ(Connect(device, &s), 0) << c.name;
    DILRef r = kDILRefNil;
    EXPECT_EQ(PD_GetAllStores(s, &r), c.result) << c.name;
    if (c.result == 0) FD_Dispose(r);
    if (c.result == kDILErrDevice) {
      EXPECT_EQ(PD_GetNewtonError(s), -28015) << c.name;
    }
    if (c.result == kDILErrCancelled) {
      EXPECT_TRUE(Contains(device.written(), Pkt("ocaa"))) << c.name;
    }
    if (c.refused) {
      EXPECT_TRUE(Contains(device.written(), Pkt("unkn", "'xyzw'"))) << c.name;
    }
    EXPECT_EQ(Contains(device.written(), Pkt("dil?")), c.probed) << c.name;
    r = kDILRefNil;
    int32_t next = PD_GetDefaultStore(s, &r);
    EXPECT_EQ(next, c.usable_after ? 0 : kDILErrSessionClosed) << c.name;
    if (next == 0) FD_Dispose(r);
    EXPECT_EQ(PD_Dispose(s), 0);
    // A closed session sends nothing more, not even 'disc'.
    if (!c.usable_after) {
      EXPECT_FALSE(Contains(device.written(), Pkt("disc"))) << c.name;
    }
  }
}

TEST_F(HostileTest, SlowDripCannotHoldACallOpen) {
  DILX_SetPacketDeadline(5);
  ScriptedDevice device(After({Pkt("stor", "02 05 00")}));
  DILSession s = 0;
  DILX_SetPacketDeadline(0);
  ASSERT_EQ(Connect(device, &s), 0);
  DILX_SetPacketDeadline(5);
  device.Drip(1000);
  DILRef r = kDILRefNil;
  EXPECT_EQ(PD_GetAllStores(s, &r), kDILErrDeadline);
  EXPECT_EQ(PD_Idle(s), kDILErrSessionClosed);
  PD_Dispose(s);
}

TEST_F(HostileTest, PasswordFromTheSettingNeverAppearsInAnyOutput) {
  // The device's password is "Newton": its proof for our challenge is 7771C0C4 1C62A89F.
  std::vector<Segment> script = HandshakeScript();
  script.back() = {4, Pkt("pass", "7771C0C4 1C62A89F")};
  // When we do not accept it, the device's owner tries twice more, with "Newton" again.
  std::vector<Segment> retried = script;
  retried.push_back({5, Pkt("pass", "7771C0C4 1C62A89F")});
  retried.push_back({6, Pkt("pass", "7771C0C4 1C62A89F")});
  struct Case {
    const char* env;
    const char* setting;
    const char* passed;
    int32_t result;
  } cases[] = {
      {nullptr, nullptr, "Newton", 0},
      {"Newton", nullptr, "", 0},           // empty password passed: the environment's
      {nullptr, "Newton", "", 0},           // or the library setting's
      {"canary-pw-5157", nullptr, "", kDILErrPassword},
      {nullptr, "canary-pw-5157", "", kDILErrPassword},
      {nullptr, nullptr, "", kDILErrPassword},  // unset: no password
      {"Newton", nullptr, "canary-pw-5157", kDILErrPassword},  // a given password wins
  };
  for (const Case& c : cases) {
    SetEnv("DIL2_PASSWORD", c.env);
    DILX_SetDefaultPassword(c.setting);
    ScriptedDevice device(c.result == 0 ? script : retried);
    DILSession s = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int32_t rc = Connect(device, &s, c.passed);
    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.result);
    if (rc == 0) PD_Dispose(s);
    EXPECT_EQ(out.find("canary"), std::string::npos);
    EXPECT_FALSE(Contains(device.written(), Hex("'canary'")));
    EXPECT_FALSE(Contains(device.written(), Hex("0063 0061 006E 0061 0072 0079")));  // as UTF-16
    if (c.result == kDILErrPassword) {
      EXPECT_TRUE(Contains(device.written(), Pkt("dres", "FFFF928A")));
    }
  }
  SetEnv("DIL2_PASSWORD", nullptr);
}

TEST_F(HostileTest, DeviceCodeOfAFailedConnectIsKeptForHandleZero) {
  std::vector<Segment> script = HandshakeScript();
  script.resize(2);
  script.push_back({2, Pkt("dres", "FFFF9295")});  // -28011 instead of 'ninf'
  ScriptedDevice device(script);
  DILSession s = 0;
  EXPECT_EQ(Connect(device, &s), kDILErrDevice);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(PD_GetNewtonError(0), -28011);
}

TEST_F(HostileTest, EntriesWithoutIdsAreRefusedBeforeAnythingIsSent) {
  ScriptedDevice device(After({}));
  DILSession s = 0;
  ASSERT_EQ(Connect(device, &s), 0);
  DILRef frame = FD_MakeFrame();
  DILRef text = FD_MakeString("x");
  DILRef list = FD_MakeArray(0, nullptr);
  DILRef good = FD_MakeFrame();
  FD_SetFrameSlot(good, "_uniqueID", FD_MakeInt(3));
  FD_AppendArraySlot(list, good);
  FD_AppendArraySlot(list, FD_MakeFrame());
  int before = device.packets_written();
  EXPECT_EQ(PD_DeleteEntry(s, frame), kDILErrNoEntryId);
  EXPECT_EQ(PD_DeleteEntry(s, text), kDILErrNoEntryId);
  EXPECT_EQ(PD_DeleteEntryList(s, list), kDILErrNoEntryId);
  EXPECT_EQ(PD_DeleteEntryID(s, text), kDILErrWrongKind);
  EXPECT_EQ(PD_DeleteEntryIDList(s, list), kDILErrWrongKind);
  EXPECT_EQ(device.packets_written(), before);
  FD_Dispose(frame);
  FD_Dispose(text);
  FD_Dispose(list);
  PD_Dispose(s);
}

TEST_F(HostileTest, BadHandlesAndArguments) {
  ScriptedDevice device(After({Pkt("ldta", "00000009")}));
  DILSession s = 0;
  ASSERT_EQ(Connect(device, &s), 0);
  DILRef r = kDILRefNil;
  DILCursor cur = 0;
  DILRef name = FD_MakeString("Names");
  DILRef query_spec = FD_MakeFrame();
  ASSERT_EQ(PD_Query(s, &cur, name, query_spec), 0);
  for (DILSession bad : {DILSession{0}, DILSession{12345}, s + 1, cur}) {
    EXPECT_EQ(PD_GetAllStores(bad, &r), kDILErrBadSession) << bad;
    EXPECT_EQ(PD_Idle(bad), kDILErrBadSession) << bad;
    EXPECT_EQ(PD_GetNewtonInfo(bad), nullptr);
    EXPECT_EQ(FD_GetError(), kDILErrBadSession);
  }
  EXPECT_EQ(PD_Next(s, &r), kDILErrBadCursor);  // a session handle is no cursor
  EXPECT_EQ(PD_GetAllStores(s, nullptr), kDILErrParam);
  EXPECT_EQ(PD_LoadPackage(s, 10, 256, nullptr, nullptr), kDILErrParam);
  EXPECT_EQ(PD_CreateSession(nullptr, &ScriptedDevice::Read, &ScriptedDevice::Available,
                             &ScriptedDevice::Write, &device, ""), kDILErrParam);
  EXPECT_EQ(PD_Dispose(s), 0);
  EXPECT_EQ(PD_Dispose(s), kDILErrBadSession);
  // A cursor outlives its session: moving fails, disposing frees it.
  EXPECT_EQ(PD_Next(cur, &r), kDILErrSessionClosed);
  EXPECT_EQ(PD_DisposeCursor(cur), 0);
  EXPECT_EQ(PD_DisposeCursor(cur), kDILErrBadCursor);
  FD_Dispose(name);
  FD_Dispose(query_spec);
}

struct Package {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  int32_t fail_at = -1;  // the read call that fails, with -123
  int calls = 0;
};

int32_t DIL2_CALL ReadPackage(void* buffer, int32_t count, void* user) {
  auto* p = static_cast<Package*>(user);
  if (p->calls++ == p->fail_at) return -123;
  size_t n = std::min(static_cast<size_t>(count), p->bytes.size() - p->pos);
  std::copy_n(p->bytes.begin() + static_cast<std::ptrdiff_t>(p->pos), n, static_cast<uint8_t*>(buffer));
  p->pos += n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

TEST_F(HostileTest, PackagesCancelledRefusedOrCutShort) {
  struct Case {
    const char* name;
    std::vector<uint8_t> mid;  // sent by the device after the first chunk
    size_t have;               // bytes the reader holds of the 1000 declared
    int32_t fail_at;
    int32_t result;
    bool usable_after;
  } cases[] = {
      {"keep-alive", Pkt("helo"), 1000, -1, 0, true},
      {"stray dres 0", Pkt("dres", "00000000"), 1000, -1, 0, true},  // it ended the session
      {"cancelled", Pkt("opca"), 1000, -1, kDILErrCancelled, true},
      {"refused", Pkt("dres", "FFFFD76F"), 1000, -1, kDILErrDevice, true},  // -10385
      {"reader fails", {}, 1000, 1, -123, false},
      {"reader ends early", {}, 700, -1, kDILErrPackageShort, false},
  };
  DILX_SetPacketDeadline(2000);
  for (const Case& c : cases) {
    std::vector<Segment> script = After({Pkt("dres", "00000000")});
    // The device speaks during the package: released once the first chunk is written.
    if (!c.mid.empty()) script.push_back({kHandshakePackets + 1, c.mid});
    // A device that stays with the package answers once it has all of it.
    script.push_back({kHandshakePackets + 2, Pkt("dres", "00000000")});
    ScriptedDevice device(script);
    DILSession s = 0;
    ASSERT_EQ(Connect(device, &s), 0);
    Package pkg;
    pkg.bytes.assign(c.have, 0x5A);
    pkg.fail_at = c.fail_at;
    // The mid-package answer is released with the 'rins' answer; it must wait until a chunk is out.
    EXPECT_EQ(PD_LoadPackage(s, 1000, 256, &ReadPackage, &pkg), c.result) << c.name;
    if (c.result == kDILErrCancelled) {
      EXPECT_TRUE(Contains(device.written(), Pkt("ocaa"))) << c.name;
    }
    EXPECT_EQ(PD_Idle(s), c.usable_after ? 0 : kDILErrSessionClosed) << c.name;
    PD_Dispose(s);
  }
}

TEST_F(HostileTest, IdleHandlesWhatTheDeviceSendsUnasked) {
  auto cat = [](std::initializer_list<std::vector<uint8_t>> ps) {
    std::vector<uint8_t> out;
    for (const auto& p : ps) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<Segment> script = HandshakeScript();
  int n = kHandshakePackets;
  script.push_back({n, cat({Pkt("helo"), Pkt("dres", "00000000")})});
  script.push_back({n + 1, cat({Pkt("dres", "00000000"), Pkt("opca")})});  // answer to 'stxt'
  // After our 'ocaa': a request we do not serve, and a stray error.
  script.push_back({n + 2, cat({Pkt("kybd", "00000000"), Pkt("dres", "FFFF9294")})});
  script.push_back({n + 4, Pkt("disc")});  // after our 'opdn' and the next request
  ScriptedDevice device(script);
  DILSession s = 0;
  ASSERT_EQ(Connect(device, &s), 0);
  EXPECT_EQ(PD_Idle(s), 0);  // 'helo' and a stray 'dres' 0 are dropped
  EXPECT_EQ(device.packets_written(), n);
  EXPECT_EQ(PD_SetStatusText(s, "x"), 0);
  // The cancel is acknowledged, the keyboard we do not serve is ended at once with 'opdn', the
  // stray error's code is kept: none of them ends the session.
  EXPECT_EQ(PD_Idle(s), 0);
  EXPECT_TRUE(Contains(device.written(), Pkt("ocaa")));
  EXPECT_TRUE(Contains(device.written(), Pkt("opdn")));
  EXPECT_EQ(PD_GetNewtonError(s), -28012);
  EXPECT_EQ(PD_DeleteSoup(s), kDILErrSessionClosed);  // answered with 'disc'
  EXPECT_EQ(PD_Idle(s), kDILErrSessionClosed);
  PD_Dispose(s);
}

TEST_F(HostileTest, IdleSendsHelloAfterTheSilenceAndNotBefore) {
  ScriptedDevice device(HandshakeScript());
  DILSession s = 0;
  ASSERT_EQ(Connect(device, &s), 0);
  const int n = kHandshakePackets;
  ASSERT_EQ(DILX_SetHelloInterval(60000), 0);
  EXPECT_EQ(PD_Idle(s), 0);
  EXPECT_EQ(device.packets_written(), n);
  ASSERT_EQ(DILX_SetHelloInterval(1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(PD_Idle(s), 0);
  EXPECT_EQ(device.packets_written(), n + 1);
  EXPECT_TRUE(Contains(device.written(), Pkt("helo")));
  ASSERT_EQ(DILX_SetHelloInterval(60000), 0);
  EXPECT_EQ(PD_Idle(s), 0);
  EXPECT_EQ(device.packets_written(), n + 1);
  EXPECT_EQ(DILX_SetHelloInterval(-1), kDILErrParam);
  PD_Dispose(s);
}

TEST_F(HostileTest, RemoveExtensionWithAndWithoutAnAnswer) {
  ScriptedDevice device(After({Pkt("dres", "FFFF9294")}));  // -28012 for the first
  DILSession s = 0;
  ASSERT_EQ(Connect(device, &s), 0);
  EXPECT_EQ(PD_RemoveExtension(s, 0x61626364), kDILErrDevice);
  EXPECT_EQ(PD_GetNewtonError(s), -28012);
  EXPECT_EQ(PD_RemoveExtension(s, 0x61626364), 0);  // no answer at all
  EXPECT_EQ(PD_Idle(s), 0);
  PD_Dispose(s);
}

}  // namespace

// Transfer callbacks that run caller code on their first read once armed, as a custom pipe's
// events do: the code may call the library again on the very session that is reading.
struct ReentrantDevice {
  explicit ReentrantDevice(std::vector<Segment> script) : device(std::move(script)) {}
  ScriptedDevice device;
  std::function<void()> on_read;

  static int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user) {
    auto* d = static_cast<ReentrantDevice*>(user);
    if (d->on_read) {
      std::function<void()> f = std::move(d->on_read);
      d->on_read = nullptr;
      f();
    }
    return ScriptedDevice::Read(buffer, count, &d->device);
  }
  static int32_t DIL2_CALL Available(int32_t* count, void* user) {
    return ScriptedDevice::Available(count, &static_cast<ReentrantDevice*>(user)->device);
  }
  static int32_t DIL2_CALL Write(const void* buffer, int32_t count, void* user) {
    return ScriptedDevice::Write(buffer, count, &static_cast<ReentrantDevice*>(user)->device);
  }
};

TEST_F(HostileTest, CallsFromInsideATransferOfTheSameSession) {
  const std::vector<uint8_t> stores = Pkt("stor", "02 05 00");
  auto connect = [](ReentrantDevice& d, DILSession* s) {
    return PD_CreateSession(s, &ReentrantDevice::Read, &ReentrantDevice::Available,
                            &ReentrantDevice::Write, &d, "");
  };
  DILRef r = kDILRefNil;
  {
    // Exchanges on the busy session are refused (its cursors too); the outer call goes on
    // undisturbed and the session stays in step.
    ReentrantDevice d(After({Pkt("ldta", "00000009"), stores, Pkt("dfst", kStore), Pkt("dres", "00000000")}));
    DILSession s = 0;
    ASSERT_EQ(connect(d, &s), 0);
    DILCursor cur = 0;
    DILRef name = FD_MakeString("Names");
    DILRef query_spec = FD_MakeFrame();
    ASSERT_EQ(PD_Query(s, &cur, name, query_spec), 0);
    FD_Dispose(name);
    FD_Dispose(query_spec);
    DILRef inner = kDILRefNil, owner = kDILRefNil;
    int32_t stores_rc = 0, next_rc = 0, free_rc = 0, package_rc = 0, name_rc = -1;
    d.on_read = [&] {
      stores_rc = PD_GetAllStores(s, &inner);
      next_rc = PD_Next(cur, &inner);
      free_rc = PD_DisposeCursor(cur);
      package_rc = PD_LoadPackage(s, 300, 256, &ReadPackage, nullptr);
      name_rc = PD_GetNewtonName(s, &owner);  // no exchange: served
    };
    ASSERT_EQ(PD_GetAllStores(s, &r), 0);
    FD_Dispose(r);
    for (int32_t rc : {stores_rc, next_rc, free_rc, package_rc}) EXPECT_EQ(rc, kDILErrSessionBusy);
    EXPECT_EQ(inner, kDILRefNil);
    EXPECT_EQ(name_rc, 0);
    FD_Dispose(owner);
    EXPECT_EQ(PD_GetDefaultStore(s, &r), 0);
    FD_Dispose(r);
    EXPECT_EQ(PD_DisposeCursor(cur), 0);  // kept by the refusal
    EXPECT_EQ(PD_Dispose(s), 0);
  }
  // Disposing the session, or ending the family, while the session reads: its handle goes at
  // once, the session itself once the call that was reading has returned.
  const std::function<void(DILSession)> enders[] = {
      [](DILSession s) { EXPECT_EQ(PD_Dispose(s), 0); },
      [](DILSession) { EXPECT_EQ(PD_Shutdown(), 0); },
      [](DILSession) {  // the whole library, as the plugin's shut-down does
        EXPECT_EQ(PD_Shutdown(), 0);
        EXPECT_EQ(CD_Shutdown(), 0);
        EXPECT_EQ(FD_Shutdown(), 0);
      },
  };
  for (const auto& end : enders) {
    ASSERT_EQ(FD_RealStartup(0, 8), 0);
    ASSERT_EQ(PD_Startup(), 0);
    ReentrantDevice d(After({stores}));
    DILSession s = 0;
    ASSERT_EQ(connect(d, &s), 0);
    d.on_read = [&] { end(s); };
    r = kDILRefNil;
    if (PD_GetAllStores(s, &r) == 0) FD_Dispose(r);
    ASSERT_EQ(FD_RealStartup(0, 8), 0);
    ASSERT_EQ(PD_Startup(), 0);
    EXPECT_EQ(PD_GetAllStores(s, &r), kDILErrBadSession);
    EXPECT_EQ(PD_Dispose(s), kDILErrBadSession);
  }
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// A host that never unloads the plugin ends the library from its own clean-up at exit, which
// runs after the library's first use.
void ShutdownAtExit() {
  PD_Shutdown();
  FD_Shutdown();
  std::fflush(stderr);
}

TEST(LibraryAtExitDeathTest, ShutdownFromAHostsCleanUpAtExit) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        std::atexit(&ShutdownAtExit);
        FD_RealStartup(0, 8);
        PD_Startup();
        DILX_SetChallenge(1, 0x6423EF02, 0xFBCDC5A5);
        static ScriptedDevice device(HandshakeScript());
        DILSession s = 0;
        if (PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available,
                             &ScriptedDevice::Write, &device, "") != 0) {
          std::_Exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif
