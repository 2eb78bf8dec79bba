// Soup queries and NewtonDILCursor end to end: index order, key ranges, words, every movement,
// closing, and the cursor's hold on its session, checked against the device's entries.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class CursorTest : public E2eTest {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    o.content.entries = 20;
    return o;
  }

  // The sortOn keys of the device's Names entries in index order, those within [begin, end] when given.
  std::vector<std::string> DeviceKeys(const char* begin = nullptr, const char* end = nullptr) {
    std::vector<sim::Value> keys;
    WithDevice([&](sim::Device& d) {
      for (const auto& [id, entry] : d.DefaultStore()->FindSoup("Names")->entries) {
        const sim::Value& key = entry.Get("sortOn");
        if (begin != nullptr && sim::CompareKeys(key, sim::Value::String(begin)) < 0) continue;
        if (end != nullptr && sim::CompareKeys(key, sim::Value::String(end)) > 0) continue;
        keys.push_back(key);
      }
    });
    std::stable_sort(keys.begin(), keys.end(),
                     [](const sim::Value& a, const sim::Value& b) { return sim::CompareKeys(a, b) < 0; });
    std::vector<std::string> out;
    for (const sim::Value& k : keys) out.push_back(k.Utf8());
    return out;
  }

  host::Ref Query(const host::Ref& session, const host::Ref& query) {
    host::Ref cursor = Call(session, kQuerySoup, Str(session, "Names"), query);
    EXPECT_TRUE(cursor) << SessionError(session);
    return cursor;
  }

  host::Ref SortOnQuery(const host::Ref& session) {
    host::Ref query = Frame(session);
    SetSlot(query, "indexPath", Sym(session, "sortOn"));
    return query;
  }

  // Past either end a movement gives an object whose value is nil.
  bool Off(const host::Ref& entry) { return !entry || Call<bool>(entry, "IsNIL() as Boolean"); }

  std::string Key(const host::Ref& entry) {
    if (Off(entry)) return "<nil>";
    host::Ref key = Slot(entry, "sortOn");
    return key ? Text(key) : "<no sortOn in " + Printed(entry) + ">";
  }

  // Every entry from the cursor's position on, through NextEntry.
  std::vector<std::string> Walk(const host::Ref& cursor) {
    std::vector<std::string> keys;
    for (host::Ref e = Call(cursor, kCurrentEntry); !Off(e) && keys.size() < 1000; e = Call(cursor, kNextEntry)) {
      keys.push_back(Key(e));
    }
    return keys;
  }
};

TEST_F(CursorTest, IndexOrderAndEveryMovement) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  std::vector<std::string> want = DeviceKeys();
  ASSERT_EQ(want.size(), 20u);
  host::Ref cursor = Query(session, SortOnQuery(session));
  ASSERT_TRUE(cursor);
  EXPECT_EQ(Call<int32_t>(cursor, kEntryCount), 20);
  EXPECT_EQ(Walk(cursor), want);
  EXPECT_TRUE(Off(Call(cursor, kNextEntry))) << "past the end";
  EXPECT_EQ(SessionError(session), 0);

  EXPECT_EQ(Key(Call(cursor, kReset)), want[0]);
  EXPECT_EQ(Key(Call(cursor, kMove, 3)), want[3]);
  EXPECT_EQ(Key(Call(cursor, kMove, -2)), want[1]);
  EXPECT_EQ(Key(Call(cursor, kPrevEntry)), want[0]);
  EXPECT_TRUE(Off(Call(cursor, kPrevEntry))) << "before the first";
  EXPECT_EQ(Key(Call(cursor, kResetToEnd)), want.back());
  EXPECT_EQ(Key(Call(cursor, kPrevEntry)), want[want.size() - 2]);
  EXPECT_EQ(Key(Call(cursor, kCurrentEntry)), want[want.size() - 2]);

  // GotoKey lands on the first entry whose key is not below the one given.
  std::string middle = want[10];
  EXPECT_EQ(Key(Call(cursor, kGotoKey, Str(session, middle))), middle);
  std::string lowest = want[0];
  EXPECT_EQ(Key(Call(cursor, kGotoKey, Str(session, " "))), lowest);
  EXPECT_EQ(SessionError(session), 0);
  EXPECT_TRUE(reports().empty());
}

