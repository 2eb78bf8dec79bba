// A device that falls out of step with the desktop: stray, repeated and unasked packets, and answers
// of the wrong shape; every later call still gets its own answer.
#include <gtest/gtest.h>

#include <cstdio>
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

// {_uniqueID: id, n: extra} as an entry's NSOF, for ids below 64.
std::string EntryData(int id, int extra = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "02 06 02 07 09 '_uniqueID' 07 01 'n' 00 %02X 00 %02X", id * 4, extra * 4);
  return buf;
}
Bytes Entry(int id, int extra = 0) { return Pkt("entr", EntryData(id, extra)); }
Bytes Long(const char* command, int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return Pkt(command, buf);
}

int32_t IdOf(DILRef entry) { return FD_GetInt(FD_GetFrameSlot(entry, "_uniqueID")); }

// A session on `device`, written to *s; the handshake's packets come first in its script.
class RepeatTest : public PdTest {
 protected:
  void Open(ScriptedDevice& device) {
    ASSERT_EQ(PD_CreateSession(&s_, &ScriptedDevice::Read, &ScriptedDevice::Available, &ScriptedDevice::Write,
                               &device, ""),
              0);
  }
  void TearDown() override {
    if (s_ != 0) PD_Dispose(s_);
    PdTest::TearDown();
  }
  // The default store, as the next call's own answer shows the session in step.
  std::string NextCallsStore() {
    DILRef r = kDILRefNil;
    EXPECT_EQ(PD_GetDefaultStore(s_, &r), 0);
    std::string name = r != kDILRefNil ? StoreName(r) : "";
    FD_Dispose(r);
    return name;
  }
  static std::vector<Segment> Script(std::vector<Segment> after) {
    std::vector<Segment> script = HandshakeScript();
    script.insert(script.end(), after.begin(), after.end());
    return script;
  }
  DILSession s_ = 0;
};

// The entry asked for by id carries that id: an entry of another id answers an earlier request.
TEST_F(RepeatTest, EntryOfAnotherIdIsDroppedAndTheOwnOneRead) {
  DILX_SetPacketDeadline(5000);
  const int n = kHandshakePackets;
  struct Case {
    const char* name;
    std::vector<Segment> after;
    int32_t rc;
    bool probed;
  } cases[] = {
      {"its own entry", {{n + 1, Entry(5)}, {n + 2, Default('B')}}, 0, false},
      {"the entry before first", {{n + 1, Cat({Entry(4), Entry(5)})}, {n + 2, kProbeAnswer}, {n + 3, Default('B')}}, 0, true},
      {"only the entry before", {{n + 1, Entry(4)}, {n + 2, kProbeAnswer}, {n + 3, Default('B')}}, kDILErrOutOfStep, true},
      {"an entry without an id", {{n + 1, Pkt("entr", "02 06 00")}, {n + 2, kProbeAnswer}, {n + 3, Default('B')}},
       kDILErrOutOfStep, true},
      {"the entry before, then an error", {{n + 1, Cat({Entry(4), Pkt("dres", "FFFF9258")})}, {n + 2, kProbeAnswer},
                                           {n + 3, Default('B')}}, kDILErrDevice, true},
  };
  for (const Case& c : cases) {
    ScriptedDevice device(Script(c.after));
    ASSERT_NO_FATAL_FAILURE(Open(device));
    DILRef e = kDILRefNil;
    EXPECT_EQ(PD_GetEntry(s_, &e, 5), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(IdOf(e), 5) << c.name;
    } else {
      EXPECT_EQ(e, kDILRefNil) << c.name;
    }
    FD_Dispose(e);
    EXPECT_EQ(NextCallsStore(), "B") << c.name;
    EXPECT_EQ(Contains(device.written(), Pkt("dil?")), c.probed) << c.name;
    PD_Dispose(s_);
    s_ = 0;
  }
}

