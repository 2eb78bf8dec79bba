// The device's answers to each Dock command, its errors, and the faults it commits on request.
#include <gtest/gtest.h>

#include <algorithm>

#include "dock/nsof_bridge.h"
#include "dock/scripted_desktop.h"

namespace sim::testing {
namespace {

// Runs a simulated device against a scripted desktop and checks the command code and data of its
// replies. The Docked tests share a fixture that docks a device first and ends it with 'disc'. The
// session remembers the current store, the current soup, open cursors and installed extensions
// between commands, so the steps inside a test depend on their order. The DockFaults tests build
// their own simulator, because faults go into its options before it starts, and several of them
// expect the session to end some other way than by a disconnect.
class Docked : public ::testing::Test {
 protected:
  void SetUp() override { Start(SmallDevice()); }
  void Start(SimulatorOptions o) {
    s_ = std::make_unique<SimulatorThread>(std::move(o));
    // A fatal failure during SetUp keeps the test body from running, so the bodies can count on a
    // finished handshake.
    ASSERT_TRUE(d().Dock());
  }
  ScriptedDesktop& d() { return s_->desktop(); }
  Device& device() { return s_->sim().device(); }
  // Code() is the first word of any reply, such as the id in 'adid' or the count in 'sids'. The
  // command check therefore matters: without it a reply that carries 0 for another reason would
  // pass as success.
  int32_t Result(const char* command, const Bytes& data = {}) {
    Reply r = d().Ask(command, data);
    EXPECT_EQ(r.command, Cmd("dres")) << command;
    return r.Code();
  }
  // The object is decoded only when the expected command came. After an error the caller gets an
  // empty Value, and the failure is already recorded.
  Value Fetch(const char* command, const char* answer, const Bytes& data = {}) {
    Reply r = d().Ask(command, data);
    EXPECT_EQ(r.command, Cmd(answer)) << command << " got " << r.Code();
    return r.command == Cmd(answer) ? r.Object() : Value();
  }
  // The ASSERT leaves only this helper, so the calling test runs on after a failure here.
  void UseSoup(const char* name) { ASSERT_EQ(Result("ssou", Str16(name)), 0) << name; }
  // Returns the cursor's id, which the cursor commands take as their first word. Without a soup
  // name the query goes to the current soup, so UseSoup must come first.
  int32_t OpenQuery(const Value& query_spec, const char* soup = "") {
    Reply r = d().Ask("qury", Nsof(Value::Frame().With("soupName", Value::String(soup)).With("querySpec", query_spec)));
    EXPECT_EQ(r.command, Cmd("ldta")) << r.Code();
    return r.Code();
  }
  // Joining with kDisconnected also proves that the errors provoked in a test left the session
  // alive to take the 'disc'.
  void TearDown() override {
    if (!s_) return;
    d().Send("disc");
    EXPECT_EQ(s_->Join(), SessionEnd::kDisconnected);
  }
  std::unique_ptr<SimulatorThread> s_;
};

TEST_F(Docked, Stores) {
  Value stores = Fetch("gsto", "stor");
  ASSERT_EQ(stores.items().size(), 2u);
  const Value& internal = stores.items()[0];
  EXPECT_EQ(internal.Get("name"), Value::String("Internal"));
  EXPECT_EQ(internal.Get("signature"), Value::Int(device().stores()[0]->signature));
  EXPECT_TRUE(internal.Get("defaultStore").Truthy());
  EXPECT_TRUE(internal.Find("info"));
  EXPECT_EQ(stores.items()[1].Get("kind"), Value::String("Flash"));
  Value def = Fetch("gdfs", "dfst");
  EXPECT_EQ(def.Get("name"), Value::String("Internal"));
  // The default store's frame comes without the info slot that 'gsto' includes.
  EXPECT_FALSE(def.Find("info"));

  // The frame from the listing is sent back unchanged to select the card. 'gets' then lists the
  // soups of that store alone.
  Value card = stores.items()[1];
  EXPECT_EQ(Result("ssto", Nsof(card)), 0);
  Value soups = Fetch("gets", "soup");
  ASSERT_EQ(soups.items().size(), 1u);
  EXPECT_EQ(soups.items()[0], Value::String("Notes"));

  // Signature and name must both fit. An unknown signature finds no store (-28014), while the
  // card's signature under the internal store's name is refused with -28001.
  Value other = card;
  other.Set("signature", Value::Int(12345));
  EXPECT_EQ(Result("ssto", Nsof(other)), -28014);
  other = card;
  other.Set("name", Value::String("Internal"));
  EXPECT_EQ(Result("ssto", Nsof(other)), -28001);
  EXPECT_EQ(Result("ssto", Nsof(Value::Int(3))), -48400);
  // Makes the default store current again.
  EXPECT_EQ(Result("sdef"), 0);
}

TEST_F(Docked, SoupNamesComeAsTwoStreams) {
  Reply r = d().Ask("gets");
  ASSERT_EQ(r.command, Cmd("soup"));
  size_t used = 0;
  Value names;
  // One packet holds the array of names and right behind it the array of signatures. The first
  // decode reports how many bytes it took, and the second starts at that offset.
  ASSERT_EQ(dock::DecodeNsof(r.data.data(), r.data.size(), &names, &used), 0);
  Value sigs = FromNsof(r.data, used);
  ASSERT_EQ(names.items().size(), 3u);
  ASSERT_EQ(sigs.items().size(), 3u);
  EXPECT_EQ(names.items()[0], Value::String("Names"));
  // The arrays run in parallel: signature i belongs to name i.
  EXPECT_EQ(sigs.items()[0], Value::Int(device().stores()[0]->soups[0]->signature));
}

TEST_F(Docked, SoupsCreateInfoIndexesDeleteEmpty) {
  EXPECT_EQ(Result("gsin"), -28006);  // no current soup yet
  EXPECT_EQ(Result("ssou", Str16("Nope")), -28015);
  UseSoup("names");  // soup names compare without case
  Value indexes = Fetch("gind", "indx");
  ASSERT_EQ(indexes.items().size(), 1u);
  EXPECT_EQ(indexes.items()[0].Get("path"), Value::Symbol("sortOn"));
  EXPECT_EQ(Result("sinf", Nsof(Value::Frame().With("owner", Value::String("me")))), 0);
  EXPECT_EQ(Fetch("gsin", "sinf").Get("owner"), Value::String("me"));

  Bytes name = Str16("Recipes");
  // Zeros fill the name up to a multiple of four bytes, where the index stream begins. The length
  // word in front still gives the size without them.
  Bytes padded = name;
  while (padded.size() % 4) padded.push_back(0);
  Value new_indexes = Value::Array({Value::Frame()
                                 .With("structure", Value::Symbol("slot"))
                                 .With("path", Value::Symbol("title"))
                                 .With("type", Value::Symbol("string"))});
  Bytes create = Cat({Long(static_cast<uint32_t>(name.size())), padded, Nsof(new_indexes)});
  EXPECT_EQ(Result("csop", create), 0);
  // The same bytes again: the soup now exists, so creating it fails rather than replacing it.
  EXPECT_EQ(Result("csop", create), -48014);
  Bytes other = Str16("Other");
  other.resize(12, 0);
  // The name is well formed here, so the error comes from the indexes, an integer in place of an
  // array.
  EXPECT_EQ(Result("csop", Cat({Long(12), other, Nsof(Value::Int(1))})), -48032);
  // The length word claims 400 bytes of name, but the packet ends right after it.
  EXPECT_EQ(Result("csop", Long(400)), -28007);
  ASSERT_TRUE(device().DefaultStore()->FindSoup("Recipes"));
  // The new soup is current.
  Reply added = d().Ask("adde", Nsof(Value::Frame().With("title", Value::String("Soup"))));
  EXPECT_EQ(added.command, Cmd("adid"));
  // 'esou' removes the entries and keeps the soup; 'dsou' removes the soup itself. After that no
  // soup is current, and 'gsin' fails as it did at the start.
  EXPECT_EQ(Result("esou"), 0);
  EXPECT_TRUE(device().DefaultStore()->FindSoup("Recipes")->entries.empty());
  EXPECT_EQ(Result("dsou"), 0);
  EXPECT_FALSE(device().DefaultStore()->FindSoup("Recipes"));
  EXPECT_EQ(Result("gsin"), -28006);
}

TEST_F(Docked, Entries) {
  EXPECT_EQ(Result("gids"), -28006);
  UseSoup("Names");
  Reply ids = d().Ask("gids");
  ASSERT_EQ(ids.command, Cmd("sids"));
  ASSERT_EQ(ids.Code(), 12);
  // A count word, then one word for each id: 4 + 12 * 4 = 52 bytes. The first id is therefore at
  // offset 4.
  ASSERT_EQ(ids.data.size(), 4u + 12 * 4);
  int32_t first = static_cast<int32_t>(WordAt(ids.data, 4));
  Value entry = Fetch("rete", "entr", Long(static_cast<uint32_t>(first)));
  EXPECT_EQ(entry.Get("_uniqueID"), Value::Int(first));
  EXPECT_TRUE(entry.Get("sortOn").IsString());
  EXPECT_EQ(entry, device().DefaultStore()->FindSoup("Names")->entries.at(first));
  EXPECT_EQ(Result("rete", Long(99999)), -28008);
  // An id that names no entry gives -28008; a packet too short to hold an id gives -28007.
  EXPECT_EQ(Result("rete"), -28007);

  Reply added = d().Ask("adde", Nsof(Value::Frame().With("sortOn", Value::String("Zuse Konrad"))));
  ASSERT_EQ(added.command, Cmd("adid"));
  int32_t id = added.Code();
  Value stored = Fetch("rete", "entr", Long(static_cast<uint32_t>(id)));
  // The soup adds _uniqueID and _modTime itself; the frame that was sent had neither.
  EXPECT_EQ(stored.Get("_uniqueID"), Value::Int(id));
  EXPECT_TRUE(stored.Get("_modTime").IsInt());
  EXPECT_EQ(Result("adde", Nsof(Value::String("not a frame"))), -28002);

  // 'cent' finds the entry to change by the _uniqueID inside the frame. An id the soup does not
  // have gives -28008, and a frame without one gives -28002.
  stored.Set("title", Value::String("Engineer"));
  EXPECT_EQ(Result("cent", Nsof(stored)), 0);
  EXPECT_EQ(Fetch("rete", "entr", Long(static_cast<uint32_t>(id))).Get("title"), Value::String("Engineer"));
  Value unknown = stored;
  unknown.Set("_uniqueID", Value::Int(77777));
  EXPECT_EQ(Result("cent", Nsof(unknown)), -28008);
  stored.Remove("_uniqueID");
  EXPECT_EQ(Result("cent", Nsof(stored)), -28002);

  // One unknown id makes the whole deletion fail and leaves the valid entry in place, so the third
  // call can still delete it. The second call announces two ids but carries one.
  EXPECT_EQ(Result("dele", Cat({Long(2), Long(static_cast<uint32_t>(id)), Long(55555)})), -28008);
  EXPECT_EQ(Result("dele", Cat({Long(2), Long(static_cast<uint32_t>(id))})), -28007);
  EXPECT_EQ(Result("dele", Cat({Long(2), Long(static_cast<uint32_t>(id)), Long(static_cast<uint32_t>(first))})), 0);
  EXPECT_EQ(Result("rete", Long(static_cast<uint32_t>(id))), -28008);
  // 12 entries at first, one added and two deleted: 12 + 1 - 2 = 11.
  EXPECT_EQ(d().Ask("gids").Code(), 11);
  EXPECT_EQ(Result("adde", Hex("0203")), -48223);  // not a whole stream
  EXPECT_EQ(Result("adde", Hex("03")), -48006);    // not a stream of the known version
}

TEST_F(Docked, CursorWalksIndexOrderWithinKeys) {
  UseSoup("Names");
  std::vector<std::u16string> expected;
  // The expected walk is worked out from the device's own entries. Both bounds are inclusive, as
  // the >= and <= say.
  for (const auto& [id, e] : device().DefaultStore()->FindSoup("Names")->entries) {
    Value key = e.Get("sortOn");
    if (CompareKeys(key, Value::String("D")) >= 0 && CompareKeys(key, Value::String("T")) <= 0)
      expected.push_back(key.units());
  }
  // The entries are stored by _uniqueID, so they need sorting into key order, with the same
  // comparison that picked the range.
  std::sort(expected.begin(), expected.end(), [](const std::u16string& a, const std::u16string& b) {
    return CompareKeys(Value::String16(a), Value::String16(b)) < 0;
  });
  int32_t c = OpenQuery(Value::Frame()
                            .With("indexPath", Value::Symbol("sortOn"))
                            .With("beginKey", Value::String("D"))
                            .With("endKey", Value::String("T")));
  Bytes cursor = Long(static_cast<uint32_t>(c));
  EXPECT_EQ(d().Ask("cnt ", cursor).Code(), static_cast<int32_t>(expected.size()));
  std::vector<std::u16string> walked;
  // 'crsr' gives the entry under the cursor without moving it, and a new cursor is on the first
  // one. 'next' steps on and answers nil after the last.
  for (Value e = Fetch("crsr", "entr", cursor); !e.IsNil(); e = Fetch("next", "entr", cursor))
    walked.push_back(e.Get("sortOn").units());
  EXPECT_EQ(walked, expected);
  EXPECT_TRUE(Fetch("next", "entr", cursor).IsNil());  // stays past the end
  ASSERT_FALSE(expected.empty());
  // From past the end, one step back is the last entry.
  EXPECT_EQ(Fetch("prev", "entr", cursor).Get("sortOn").units(), expected.back());
  EXPECT_EQ(Result("rset", cursor), 0);
  EXPECT_EQ(Fetch("crsr", "entr", cursor).Get("sortOn").units(), expected.front());
  // Stepping back from the first entry leaves the cursor in front of it. A move by 2 from there
  // passes expected[0] and lands on expected[1]; with a single entry in range it would find none.
  EXPECT_TRUE(Fetch("prev", "entr", cursor).IsNil());
  EXPECT_EQ(Fetch("move", "entr", Cat({cursor, Long(2)})).Get("sortOn").units(),
            expected.size() > 1 ? expected[1] : std::u16string());
  // 'rend' puts the cursor on the last entry itself, not past it, as the following 'crsr' shows.
  EXPECT_EQ(Result("rend", cursor), 0);
  EXPECT_EQ(Fetch("crsr", "entr", cursor).Get("sortOn").units(), expected.back());
  EXPECT_EQ(Fetch("goto", "entr", Cat({cursor, Nsof(Value::String16(expected.front()))})).Get("sortOn").units(),
            expected.front());
  EXPECT_EQ(Result("cfre", cursor), 0);
  EXPECT_EQ(Result("crsr", cursor), -28026);
  // The cursor is already freed, yet the answer is -28007 and not -28026: the missing move count
  // is noticed before the cursor is looked up.
  EXPECT_EQ(Result("move", cursor), -28007);
}

TEST_F(Docked, QueryErrors) {
  EXPECT_EQ(Result("qury", Nsof(Value::Frame().With("soupName", Value::String("Nope")))), -28015);
  EXPECT_EQ(Result("qury", Nsof(Value::Frame())), -28006);  // no soup named, none current
  // Names a soup that exists, so the errors below come from the query spec alone.
  auto q = [](Value query_spec) {
    return Nsof(Value::Frame().With("soupName", Value::String("Names")).With("querySpec", std::move(query_spec)));
  };
  // The Names soup has an index on sortOn only. The next query uses that index but gives an
  // integer key where the index holds strings.
  EXPECT_EQ(Result("qury", q(Value::Frame().With("indexPath", Value::Symbol("city")))), -48013);
  EXPECT_EQ(Result("qury", q(Value::Frame().With("indexPath", Value::Symbol("sortOn")).With("beginKey", Value::Int(3)))),
            -48019);
  EXPECT_EQ(Result("qury", q(Value::Int(1))), -28004);
  EXPECT_EQ(Result("qury", Nsof(Value::Int(1))), -28004);
}

TEST_F(Docked, WordsAndTextQueries) {
  // A word matches by its beginning and without regard to case, so "anal" finds both Analytical
  // and Analyst.
  int32_t c = OpenQuery(Value::Frame().With("words", Value::Array({Value::String("anal")})), "Names");
  Bytes cursor = Long(static_cast<uint32_t>(c));
  int32_t n = d().Ask("cnt ", cursor).Code();
  int32_t want = 0;
  for (const auto& [id, e] : device().DefaultStore()->FindSoup("Names")->entries)
    if (e.Get("company").Utf8().rfind("Analytical", 0) == 0 || e.Get("title").Utf8() == "Analyst") ++want;
  EXPECT_EQ(n, want);
  // A text query also matches in the middle of a word, and "xample.co" occurs in all 12 entries.
  int32_t t = OpenQuery(Value::Frame().With("text", Value::String("xample.co")), "Names");
  EXPECT_EQ(d().Ask("cnt ", Long(static_cast<uint32_t>(t))).Code(), 12);
}

TEST_F(Docked, GlobalFunctionsAndRootMethods) {
  // TimeInSeconds() as the worked bytes carry it.
  d().SendBytes(Hex("6E657774 646F636B 6367666E FFFFFFFF 02 07 0D 54696D65496E5365636F6E6473 02 05 00"));
  Reply r = d().Receive();
  ASSERT_EQ(r.command, Cmd("cres"));
  EXPECT_TRUE(r.Object().IsInt());
  // With code 0 the answer must be 'cres' carrying `result`. With another code it must be 'dres'
  // with that code, and `result` is not looked at.
  struct Case {
    const char* command;
    const char* name;
    Value args;
    int32_t code;
    Value result;
  } cases[] = {
      {"cgfn", "StrLen", Value::Array({Value::String("Newton")}), 0, Value::Int(6)},
      {"cgfn", "Max", Value::Array({Value::Int(3), Value::Int(7)}), 0, Value::Int(7)},
      {"cgfn", "StrLen", Value::Array({Value::Int(1)}), -48402, {}},
      {"cgfn", "StrLen", Value::Array(), -48803, {}},
      {"cgfn", "NoSuchFunction", Value::Array(), -48808, {}},
      {"crmf", "Notify", Value::Array({Value::Int(3), Value::String("Hi"), Value::String("there")}), 0, Value()},
      {"crmf", "NoSuchMethod", Value::Array(), -48809, {}},
      {"crmd", "GetCardCount", Value::Array(), 0, Value::Int(1)},
  };
  for (const Case& c : cases) {
    // The parameters are two streams in one packet, the function's name as a symbol and then the
    // array of arguments, sent without stating their length in advance.
    d().SendIndeterminate(c.command, Cat({Nsof(Value::Symbol(c.name)), Nsof(c.args)}));
    Reply a = d().Receive();
    if (c.code == 0) {
      EXPECT_EQ(a.command, Cmd("cres")) << c.name << " " << a.Code();
      EXPECT_EQ(a.Object(), c.result) << c.name;
    } else {
      EXPECT_EQ(a.command, Cmd("dres")) << c.name;
      EXPECT_EQ(a.Code(), c.code) << c.name;
    }
  }
  // Only the Notify call in the table leaves a notification, its title and text joined by a colon.
  ASSERT_EQ(device().notifications().size(), 1u);
  EXPECT_EQ(device().notifications()[0], "Hi: there");
}

TEST_F(Docked, Packages) {
  EXPECT_EQ(Result("rins"), 0);
  EXPECT_EQ(Result("lpkg", MakePackage("Hello World", Bytes(1000, 7))), 0);
  Bytes bad = MakePackage("Broken", Bytes(10, 1));
  // Spoils one of the first bytes, so the device no longer takes this for a package. The check of
  // the store afterwards shows that nothing of it was kept.
  bad[3] = 'X';
  EXPECT_EQ(Result("lpkg", bad), -10401);
  ASSERT_EQ(device().DefaultStore()->packages.size(), 1u);
  EXPECT_EQ(device().DefaultStore()->packages[0].name, "Hello World");
  EXPECT_EQ(Result("rmvp", Nsof(Value::String("Hello World"))), 0);
  EXPECT_EQ(Result("rmvp", Nsof(Value::String("Hello World"))), -10408);
}

TEST_F(Docked, Extensions) {
  Value fn = Value::Frame()
                 .With("class", Value::Immediate(0x32))
                 .With("instructions", Value::Binary("instructions", {0x7F, 0x02}))
                 .With("literals", Value::Array())
                 .With("argFrame", Value::Frame())
                 .With("numArgs", Value::Int(1));
  // Until the extension is installed, the device answers 'unkn' with the command it did not know.
  Reply unknown = d().Ask("pfnd", Nsof(Value::Int(1)));
  EXPECT_EQ(unknown.command, Cmd("unkn"));
  EXPECT_EQ(unknown.data, Long(Cmd("pfnd")));
  // The parameters are the new command's word followed by the function that will serve it. A
  // second function for the same command is refused, and so is an object that is not a function.
  EXPECT_EQ(Result("pext", Cat({Long(Cmd("pfnd")), Nsof(fn)})), 0);
  EXPECT_EQ(Result("pext", Cat({Long(Cmd("pfnd")), Nsof(fn)})), -28020);
  EXPECT_EQ(Result("pext", Cat({Long(Cmd("pbad")), Nsof(Value::Int(4))})), -48411);
  Value parms = Value::Array({Value::String("Ada")});
  Reply echo = d().Ask("pfnd", Nsof(parms));
  EXPECT_EQ(echo.command, Cmd("pfnd"));
  EXPECT_EQ(echo.Object(), parms);
  // Parameters that are no stream of objects also reach the function; this word comes back as the
  // same four bytes.
  Reply number = d().Ask("pfnd", Long(42));
  EXPECT_EQ(number.data, Long(42));
  EXPECT_EQ(Result("rpex", Long(Cmd("pfnd"))), 0);
  EXPECT_EQ(Result("rpex", Long(Cmd("pfnd"))), -28010);
  // Once removed, the command is unknown again.
  EXPECT_EQ(d().Ask("pfnd", Long(1)).command, Cmd("unkn"));
}

TEST_F(Docked, SessionCommands) {
  EXPECT_EQ(d().Ask("opca").command, Cmd("ocaa"));
  // 'helo' gets no answer. If it did, the next Ask would receive that in place of the echo.
  d().Send("helo");
  // Five bytes, not a multiple of four, show that the exact length survives the round trip.
  Reply echo = d().Ask("test", Bytes{1, 2, 3, 4, 5});
  EXPECT_EQ(echo.data, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(Result("stxt", Nsof(Value::String("Syncing"))), 0);
  Reply time = d().Ask("stme", Long(0));
  EXPECT_EQ(time.command, Cmd("time"));
  EXPECT_EQ(time.Code(), device().NowMinutes());
  Reply unknown = d().Ask("zzzz");
  EXPECT_EQ(unknown.command, Cmd("unkn"));
  EXPECT_EQ(unknown.data, Long(Cmd("zzzz")));
}

TEST_F(Docked, UnknIsNeverAnswered) {  // two peers that answer 'unkn' with 'unkn' loop for ever
  d().Send("unkn", Long(Cmd("ssyn")));
  // An answer to the 'unkn' would arrive first and be taken for the reply to this command.
  EXPECT_EQ(d().Ask("gdfs").command, Cmd("dfst"));
}

TEST(DockFaults, AnswerWithErrorAndOversizedClaim) {
  SimulatorOptions o = SmallDevice();
  std::string message;
  // The last field picks the second 'gsto' alone, so the first and third are answered normally.
  ASSERT_TRUE(ParseFault("error:gsto:-28030:2", &o.faults, &message));
  ASSERT_TRUE(ParseFault("oversize:gdfs", &o.faults, &message));
  SimulatorThread s(o);
  ASSERT_TRUE(s.desktop().Dock());
  EXPECT_EQ(s.desktop().Ask("gsto").command, Cmd("stor"));
  Reply second = s.desktop().Ask("gsto");
  EXPECT_EQ(second.command, Cmd("dres"));
  EXPECT_EQ(second.Code(), -28030);
  EXPECT_EQ(s.desktop().Ask("gsto").command, Cmd("stor"));
  Reply claim = s.desktop().Ask("gdfs");
  EXPECT_EQ(claim.command, Cmd("dfst"));
  // No data follows the oversized header. The scripted desktop hands back the claimed length, here
  // the default 0x7FFFFFF0, as the reply's data.
  EXPECT_EQ(claim.data, Long(0x7FFFFFF0u));
}

TEST(DockFaults, GarbageAnswer) {
  SimulatorOptions o = SmallDevice();
  ASSERT_TRUE(ParseFault("garbage:gsto:12", &o.faults, nullptr));
  SimulatorThread s(o);
  ASSERT_TRUE(s.desktop().Dock());
  s.desktop().Send("gsto");
  uint8_t junk[12];
  size_t have = 0;
  while (have < sizeof junk) {
    // Reads the link directly, since the garbage has no header for Receive to find. A read may
    // return fewer bytes than asked for, hence the loop. Taking exactly 12 bytes leaves the stream
    // at the start of the next answer.
    IoResult r = s.link().desktop().Read(junk + have, sizeof junk - have, std::chrono::milliseconds(2000));
    ASSERT_EQ(r.status, IoStatus::kOk);
    have += r.count;
  }
  // A packet header begins with 'n', so the garbage cannot be mistaken for one from its first byte
  // on.
  EXPECT_NE(junk[0], 'n');
  EXPECT_EQ(s.desktop().Ask("gdfs").command, Cmd("dfst"));  // the device goes on serving
}

TEST(DockFaults, FaultInTheHandshake) {
  SimulatorOptions o = SmallDevice();
  ASSERT_TRUE(ParseFault("error:dinf:-28011", &o.faults, nullptr));
  SimulatorThread s(o);
  ScriptedDesktop& d = s.desktop();
  // The handshake is played by hand, since Dock() expects it to succeed. The device speaks first,
  // and its opening packet has to be taken before the answer to 'dock' can be read.
  d.Receive();
  d.Ask("dock", Long(1));
  Reply r = d.Ask("dinf", Cat({Long(10), Long(1), Long(0), Long(0), Long(1), Long(0)}));
  EXPECT_EQ(r.Code(), -28011);
  // An error answer during the handshake ends the session, while the same kind of answer after
  // docking does not.
  EXPECT_EQ(s.Join(), SessionEnd::kHandshakeFailed);
}

TEST(DockFaults, DropAtEveryByteOfTheDevicesOpening) {
  // The device's bytes up to the end of its name packet, cut at each offset.
  for (uint64_t n = 0; n < 120; n += 7) {
    SimulatorOptions o = SmallDevice();
    // The offsets run 0, 7, 14 and so on up to 119, which makes 18 connections.
    o.faults.drop_after_written = n;
    SimulatorThread s(o);
    ScriptedDesktop& d = s.desktop();
    // With a small n no whole packet arrives, so the replies are ignored and the waits kept short.
    d.Receive(std::chrono::milliseconds(500));
    d.Send("dock", Long(1));
    d.Receive(std::chrono::milliseconds(500));
    EXPECT_NE(s.Join(), SessionEnd::kDisconnected) << n;
    // The session may end earlier than the cut, so this is an upper limit and not an exact count.
    EXPECT_LE(s.link().BytesFromDevice(), n) << n;
  }
}

TEST(DockFaults, BadHeaderEndsTheSession) {
  SimulatorThread s(SmallDevice());
  ASSERT_TRUE(s.desktop().Dock());
  // The eighth byte of the header is wrong. Unlike an unknown command, this leaves no packet
  // boundary to go on from, so the device reports the error and ends the session.
  s.desktop().SendBytes(Hex("6E657774 646F6378 67737470 00000000"));
  Reply r = s.desktop().Receive();
  EXPECT_EQ(r.Code(), -28016);
  EXPECT_EQ(s.Join(), SessionEnd::kProtocolError);
}

TEST(DockFaults, OversizedDesktopPacketIsRefused) {
  SimulatorThread s(SmallDevice());
  ASSERT_TRUE(s.desktop().Dock());
  // A valid header that claims 0x7FFFFFFF bytes, with none sent. The device must refuse it on the
  // claim alone; waiting for the data would hang the test.
  s.desktop().SendBytes(Hex("6E657774 646F636B 61646465 7FFFFFFF"));
  EXPECT_EQ(s.desktop().Receive().Code(), -28007);
  EXPECT_EQ(s.Join(), SessionEnd::kProtocolError);
}

TEST(DockFaults, StopEndsAStalledSession) {
  SimulatorOptions o = SmallDevice();
  // With no stall time given, the stall lasts until the link closes or the simulator is stopped.
  o.faults.stall_after_written = 20;
  SimulatorThread s(o);
  // Gives the device time to reach the stall. What arrives in these 50 ms does not matter.
  s.desktop().Receive(std::chrono::milliseconds(50));
  s.sim().Stop();
  EXPECT_EQ(s.Join(), SessionEnd::kStopped);
}

}  // namespace
}  // namespace sim::testing
