// A device that falls out of step with the desktop: stray, repeated and unasked packets, and answers
// of the wrong shape; every later call still gets its own answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 'stor' with one store, 'dfst' with a store, each named by one letter.
Bytes Stores(char name) {
  return Pkt("stor", std::string("02 05 01 06 01 07 04 'name' 08 04 00 '") + name + "' 0000");
}
Bytes Default(char name) { return Pkt("dfst", std::string("02 06 01 07 04 'name' 08 04 00 '") + name + "' 0000"); }
// A device's answer to the desktop's probe: it does not know the command.
const Bytes kProbeAnswer = Pkt("unkn", "'dil?'");

// The name of the first store of a 'stor' result, or of a 'dfst' result.
std::string StoreName(DILRef r) {
  DILRef store = FD_IsArray(r) ? FD_GetArraySlot(r, 0) : r;
  char buf[16] = {};
  FD_GetString(FD_GetFrameSlot(store, "name"), buf, sizeof buf);
  return buf;
}

struct Outcome {
  int32_t rc;
  std::string name;  // of the store handed back
  bool operator==(const Outcome& o) const { return rc == o.rc && name == o.name; }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << "{" << o.rc << ", " << o.name << "}"; }

class InStepTest : public PdTest {
 protected:
  // Docks, then calls GetAllStores and GetDefaultStore by turns, `calls` times.
  std::vector<Outcome> Run(ScriptedDevice& device, int calls) {
    DILSession s = 0;
    EXPECT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available, &ScriptedDevice::Write,
                               &device, ""),
              0);
    std::vector<Outcome> out;
    for (int i = 0; s != 0 && i < calls; ++i) {
      DILRef r = kDILRefNil;
      int32_t rc = i % 2 == 0 ? PD_GetAllStores(s, &r) : PD_GetDefaultStore(s, &r);
      out.push_back({rc, rc == 0 ? StoreName(r) : ""});
      if (rc == 0) FD_Dispose(r);
    }
    if (s != 0) PD_Dispose(s);
    return out;
  }
};

struct StrayCase {
  const char* name;
  std::vector<Segment> after;  // the device's side after the handshake
  std::vector<Outcome> outcomes;
  bool probed;
};

TEST_F(InStepTest, StrayAndRepeatedAnswersLeaveEveryLaterCallWithItsOwnAnswer) {
  DILX_SetPacketDeadline(5000);
  const int n = kHandshakePackets;  // requests then count from n + 1
  const std::vector<Outcome> all = {{0, "A"}, {0, "B"}, {0, "C"}, {0, "D"}};
  const StrayCase cases[] = {
      {"unasked dres 0 right after the handshake",
       {{n, Pkt("dres", "00000000")}, {n + 1, Stores('A')}, {n + 2, Default('B')}, {n + 3, Stores('C')},
        {n + 4, Default('D')}},
       all, false},
      // it comes once the first request is out: that call reads it first
      {"unasked dres 0 just behind the first request",
       {{n + 1, Cat({Pkt("dres", "00000000"), Stores('A')})}, {n + 2, kProbeAnswer}, {n + 3, Default('B')},
        {n + 4, Stores('C')}, {n + 5, Default('D')}},
       all, true},
      {"answer repeated at once",
       {{n + 1, Cat({Stores('A'), Stores('A')})}, {n + 2, Default('B')}, {n + 3, Stores('C')}, {n + 4, Default('D')}},
       all, false},
      {"answer repeated behind the next request",
       {{n + 1, Stores('A')}, {n + 2, Cat({Stores('A'), Default('B')})}, {n + 3, kProbeAnswer}, {n + 4, Stores('C')},
        {n + 5, Default('D')}},
       all, true},
      {"stray answer of another kind first",
       {{n + 1, Cat({Default('X'), Stores('A')})}, {n + 2, kProbeAnswer}, {n + 3, Default('B')}, {n + 4, Stores('C')},
        {n + 5, Default('D')}},
       all, true},
      {"stray error first",
       {{n + 1, Cat({Pkt("dres", "FFFF9294"), Stores('A')})}, {n + 2, kProbeAnswer}, {n + 3, Default('B')},
        {n + 4, Stores('C')}, {n + 5, Default('D')}},
       all, true},
      {"unasked unkn first",
       {{n + 1, Cat({Pkt("unkn", "'kbdc'"), Stores('A')})}, {n + 2, kProbeAnswer}, {n + 3, Default('B')},
        {n + 4, Stores('C')}, {n + 5, Default('D')}},
       all, true},
      // the stray was the only answer: that call alone fails
      {"answer of another kind only",
       {{n + 1, Default('X')}, {n + 2, kProbeAnswer}, {n + 3, Default('B')}, {n + 4, Stores('C')},
        {n + 5, Default('D')}},
       {{kDILErrUnexpected, ""}, {0, "B"}, {0, "C"}, {0, "D"}}, true},
      // a device that follows its 'unkn' with a 'dres' error, as some do
      {"probe answered with unkn and dres",
       {{n + 1, Cat({Pkt("dres", "00000000"), Stores('A')})}, {n + 2, Cat({kProbeAnswer, Pkt("dres", "FFFFB1DF")})},
        {n + 3, Default('B')}, {n + 4, Stores('C')}, {n + 5, Default('D')}},
       all, true},
  };
  for (const StrayCase& c : cases) {
    std::vector<Segment> script = HandshakeScript();
    script.insert(script.end(), c.after.begin(), c.after.end());
    ScriptedDevice device(script);
    EXPECT_EQ(Run(device, 4), c.outcomes) << c.name;
    EXPECT_EQ(Contains(device.written(), Pkt("dil?")), c.probed) << c.name;
    // Nothing the device sent is answered with 'unkn'.
    EXPECT_FALSE(Contains(device.written(), Hex("'unkn'"))) << c.name;
  }
}

