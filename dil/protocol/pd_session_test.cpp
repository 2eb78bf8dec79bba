// Every PD_ call through the C interface against a transcript device: the bytes each call sends,
// what it hands back, and a session broken off or stalled at every byte of its transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "pd_test_fixture.h"
#include "scripted_device_test_util.h"

namespace {

using dilproto::testing::Contains;
using dilproto::testing::Hex;
using dilproto::testing::Pkt;
using dilproto::testing::ScriptedDevice;
using dilproto::testing::Segment;

// The second byte, 12, is hexadecimal: 18 bytes, which is the eight letters and the closing null
// at two bytes each.
const char kInternal[] = "08 12 0049 006E 0074 0065 0072 006E 0061 006C 0000";  // "Internal"
// An integer is streamed as 00 and then its value times 4, so 16 becomes hexadecimal 40.
// ChangeEntry's expected packet is built from the same constant.
const std::string kEntry16 = "02 06 01 07 09 '_uniqueID' 00 40";                  // {_uniqueID: 16}
// {_uniqueID: 17} to {_uniqueID: 21}: the cursor's steps each give another entry, as a device's do
// (the same entry again at once would be checked as a possible repeat).
std::string EntryWithId(int id) {
  // The reference is one byte written as two hex digits, so id must lie between 0 and 63. For 17,
  // 17 times 4 is 68, high digit 4 and low digit 4, giving "44". At 64 the high index would be 16,
  // past the last digit.
  static const char kHex[] = "0123456789ABCDEF";
  std::string ref = {kHex[(id * 4) >> 4], kHex[(id * 4) & 15]};
  return "02 06 01 07 09 '_uniqueID' 00 " + ref;
}

// What the steps of one session pass to each other: GetAllStores sets the store that
// SetCurrentStore names, and Query sets the cursor that the steps from Entry to DisposeCursor use.
// A fresh one is made for each session, so nothing carries over between runs.
struct Ctx {
  DILSession session = 0;
  DILCursor cursor = 0;
  // Element 0 of the array that GetAllStores puts in owned. It is not disposed by itself; it stays
  // nil if that call fails, and the later steps run all the same.
  DILRef store = kDILRefNil;      // owned by the test
  std::vector<DILRef> owned;      // results to dispose
  std::vector<uint8_t> package;
  size_t package_pos = 0;

