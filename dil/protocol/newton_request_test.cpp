// Requests the Newton starts (its owner tapped a button) on a session that serves none of them:
// each gets its refusal wherever it arrives, and the desktop's own call still gets its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dil2.h"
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

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kDenied = Pkt("dres", "FFFF9281");  // -28031, access denied
// An NSOF stream: version 2, tag 08 for a string, then its length in bytes, 0x12 = 18, which is
// eight characters and a terminating zero at two bytes each.
const std::string kTestPkg = "02 08 12 0074 0065 0073 0074 002E 0070 006B 0067 0000";  // "test.pkg"

// One request and the exact packet that must answer it; `name` only labels a failed check.
struct RequestCase {
  const char* name;
  Bytes request;
  Bytes refusal;
};

// Three rows differ from the common 'dres' refusal: the keyboard gets 'opdn', the alias gets
// 'alir' with a zero, and an unknown command gets 'unkn' carrying its own code back.
const RequestCase kRequests[] = {
    {"install", Pkt("rtbr", "02 07 08 'packages'"), kDenied},
    {"import", Pkt("rtbr", "02 07 06 'import'"), kDenied},
    {"keyboard", Pkt("kybd"), Pkt("opdn")},
    {"load package file", Pkt("lpfl", kTestPkg), kDenied},
    {"import file", Pkt("impt", kTestPkg), kDenied},
    {"restore file", Pkt("rsfl", kTestPkg), kDenied},
    {"synchronize", Pkt("ssyn"), kDenied},
    {"synchronize (other code)", Pkt("sync"), kDenied},
    {"drives", Pkt("gdev"), kDenied},
    {"filters", Pkt("gflt"), kDenied},
    {"set filter", Pkt("sflt", "00000000"), kDenied},
    {"set drive", Pkt("sdrv", "02 08 06 0043 003A 0000"), kDenied},
    {"default path", Pkt("dpth"), kDenied},
    {"files", Pkt("gfil"), kDenied},
    {"set path", Pkt("spth", "02 05 01 08 08 0043 003A 005C 0000"), kDenied},
    {"file info", Pkt("gfin", kTestPkg), kDenied},
    {"alias", Pkt("rali", kTestPkg), Pkt("alir", "00000000")},
    {"unknown command", Pkt("zzzz", "00000001"), Pkt("unkn", "'zzzz'")},
};

// 'stor' with one store named by one letter, 'dfst' likewise.
Bytes Stores(char name) {
  // For 'A', after the version byte: an array (05) of one element, a frame (06) of one slot, keyed
  // by the symbol (07) 'name', holding a string (08) of 4 bytes, 00 41 00 00.
  return Pkt("stor", std::string("02 05 01 06 01 07 04 'name' 08 04 00 '") + name + "' 0000");
}
Bytes Default(char name) { return Pkt("dfst", std::string("02 06 01 07 04 'name' 08 04 00 '") + name + "' 0000"); }

// Takes either answer: the array of stores, of which it reads the first, or the default store's
// bare frame.
std::string StoreName(DILRef r) {
  DILRef store = FD_IsArray(r) ? FD_GetArraySlot(r, 0) : r;
  char buf[16] = {};
  FD_GetString(FD_GetFrameSlot(store, "name"), buf, sizeof buf);
  return buf;
}

class NewtonRequestTest : public PdTest {
 protected:
  DILSession Connect(ScriptedDevice& d) {
    DILSession s = 0;
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value; the
    // tests check the session for zero themselves.
    EXPECT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available, &ScriptedDevice::Write, &d, ""),
              0);
    return s;
  }
  // GetAllStores, then GetDefaultStore: both must get their own answers.
  void ExpectCallsAnswered(DILSession s, const char* name) {
    // The two answers carry different names, "A" and "B", so an answer handed to the wrong call
    // shows up. A failed ASSERT leaves only this helper, and the calling test runs on.
    DILRef r = kDILRefNil;
    ASSERT_EQ(PD_GetAllStores(s, &r), 0) << name;
    EXPECT_EQ(StoreName(r), "A") << name;
    FD_Dispose(r);
    ASSERT_EQ(PD_GetDefaultStore(s, &r), 0) << name;
    EXPECT_EQ(StoreName(r), "B") << name;
    FD_Dispose(r);
  }
};