TEST_F(InStepTest, UnaskedUnknIsNeverAnswered) {  // two peers that answer 'unkn' with 'unkn' loop for ever
  const int n = kHandshakePackets;
  std::vector<Segment> script = HandshakeScript();
  script.push_back({n, Pkt("unkn", "'helo'")});
  script.push_back({n + 1, Default('B')});
  ScriptedDevice device(script);
  DILSession s = 0;
  ASSERT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available, &ScriptedDevice::Write,
                             &device, ""),
            0);
  EXPECT_EQ(PD_Idle(s), 0);
  EXPECT_EQ(device.packets_written(), n);
  DILRef r = kDILRefNil;
  ASSERT_EQ(PD_GetDefaultStore(s, &r), 0);
  EXPECT_EQ(StoreName(r), "B");
  FD_Dispose(r);
  EXPECT_FALSE(Contains(device.written(), Hex("'unkn'")));
  PD_Dispose(s);
}

struct ShapeCase {
  const char* name;
  std::vector<Bytes> answers;  // one per packet the call sends
  std::function<int32_t(DILSession, DILRef*)> call;
};

int32_t Next(DILSession s, DILRef* r) {
  DILRef soup = FD_MakeString("Names");
  DILRef query = FD_MakeFrame();
  DILCursor cursor = 0;
  int32_t rc = PD_Query(s, &cursor, soup, query);
  FD_Dispose(soup);
  FD_Dispose(query);
  if (rc != 0) return rc;
  rc = PD_Next(cursor, r);
  EXPECT_EQ(PD_DisposeCursor(cursor), 0);
  return rc;
}

int32_t Call(DILSession s, DILRef* r) {
  DILRef args = FD_MakeArray(0, nullptr);
  int32_t rc = PD_CallGlobalFunction(s, "TimeInSeconds", args, r);
  FD_Dispose(args);
  return rc;
}

TEST_F(InStepTest, AnswersOfTheWrongShapeEndTheCallAndTheSessionGoesOn) {
  DILX_SetPacketDeadline(5000);
  const std::string store = "06 01 07 04 'name' 08 04 0041 0000";  // {name: "A"}
  const ShapeCase cases[] = {
      {"stores as a frame", {Pkt("stor", "02 " + store)}, &PD_GetAllStores},
      {"no stores object", {Pkt("stor")}, &PD_GetAllStores},
      {"stores that are no frames", {Pkt("stor", "02 05 02 00 04 00 08")}, &PD_GetAllStores},
      {"default store as an array", {Pkt("dfst", "02 05 01 " + store)}, &PD_GetDefaultStore},
      {"no default store object", {Pkt("dfst")}, &PD_GetDefaultStore},
      {"soup names alone", {Pkt("soup", "02 05 01 08 04 0041 0000")}, &PD_GetAllSoups},
      {"soup names that are no strings", {Pkt("soup", "02 05 01 00 04 02 05 01 00 08")}, &PD_GetAllSoups},
      {"fewer signatures than names", {Pkt("soup", "02 05 01 08 04 0041 0000 02 05 00")}, &PD_GetAllSoups},
      {"soup names as a frame", {Pkt("soup", "02 " + store + " 02 05 00")}, &PD_GetAllSoups},
      {"indexes as a frame", {Pkt("indx", "02 06 00")}, &PD_GetSoupIndexes},
      {"soup info as an array", {Pkt("sinf", "02 05 00")}, &PD_GetSoupInfo},
      {"entry as an integer", {Pkt("entr", "02 00 04")}, [](DILSession s, DILRef* r) { return PD_GetEntry(s, r, 1); }},
      {"no entry object", {Pkt("entr")}, [](DILSession s, DILRef* r) { return PD_GetEntry(s, r, 1); }},
      {"cursor entry as a string", {Pkt("ldta", "00000001"), Pkt("entr", "02 08 04 0041 0000"), Pkt("dres", "00000000")},
       &Next},
      {"no call result object", {Pkt("cres")}, &Call},
  };
  for (const ShapeCase& c : cases) {
    std::vector<Segment> script = HandshakeScript();
    int n = kHandshakePackets;
    for (const Bytes& a : c.answers) script.push_back({++n, a});
    script.push_back({++n, Default('B')});
    ScriptedDevice device(script);
    DILSession s = 0;
    ASSERT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available, &ScriptedDevice::Write,
                               &device, ""),
              0)
        << c.name;
    DILRef r = kDILRefNil;
    EXPECT_EQ(c.call(s, &r), kDILErrUnexpected) << c.name;
    EXPECT_EQ(r, kDILRefNil) << c.name;
    // The device answered, if wrongly: the session is in step and the next call gets its answer.
    r = kDILRefNil;
    ASSERT_EQ(PD_GetDefaultStore(s, &r), 0) << c.name;
    EXPECT_EQ(StoreName(r), "B") << c.name;
    FD_Dispose(r);
    EXPECT_FALSE(Contains(device.written(), Pkt("dil?"))) << c.name;
    PD_Dispose(s);
  }
}

}  // namespace
