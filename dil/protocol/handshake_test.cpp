// The docking handshake against transcript devices: bytes sent, password outcomes, old devices,
// and a device that breaks off, stalls, trickles or sends garbage at any point.
#include <gtest/gtest.h>

#include "dock_codes.h"
#include "scripted_device_test_util.h"
#include "session.h"
#include "settings.h"

namespace dilproto {
namespace {

using testing::Hex;
using testing::Pkt;
using testing::ScriptedDevice;
using testing::Segment;

const char kName14Words[] =
    "00000038 EEE65396 01000000 00726377 00020001 00008000 00100000 00000140 000000F0"
    " 00000000 00000001 1CE3A41D 00000055 00000055 00000001"
    " 0042 0061 0073 0074 0069 0061 006E 0020 004D 00FC 006C 006C 0065 0072 0000";

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A 2.x device whose 'pass' is `device_pass` (hex), with Newton challenge 0123456789ABCDEF.
std::vector<Segment> Device2x(const char* device_pass, const char* name = kName14Words) {
  return {
      {0, Pkt("rtdk", "00000009")},
      {1, Pkt("name", name)},
      {2, Pkt("ninf", "0000000A 01234567 89ABCDEF")},
      {3, Pkt("dres", "00000000")},
      {4, Pkt("pass", device_pass)},
  };
}

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFixedChallenge(true, 0x6423EF02FBCDC5A5ULL);
    SetPacketDeadlineMs(0);
  }
  void TearDown() override {
    SetFixedChallenge(false, 0);
    SetPacketDeadlineMs(0);
  }
  static Callbacks On(ScriptedDevice& d) {
    return {&ScriptedDevice::Read, &ScriptedDevice::Available, &ScriptedDevice::Write, &d};
  }
};

// A result the device sent twice (to 'wicn') stands where its 'pass' should: it answers nothing.
TEST_F(HandshakeTest, ResultSentTwiceIsDropped) {
  std::vector<Segment> script = Device2x("CB97B5F9 E9108C5B");
  script[3].bytes = Cat({Pkt("dres", "00000000"), Pkt("dres", "00000000")});
  ScriptedDevice device(script);
  Session s(On(device));
  ASSERT_EQ(s.Open(""), 0);
  EXPECT_TRUE(s.usable());
  EXPECT_EQ(device.consumed(), device.DeviceBytes());
}

TEST_F(HandshakeTest, DesktopSideOfA2xHandshakeByteForByte) {
  ScriptedDevice device(Device2x("CB97B5F9 E9108C5B"));  // E(K(""), desktop challenge)
  Session s(On(device));
  ASSERT_EQ(s.Open(""), 0);
  EXPECT_TRUE(s.usable());
  std::vector<uint8_t> expected = Cat({
      Pkt("dock", "00000001"),
      Pkt("dinf",
          "0000000A 00000001 6423EF02 FBCDC5A5 00000001 00000000"
          " 02 05 01 06 03 07 04 'name' 07 02 'id' 07 07 'version' 08 1A"
          " 0044 0049 004C 0032 0020 0044 0065 0073 006B 0074 006F 0070 0000 00 08 00 04"),
      Pkt("wicn", "00000000"),
      Pkt("stim", "0000001E"),
      Pkt("pass", "7CBE6FB7 57F31AC1"),  // E(K(""), Newton challenge)
      Pkt("dsnc"),
  });
  EXPECT_EQ(device.written(), expected);
  const DILNewtonInfo& info = s.info();
  EXPECT_EQ(info.newtonID, 0xEEE65396u);
  EXPECT_EQ(info.machineType, 0x00726377u);
  EXPECT_EQ(info.romVersion, 0x00020001u);
  EXPECT_EQ(info.internalStoreSig, 0x1CE3A41Du);
  EXPECT_EQ(info.screenDepth, 1u);
  EXPECT_EQ(info.systemFlags, 0u);  // words the device did not send
  EXPECT_EQ(info.targetProtocol, 0u);
  const Bytes& owner = s.owner_name_utf16();
  EXPECT_EQ(std::vector<uint8_t>(owner.begin(), owner.end()),
            Hex("0042 0061 0073 0074 0069 0061 006E 0020 004D 00FC 006C 006C 0065 0072"));
}

struct PasswordCase {
  const char* name;
  const char* desktop_password;
  std::vector<const char*> device_passes;  // the device's 'pass' at each attempt of its owner
  int32_t result;
  std::vector<std::vector<uint8_t>> desktop_answers;  // what the desktop sends after each
};