  // Runs a call that hands back an object, and keeps the object for disposal.
  template <typename F>
  int32_t Keep(F call, DILRef* out = nullptr) {
    DILRef r = kDILRefNil;
    int32_t rc = call(&r);
    // Only a successful call adds a result, so RunSession disposes nothing for a failed one. A
    // step that wants to look at the object gets it through out and must check the code first.
    if (rc == 0) owned.push_back(r);
    if (out != nullptr) *out = r;
    return rc;
  }
};

// Feeds PD_LoadPackage from the package in Ctx, which arrives as the user pointer. The copy is
// limited to what is left, and package_pos carries the place from one call to the next. A full
// read returns 0, a short one the number of bytes it did copy.
int32_t DIL2_CALL PackageReader(void* buffer, int32_t count, void* user) {
  auto* c = static_cast<Ctx*>(user);
  size_t n = std::min(static_cast<size_t>(count), c->package.size() - c->package_pos);
  std::copy_n(c->package.begin() + static_cast<std::ptrdiff_t>(c->package_pos), n,
              static_cast<uint8_t*>(buffer));
  c->package_pos += n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

// The caller disposes the string; the steps do so after their call, keeping its code first.
DILRef Str(const char* s) { return FD_MakeString(s); }

// One call of the transcript. The run function returns the call's own code, or -1 when the call
// succeeded but handed back the wrong value. As -1 is neither 0 nor one of the errors the cut test
// accepts, both tests that check codes report it.
struct Step {
  const char* name;
  std::vector<std::vector<uint8_t>> answers;  // one per packet the call sends
  std::function<int32_t(Ctx&)> run;
};

// The order of the steps matters. Script numbers the answers by position, the cursor steps need
// Query before them, and the list of expected packets follows the same order. A step added here
// needs one answer for each packet it sends, or the later answers come at the wrong packet.
std::vector<Step> Steps() {
  return {
      {"GetAllStores",
       {Pkt("stor", std::string("02 05 01 06 03 07 04 'name' 07 04 'kind' 07 09 'signature' ") +
                        kInternal + " " + kInternal + " 00 04")},
       [](Ctx& c) {
         DILRef r = 0;
         int32_t rc = PD_GetAllStores(c.session, &r);
         if (rc == 0) {
           c.owned.push_back(r);
           // The store is a reference into the array just kept, so it is valid only until owned is
           // disposed.
           c.store = FD_GetArraySlot(r, 0);
         }
         return rc;
       }},
      {"GetDefaultStore", {Pkt("dfst", std::string("02 06 01 07 04 'name' ") + kInternal)},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_GetDefaultStore(c.session, r); }); }},
      {"SetCurrentStore", {Pkt("dres", "00000000")},
       [](Ctx& c) { return PD_SetCurrentStore(c.session, c.store, 1); }},
      {"GetAllSoups",
       {Pkt("soup",
            "02 05 02 08 0C 004E 0061 006D 0065 0073 0000 08 0C 004E 006F 0074 0065 0073 0000"
            " 02 05 02 00 08 00 0C")},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_GetAllSoups(c.session, r); }); }},
      {"SetCurrentSoup", {Pkt("dres", "00000000")},
       [](Ctx& c) {
         DILRef name = Str("Names");
         int32_t rc = PD_SetCurrentSoup(c.session, name);
         FD_Dispose(name);
         return rc;
       }},
      {"GetSoupIndexes", {Pkt("indx", "02 05 00")},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_GetSoupIndexes(c.session, r); }); }},
      {"GetSoupInfo", {Pkt("sinf", "02 06 00")},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_GetSoupInfo(c.session, r); }); }},
      {"SetSoupInfo", {Pkt("dres", "00000000")},
       [](Ctx& c) {
         DILRef info = FD_MakeFrame();
         int32_t rc = PD_SetSoupInfo(c.session, info);
         FD_Dispose(info);
         return rc;
       }},
      {"CreateSoup", {Pkt("dres", "00000000")},
       [](Ctx& c) {
         // Two letters and the null make 6 bytes, the 00000006 in the expected packet. Two zero
         // bytes then pad the name to a multiple of four before the index array follows.
         DILRef name = Str("Ab");
         DILRef idx = FD_MakeArray(0, nullptr);
         int32_t rc = PD_CreateSoup(c.session, name, idx);
         FD_Dispose(name);
         FD_Dispose(idx);
         return rc;
       }},
      {"DeleteSoup", {Pkt("dres", "00000000")}, [](Ctx& c) { return PD_DeleteSoup(c.session); }},
      {"EmptySoup", {Pkt("dres", "00000000")}, [](Ctx& c) { return PD_EmptySoup(c.session); }},
      {"GetEntryIDs", {Pkt("sids", "00000002 00000010 00000011")},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_GetEntryIDs(c.session, r); }); }},
      {"GetEntry", {Pkt("entr", kEntry16)},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_GetEntry(c.session, r, 16); }); }},
      {"AddEntry", {Pkt("adid", "00000012")},
       [](Ctx& c) {
         DILRef e = FD_MakeFrame();
         // Starts at -1 so that a call which succeeds without writing the id is caught below. The
         // scripted answer is hexadecimal 12, which is 18.
         int32_t id = -1;
         int32_t rc = PD_AddEntry(c.session, e, &id);
         FD_Dispose(e);
         return rc == 0 && id != 18 ? -1 : rc;
       }},
      {"ChangeEntry", {Pkt("dres", "00000000")},
       [](Ctx& c) {
         DILRef e = FD_MakeFrame();
         // With this one slot the frame streams to exactly kEntry16, which is what the 'cent'
         // packet must carry.
         FD_SetFrameSlot(e, "_uniqueID", FD_MakeInt(16));
         int32_t rc = PD_ChangeEntry(c.session, e);
         FD_Dispose(e);
         return rc;
       }},
      {"DeleteEntryIDList", {Pkt("dres", "00000000")},
       [](Ctx& c) {
         // The two ids must go out in one packet: the count 2, then 16 and 17 as plain 32-bit
         // numbers.
         DILRef ids = FD_MakeArray(0, nullptr);
         FD_AppendArraySlot(ids, FD_MakeInt(16));
         FD_AppendArraySlot(ids, FD_MakeInt(17));
         int32_t rc = PD_DeleteEntryIDList(c.session, ids);
         FD_Dispose(ids);
         return rc;
       }},
      {"Query", {Pkt("ldta", "00000007")},
       [](Ctx& c) {
         // The answer 7 is the device's number for the cursor, and it comes back as 00000007 in
         // the packets of the cursor steps below.
         DILRef name = Str("Names");
         DILRef query_spec = FD_MakeFrame();
         int32_t rc = PD_Query(c.session, &c.cursor, name, query_spec);
         FD_Dispose(name);
         FD_Dispose(query_spec);
         return rc;
       }},
      {"Entry", {Pkt("entr", "02 0A")}, [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_Entry(c.cursor, r); }); }},
      {"Next", {Pkt("ref ", EntryWithId(17))}, [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_Next(c.cursor, r); }); }},
      {"Prev", {Pkt("entr", "02 0A")}, [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_Prev(c.cursor, r); }); }},
      {"Move", {Pkt("entr", EntryWithId(18))}, [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_Move(c.cursor, r, -2); }); }},
      {"GotoKey", {Pkt("entr", EntryWithId(19))},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_GotoKey(c.cursor, r, FD_MakeInt(5)); }); }},
      {"Reset", {Pkt("dres", "00000000"), Pkt("entr", EntryWithId(20))},
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_Reset(c.cursor, r); }); }},
      {"ResetToEnd", {Pkt("entr", EntryWithId(21))},  // a device that answers with the entry at once
       [](Ctx& c) { return c.Keep([&](DILRef* r) { return PD_ResetToEnd(c.cursor, r); }); }},
      {"CountEntries", {Pkt("ldta", "00000005")},
       [](Ctx& c) {
         // As with AddEntry's id, -1 can't be mistaken for the scripted count of 5.
         int32_t n = -1;
         int32_t rc = PD_CountEntries(c.cursor, &n);
         return rc == 0 && n != 5 ? -1 : rc;
       }},
      {"DisposeCursor", {Pkt("dres", "00000000")}, [](Ctx& c) { return PD_DisposeCursor(c.cursor); }},
      {"CallGlobalFunction", {Pkt("cres", "02 00 0C")},
       [](Ctx& c) {
         DILRef args = FD_MakeArray(0, nullptr);
         DILRef r = 0;
         // Keep stores the result for disposal and also copies it to r, so its value can be
         // checked. The answer's 0C is 12, and 12 divided by 4 is 3.
         int32_t rc = c.Keep([&](DILRef* out) { return PD_CallGlobalFunction(c.session, "TimeInSeconds", args, out); }, &r);
         FD_Dispose(args);
         return rc == 0 && FD_GetInt(r) != 3 ? -1 : rc;
       }},
      {"CallRootMethod", {Pkt("cres", "02 0A")},
       [](Ctx& c) {
         DILRef args = FD_MakeArray(0, nullptr);
         int32_t rc = c.Keep([&](DILRef* out) { return PD_CallRootMethod(c.session, "Open", args, out); });
         FD_Dispose(args);
         return rc;
       }},
      {"LoadExtension", {Pkt("dres", "00000000")},
       [](Ctx& c) {
         DILRef f = FD_MakeFrame();
         // CallExtension below passes the same number, and its packet goes out with 'pfnd' as the
         // command. LoadExtension and RemoveExtension send the number as data instead.
         int32_t rc = PD_LoadExtension(c.session, 0x70666E64, f);
         FD_Dispose(f);
         return rc;
       }},
      {"CallExtension", {Pkt("pfrs", "0000002A")},
       [](Ctx& c) {
         // This answer is a bare 32-bit number, not a streamed object: hexadecimal 2A is 42, with
         // no division by 4. The call still hands it back as an integer object.
         DILRef r = 0;
         int32_t rc = c.Keep([&](DILRef* out) { return PD_CallExtension(c.session, 0x70666E64, FD_MakeInt(1), out); }, &r);
         return rc == 0 && FD_GetInt(r) != 42 ? -1 : rc;
       }},
      {"RemoveExtension", {Pkt("dres", "00000000")},
       [](Ctx& c) { return PD_RemoveExtension(c.session, 0x70666E64); }},
      {"SetStatusText", {Pkt("unkn", "'stxt'")},
       [](Ctx& c) {
         // The scripted device answers that it doesn't know 'stxt', so the expected result is
         // kDILErrUnsupported, turned into 0 here. Plain success counts as a mismatch, and other
         // errors pass through so that the cut test can judge them.
         int32_t rc = PD_SetStatusText(c.session, "Syncing");
         if (rc == kDILErrUnsupported) return 0;
         return rc == 0 ? -1 : rc;
       }},
      {"LoadPackage", {Pkt("dres", "00000000"), Pkt("dres", "00000000")},
       [](Ctx& c) {
         // Filled and rewound on each run, since PackageReader moves package_pos. The two scripted
         // answers belong to the two packets of this call, 'rins' and then 'lpkg'.
         c.package.assign(600, 0xAB);
         c.package_pos = 0;
         return PD_LoadPackage(c.session, 600, 10, &PackageReader, &c);
       }},
      {"Idle", {}, [](Ctx& c) { return PD_Idle(c.session); }},
  };
}

