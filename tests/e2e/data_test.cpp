// Stores, soups and entries end to end: every session method of the kind, with results checked
// against the simulated device's contents.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

using DataTest = E2eTest;

// Looks at the simulated device directly, beside the session, so a test can compare what a call
// returned with what the device holds. Both helpers read the default store alone and copy their
// results out inside the WithDevice callback.
class EntryTest : public E2eTest {
 protected:
  // The ids of a soup of the internal store, as the device holds them.
  std::vector<int32_t> Ids(const std::string& soup_name) {
    // A missing soup and an empty one both give an empty list. The order is that of the device's
    // own entry table, which the tests compare position by position with the session's answers.
    std::vector<int32_t> ids;
    WithDevice([&](sim::Device& d) {
      sim::Soup* soup = d.DefaultStore()->FindSoup(soup_name);
      if (soup == nullptr) return;
      for (const auto& [id, entry] : soup->entries) ids.push_back(id);
    });
    return ids;
  }
  // A slot of an entry of the internal store as the device holds it, as UTF-8 ("" when absent).
  std::string DeviceText(const std::string& soup_name, int32_t id, const std::string& slot) {
    // This marker stays when the soup or the entry is missing, which keeps a deleted entry
    // distinct from an entry that merely lacks the slot.
    std::string text = "<no entry>";
    WithDevice([&](sim::Device& d) {
      sim::Soup* soup = d.DefaultStore()->FindSoup(soup_name);
      if (soup == nullptr || soup->entries.count(id) == 0) return;
      text = soup->entries.at(id).Get(slot).Utf8();
    });
    return text;
  }
};

// The expectations are copied from the device before the first session call, then both stores are
// walked through the session and compared by position.
TEST_F(DataTest, StoresAndTheirSoupsMatchTheDevice) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  struct DeviceStore {
    std::string name;
    int32_t signature;
    std::vector<std::string> soups;
  };
  std::vector<DeviceStore> want;
  WithDevice([&](sim::Device& d) {
    for (const auto& s : d.stores()) {
      DeviceStore ds{s->name, s->signature, {}};
      for (const auto& soup : s->soups) ds.soups.push_back(soup->name);
      want.push_back(ds);
    }
  });
  // Fatal on purpose: the fixed indexes 0 and 1 into this list below rely on exactly two stores.
  ASSERT_EQ(want.size(), 2u);

  host::Ref stores = Call(session, kGetStores);
  ASSERT_TRUE(stores);
  ASSERT_EQ(Length(stores), 2);
  host::Ref fallback = Call(session, kGetDefaultStore);
  ASSERT_TRUE(fallback);
  // The default store is expected to be the first one in the device's list.
  EXPECT_EQ(Text(Slot(fallback, "name")), want[0].name);
  EXPECT_EQ(Number(Slot(fallback, "signature")), want[0].signature);

  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].name);
    host::Ref store = Elem(stores, i);
    EXPECT_EQ(Text(Slot(store, "name")), want[i].name);
    EXPECT_EQ(Number(Slot(store, "signature")), want[i].signature);
    // Both forms: without and with the store's information.
    ASSERT_TRUE(i == 0 ? Call<bool>(session, kSetCurrentStore, store) : Call<bool>(session, kSetCurrentStoreInfo, store, 1));
    EXPECT_EQ(SessionError(session), 0);
    // GetSoups takes no store, so it answers for the one selected just above; selecting must come
    // first in each round.
    host::Ref soups = Call(session, kGetSoups);
    ASSERT_TRUE(soups);
    ASSERT_EQ(Length(soups), static_cast<int32_t>(want[i].soups.size()));
    for (int32_t k = 0; k < Length(soups); ++k) {
      // Names are matched index by index, so a right set of soups in a wrong order fails too.
      EXPECT_EQ(Text(Slot(Elem(soups, k), "name")), want[i].soups[k]);
    }
  }

  // A store the device does not have: the device's code, reported to the handler; then success again.
  host::Ref made_up = Frame(session);
  // The made-up frame carries the same two slots, name and signature, that were read from the real
  // store frames above.
  SetSlot(made_up, "name", Str(session, "Nowhere"));
  SetSlot(made_up, "signature", Int(session, 12345));
  EXPECT_FALSE(Call<bool>(session, kSetCurrentStore, made_up));
  EXPECT_EQ(SessionError(session), kDeviceStoreNotFound);
  // The whole list is compared, so this also shows that none of the successful calls before it
  // reported anything to the handler.
  EXPECT_EQ(reports(), std::vector<int32_t>{kDeviceStoreNotFound});
  // A refused store must leave the session usable: selecting a real one works, and the session's
  // error goes back to 0.
  EXPECT_TRUE(Call<bool>(session, kSetCurrentStore, Elem(stores, 0)));
  EXPECT_EQ(SessionError(session), 0);
}