class PasswordTest : public HandshakeTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, DeviceProofIsCheckedAndAnswered) {
  const PasswordCase& c = GetParam();
  std::vector<Segment> script = Device2x(c.device_passes[0]);
  for (size_t i = 1; i < c.device_passes.size(); ++i) {
    script.push_back({static_cast<int>(4 + i), Pkt("pass", c.device_passes[i])});  // after our 'pwbd'
  }
  ScriptedDevice device(script);
  Session s(On(device));
  EXPECT_EQ(s.Open(c.desktop_password), c.result) << c.name;
  std::vector<uint8_t> tail;
  for (const auto& a : c.desktop_answers) tail.insert(tail.end(), a.begin(), a.end());
  if (c.result == 0) tail = Cat({tail, Pkt("dsnc")});
  const std::vector<uint8_t>& w = device.written();
  ASSERT_GE(w.size(), tail.size()) << c.name;
  EXPECT_EQ(std::vector<uint8_t>(w.end() - static_cast<std::ptrdiff_t>(tail.size()), w.end()), tail) << c.name;
}

const char kNewtonProof[] = "7771C0C4 1C62A89F";  // E(K("Newton"), desktop challenge)
const char kNoneProof[] = "CB97B5F9 E9108C5B";    // E(K(""), desktop challenge)
const char kAProof[] = "FA5E1914 F13C3C53";       // E(K("a"), desktop challenge)
const char kPlainProof[] = "6423EF02 FBCDC5A5";   // the challenge sent back as it is

INSTANTIATE_TEST_SUITE_P(
    Table, PasswordTest,
    ::testing::Values(
        PasswordCase{"right", "Newton", {kNewtonProof}, 0, {Pkt("pass", "FA409127 DA85E691")}},
        PasswordCase{"needs the extra zero block", "12345678", {"4456AF10 66D6824A"}, 0,
                     {Pkt("pass", "07E4B4E8 58685710")}},
        // a device without a password that sends the challenge back unencrypted
        PasswordCase{"plain without password", "", {kPlainProof}, 0, {Pkt("pass", "7CBE6FB7 57F31AC1")}},
        // ... which proves nothing when we have a password, and says the device has none
        PasswordCase{"plain with password", "Newton", {kPlainProof, kPlainProof, kPlainProof}, kDILErrNoDevicePassword,
                     {Pkt("pwbd"), Pkt("pwbd"), Pkt("dres", "FFFF928A")}},
        PasswordCase{"none with password", "Newton", {kNoneProof, kPlainProof, kNoneProof}, kDILErrNoDevicePassword,
                     {Pkt("pwbd"), Pkt("pwbd"), Pkt("dres", "FFFF928A")}},
        // one answer of a password, though a wrong one: the device has a password
        PasswordCase{"none then wrong with password", "Newton", {kNoneProof, kAProof, kNoneProof}, kDILErrPassword,
                     {Pkt("pwbd"), Pkt("pwbd"), Pkt("dres", "FFFF928A")}},
        // the owner tries three times and never matches our password: the device is told to give up
        PasswordCase{"wrong three times", "a", {kNewtonProof, kNewtonProof, kNewtonProof}, kDILErrPassword,
                     {Pkt("pwbd"), Pkt("pwbd"), Pkt("dres", "FFFF928A")}},
        PasswordCase{"wrong three times without password", "", {kNewtonProof, kNewtonProof, kNewtonProof},
                     kDILErrPassword, {Pkt("pwbd"), Pkt("pwbd"), Pkt("dres", "FFFF928A")}},
        // an owner who gets it right on a later attempt docks
        PasswordCase{"right at the second attempt", "Newton", {kAProof, kNewtonProof}, 0,
                     {Pkt("pwbd"), Pkt("pass", "FA409127 DA85E691")}},
        PasswordCase{"right at the third attempt", "Newton", {kAProof, kNoneProof, kNewtonProof}, 0,
                     {Pkt("pwbd"), Pkt("pwbd"), Pkt("pass", "FA409127 DA85E691")}},
        PasswordCase{"none, right at the second attempt", "", {kNewtonProof, kNoneProof}, 0,
                     {Pkt("pwbd"), Pkt("pass", "7CBE6FB7 57F31AC1")}}));

TEST_F(HandshakeTest, OlderDeviceGetsTheShortFlow) {
  ScriptedDevice device({
      {0, Pkt("rtdk", "00000009")},
      {1, Pkt("name", "00000010 00000001 01000000 10001000 00010003 'Ada!' 0000")},
      {2, Pkt("dres", "00000000")},
  });
  Session s(On(device));
  ASSERT_EQ(s.Open("ignored"), 0);
  EXPECT_TRUE(s.is_1x());
  EXPECT_EQ(s.info().romVersion, 0x00010003u);
  EXPECT_EQ(device.written(), Cat({Pkt("dock", "00000001"), Pkt("stim", "0000001E")}));
}