// Each answer is tied to the number of packets the desktop has sent by then. Counting goes on from
// the handshake, so the first step's answer waits for packet kHandshakePackets + 1. LoadPackage
// takes two numbers and Idle, which has no answers, takes none.
std::vector<Segment> Script(const std::vector<Step>& steps) {
  std::vector<Segment> script = dilproto::testing::HandshakeScript();
  int packets = dilproto::testing::kHandshakePackets;
  for (const Step& s : steps) {
    for (const auto& a : s.answers) script.push_back({++packets, a});
  }
  return script;
}

// Runs the handshake and every step; the code of each, in order (the handshake first).
std::vector<int32_t> RunSession(ScriptedDevice& device, const std::vector<Step>& steps) {
  // Steps run even after one has failed, so the result always has one code more than there are
  // steps: codes[0] is the handshake and codes[i + 1] is steps[i].
  Ctx c;
  std::vector<int32_t> codes;
  codes.push_back(PD_CreateSession(&c.session, &ScriptedDevice::Read, &ScriptedDevice::Available,
                                   &ScriptedDevice::Write, &device, ""));
  for (const Step& s : steps) codes.push_back(s.run(c));
  for (DILRef r : c.owned) FD_Dispose(r);
  // The handle is still 0 if the handshake gave no session, and then there is nothing to end.
  // Otherwise disposal must succeed even when the device is gone or silent.
  if (c.session != 0) {
    EXPECT_EQ(PD_Dispose(c.session), 0);
  }
  return codes;
}