TEST_F(DataTest, SoupIndexesInfoAndALifeOfASoup) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  // The index and info calls that follow name no soup; they work on the one selected here.
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Names")));
  host::Ref indexes = Call(session, kGetSoupIndexes);
  ASSERT_TRUE(indexes);
  ASSERT_EQ(Length(indexes), 1);
  // The leading apostrophe is how a symbol prints, so this checks the kind of the path as well as
  // its name.
  EXPECT_EQ(Printed(Slot(Elem(indexes, 0), "path")), "'sortOn");
  host::Ref info = Call(session, kGetSoupInfo);
  ASSERT_TRUE(info);
  int32_t backup = 0;
  // The expected time is read from the device instead of being written here, so the test does not
  // depend on the value the simulator was filled with.
  WithDevice([&](sim::Device& d) { backup = d.DefaultStore()->FindSoup("Names")->info.Get("NCKLastBackupTime").number(); });
  EXPECT_EQ(Number(Slot(info, "NCKLastBackupTime")), backup);

  host::Ref new_info = Frame(session);
  SetSlot(new_info, "owner", Str(session, "e2e"));
  ASSERT_TRUE(Call<bool>(session, kSetSoupInfo, new_info));
  std::string owner;
  WithDevice([&](sim::Device& d) { owner = d.DefaultStore()->FindSoup("Names")->info.Get("owner").Utf8(); });
  EXPECT_EQ(owner, "e2e");

  // A new soup with an index, filled, emptied and deleted.
  host::Ref index_frame = Frame(session);
  // One index is described by a frame of three symbols; the soup is created with an array of such
  // frames, here holding just one.
  SetSlot(index_frame, "structure", Sym(session, "slot"));
  SetSlot(index_frame, "path", Sym(session, "amount"));
  SetSlot(index_frame, "type", Sym(session, "int"));
  host::Ref index = Array(session, {&index_frame});
  host::Ref soup_name = Str(session, "Expenses");
  ASSERT_TRUE(Call<bool>(session, kCreateSoup, soup_name, index)) << SessionError(session);
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, soup_name));
  // Each entry has an integer in the slot that the index path names, matching the declared type of
  // the index.
  for (int32_t amount : {12, 30}) {
    host::Ref entry = Frame(session);
    SetSlot(entry, "amount", Int(session, amount));
    int32_t id = -1;
    EXPECT_TRUE(Call<bool>(session, kAddEntry, entry, &id));
  }
  auto soup_size = [&]() -> int {
    // Gives -1 for no such soup and 0 for one without entries. That difference is what tells
    // EmptySoup from DeleteSoup below: the size goes 2, 0, -1.
    int n = -1;
    WithDevice([&](sim::Device& d) {
      sim::Soup* s = d.DefaultStore()->FindSoup("Expenses");
      n = s ? static_cast<int>(s->entries.size()) : -1;
    });
    return n;
  };
  EXPECT_EQ(soup_size(), 2);
  int index_count = 0;
  WithDevice([&](sim::Device& d) { index_count = static_cast<int>(d.DefaultStore()->FindSoup("Expenses")->indexes.items().size()); });
  EXPECT_EQ(index_count, 1);
  // EmptySoup and DeleteSoup take no name and hit the current soup, so Expenses must still be the
  // selected one here; otherwise Names would lose its entries.
  ASSERT_TRUE(Call<bool>(session, kEmptySoup));
  EXPECT_EQ(soup_size(), 0);
  ASSERT_TRUE(Call<bool>(session, kDeleteSoup));
  EXPECT_EQ(soup_size(), -1);

  // The name that worked before the deletion must now be refused with the device's own code.
  EXPECT_FALSE(Call<bool>(session, kSetCurrentSoup, soup_name));
  EXPECT_EQ(SessionError(session), kDeviceSoupNotFound);
}