// Ids are the soup's own: another soup's entry of the id asked for, taken a moment ago, may be a
// repeat of it; the probe settles which answer is the request's.
TEST_F(RepeatTest, EntryEqualToOneJustTakenIsChecked) {
  DILX_SetPacketDeadline(5000);
  const int n = kHandshakePackets;
  struct Case {
    const char* name;
    std::vector<Segment> second;  // the answers to the second 'rete' and on
    int extra;                    // of the entry the second GetEntry gives
  } cases[] = {
      {"the other soup's entry first", {{n + 3, Cat({Entry(5, 1), Entry(5, 2)})}, {n + 4, kProbeAnswer}}, 2},
      {"the same entry, its own", {{n + 3, Entry(5, 1)}, {n + 4, kProbeAnswer}}, 1},
      {"another entry", {{n + 3, Entry(5, 2)}}, 2},
  };
  for (const Case& c : cases) {
    std::vector<Segment> after = {{n + 1, Entry(5, 1)}, {n + 2, Pkt("dres", "00000000")}};
    after.insert(after.end(), c.second.begin(), c.second.end());
    ScriptedDevice device(Script(after));
    ASSERT_NO_FATAL_FAILURE(Open(device));
    DILRef e = kDILRefNil;
    ASSERT_EQ(PD_GetEntry(s_, &e, 5), 0) << c.name;
    FD_Dispose(e);
    DILRef name = FD_MakeString("Dates");
    ASSERT_EQ(PD_SetCurrentSoup(s_, name), 0) << c.name;
    FD_Dispose(name);
    e = kDILRefNil;
    ASSERT_EQ(PD_GetEntry(s_, &e, 5), 0) << c.name;
    EXPECT_EQ(FD_GetInt(FD_GetFrameSlot(e, "n")), c.extra) << c.name;
    FD_Dispose(e);
    PD_Dispose(s_);
    s_ = 0;
  }
}

// A cursor's step never gives the entry it stands on, nor one it passed in that direction; the
// current entry, a move by 0 and a reset may give it again.
TEST_F(RepeatTest, CursorStepThatGivesAnEntryAgainIsARepeat) {
  DILX_SetPacketDeadline(5000);
  const int n = kHandshakePackets;
  // Query, current entry 1, next 2, next: the case's answer.
  auto walk = [&](std::vector<Segment> then) {
    std::vector<Segment> after = {{n + 1, Long("ldta", 1)}, {n + 2, Entry(1)}, {n + 3, Entry(2)}};
    after.insert(after.end(), then.begin(), then.end());
    return Script(after);
  };
  struct Case {
    const char* name;
    std::vector<Segment> script;
    std::function<int32_t(DILCursor, DILRef*)> step;
    int32_t rc;
    int id;
    bool probed;
  } cases[] = {
      {"next: the next entry", walk({{n + 4, Entry(3)}}), &PD_Next, 0, 3, false},
      {"next: the entry it stands on first", walk({{n + 4, Cat({Entry(2), Entry(3)})}, {n + 5, kProbeAnswer}}),
       &PD_Next, 0, 3, true},
      {"next: an entry it passed first", walk({{n + 4, Cat({Entry(1), Entry(3)})}, {n + 5, kProbeAnswer}}),
       &PD_Next, 0, 3, true},
      {"next: only the entry it stands on", walk({{n + 4, Entry(2)}, {n + 5, kProbeAnswer}}), &PD_Next,
       kDILErrOutOfStep, 0, true},
      {"next: the same id, changed since", walk({{n + 4, Entry(2, 9)}}), &PD_Next, 0, 2, false},
      // An entry taken a moment ago may be a repeat of it: the probe settles it.
      {"prev: an entry passed on the way forward", walk({{n + 4, Entry(1)}, {n + 5, kProbeAnswer}}), &PD_Prev, 0, 1,
       true},
      {"prev: the entry it stands on first", walk({{n + 4, Cat({Entry(2), Entry(1)})}, {n + 5, kProbeAnswer}}),
       &PD_Prev, 0, 1, true},
      {"move -1: the entry it stands on first", walk({{n + 4, Cat({Entry(2), Entry(1)})}, {n + 5, kProbeAnswer}}),
       [](DILCursor c, DILRef* r) { return PD_Move(c, r, -1); }, 0, 1, true},
      {"move 0: the entry it stands on", walk({{n + 4, Entry(2)}, {n + 5, kProbeAnswer}}),
       [](DILCursor c, DILRef* r) { return PD_Move(c, r, 0); }, 0, 2, true},
      {"current entry again", walk({{n + 4, Entry(2)}, {n + 5, kProbeAnswer}}), &PD_Entry, 0, 2, true},
      {"reset: the entry it stands on", walk({{n + 4, Entry(2)}, {n + 5, kProbeAnswer}}), &PD_Reset, 0, 2, true},
      {"current entry: another entry", walk({{n + 4, Entry(3)}}), &PD_Entry, 0, 3, false},
      {"next past the end, twice", walk({{n + 4, Pkt("entr", "02 0A")}}), &PD_Next, 0, -1, false},
  };
  for (const Case& c : cases) {
    ScriptedDevice device(c.script);
    ASSERT_NO_FATAL_FAILURE(Open(device));
    DILRef soup = FD_MakeString("Names"), query_frame = FD_MakeFrame();
    DILCursor cursor = 0;
    ASSERT_EQ(PD_Query(s_, &cursor, soup, query_frame), 0) << c.name;
    DILRef e = kDILRefNil;
    ASSERT_EQ(PD_Entry(cursor, &e), 0) << c.name;
    FD_Dispose(e);
    ASSERT_EQ(PD_Next(cursor, &e), 0) << c.name;
    FD_Dispose(e);
    e = kDILRefNil;
    EXPECT_EQ(c.step(cursor, &e), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(c.id < 0 ? e == kDILRefNil : IdOf(e) == c.id, true) << c.name;
    }
    FD_Dispose(e);
    EXPECT_EQ(Contains(device.written(), Pkt("dil?")), c.probed) << c.name;
    PD_Dispose(s_);  // the cursor's session ends with it
    s_ = 0;
    EXPECT_EQ(PD_DisposeCursor(cursor), 0);
    FD_Dispose(soup);
    FD_Dispose(query_frame);
  }
}