using PdSessionTest = dilproto::testing::PdTest;

TEST_F(PdSessionTest, EveryCallSendsItsCommandAndReadsItsAnswer) {
  std::vector<Step> steps = Steps();
  ScriptedDevice device(Script(steps));
  std::vector<int32_t> codes = RunSession(device, steps);
  ASSERT_EQ(codes[0], 0);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(codes[i + 1], 0) << steps[i].name;
  // No scripted byte may be left over: an answer that was not read to its end would show here even
  // if the call returned 0.
  EXPECT_EQ(device.consumed(), device.DeviceBytes());

  // Every packet the calls send, in order.
  const std::vector<uint8_t>& w = device.written();
  // Put together by hand because of its long body. The length 258 is hexadecimal for 600, a
  // multiple of four, so no padding follows.
  std::vector<uint8_t> lpkg = Hex("'newtdock' 'lpkg' 00000258");
  lpkg.insert(lpkg.end(), 600, 0xAB);  // one 'lpkg' of 600 bytes, written in chunks of at least 256
  // Some values to check by hand: Move's -2 is FFFFFFFE, and GotoKey's 5 is 14, hexadecimal for
  // 20. Reset sends 'rset' and then 'crsr' to fetch the entry, while ResetToEnd sends 'rend' alone
  // because its answer already holds the entry. 'cgfn' and 'crmf' carry FFFFFFFF in the length
  // field.
  const std::vector<std::vector<uint8_t>> sent = {
      Pkt("gsto"),
      Pkt("gdfs"),
      Pkt("ssto", std::string("02 06 03 07 04 'name' 07 04 'kind' 07 09 'signature' ") + kInternal +
                      " " + kInternal + " 00 04"),
      Pkt("gets"),
      Pkt("ssou", "004E 0061 006D 0065 0073 0000"),
      Pkt("gind"),
      Pkt("gsin"),
      Pkt("sinf", "02 06 00"),
      Pkt("csop", "00000006 0041 0062 0000 0000 02 05 00"),
      Pkt("dsou"),
      Pkt("esou"),
      Pkt("gids"),
      Pkt("rete", "00000010"),
      Pkt("adde", "02 06 00"),
      Pkt("cent", kEntry16),
      Pkt("dele", "00000002 00000010 00000011"),
      Pkt("qury", "02 06 02 07 08 'soupName' 07 09 'querySpec'"
                  " 08 0C 004E 0061 006D 0065 0073 0000 06 00"),
      Pkt("crsr", "00000007"),
      Pkt("next", "00000007"),
      Pkt("prev", "00000007"),
      Pkt("move", "00000007 FFFFFFFE"),
      Pkt("goto", "00000007 02 00 14"),
      Pkt("rset", "00000007"),
      Pkt("crsr", "00000007"),
      Pkt("rend", "00000007"),
      Pkt("cnt ", "00000007"),
      Pkt("cfre", "00000007"),
      Hex("'newtdock' 'cgfn' FFFFFFFF 02 07 0D 'TimeInSeconds' 02 05 00"),
      Hex("'newtdock' 'crmf' FFFFFFFF 02 07 04 'Open' 02 05 00"),
      Pkt("pext", "70666E64 02 06 00"),
      Pkt("pfnd", "02 00 04"),
      Pkt("rpex", "70666E64"),
      Pkt("stxt", "02 08 10 0053 0079 006E 0063 0069 006E 0067 0000"),
      Pkt("rins"),
      lpkg,
  };
  // Each search starts where the last match ended, which proves the order. Bytes between matches,
  // such as the handshake at the front, are skipped and not reported.
  auto at = w.begin();
  for (const auto& packet : sent) {
    auto found = std::search(at, w.end(), packet.begin(), packet.end());
    EXPECT_NE(found, w.end()) << std::string(packet.begin() + 8, packet.begin() + 12);
    // After a miss the position stays put, so one absent packet doesn't make the ones behind it
    // fail too.
    if (found != w.end()) at = found + static_cast<std::ptrdiff_t>(packet.size());
  }
  // A packet without data is just its 16-byte header. This one comes from the PD_Dispose in
  // RunSession and must be the last thing sent.
  EXPECT_EQ(std::vector<uint8_t>(w.end() - 16, w.end()), Pkt("disc"));
}