// Every entry added here is deleted again by one of the delete calls, so the soup must end with
// the ids it began with.
TEST_F(EntryTest, ReadAddChangeAndDeleteEntries) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Names")));

  // Taken before any change; the comparisons at the end of the test use it as the starting state.
  std::vector<int32_t> ids = Ids("Names");
  host::Ref listed = Call(session, kGetEntryIDs);
  ASSERT_TRUE(listed);
  ASSERT_EQ(Length(listed), static_cast<int32_t>(ids.size()));
  for (int32_t i = 0; i < Length(listed); ++i) EXPECT_EQ(Number(Elem(listed, i)), ids[i]);

  host::Ref first = Call(session, kGetEntry, ids[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(Number(Slot(first, "_uniqueID")), ids[0]);
  EXPECT_EQ(Text(Slot(first, "sortOn")), DeviceText("Names", ids[0], "sortOn"));
  // Looks for the slot as it prints inside a frame, name, colon and quoted text: a sortOn of Smith
  // must appear as sortOn: "Smith".
  EXPECT_NE(Printed(first).find("sortOn: \"" + DeviceText("Names", ids[0], "sortOn") + "\""), std::string::npos)
      << Printed(first);

  // Add: the device gives the id, and holds what was sent.
  auto add = [&](const char* last) {
    host::Ref entry = Frame(session);
    SetSlot(entry, "last", Str(session, last));
    int32_t id = -1;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns the id.
    EXPECT_TRUE(Call<bool>(session, kAddEntry, entry, &id)) << SessionError(session);
    EXPECT_EQ(DeviceText("Names", id, "last"), last);
    return id;
  };
  int32_t hopper = add("Hopper");
  // A new id must be above the last one listed, so it cannot be mistaken for that of an existing
  // entry.
  EXPECT_GT(hopper, ids.back());

  // Change: read back, change a slot, send it.
  host::Ref back = Call(session, kGetEntry, hopper);
  ASSERT_TRUE(back);
  // ChangeEntry is given no separate id, so the test changes a frame fetched from the device,
  // which carries its _uniqueID, and not the frame it was added from.
  SetSlot(back, "title", Str(session, "Rear Admiral"));
  ASSERT_TRUE(Call<bool>(session, kChangeEntry, back));
  EXPECT_EQ(DeviceText("Names", hopper, "title"), "Rear Admiral");

  // The four ways to delete.
  EXPECT_TRUE(Call<bool>(session, kDeleteEntry, back));
  EXPECT_EQ(DeviceText("Names", hopper, "last"), "<no entry>");
  int32_t knuth = add("Knuth");
  EXPECT_TRUE(Call<bool>(session, kDeleteEntryID, Int(session, knuth)));
  EXPECT_EQ(DeviceText("Names", knuth, "last"), "<no entry>");
  int32_t a = add("Allen"), b = add("Backus");
  // Array takes the addresses of references, so each element needs a named variable that lives
  // until the call is made.
  host::Ref id_a = Int(session, a), id_b = Int(session, b);
  EXPECT_TRUE(Call<bool>(session, kDeleteEntryIDList, Array(session, {&id_a, &id_b})));
  int32_t c = add("Cray"), d = add("Dijkstra");
  host::Ref entry_c = Call(session, kGetEntry, c), entry_d = Call(session, kGetEntry, d);
  EXPECT_TRUE(Call<bool>(session, kDeleteEntryList, Array(session, {&entry_c, &entry_d})));
  // Equal to the first snapshot, order included. This is also the only check that the two list
  // calls removed all four of their entries.
  EXPECT_EQ(Ids("Names"), ids);
  // No call so far may have reported an error; the exact count of two reports below builds on
  // this.
  EXPECT_TRUE(reports().empty());

  // An entry the device no longer has: nil and the device's code.
  EXPECT_FALSE(Call(session, kGetEntry, hopper));
  EXPECT_EQ(SessionError(session), kDeviceEntryNotFound);
  EXPECT_FALSE(Call<bool>(session, kDeleteEntryID, Int(session, hopper)));
  EXPECT_EQ(SessionError(session), kDeviceEntryNotFound);
  // One report for each of the two failed calls, though the code is the same both times.
  EXPECT_EQ(reports(), (std::vector<int32_t>{kDeviceEntryNotFound, kDeviceEntryNotFound}));
  EXPECT_EQ(Ids("Names"), ids);
}

// Every kind of value that the factories make reaches the device as that kind, and comes back
// printing the same.
TEST_F(EntryTest, FactoryValuesReachTheDeviceAndComeBack) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Notes")));
  struct Slot_ {
    // One row for each slot of the entry: its name, the value as the host made it, and the kind
    // the device must hold. The trailing underscore keeps the type from hiding the fixture's Slot
    // function, which is called further down.
    const char* name;
    host::Ref value;
    // Different factories may meet in one kind: NewBoolean gives the same as NewTrue for true, and
    // the same as NewNIL for false.
    sim::Value::Kind kind;
  } slots[] = {
      {"count", Int(session, -123456), sim::Value::Kind::kInt},
      {"initial", Call(session, kNewChar, "Z"), sim::Value::Kind::kChar},
      {"title", Str(session, "Zoë’s café"), sim::Value::Kind::kString},
      {"tag", Sym(session, "errand"), sim::Value::Kind::kSymbol},
      {"ratio", Call(session, kNewDouble, 2.75), sim::Value::Kind::kReal},
      {"done", Call(session, kNewTrue), sim::Value::Kind::kTrue},
      {"flag", Call(session, kNewBoolean, true), sim::Value::Kind::kTrue},
      {"later", Call(session, kNewBoolean, false), sim::Value::Kind::kNil},
      {"none", Call(session, kNewNIL), sim::Value::Kind::kNil},
      {"pair", Call(session, kNewArrayOfClass, 2, "pair"), sim::Value::Kind::kArray},
      {"empty", Frame(session), sim::Value::Kind::kFrame},
  };
  host::Ref entry = Frame(session);
  for (const Slot_& s : slots) SetSlot(entry, s.name, s.value);
  int32_t id = -1;
  ASSERT_TRUE(Call<bool>(session, kAddEntry, entry, &id)) << SessionError(session);

  WithDevice([&](sim::Device& d) {
    // A reference into the device's own store, so the checks on it stay inside the callback.
    const sim::Value& held = d.DefaultStore()->FindSoup("Notes")->entries.at(id);
    for (const Slot_& s : slots) EXPECT_EQ(held.Get(s.name).kind(), s.kind) << s.name;
    EXPECT_EQ(held.Get("count").number(), -123456);
    EXPECT_EQ(held.Get("initial").number(), 'Z');
    // The accented letters and the curly apostrophe are outside ASCII, so a loss in text
    // conversion on the way to the device would show here.
    EXPECT_EQ(held.Get("title").Utf8(), "Zoë’s café");
    EXPECT_EQ(held.Get("tag").text(), "errand");
    EXPECT_EQ(held.Get("ratio").real(), 2.75);
    EXPECT_EQ(held.Get("pair").klass(), "pair");
    EXPECT_EQ(held.Get("pair").items().size(), 2u);
  });

  host::Ref back = Call(session, kGetEntry, id);
  ASSERT_TRUE(back);
  for (const Slot_& s : slots) EXPECT_EQ(Printed(Slot(back, s.name)), Printed(s.value)) << s.name;

  // Objects without a value are no argument for the device: -50, and nothing is sent.
  host::Ref sized = Call(session, "NewArray(size as Integer) as NewtonDILObject", 3);
  EXPECT_EQ(Length(sized), 3);
  host::Ref empty = Call(session, kNewObject);
  ASSERT_TRUE(empty);
  EXPECT_EQ(Type(empty), -2);
  // Even an object without a value belongs to the session that made it.
  EXPECT_EQ(host().get<host::Ref>(empty, "Session").get(), session.get());
  int32_t unused = -1;
  EXPECT_FALSE(Call<bool>(session, kAddEntry, empty, &unused));
  EXPECT_EQ(SessionError(session), -50);
  // The ByRef id is left untouched when the call fails, so it keeps its starting value.
  EXPECT_EQ(unused, -1);
  size_t count = 0;
  WithDevice([&](sim::Device& d) { count = d.DefaultStore()->FindSoup("Notes")->entries.size(); });
  EXPECT_EQ(count, 13u) << "twelve entries and the one added";
  // The handler hears of an error found on the host side as well, not just of codes sent by the
  // device.
  EXPECT_EQ(reports(), std::vector<int32_t>{-50});
}