// 'adid' gives a new id: one given before in the current soup is a repeat; one given in another
// soup may be the next entry's, so the probe settles it.
TEST_F(RepeatTest, NewIdGivenBeforeIsARepeat) {
  DILX_SetPacketDeadline(5000);
  const int n = kHandshakePackets;
  struct Case {
    const char* name;
    std::vector<Segment> after;  // the answers to adde, adde (or ssou, adde)
    bool soup_between;
    int32_t rc;
    int32_t id;
    bool probed;
  } cases[] = {
      {"a new id", {{n + 1, Long("adid", 7)}, {n + 2, Long("adid", 8)}}, false, 0, 8, false},
      {"the last id first", {{n + 1, Long("adid", 7)}, {n + 2, Cat({Long("adid", 7), Long("adid", 8)})},
                             {n + 3, kProbeAnswer}}, false, 0, 8, true},
      {"only the last id", {{n + 1, Long("adid", 7)}, {n + 2, Long("adid", 7)}, {n + 3, kProbeAnswer}}, false,
       kDILErrOutOfStep, 0, true},
      {"another soup's id, first", {{n + 1, Long("adid", 7)}, {n + 2, Pkt("dres", "00000000")},
                                    {n + 3, Cat({Long("adid", 7), Long("adid", 0)})}, {n + 4, kProbeAnswer}},
       true, 0, 0, true},
      {"another soup's id, its own", {{n + 1, Long("adid", 7)}, {n + 2, Pkt("dres", "00000000")},
                                      {n + 3, Long("adid", 7)}, {n + 4, kProbeAnswer}}, true, 0, 7, true},
  };
  for (const Case& c : cases) {
    ScriptedDevice device(Script(c.after));
    ASSERT_NO_FATAL_FAILURE(Open(device));
    DILRef item = FD_MakeFrame();
    int32_t id = -1;
    ASSERT_EQ(PD_AddEntry(s_, item, &id), 0) << c.name;
    EXPECT_EQ(id, 7) << c.name;
    if (c.soup_between) {
      DILRef name = FD_MakeString("Notes");
      ASSERT_EQ(PD_SetCurrentSoup(s_, name), 0) << c.name;
      FD_Dispose(name);
    }
    id = -1;
    EXPECT_EQ(PD_AddEntry(s_, item, &id), c.rc) << c.name;
    EXPECT_EQ(id, c.rc == 0 ? c.id : -1) << c.name;
    EXPECT_EQ(Contains(device.written(), Pkt("dil?")), c.probed) << c.name;
    FD_Dispose(item);
    PD_Dispose(s_);
    s_ = 0;
  }
}