TEST_F(PdSessionTest, ResultsCarryTheDevicesObjects) {
  std::vector<Step> steps = Steps();
  // The whole script is loaded but only its first answers are used, so the calls below must keep
  // the order of Steps: stores, default store, current store, soups.
  ScriptedDevice device(Script(steps));
  DILSession s = 0;
  ASSERT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available,
                             &ScriptedDevice::Write, &device, nullptr), 0);
  DILRef soups = 0, name = 0, data = 0, stores = 0;
  ASSERT_EQ(PD_GetAllStores(s, &stores), 0);
  ASSERT_EQ(PD_GetDefaultStore(s, &name), 0);
  FD_Dispose(name);
  ASSERT_EQ(PD_SetCurrentStore(s, FD_GetArraySlot(stores, 0), 0), 0);
  ASSERT_EQ(PD_GetAllSoups(s, &soups), 0);
  // The device sends one array of names and one of signatures. The call pairs them by position
  // into one frame per soup, so soup 1 has "Notes" and 0C, which is 12 divided by 4, or 3.
  ASSERT_EQ(FD_GetLength(soups), 2);
  char text[32] = {};
  ASSERT_EQ(FD_GetString(FD_GetFrameSlot(FD_GetArraySlot(soups, 1), "name"), text, sizeof text), 0);
  EXPECT_STREQ(text, "Notes");
  EXPECT_EQ(FD_GetInt(FD_GetFrameSlot(FD_GetArraySlot(soups, 1), "signature")), 3);

  // None of the scripted answers after the handshake holds this name, so it must come from what
  // the session kept of the handshake.
  ASSERT_EQ(PD_GetNewtonName(s, &name), 0);
  ASSERT_EQ(FD_GetString(name, text, sizeof text), 0);
  EXPECT_STREQ(text, "Ada");
  ASSERT_EQ(PD_GetNewtonData(s, &data), 0);
  EXPECT_EQ(FD_GetInt(FD_GetFrameSlot(data, "ROMVersion")), 0x00020001);  // symbols ignore case
  // The value has its top bit set and comes back as a negative int32_t, hence the cast.
  EXPECT_EQ(FD_GetInt(FD_GetFrameSlot(data, "newtonID")), static_cast<int32_t>(0xEEE65396u));
  EXPECT_EQ(FD_GetInt(FD_GetFrameSlot(data, "targetProtocol")), 0);
  const DILNewtonInfo* info = PD_GetNewtonInfo(s);
  // The function returns a pointer and no code, so the error state tells success from failure,
  // here and after the session has ended.
  EXPECT_EQ(FD_GetError(), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->internalStoreSig, 0x1CE3A41Du);
  FD_Dispose(name);
  FD_Dispose(data);
  FD_Dispose(soups);
  FD_Dispose(stores);
  ASSERT_EQ(PD_Dispose(s), 0);
  // The record outlives its session and is not handed to a later one.
  EXPECT_EQ(info->internalStoreSig, 0x1CE3A41Du);
  EXPECT_EQ(PD_GetNewtonInfo(s), nullptr);
  EXPECT_EQ(FD_GetError(), kDILErrBadSession);
}