// A Names entry's phones are text of a phone class: host code reads the number, and a phone that
// host code makes reaches the device and comes back with its class.
TEST_F(EntryTest, PhoneNumbersReadAsText) {  // a 'workPhone binary gave "" with -50
  // These two signatures are used by this test alone, so they stand here and not in the shared
  // declarations.
  constexpr char kClass[] = "Class() as NewtonDILObject";
  constexpr char kSetClass[] = "SetClass(symbol as NewtonDILObject)";
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Names")));
  int32_t first = Ids("Names").front();
  std::string number;
  WithDevice([&](sim::Device& d) {
    number = d.DefaultStore()->FindSoup("Names")->entries.at(first).Get("phones").items().at(0).Utf8();
  });
  // With an empty number, the text comparison below could pass even if reading the phone failed
  // and gave an empty string.
  ASSERT_FALSE(number.empty());
  host::Ref entry = Call(session, kGetEntry, first);
  ASSERT_TRUE(entry);
  host::Ref phone = Elem(Slot(entry, "phones"), 0);
  EXPECT_EQ(Type(phone), 8);
  EXPECT_EQ(Text(phone), number);
  EXPECT_EQ(Text(Call(phone, kClass)), "workPhone");
  // Text of a class prints wrapped in SetClass, so one comparison covers both the characters and
  // the class.
  EXPECT_EQ(Printed(phone), "SetClass(\"" + number + "\", 'workPhone)");

  host::Ref home = Str(session, "555-0100");
  // The class is set on the host's string before it goes into the array and to the device.
  Call<void>(home, kSetClass, Sym(session, "homePhone"));
  host::Ref added = Frame(session);
  SetSlot(added, "phones", Array(session, {&home}));
  int32_t id = -1;
  ASSERT_TRUE(Call<bool>(session, kAddEntry, added, &id)) << SessionError(session);
  WithDevice([&](sim::Device& d) {
    const sim::Value& held = d.DefaultStore()->FindSoup("Names")->entries.at(id).Get("phones").items().at(0);
    // Setting a class must not change the kind: the device still sees a string, now of class
    // homePhone.
    EXPECT_TRUE(held.IsString());
    EXPECT_EQ(held.klass(), "homePhone");
    EXPECT_EQ(held.Utf8(), "555-0100");
  });
  host::Ref back = Call(session, kGetEntry, id);
  ASSERT_TRUE(back);
  host::Ref home_back = Elem(Slot(back, "phones"), 0);
  EXPECT_EQ(Text(home_back), "555-0100");
  EXPECT_EQ(Printed(home_back), "SetClass(\"555-0100\", 'homePhone)");
  EXPECT_TRUE(reports().empty());
}

// An entry fetched from the device, flattened through a writer's events and unflattened through a
// reader's by the session's factory, prints the same.
TEST_F(EntryTest, DeviceEntrySurvivesFlattenAndUnflatten) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  ASSERT_TRUE(Call<bool>(session, kSetCurrentSoup, Str(session, "Names")));
  host::Ref entry = Call(session, kGetEntry, Ids("Names").front());
  ASSERT_TRUE(entry);
  host::Ref writer = Writer();
  ASSERT_TRUE(Call<bool>(entry, kFlatten, writer));
  // A floor well above a bare header or an empty result, so that the round trip works on real
  // content.
  ASSERT_GT(written().size(), 20u);
  host::Ref reader = Reader(written());
  host::Ref copy = Call(session, kUnflatten, reader);
  ASSERT_TRUE(copy) << SessionError(session);
  EXPECT_EQ(Printed(copy), Printed(entry));
  // Unflatten is called on the session, not on an object, and its result must be tied to that
  // session like a fetched entry.
  EXPECT_EQ(host().get<host::Ref>(copy, "Session").get(), session.get());
}

}  // namespace
}  // namespace e2e