// Answers without an identity: a store list, a soup list or a count equal to the last of its kind
// is checked with the probe, and is the answer when nothing else comes before the probe's answer;
// one that comes unasked, before a request, is dropped.
TEST_F(RepeatTest, EqualAnswersWithoutIdentityAreCheckedAndUnaskedOnesDropped) {
  DILX_SetPacketDeadline(5000);
  const int n = kHandshakePackets;
  struct Case {
    const char* name;
    std::vector<Segment> after;
    std::string second;  // the store the second GetAllStores gives
    bool probed;
  } cases[] = {
      {"another list", {{n + 1, Stores('A')}, {n + 2, Stores('C')}}, "C", false},
      {"the last list first", {{n + 1, Stores('A')}, {n + 2, Cat({Stores('A'), Stores('C')})}, {n + 3, kProbeAnswer}},
       "C", true},
      {"the same list, its own", {{n + 1, Stores('A')}, {n + 2, Stores('A')}, {n + 3, kProbeAnswer}}, "A", true},
      {"an unasked count and result before the request",
       {{n + 1, Cat({Stores('A'), Long("ldta", 3), Pkt("dres", "00000000")})}, {n + 2, Stores('C')}}, "C", false},
  };
  for (const Case& c : cases) {
    ScriptedDevice device(Script(c.after));
    ASSERT_NO_FATAL_FAILURE(Open(device));
    DILRef r = kDILRefNil;
    ASSERT_EQ(PD_GetAllStores(s_, &r), 0) << c.name;
    FD_Dispose(r);
    r = kDILRefNil;
    ASSERT_EQ(PD_GetAllStores(s_, &r), 0) << c.name;
    EXPECT_EQ(StoreName(r), c.second) << c.name;
    FD_Dispose(r);
    EXPECT_EQ(Contains(device.written(), Pkt("dil?")), c.probed) << c.name;
    PD_Dispose(s_);
    s_ = 0;
  }
}

// A query's cursor id is that of no cursor still open: the count after it may be the id again.
TEST_F(RepeatTest, QueryGivingAnOpenCursorsIdIsARepeat) {
  DILX_SetPacketDeadline(5000);
  const int n = kHandshakePackets;
  ScriptedDevice device(Script({{n + 1, Long("ldta", 1)}, {n + 2, Cat({Long("ldta", 1), Long("ldta", 2)})},
                                {n + 3, kProbeAnswer}, {n + 4, Long("ldta", 2)}, {n + 5, kProbeAnswer}}));
  ASSERT_NO_FATAL_FAILURE(Open(device));
  DILRef soup = FD_MakeString("Names"), query_frame = FD_MakeFrame();
  DILCursor first = 0, second = 0;
  ASSERT_EQ(PD_Query(s_, &first, soup, query_frame), 0);
  ASSERT_EQ(PD_Query(s_, &second, soup, query_frame), 0);  // the first's id again, then its own
  int32_t count = 0;
  ASSERT_EQ(PD_CountEntries(second, &count), 0);  // the cursor id again: checked, and its own
  EXPECT_EQ(count, 2);
  const Bytes cnt2 = Hex("'newtdock' 'cnt ' 00000004 00000002");
  EXPECT_TRUE(Contains(device.written(), cnt2));  // the count was asked of the second cursor
  PD_Dispose(s_);
  s_ = 0;
  EXPECT_EQ(PD_DisposeCursor(first), 0);
  EXPECT_EQ(PD_DisposeCursor(second), 0);
  FD_Dispose(soup);
  FD_Dispose(query_frame);
}

}  // namespace