TEST_F(PdSessionTest, EachDeleteSendsOneDeleWithItsIds) {
  std::vector<Segment> script = dilproto::testing::HandshakeScript();
  for (int i = 1; i <= 4; ++i) {
    script.push_back({dilproto::testing::kHandshakePackets + i, Pkt("dres", "00000000")});
  }
  ScriptedDevice device(script);
  DILSession s = 0;
  ASSERT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available,
                             &ScriptedDevice::Write, &device, ""), 0);
  // The id is placed behind another slot on purpose: the call has to find it by its name, and the
  // other slot must not reach the packet.
  auto entry = [](int32_t id) {
    DILRef e = FD_MakeFrame();
    FD_SetFrameSlot(e, "name", FD_MakeString("x"));
    FD_SetFrameSlot(e, "_uniqueID", FD_MakeInt(id));
    return e;
  };
  DILRef one = entry(5);
  DILRef id = FD_MakeInt(6);
  DILRef entries = FD_MakeArray(0, nullptr);
  FD_AppendArraySlot(entries, entry(7));
  FD_AppendArraySlot(entries, entry(8));
  // An empty list still sends a packet, with a count of zero, and so needs the fourth scripted
  // answer.
  DILRef empty = FD_MakeArray(0, nullptr);
  EXPECT_EQ(PD_DeleteEntry(s, one), 0);
  EXPECT_EQ(PD_DeleteEntryID(s, id), 0);
  EXPECT_EQ(PD_DeleteEntryList(s, entries), 0);
  EXPECT_EQ(PD_DeleteEntryIDList(s, empty), 0);
  const std::vector<uint8_t>& w = device.written();
  // The four packets are joined into one run of bytes, so the check also fails if anything is sent
  // between them or if a list is split into one packet per id.
  std::vector<uint8_t> expected;
  for (const char* data :
       {"00000001 00000005", "00000001 00000006", "00000002 00000007 00000008", "00000000"}) {
    std::vector<uint8_t> p = Pkt("dele", data);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_TRUE(Contains(w, expected));
  for (DILRef r : {one, id, entries, empty}) FD_Dispose(r);
  EXPECT_EQ(PD_Dispose(s), 0);
}