TEST_F(HandshakeTest, DeviceErrorsKeepTheDeviceCode) {
  // The device answers a step with an error: the handshake ends there, with the device's code.
  SetPacketDeadlineMs(2000);
  struct Case {
    const char* name;
    std::vector<Segment> script;
    int32_t code;
    int packets;  // what the desktop has sent when it stops
  } cases[] = {
      {"for ninf", {{0, Pkt("rtdk", "00000009")}, {1, Pkt("name", kName14Words)}, {2, Pkt("dres", "FFFF9295")}},
       -28011, 2},  // incompatible protocol
      // the icons refused: the handshake went on regardless
      {"for wicn's dres", {{0, Pkt("rtdk", "00000009")}, {1, Pkt("name", kName14Words)},
                           {2, Pkt("ninf", "0000000A 01234567 89ABCDEF")}, {3, Pkt("dres", "FFFF9294")}},
       -28012, 3},
      {"for an older device's stim",
       {{0, Pkt("rtdk", "00000009")}, {1, Pkt("name", "00000010 00000001 01000000 10001000 00010003 0000")},
        {2, Pkt("dres", "FFFF9297")}},
       -28009, 2},
  };
  for (const Case& c : cases) {
    ScriptedDevice device(c.script);
    Session s(On(device));
    EXPECT_EQ(s.Open(""), kDILErrDevice) << c.name;
    EXPECT_EQ(s.newton_error(), c.code) << c.name;
    EXPECT_FALSE(s.usable()) << c.name;
    EXPECT_EQ(device.packets_written(), c.packets) << c.name;
  }
}

TEST_F(HandshakeTest, RefusalOfOurPasswordIsTheDevicesError) {
  // A device that claims to have no password (its challenge comes back as it was sent) but
  // refuses what we answer.
  std::vector<Segment> script = Device2x("6423EF02 FBCDC5A5");
  script.push_back({5, Pkt("dres", "FFFF928A")});
  ScriptedDevice device(script);
  Session s(On(device));
  EXPECT_EQ(s.Open(""), kDILErrDevice);
  EXPECT_EQ(s.newton_error(), -28022);
  EXPECT_FALSE(s.usable());
}

struct BadStartCase {
  const char* name;
  std::vector<uint8_t> first;
  int32_t result;
};

TEST_F(HandshakeTest, HostileFirstPackets) {
  const BadStartCase cases[] = {
      {"garbage", Hex("'GET / HTTP/1.1' 0D0A 0D0A 00000000"), kDILErrPacketHeader},
      {"oversized claim", Hex("'newtdock' 'rtdk' 01000001"), kDILErrPacketTooLarge},
      {"largest length", Hex("'newtdock' 'rtdk' FFFFFFFE"), kDILErrPacketTooLarge},
      {"indeterminate", Hex("'newtdock' 'rtdk' FFFFFFFF 02 0A"), kDILErrPacketHeader},
      {"out of order", Pkt("name", kName14Words), kDILErrHandshake},
      {"short name", Pkt("rtdk", "00000009"), kDILErrMalformed},
  };
  for (const BadStartCase& c : cases) {
    std::vector<Segment> script = {{0, c.first}};
    if (std::string(c.name) == "short name") {
      script.push_back({1, Pkt("name", "00000040 00000001")});  // claims more words than it has
    }
    ScriptedDevice device(script);
    Session s(On(device));
    EXPECT_EQ(s.Open(""), c.result) << c.name;
  }
}

TEST_F(HandshakeTest, TricklingDeviceWithinTheDeadlineDocks) {
  ScriptedDevice device(Device2x("CB97B5F9 E9108C5B"));
  device.Trickle(1);
  Session s(On(device));
  EXPECT_EQ(s.Open(""), 0);
}

TEST_F(HandshakeTest, TransportWithoutByteCountDocks) {
  ScriptedDevice device(Device2x("CB97B5F9 E9108C5B"));
  device.WithoutAvailable();
  Session s(On(device));
  EXPECT_EQ(s.Open(""), 0);
}

TEST_F(HandshakeTest, CutOrStalledAtEveryByteEndsWithANamedError) {
  SetPacketDeadlineMs(5);
  std::vector<Segment> script = Device2x("CB97B5F9 E9108C5B");
  size_t total = ScriptedDevice(script).DeviceBytes();
  for (ScriptedDevice::Cut how : {ScriptedDevice::Cut::kEnd, ScriptedDevice::Cut::kStall}) {
    for (size_t n = 0; n < total; ++n) {
      ScriptedDevice device(script);
      device.CutAfter(n, how);
      Session s(On(device));
      int32_t rc = s.Open("");
      int32_t want = how == ScriptedDevice::Cut::kEnd ? kDILErrPeerClosed : kDILErrDeadline;
      EXPECT_EQ(rc, want) << "cut after " << n;
      EXPECT_FALSE(s.usable());
    }
  }
}

}  // namespace
}  // namespace dilproto
