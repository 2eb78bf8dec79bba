// The device's contents and its operations on stores, soups, entries and packages.
#include "sim/device.h"

#include <gtest/gtest.h>

#include <set>

#include "dock/dock_codes.h"

namespace sim {
namespace {

// Checks a generated device and its operations, building a fresh Device in each test that needs
// one so that changes do not carry over. The small contents, 20 entries for a soup and 4 on the
// card, give known ids and counts to test against. Within a test the steps build on each other: an
// entry is added, changed and deleted in turn, and a package is installed, replaced and removed.
// Refusals are checked by code and, in several places, by looking at what is still stored.
ContentOptions Small() {
  ContentOptions c;
  c.entries = 20;
  c.card_entries = 4;
  return c;
}

TEST(DeviceContent, StoresSoupsAndRealisticEntries) {
  Device d(Small());
  ASSERT_EQ(d.stores().size(), 2u);
  Store& internal = *d.stores()[0];
  EXPECT_EQ(d.DefaultStore(), &internal);
  for (const char* name : {"Names", "Calendar", "Notes"}) {
    Soup* s = internal.FindSoup(name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->entries.size(), 20u) << name;
    std::set<int32_t> ids;
    for (const auto& [id, e] : s->entries) {
      // The map key and the _uniqueID slot must agree, because ChangeEntry finds the stored entry
      // through the slot.
      EXPECT_EQ(e.Get("_uniqueID"), Value::Int(id));
      EXPECT_TRUE(e.Get("_modTime").IsInt());
      ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 20u);
  }
  const Value& person = internal.FindSoup("Names")->entries.begin()->second;
  EXPECT_TRUE(person.Get("name").Get("first").IsString());
  EXPECT_TRUE(person.Get("phones").items().at(0).IsString());
  EXPECT_EQ(person.Get("phones").items().at(0).klass(), "workPhone");
  EXPECT_TRUE(internal.FindSoup("Calendar")->entries.begin()->second.Get("mtgText").IsString());
  // The second store is the card, filled by card_entries and not by entries.
  EXPECT_EQ(d.stores()[1]->FindSoup("Notes")->entries.size(), 4u);
  EXPECT_GT(internal.UsedSize(), 0u);
  // The generated contents must leave room, or the tests that add entries would get kStoreFull.
  EXPECT_LT(internal.UsedSize(), internal.total_size);
  // Contents depend on the seed alone.
  Device again(Small());
  EXPECT_EQ(again.stores()[0]->FindSoup("Names")->entries, internal.FindSoup("Names")->entries);
}

TEST(DeviceContent, CountOptionAndNoCard) {
  ContentOptions c;
  c.entries = 1000;
  c.card_entries = 0;
  Device d(c);
  // With card_entries at 0 the card's store is not made at all, so only the internal one is left.
  EXPECT_EQ(d.stores().size(), 1u);
  EXPECT_EQ(d.DefaultStore()->FindSoup("Names")->entries.size(), 1000u);
}

// An emptied device keeps both stores and the usual soups with their indexes, with no entries.
TEST(DeviceContent, EmptyKeepsStoresAndSoups) {
  ContentOptions c = Small();
  c.empty = true;
  Device d(c);
  ASSERT_EQ(d.stores().size(), 2u);
  for (const char* name : {"Names", "Calendar", "Notes"}) {
    Soup* s = d.stores()[0]->FindSoup(name);
    ASSERT_TRUE(s) << name;
    EXPECT_TRUE(s->entries.empty()) << name;
  }
  Soup* card_notes = d.stores()[1]->FindSoup("Notes");
  ASSERT_TRUE(card_notes);
  EXPECT_TRUE(card_notes->entries.empty());
}

TEST(DeviceEntries, AddChangeDeleteAndTheirErrors) {
  Device d(Small());
  Store& st = *d.DefaultStore();
  Soup& soup = *st.FindSoup("Notes");
  int32_t id = -1;
  ASSERT_EQ(d.AddEntry(st, soup, Value::Frame().With("title", Value::String("x")).With("_uniqueID", Value::Int(3)), &id), 0);
  EXPECT_EQ(id, 20);  // the soup's next id, whatever the entry claimed
  EXPECT_EQ(d.AddEntry(st, soup, Value::Int(1), &id), dock::kBadEntry);
  // A copy, so the edits below reach the soup only through ChangeEntry.
  Value changed = soup.entries.at(20);
  changed.Set("title", Value::String("y"));
  uint64_t version = soup.version;
  EXPECT_EQ(d.ChangeEntry(st, soup, changed), 0);
  EXPECT_GT(soup.version, version);
  EXPECT_EQ(soup.entries.at(20).Get("title"), Value::String("y"));
  // An integer id that no entry has gives kEntryNotFound, while a missing _uniqueID, tested next,
  // makes the entry itself bad.
  changed.Set("_uniqueID", Value::Int(999));
  EXPECT_EQ(d.ChangeEntry(st, soup, changed), dock::kEntryNotFound);
  changed.Remove("_uniqueID");
  EXPECT_EQ(d.ChangeEntry(st, soup, changed), dock::kBadEntry);
  // 20 exists and 999 does not. The good id comes first, so a delete that checked as it went would
  // already have removed it.
  EXPECT_EQ(d.DeleteEntries(st, soup, {20, 999}), dock::kEntryNotFound);
  EXPECT_EQ(soup.entries.count(20), 1u);  // nothing deleted
  EXPECT_EQ(d.DeleteEntries(st, soup, {20, 0}), 0);
  // 20 generated entries and one added make 21, less the two just deleted.
  EXPECT_EQ(soup.entries.size(), 19u);
  st.read_only = true;
  // An empty frame is a valid entry, so the call gets past the frame check and reaches the write
  // protection.
  EXPECT_EQ(d.AddEntry(st, soup, Value::Frame(), &id), dock::kStoreWriteProtected);
  EXPECT_EQ(d.EmptySoup(st, soup), dock::kStoreWriteProtected);
}

TEST(DeviceEntries, FullStoreRefusesEntries) {
  Device d(Small());
  Store& st = *d.DefaultStore();
  // Leaves 10 bytes free. The new note needs 82: 12 for the frame, 8 for the text slot, 46 for its
  // 18 characters with terminator, and 8 each for the two slots AddEntry sets.
  st.total_size = st.UsedSize() + 10;
  int32_t id;
  Soup& notes = *st.FindSoup("Notes");
  EXPECT_EQ(d.AddEntry(st, notes, Value::Frame().With("text", Value::String("a long enough note")), &id),
            dock::kStoreFull);
  // An entry changed to take more room than is left was once stored all the same.
  Value grown = notes.entries.begin()->second;
  // The text alone takes 8 + 2 * 201 = 410 bytes, far more growth than the 10 bytes left.
  grown.Set("text", Value::String(std::string(200, 'x')));
  EXPECT_EQ(d.ChangeEntry(st, notes, grown), dock::kStoreFull);
  // The refused change must not have reached the stored entry.
  EXPECT_FALSE(notes.entries.begin()->second == grown);
  Value shrunk = notes.entries.begin()->second;
  shrunk.Set("title", Value::String(""));
  EXPECT_EQ(d.ChangeEntry(st, notes, shrunk), 0) << "an entry that shrinks always fits";
}

TEST(DeviceSoups, CreateAndDelete) {
  Device d(Small());
  Store& st = *d.DefaultStore();
  // The smallest useful index description: one frame with a symbol for the path and a symbol for
  // the type.
  Value ix = Value::Array({Value::Frame().With("path", Value::Symbol("a")).With("type", Value::Symbol("int"))});
  // The rows run in order on one store, so "recipes" is a duplicate only because the first row
  // made "Recipes". The name of 40 characters is one over the limit, and "Bad2" passes a frame
  // where an array is needed.
  struct Case {
    std::string name;
    Value indexes;
    int32_t code;
  } cases[] = {
      {"Recipes", ix, 0},
      {"recipes", ix, dock::kDuplicateSoupName},
      {"", ix, dock::kBadArguments},
      {std::string(40, 'x'), ix, dock::kSoupNameTooLong},
      {"Bad", Value::Array({Value::Int(1)}), dock::kBadIndexDescription},
      {"Bad2", Value::Frame(), dock::kBadIndexDescription},
  };
  for (const Case& c : cases) EXPECT_EQ(d.CreateSoup(st, c.name, c.indexes, nullptr), c.code) << c.name;
  Soup* s = st.FindSoup("RECIPES");
  ASSERT_TRUE(s);
  EXPECT_EQ(d.DeleteSoup(st, *s), 0);
  // Looks the soup up again by name, since s points to a destroyed soup after the delete.
  EXPECT_FALSE(st.FindSoup("Recipes"));
}

TEST(DevicePackages, NamesAndRefusals) {
  std::vector<uint8_t> good = MakePackage("Moonlight", std::vector<uint8_t>(64, 9));
  EXPECT_EQ(PackageName(good), "Moonlight");
  std::vector<uint8_t> padded = good;
  // Three bytes is the most padding that PackageName accepts after the declared size.
  padded.resize(padded.size() + 3, 0);
  EXPECT_EQ(PackageName(padded), "Moonlight");
  // Changes one byte in a copy of the good package, so each bad case breaks a single header field.
  auto changed = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  // The good package has a 104-byte directory and a 64-byte part, 168 bytes in all. Adding 8 to
  // byte 31 declares 176, more than there is. Setting byte 25 puts the name at 64, past the 20
  // bytes of variable data. Setting byte 55 starts the part at 16, so it would end at 80 of 64.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"empty", {}},
      {"short", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"signature", changed(0, 'P')},
      {"size beyond the bytes", changed(31, static_cast<uint8_t>(good[31] + 8))},
      {"no parts", changed(51, 0)},
      {"directory past the end", changed(46, 0x40)},
      {"name past the data", changed(25, 0x40)},
      {"part past the end", changed(55, 0x10)},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 8)},
  };
  for (const Case& c : bad) EXPECT_FALSE(PackageName(c.bytes)) << c.name;

  Device d(Small());
  Store& st = *d.DefaultStore();
  std::string name;
  EXPECT_EQ(d.InstallPackage(st, good, &name), 0);
  EXPECT_EQ(name, "Moonlight");
  EXPECT_EQ(d.InstallPackage(st, MakePackage("moonlight", {1}), nullptr), 0);  // replaces it
  ASSERT_EQ(st.packages.size(), 1u);
  // The size is that of the second package, which shows that the bytes were replaced and not just
  // the name matched.
  EXPECT_EQ(st.packages[0].bytes.size(), MakePackage("moonlight", {1}).size());
  // Index 2 is the "signature" row, so this line depends on the order of the table.
  EXPECT_EQ(d.InstallPackage(st, bad[2].bytes, nullptr), dock::kBadPackage);
  // The installed name is now "moonlight", so removal must ignore case as well.
  EXPECT_EQ(d.RemovePackage(st, "Moonlight"), 0);
  EXPECT_EQ(d.RemovePackage(st, "Moonlight"), dock::kNoSuchPackage);
}

TEST(DeviceClock, NewtonEpoch) {
  EXPECT_EQ(NewtonSeconds(1904, 1, 1, 0, 0), 0);
  EXPECT_EQ(NewtonSeconds(1904, 1, 2, 0, 1), 86460);
  // 89 years with 23 leap days are 32508 days of 86400 seconds. functions.cpp holds the same
  // number as k1993.
  EXPECT_EQ(NewtonSeconds(1993, 1, 1, 0, 0), 2808691200LL);
  // 2000 divides by 400, so it has a 29 February and the two dates are two days apart.
  EXPECT_EQ(NewtonSeconds(2000, 3, 1, 0, 0) - NewtonSeconds(2000, 2, 28, 0, 0), 2 * 86400);  // leap year
  Device d(Small());
  // A whole minute, so the few moments until the next line do not change the minute count.
  d.SetClock(NewtonSeconds(2001, 1, 1, 12, 0));
  EXPECT_EQ(d.NowMinutes(), NewtonSeconds(2001, 1, 1, 12, 0) / 60);
}

}  // namespace
}  // namespace sim