TEST_F(PdSessionTest, CurrentStoreIsNamedByItsIdentityAndInfoOnlyWhenAsked) {
  std::vector<Segment> script = dilproto::testing::HandshakeScript();
  script.push_back({dilproto::testing::kHandshakePackets + 1, Pkt("dres", "00000000")});
  script.push_back({dilproto::testing::kHandshakePackets + 2, Pkt("dres", "00000000")});
  ScriptedDevice device(script);
  DILSession s = 0;
  ASSERT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available,
                             &ScriptedDevice::Write, &device, ""), 0);
  DILRef store = FD_MakeFrame();
  DILRef info = FD_MakeFrame();
  FD_SetFrameSlot(info, "x", FD_MakeInt(1));
  // From here info is reached through store, and only store is disposed at the end.
  FD_SetFrameSlot(store, "info", info);
  FD_SetFrameSlot(store, "usedSize", FD_MakeInt(9));
  // The slots are set in the reverse of the order expected on the wire, name, kind, signature, so
  // a call that merely copied the frame's order would fail. The usedSize slot must not be sent at
  // all.
  FD_SetFrameSlot(store, "signature", FD_MakeInt(1));
  FD_SetFrameSlot(store, "kind", FD_MakeString("B"));
  FD_SetFrameSlot(store, "name", FD_MakeString("A"));
  EXPECT_EQ(PD_SetCurrentStore(s, store, 0), 0);
  EXPECT_EQ(PD_SetCurrentStore(s, store, 1), 0);
  const std::string identity = "07 04 'name' 07 04 'kind' 07 09 'signature'";
  const std::string values = "08 04 0041 0000 08 04 0042 0000 00 04";
  std::vector<uint8_t> expected = Pkt("ssto", "02 06 03 " + identity + " " + values);
  // A streamed frame lists its slot names first and then the values in the same order, so 'info'
  // follows the three identity names and its frame {x: 1} follows their values.
  std::vector<uint8_t> with_info =
      Pkt("ssto", "02 06 04 " + identity + " 07 04 'info' " + values + " 06 01 07 01 'x' 00 04");
  expected.insert(expected.end(), with_info.begin(), with_info.end());
  EXPECT_TRUE(Contains(device.written(), expected));
  FD_Dispose(store);
  EXPECT_EQ(PD_Dispose(s), 0);
}