TEST_F(CursorTest, KeyRangesAndWords) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref query = SortOnQuery(session);
  SetSlot(query, "beginKey", Str(session, "C"));
  SetSlot(query, "endKey", Str(session, "M"));
  host::Ref ranged = Query(session, query);
  ASSERT_TRUE(ranged);
  std::vector<std::string> want = DeviceKeys("C", "M");
  EXPECT_EQ(Call<int32_t>(ranged, kEntryCount), static_cast<int32_t>(want.size()));
  EXPECT_EQ(Walk(ranged), want);

  // Words: an entry added for the purpose is the only one that matches.
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Names")));
  host::Ref entry = Frame(session);
  SetSlot(entry, "sortOn", Str(session, "Quixote Zebulon"));
  int32_t id = -1;
  ASSERT_TRUE(Call<bool>(session, kAddEntry, entry, &id));
  host::Ref word_query = Frame(session);
  host::Ref word = Str(session, "zebul");
  SetSlot(word_query, "words", Array(session, {&word}));
  host::Ref found = Query(session, word_query);
  ASSERT_TRUE(found);
  EXPECT_EQ(Call<int32_t>(found, kEntryCount), 1);
  host::Ref hit = Call(found, kCurrentEntry);
  ASSERT_TRUE(hit);
  EXPECT_EQ(Number(Slot(hit, "_uniqueID")), id);
}

// An entry outlives its closed cursor and belongs to the session; a second Close only says so.
TEST_F(CursorTest, CloseAndWhatOutlivesIt) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref cursor = Query(session, SortOnQuery(session));
  ASSERT_TRUE(cursor);
  host::Ref first = Call(cursor, kCurrentEntry);
  ASSERT_TRUE(first);
  host::DebugMark mark = host().debugMark();
  Call<void>(cursor, kCursorClose);
  EXPECT_EQ(SessionError(session), 0) << "the device freed its cursor";
  EXPECT_EQ(Key(first), DeviceKeys()[0]);
  EXPECT_EQ(host().get<host::Ref>(first, "Session").get(), session.get());
  EXPECT_EQ(host().debugOutputSince(mark), "");
  Call<void>(cursor, kCursorClose);
  EXPECT_EQ(host().debugOutputSince(mark), "OOPS - no session in cursor!\n");
  // A closed cursor moves nowhere and touches no session.
  EXPECT_FALSE(Call(cursor, kNextEntry));
  EXPECT_EQ(Call<int32_t>(cursor, kEntryCount), 0);
  EXPECT_EQ(SessionError(session), 0);
}

// A cursor keeps its session alive after host code let the session go; letting the cursor go
// frees the device's cursor, then the session disconnects.
TEST_F(CursorTest, OpenCursorKeepsItsSession) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref cursor = Query(session, SortOnQuery(session));
  ASSERT_TRUE(cursor);
  session.reset();
  EXPECT_EQ(host().liveInstances("NewtonDILSession"), 1);
  std::vector<std::string> want = DeviceKeys();
  EXPECT_EQ(Key(Call(cursor, kMove, 2)), want[2]);
  cursor.reset();
  EXPECT_EQ(host().liveInstances("NewtonDILSession"), 0);
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  std::vector<std::string> log = runner().Log();
  auto at = [&](const char* piece) {
    return std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(piece) != std::string::npos; });
  };
  EXPECT_NE(at("cfre"), log.end()) << "the device's cursor was freed";
  EXPECT_LT(at("cfre"), at("disc"));
}

// A cursor left open across Disconnect: its movements fail with a named error and touch nothing
// else; closing it and letting everything go leaves nothing behind.
TEST_F(CursorTest, CursorOpenAcrossDisconnect) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  host::Ref cursor = Query(session, SortOnQuery(session));
  ASSERT_TRUE(cursor);
  host::Ref first = Call(cursor, kCurrentEntry);
  Call<void>(session, kDisconnect);
  EXPECT_EQ(runner().Finish(), sim::SessionEnd::kDisconnected);
  EXPECT_FALSE(Call(cursor, kNextEntry));
  int32_t error = SessionError(session);
  EXPECT_TRUE(error <= -98000 && error >= -98999) << error;
  EXPECT_EQ(Call<int32_t>(cursor, kEntryCount), 0);
  Call<void>(cursor, kCursorClose);
  EXPECT_EQ(Key(first), DeviceKeys()[0]) << "the entry fetched before stays readable";
}

}  // namespace
}  // namespace e2e