TEST_F(NewtonRequestTest, RequestInPlaceOfAnAnswerIsRefusedAndTheWaitGoesOn) {  // it was dropped and a probe sent
  DILX_SetPacketDeadline(2000);
  const int n = kHandshakePackets;
  for (const RequestCase& c : kRequests) {
    // A segment's number is how many packets we must have written before the device sends it. Here
    // n + 1 is reached with 'gsto', n + 2 with the refusal and n + 3 with 'gdfs', so the stores
    // are held back until the request has been refused.
    std::vector<Segment> script = HandshakeScript();
    script.push_back({n + 1, c.request});  // where the answer to 'gsto' was awaited
    script.push_back({n + 2, Stores('A')});  // after our refusal
    script.push_back({n + 3, Default('B')});
    ScriptedDevice device(script);
    DILSession s = Connect(device);
    ASSERT_NE(s, 0u) << c.name;
    ExpectCallsAnswered(s, c.name);
    // One unbroken run: it fails if 'gsto' is sent again or anything else slips in around the
    // refusal.
    Bytes expected = Cat({Pkt("gsto"), c.refusal, Pkt("gdfs")});
    EXPECT_TRUE(Contains(device.written(), expected)) << c.name;
    EXPECT_FALSE(Contains(device.written(), Pkt("dil?"))) << c.name;
    PD_Dispose(s);
  }
}

TEST_F(NewtonRequestTest, RequestBetweenTwoCallsIsRefusedBeforeTheNextCall) {
  const int n = kHandshakePackets;
  for (const RequestCase& c : kRequests) {
    std::vector<Segment> script = HandshakeScript();
    // The request rides in the same segment as the stores, so it is already waiting when the first
    // call has its answer.
    script.push_back({n + 1, Cat({Stores('A'), c.request})});
    script.push_back({n + 3, Default('B')});  // after our refusal and 'gdfs'
    ScriptedDevice device(script);
    DILSession s = Connect(device);
    ASSERT_NE(s, 0u) << c.name;
    ExpectCallsAnswered(s, c.name);
    EXPECT_TRUE(Contains(device.written(), Cat({Pkt("gsto"), c.refusal, Pkt("gdfs")}))) << c.name;
    EXPECT_FALSE(Contains(device.written(), Pkt("dil?"))) << c.name;
    PD_Dispose(s);
  }
}

TEST_F(NewtonRequestTest, RequestWhileIdleIsRefused) {
  const int n = kHandshakePackets;
  for (const RequestCase& c : kRequests) {
    std::vector<Segment> script = HandshakeScript();
    // Due as soon as the handshake is over, before a call has been made, so PD_Idle is what has to
    // read and refuse it.
    script.push_back({n, c.request});
    script.push_back({n + 2, Stores('A')});
    script.push_back({n + 3, Default('B')});
    ScriptedDevice device(script);
    DILSession s = Connect(device);
    ASSERT_NE(s, 0u) << c.name;
    EXPECT_EQ(PD_Idle(s), 0) << c.name;
    // Exactly one packet more than the handshake; the bytes compared below show that it is the
    // refusal.
    EXPECT_EQ(device.packets_written(), n + 1) << c.name;
    Bytes tail(device.written().end() - static_cast<std::ptrdiff_t>(c.refusal.size()), device.written().end());
    EXPECT_EQ(tail, c.refusal) << c.name;
    ExpectCallsAnswered(s, c.name);
    PD_Dispose(s);
  }
}

TEST_F(NewtonRequestTest, RequestDuringAPackageIsAnsweredOnceThePackageIsWhole) {  // a refusal inside 'lpkg' breaks the stream
  const int n = kHandshakePackets;
  std::vector<Segment> script = HandshakeScript();
  // The request comes together with the first good result, before 'lpkg' goes out. The count then
  // runs n + 2 for 'lpkg' and n + 3 for the refusal, which releases the final result.
  script.push_back({n + 1, Cat({Pkt("dres", "00000000"), Pkt("rtbr", "02 07 08 'packages'")})});
  script.push_back({n + 3, Pkt("dres", "00000000")});  // after 'lpkg' and our refusal
  ScriptedDevice device(script);
  DILSession s = Connect(device);
  ASSERT_NE(s, 0u);
  static std::vector<uint8_t> package(5000, 0x5A);
  auto read = [](void* buffer, int32_t count, void*) -> int32_t {
    std::memset(buffer, 0x5A, static_cast<size_t>(count));
    return 0;
  };
  ASSERT_EQ(PD_LoadPackage(s, 5000, 256, read, nullptr), 0);
  // 0x1388 is 5000, the package's length. It is a multiple of 4, so no padding stands between the
  // last package byte and the refusal.
  Bytes lpkg = Cat({Hex("'newtdock' 'lpkg' 00001388"), package});
  EXPECT_TRUE(Contains(device.written(), Cat({lpkg, kDenied}))) << "the refusal follows the whole package";
  PD_Dispose(s);
}

}  // namespace