TEST_F(PdSessionTest, CutOrStalledAtEveryByteEachCallEndsWithANamedError) {
  // Kept short because each stalled run has to wait for the deadline before it can fail.
  DILX_SetPacketDeadline(2);
  std::vector<Step> steps = Steps();
  std::vector<Segment> script = Script(steps);
  // A throwaway device counts the bytes of the script; the loops below try each cut position
  // before that total.
  size_t total = ScriptedDevice(script).DeviceBytes();
  const int32_t named[] = {kDILErrPeerClosed, kDILErrSessionClosed, kDILErrDeadline,
                           kDILErrBadSession, kDILErrBadCursor};
  for (ScriptedDevice::Cut how : {ScriptedDevice::Cut::kEnd, ScriptedDevice::Cut::kStall}) {
    // Stops before total, so at least the last byte is always missing and some call must fail.
    // That is what the check of failed relies on.
    for (size_t n = 0; n < total; ++n) {
      ScriptedDevice device(script);
      device.CutAfter(n, how);
      std::vector<int32_t> codes = RunSession(device, steps);
      bool failed = false;
      for (size_t i = 0; i < codes.size(); ++i) {
        // Zeros are accepted only up to the first failure. From then on each code, a 0 included,
        // must be one of the named errors, so no later call may appear to work on a broken
        // session. The one exception is DisposeCursor.
        if (codes[i] == 0 && !failed) continue;
        failed = true;
        // Disposing a cursor of an ended session frees it and succeeds.
        if (codes[i] == 0 && i > 0 && std::string(steps[i - 1].name) == "DisposeCursor") continue;
        bool is_named = std::find(std::begin(named), std::end(named), codes[i]) != std::end(named);
        ASSERT_TRUE(is_named) << "cut after " << n << ": step " << i << " gave " << codes[i];
      }
      ASSERT_TRUE(failed) << "cut after " << n;
      // Checked for each cut, so an object left behind by a half-read answer is tied to the byte
      // where it happened.
      ASSERT_EQ(FD_AllocatedMemory(), baseline_) << "cut after " << n;
    }
  }
  // A whole session still works afterwards.
  DILX_SetPacketDeadline(0);
  // Uses the same script without a cut, to show that the many broken sessions left no state behind
  // that spoils a new one.
  ScriptedDevice device(script);
  std::vector<int32_t> codes = RunSession(device, steps);
  EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int32_t c) { return c == 0; }));
}

}  // namespace

// A packet whose reading ran out of memory once left the rest of it in the stream, so every later
// call read the middle of a packet: the call fails with -108 and the next one works. (An answer
// that was taken before memory ran out makes the same answer again a possible repeat: the device
// answers the probe that checks it.)
TEST_F(PdSessionTest, AnswerReadWithoutMemoryLeavesTheSessionInStep) {
  const std::vector<uint8_t> stores =
      Pkt("stor", std::string("02 05 01 06 03 07 04 'name' 07 04 'kind' 07 09 'signature' ") + kInternal +
                      " " + kInternal + " 00 04");
  int failed = 0;
  // Makes a later allocation fail on each round, with a fresh device and session, until the call
  // gets through with n beyond its last allocation. That success is the only normal way out of the
  // loop.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    std::vector<Segment> script = dilproto::testing::HandshakeScript();
    script.push_back({dilproto::testing::kHandshakePackets + 1, stores});
    script.push_back({dilproto::testing::kHandshakePackets + 2, stores});
    // Answers the probe, should the second call send one because it has seen the same stores
    // before.
    script.push_back({dilproto::testing::kHandshakePackets + 3, Pkt("unkn", "'dil?'")});
    ScriptedDevice device(script);
    DILSession s = 0;
    ASSERT_EQ(PD_CreateSession(&s, &ScriptedDevice::Read, &ScriptedDevice::Available,
                               &ScriptedDevice::Write, &device, ""), 0);
    DILRef r = kDILRefNil;
    // Switched on after the handshake and off right after the call, so only PD_GetAllStores meets
    // the failure and the second call has memory again.
    DILX_FailAllocation(1, n);
    const int32_t first = PD_GetAllStores(s, &r);
    DILX_FailAllocation(0, 0);
    if (first == 0) {  // the call has fewer allocations than n
      FD_Dispose(r);
      EXPECT_EQ(PD_Dispose(s), 0);
      break;
    }
    ++failed;
    EXPECT_EQ(first, kDILErrMemory);
    // The second call reads a complete answer only if the first one consumed its own packet to the
    // end.
    ASSERT_EQ(PD_GetAllStores(s, &r), 0);
    EXPECT_EQ(FD_GetLength(r), 1);
    FD_Dispose(r);
    EXPECT_EQ(PD_Dispose(s), 0);
  }
  // Guards against an empty test: if the injected failure had no effect, the first round would
  // succeed and the loop would end with failed at 0.
  EXPECT_GT(failed, 3);
}
