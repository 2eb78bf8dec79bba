// Backup and restore end to end: the layout on disk, a restore into an emptied device and a
// second backup that matches the first, resuming after Ctrl-C and after the device dropped the
// link, and backups that were changed afterwards refused with the file named.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "backup_files.h"
#include "dock_fixture.h"
#include "interrupt.h"
#include "sha256.h"
#include "sim/faults.h"

namespace dock {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes a manifest with its checksum made again, as someone who knows the format could.
void WriteSigned(const std::string& path, Json m) {
  // The checksum is taken over the compact text without the checksum field, so the old one must go
  // first. A changed manifest then passes the checksum test and meets the checks behind it.
  m.erase("checksum");
  m["checksum"] = Sha256Hex(m.dump());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << m.dump(2);
}

class BackupTest : public DockTest {
 protected:
  // The hooks capture locals of a test by reference, and a failed ASSERT leaves the test before
  // its own reset. Both the hook and the interrupt request are therefore cleared here, so that
  // neither reaches into a finished test or the next one.
  void TearDown() override {
    on_device_line = nullptr;
    ClearInterrupt();
    DockTest::TearDown();
  }

  sim::SimulatorOptions Empty() {
    sim::SimulatorOptions o = SmallDevice();
    o.content.empty = true;
    return o;
  }

  // Every .nsof file under dir, relative.
  static std::set<std::string> NsofFiles(const std::string& dir) {
    // generic_string gives forward slashes on Windows as well, so the set can be compared with the
    // paths in the backup's records.
    std::set<std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(dir))
      if (f.path().extension() == ".nsof") out.insert(fs::relative(f.path(), dir).generic_string());
    return out;
  }
};

// Follows the same entries through a full circle: device, first backup, emptied device, restore,
// second backup. Later steps need the earlier ones, so the order matters.
TEST_F(BackupTest, LayoutRestoreIntoAnEmptiedDeviceAndASecondBackupMatch) {
  std::string first = Path("first");
  Result backup = Dock({"backup", first});
  ASSERT_EQ(backup.status, 0) << backup.err;
  // The 39 entries are 12 each in Names, Calendar and Notes on the internal store and 3 in Notes
  // on the card, which makes 4 soups on 2 stores.
  EXPECT_EQ(backup.out, "Backed up 39 entries of 4 soups on 2 stores into " + first + ".\n");
  EXPECT_EQ(backup.device_end, sim::SessionEnd::kDisconnected);

  LoadedBackup loaded = LoadVerifiedBackup(first);
  EXPECT_TRUE(loaded.record.complete);
  EXPECT_EQ(loaded.record.device["name"], "Ada Lovelace");
  // Collects each entry file the records name; comparing it with the files on disk finds both
  // missing and surplus ones.
  std::set<std::string> listed;
  for (const StoreRecord& store : loaded.record.stores)
    for (const SoupRecord& soup : store.soups) {
      EXPECT_TRUE(fs::exists(JoinPath(first, soup.info.file)));
      for (const EntryRecord& e : soup.entries) listed.insert(soup.EntryFile(e.id));
    }
  EXPECT_EQ(NsofFiles(first), listed);  // one file per entry, and no other
  EXPECT_TRUE(fs::exists(first + "/Storage Card/Notes/soup.json"));
  Json names = Json::parse(std::ifstream(first + "/Internal/Names/soup.json"));
  EXPECT_EQ(names["indexes"][0]["path"]["$symbol"], "sortOn");

  // Taken now, because NewDevice replaces the device that the restored contents are compared with
  // later.
  std::vector<std::string> device_names = DeviceContents(0, "Names");
  EXPECT_EQ(BackupContents(first, "Names"), device_names);

  NewDevice(Empty());
  Result dry = Dock({"restore", first, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(Has(dry.out, "Nothing was changed: 39 entries would be added")) << dry.out;
  // The message alone would not prove that a dry run leaves the device as it was, so the soup
  // itself is looked at.
  EXPECT_TRUE(DeviceContents(0, "Names").empty());

  Result restore = Dock({"restore", first});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_TRUE(Has(restore.out, "Restored Names on Internal: 12 added, 0 already there")) << restore.out;
  EXPECT_TRUE(Has(restore.out, "Restored Notes on Storage Card: 3 added")) << restore.out;
  EXPECT_EQ(DeviceContents(0, "Names"), device_names);

  // Again: everything is already there.
  Result again = Dock({"--json", "restore", first});
  ASSERT_EQ(again.status, 0) << again.err;
  Json rows = Json::parse(again.out)["soups"];
  for (const Json& row : rows) EXPECT_EQ(row["added"], 0) << row.dump();
  // Row 0 is Names, whose 12 entries went in with the first restore and must now be recognized.
  EXPECT_EQ(rows[0]["skipped"], 12);

  std::string second = Path("second");
  Result backup2 = Dock({"backup", second});
  ASSERT_EQ(backup2.status, 0) << backup2.err;
  for (const char* soup : {"Names", "Calendar", "Notes"}) EXPECT_EQ(BackupContents(second, soup), BackupContents(first, soup)) << soup;
}

// A soup the device lacks is made with the backup's indexes before its entries go in.
TEST_F(BackupTest, RestoreMakesAMissingSoupWithItsIndexes) {
  sim::Value index = sim::Value::Frame()
                         .With("structure", sim::Value::Symbol("slot"))
                         .With("path", sim::Value::Symbol("label"))
                         .With("type", sim::Value::Symbol("string"));
  // An ASSERT inside this lambda leaves only the lambda; the rest of the test still runs.
  device().WithDevice([&](sim::Device& d) {
    sim::Soup* soup = nullptr;
    ASSERT_EQ(d.CreateSoup(*d.stores()[0], "Packing List", sim::Value::Array({index}), &soup), 0);
    for (const char* label : {"socks", "stylus"})
      d.AddEntry(*d.stores()[0], *soup, sim::Value::Frame().With("label", sim::Value::String(label)), nullptr);
  });
  std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);
  EXPECT_TRUE(fs::exists(dir + "/Internal/Packing List/soup.json"));

  // The soup was made by hand on the old device, so the new one lacks it and restore has to create
  // it.
  NewDevice(Empty());
  Result dry = Dock({"restore", dir, "--soup", "Packing List", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(Has(dry.out, "2 to add, 0 already there (soup to be made)")) << dry.out;
  // Had the dry run made the soup already, this run could not report "(soup made)".
  Result made = Dock({"restore", dir, "--soup", "Packing List"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(Has(made.out, "Restored Packing List on Internal: 2 added, 0 already there (soup made)")) << made.out;
  device().WithDevice([&](sim::Device& d) {
    sim::Soup* soup = d.stores()[0]->FindSoup("Packing List");
    ASSERT_TRUE(soup);
    EXPECT_EQ(soup->entries.size(), 2u);
    ASSERT_EQ(soup->indexes.items().size(), 1u);
    // Entries alone would not show that the index came along, so its path is compared with the one
    // set at the start.
    EXPECT_EQ(soup->indexes.items()[0].Get("path"), sim::Value::Symbol("label"));
  });
}

TEST_F(BackupTest, ProgressOnATerminalOnlyAndNotWhenQuiet) {
  terminal = true;
  // Each run gets its own folder, because a folder that already holds a backup is refused without
  // --resume.
  Result shown = Dock({"backup", Path("a")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(Has(shown.err, "Internal/Names: 12 of 12 entries, ")) << shown.err;
  EXPECT_TRUE(Has(shown.err, " entries/s, ")) << shown.err;
  EXPECT_FALSE(Has(shown.out, "entries/s")) << shown.out;  // data only on standard output

  // terminal is still true here, so the silence comes from --quiet alone.
  Result quiet = Dock({"backup", Path("b"), "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  terminal = false;
  Result piped = Dock({"backup", Path("c")});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_FALSE(Has(piped.err, "entries/s")) << piped.err;
}

TEST_F(BackupTest, RestoreChoosesSoupsAndStoresAndMapsIds) {
  std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);

  // A device without a card: the card's Notes go to the default store, with a warning.
  sim::SimulatorOptions o = Empty();
  // Unlike in the other restores the device is not marked empty but given zero entries, so what it
  // holds afterwards came from the backup.
  o.content.empty = false;
  o.content.entries = 0;
  o.content.card_entries = 0;
  NewDevice(o);
  Result notes = Dock({"--json", "restore", dir, "--soup", "Notes"});
  ASSERT_EQ(notes.status, 0) << notes.err;
  EXPECT_TRUE(Has(notes.err, "warning: the Newton has no store Storage Card; its soups go into the default store Internal"))
      << notes.err;
  Json rows = Json::parse(notes.out)["soups"];
  // The backup has a Notes soup on each store, so one --soup name gives two rows. Both land in
  // Internal: 12 and 3 make the 15 checked below.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["store"], "Internal");
  EXPECT_EQ(rows[1]["added"], 3);
  EXPECT_EQ(rows[0]["ids"].size(), 12u);  // each old id with the one the device gave
  EXPECT_EQ(DeviceContents(0, "Notes").size(), 15u);
  // Names is in the backup too, but --soup Notes must leave it alone.
  EXPECT_TRUE(DeviceContents(0, "Names").empty());

  Result unknown = Dock({"restore", dir, "--soup", "Nothing"});
  // In these tests status 2 goes with a request that does not fit, 1 with a failure or a refused
  // backup, and 130 with an interrupt.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(Has(unknown.err, "holds no soup Nothing")) << unknown.err;

  Result missing_soup = Dock({"restore", dir, "--soup", "Names", "--store", "Internal"});
  ASSERT_EQ(missing_soup.status, 0) << missing_soup.err;
  EXPECT_EQ(DeviceContents(0, "Names").size(), 12u);
}

TEST_F(BackupTest, InterruptedBackupStopsBetweenRequestsAndResumes) {
  std::string dir = Path("b");
  int entries_read = 0;
  on_device_line = [&](const std::string& line) {
    // Counts the requests for entries and interrupts at the 20th. With 12 entries in each internal
    // soup that falls within the second one, so a finished soup and a partly saved one are left.
    // The == raises the request once.
    if (Has(line, "desktop: rete"))
      if (++entries_read == 20) RequestInterrupt();
  };
  Result stopped = Dock({"backup", dir});
  // Taken off before the next run, so that the resumed backup neither counts on nor is
  // interrupted.
  on_device_line = nullptr;
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_TRUE(Has(stopped.err, "interrupted; the backup in " + dir + " is not complete")) << stopped.err;
  EXPECT_EQ(stopped.device_end, sim::SessionEnd::kDisconnected);  // the device heard disc
  EXPECT_EQ(ReadManifest(dir)["complete"], false);
  // An interrupted backup must not pass for a whole one, so export refuses it until it has been
  // completed.
  Result refused = Offline({"export", dir, "-", "--format", "vcard"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Has(refused.err, "is not complete")) << refused.err;

  ClearInterrupt();
  Result resumed = Dock({"backup", dir, "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(Has(resumed.out, "kept from before")) << resumed.out;
  LoadVerifiedBackup(dir);
  for (const char* soup : {"Names", "Calendar"}) EXPECT_EQ(BackupContents(dir, soup), DeviceContents(0, soup)) << soup;

  // Once the backup is complete there is nothing left to resume, and a plain backup into the same
  // folder is refused too.
  Result done = Dock({"backup", dir, "--resume"});
  EXPECT_EQ(done.status, 2);
  Result occupied = Offline({"backup", dir});
  EXPECT_EQ(occupied.status, 2);
  EXPECT_TRUE(Has(occupied.err, "already holds a backup")) << occupied.err;
}

// A backup cut off before it wrote a manifest leaves files that --resume replaces.
TEST_F(BackupTest, ResumeWithoutAManifestStartsAgain) {
  std::string dir = Path("b");
  // Builds by hand what a run cut off very early leaves: a damaged entry and a temporary file, but
  // no manifest to say what can be kept.
  fs::create_directories(dir + "/Internal/Names");
  std::ofstream(dir + "/Internal/Names/7.nsof") << "half an entry";
  std::ofstream(dir + "/Internal/Names/7.nsof.partial") << "less";
  EXPECT_EQ(Offline({"backup", dir}).status, 2);  // not empty
  Result resumed = Dock({"backup", dir, "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  LoadVerifiedBackup(dir);
  EXPECT_FALSE(fs::exists(dir + "/Internal/Names/7.nsof.partial"));
  // The half entry 7 must have been replaced, or the contents would differ from the device's.
  EXPECT_EQ(BackupContents(dir, "Names"), DeviceContents(0, "Names"));
}

// A restore stopped by Ctrl-C tells the device and can simply run again: what it added is skipped.
TEST_F(BackupTest, InterruptedRestoreRunsAgain) {
  std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);
  std::vector<std::string> names = DeviceContents(0, "Names");
  NewDevice(Empty());
  int added = 0;
  on_device_line = [&](const std::string& line) {
    // The fifth request to add an entry raises the interrupt, yet that entry still goes in, as a
    // run stops between requests. Hence 5 entries on the device, and 5 skipped and 7 added of 12
    // in the second run.
    if (Has(line, "desktop: adde") && ++added == 5) RequestInterrupt();
  };
  Result stopped = Dock({"restore", dir});
  on_device_line = nullptr;
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_TRUE(Has(stopped.err, "interrupted; 5 entries had been added to the Newton")) << stopped.err;
  EXPECT_EQ(stopped.device_end, sim::SessionEnd::kDisconnected);
  EXPECT_EQ(DeviceContents(0, "Names").size(), 5u);
  ClearInterrupt();
  Result again = Dock({"--json", "restore", dir});
  ASSERT_EQ(again.status, 0) << again.err;
  Json rows = Json::parse(again.out)["soups"];
  EXPECT_EQ(rows[0]["skipped"], 5);
  EXPECT_EQ(rows[0]["added"], 7);
  EXPECT_EQ(DeviceContents(0, "Names"), names);
}

TEST_F(BackupTest, DeviceThatDropsMidBackupIsResumable) {
  sim::SimulatorOptions o = SmallDevice();
  std::string message;
  // The fault makes the simulated device break the connection partway through the backup.
  ASSERT_TRUE(sim::ParseFault("drop:9000:reset", &o.faults, &message)) << message;
  NewDevice(o);
  std::string dir = Path("b");
  Result dropped = Dock({"backup", dir, "--timeout", "5"});
  EXPECT_EQ(dropped.status, 1) << dropped.err;
  EXPECT_TRUE(Has(dropped.err, "the connection to the Newton was lost")) << dropped.err;
  EXPECT_TRUE(Has(dropped.err, "--resume")) << dropped.err;
  EXPECT_EQ(ReadManifest(dir)["complete"], false);

  // Clears the fault on the same device, so the resumed run meets the same contents over a working
  // link.
  device().options().faults = sim::FaultPlan();
  Result resumed = Dock({"backup", dir, "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  LoadVerifiedBackup(dir);
  // 12 notes from the internal store and 3 from the card.
  EXPECT_EQ(BackupContents(dir, "Notes").size(), 15u);
}

// Damages a good backup in one way at a time and expects export and restore alike to refuse it and
// say where the trouble lies.
TEST_F(BackupTest, ChangedBackupsAreRefusedWithTheFileNamed) {
  std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);
  std::string manifest_path = JoinPath(dir, kManifestFile);
  // Kept as exact bytes, because several cases below build their changed manifest from it.
  std::string original;
  {
    std::ifstream in(manifest_path, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; };

  // `what` labels a failed check, `change` does the damage and `named` is text the error must
  // contain. The first case puts "Bob" over "Ada", three letters for three, so the manifest stays
  // valid JSON of the same length and only its checksum gives the change away.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string named;
  } cases[] = {
      {"owner renamed in the manifest",
       [&] { write(manifest_path, std::string(original).replace(original.find("Ada Lovelace"), 3, "Bob")); }, manifest_path},
      {"completion marker removed",
       [&] {
         Json m = Json::parse(original);
         m.erase("complete");
         write(manifest_path, m.dump(2));
       },
       manifest_path},
      {"entry file truncated",
       [&] {
         // Takes the last 5 bytes off, so the file no longer has the length it was saved with.
         std::string f = dir + "/Internal/Names/3.nsof";
         fs::resize_file(f, fs::file_size(f) - 5);
       },
       dir + "/Internal/Names/3.nsof"},
      {"entry file changed in place",
       [&] {
         // Opened for reading and writing so that it is not emptied. One byte is overwritten and
         // the length stays the same, so comparing sizes would not find this change.
         std::fstream f(dir + "/Internal/Calendar/2.nsof", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(6);
         f.put('\x7F');
       },
       dir + "/Internal/Calendar/2.nsof"},
      {"soup information missing", [&] { fs::remove(dir + "/Internal/Notes/soup.json"); }, dir + "/Internal/Notes/soup.json"},
      {"a file outside the folder named, checksum recomputed",
       [&] {
         // The checksum is made to fit the changed path, so the refusal has to come from the check
         // on the path itself.
         Json m = Json::parse(original);
         m["stores"][0]["soups"][0]["dir"] = "../elsewhere";
         WriteSigned(manifest_path, m);
       },
       "outside the backup folder"},
  };
  for (const Case& c : cases) {
    // The intact copy is set aside and the damage done in dir, because the cases and the names
    // they expect hold paths in dir. At the end of each turn the copy takes the place of dir, so
    // no case sees the damage of another.
    std::string copy = Path("copy");
    fs::remove_all(copy);
    fs::copy(dir, copy, fs::copy_options::recursive);
    c.change();
    Result export_result = Offline({"export", dir, "-", "--format", "csv"});
    EXPECT_EQ(export_result.status, 1) << c.what;
    EXPECT_TRUE(Has(export_result.err, c.named)) << c.what << ": " << export_result.err;
    Result restore = Offline({"restore", dir, "--wait", "1"});
    EXPECT_EQ(restore.status, 1) << c.what;  // refused before waiting for any device
    EXPECT_TRUE(Has(restore.err, c.named)) << c.what << ": " << restore.err;
    fs::remove_all(dir);
    fs::rename(copy, dir);
  }
  // The backup is accepted again, which shows that the refusals came from the changes and that the
  // copy was put back whole.
  EXPECT_EQ(Offline({"export", dir, "-", "--format", "csv"}).status, 0);
}


// Every file of a backup folder, relative, with its bytes.
std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    if (!f.is_regular_file()) continue;
    std::string rel = fs::relative(f.path(), dir).generic_string();
    if (rel == kManifestFile) continue;  // its times differ
    std::ifstream in(f.path(), std::ios::binary);
    out[rel].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST_F(BackupTest, RefusedEntryIsListedAndTheBackupGoesOn) {  // one refused entry ended the whole backup
  sim::SimulatorOptions o = SmallDevice();
  std::string message;
  // Makes the simulated device refuse one request for an entry; the messages below show that it
  // hits entry 4 of Names.
  ASSERT_TRUE(sim::ParseFault("error:rete:-48020:5", &o.faults, &message)) << message;
  NewDevice(o);
  std::string dir = Path("b");
  Result first = Dock({"backup", dir});
  EXPECT_EQ(first.status, 1) << first.err;
  // 39 entries less the refused one; the soups after Names are still read.
  EXPECT_TRUE(Has(first.out, "Backed up only 38 entries of 4 soups")) << first.out;
  EXPECT_TRUE(Has(first.err, "reading entry 4 of Internal/Names failed: the Newton refused")) << first.err;
  EXPECT_TRUE(Has(first.err, "1 entries could not be saved")) << first.err;
  Json manifest = ReadManifest(dir);
  EXPECT_EQ(manifest["complete"], false);
  // The manifest records which entry is missing, not just that the backup is incomplete.
  ASSERT_EQ(manifest["missing"].size(), 1u) << manifest.dump();
  EXPECT_EQ(manifest["missing"][0]["id"], 4);
  EXPECT_EQ(Offline({"export", dir, "-", "--format", "csv"}).status, 1);  // not complete: refused

  device().options().faults = sim::FaultPlan();
  Result resumed = Dock({"--json", "backup", dir, "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  Json report = Json::parse(resumed.out);
  EXPECT_EQ(report["fetched"], 1);  // only the missing entry is written
  // 38 kept and 1 fetched make up the 39, so what was saved in the first run is not written again.
  EXPECT_EQ(report["kept"], 38);
  LoadVerifiedBackup(dir);
  EXPECT_EQ(BackupContents(dir, "Names"), DeviceContents(0, "Names"));
}

// Resumed against a device of the same identity whose contents changed, the backup kept the
// stale entries and was marked complete.
TEST_F(BackupTest, ResumeKeepsOnlyWhatTheDeviceStillHoldsUnchanged) {
  std::string dir = Path("b");
  int entries_read = 0;
  on_device_line = [&](const std::string& line) {
    // Stops after 30 of the 39 entries, so plenty of saved files are there to be compared with the
    // changed device.
    if (Has(line, "desktop: rete") && ++entries_read == 30) RequestInterrupt();
  };
  ASSERT_EQ(Dock({"backup", dir}).status, 130);
  on_device_line = nullptr;
  ClearInterrupt();

  sim::SimulatorOptions other = SmallDevice();
  other.content.seed = 7;  // the same Newton, other contents under the same ids
  NewDevice(other);
  device().WithDevice([](sim::Device& d) {
    sim::Soup* names = d.stores()[0]->FindSoup("Names");
    // Removes one entry that the first run saved; the resumed run must drop its file, which is the
    // 1 counted below.
    d.DeleteEntries(*d.stores()[0], *names, {names->entries.begin()->first});
  });
  Result resumed = Dock({"--json", "backup", dir, "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  Json report = Json::parse(resumed.out);
  // A lower bound rather than an exact number: of the 30 entries requested before the stop one is
  // gone, so at most 29 can be replaced.
  EXPECT_GT(report["replaced"].get<int>(), 20) << report.dump();
  EXPECT_EQ(report["dropped"], 1) << report.dump();

  std::string fresh = Path("fresh");
  ASSERT_EQ(Dock({"backup", fresh}).status, 0);
  // A new backup of the changed device is the measure: the resumed folder must not differ from it
  // in any file but the manifest.
  EXPECT_EQ(FilesOf(dir), FilesOf(fresh));  // every entry file and the journal, byte for byte
  for (const char* soup : {"Names", "Calendar", "Notes"}) EXPECT_EQ(BackupContents(dir, soup), BackupContents(fresh, soup));
}

TEST_F(BackupTest, AnswerWithAnotherEntryIsNotSavedAsTheOneAskedFor) {
  device().WithDevice([](sim::Device& d) {
    sim::Soup* names = d.stores()[0]->FindSoup("Names");
    auto it = std::next(names->entries.begin(), 3);
    // The soup still files the entry under its old key while the frame claims the next id. A
    // request for entry 3 is thus answered with a frame that says 4.
    it->second.Set("_uniqueID", sim::Value::Int(it->first + 1));  // entry 3 carries the id of entry 4
  });
  std::string dir = Path("b");
  Result r = Dock({"backup", dir});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "entry 3 of Internal/Names")) << r.err;
  EXPECT_EQ(ReadManifest(dir)["complete"], false);
  EXPECT_FALSE(fs::exists(dir + "/Internal/Names/3.nsof"));
}

// The soup changed between the list of its ids and the end of the soup: the count no longer matches.
TEST_F(BackupTest, CountThatDoesNotMatchTheListedIdsLeavesTheBackupUnmarked) {
  bool added = false;
  on_device_line = [&](const std::string& line) {
    // Acts on the first count request only. The flag is set before the entry is added, so later
    // count requests find it set and add nothing more.
    if (added || !Has(line, "desktop: cnt")) return;
    added = true;  // before the device takes the command: a Names entry more
    device().WithDevice([](sim::Device& d) {
      d.AddEntry(*d.stores()[0], *d.stores()[0]->FindSoup("Names"), sim::Value::Frame().With("name", sim::Value::String("Late")), nullptr);
    });
  };
  std::string dir = Path("b");
  Result r = Dock({"backup", dir});
  on_device_line = nullptr;
  EXPECT_EQ(r.status, 1) << r.err;
  // 12 ids were listed before the late entry came in, and the count afterwards includes it.
  EXPECT_TRUE(Has(r.err, "the Newton counts 13 entries in Internal/Names but listed 12")) << r.err;
  EXPECT_EQ(ReadManifest(dir)["complete"], false);
}

TEST_F(BackupTest, RestoreSkipsAndNamesEntriesItCannotAddAndCountsThem) {
  std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);
  // Entry 2 of Names: bytes that are no NSOF, with a checksum that matches them.
  std::string bad = dir + "/Internal/Names/2.nsof";
  // The text is 12 bytes long, the length put into the journal below.
  std::ofstream(bad, std::ios::binary | std::ios::trunc) << "not an entry";
  std::string journal_path = JoinPath(dir, kJournalFile), journal;
  {
    // The journal holds one JSON record to a line. Only the record of this entry is changed, so
    // that size and checksum fit the new bytes; the others are carried over.
    std::ifstream in(journal_path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      Json j = Json::parse(line);
      if (j["soup"] == "Internal/Names" && j["id"] == 2) {
        j["bytes"] = 12;
        j["sha256"] = Sha256Hex("not an entry");
      }
      journal += j.dump() + "\n";
    }
  }
  std::ofstream(journal_path, std::ios::binary | std::ios::trunc) << journal;
  // The records are mended from the inside out: the entry's journal line, then the journal's size
  // and checksum in the manifest, then the manifest's own checksum. In another order an outer
  // checksum would cover old values and the backup would be refused before the restore began.
  Json m = ReadManifest(dir);
  m["journal"]["bytes"] = journal.size();
  m["journal"]["sha256"] = Sha256Hex(journal);
  WriteSigned(JoinPath(dir, kManifestFile), m);

  sim::SimulatorOptions o = Empty();
  std::string message;
  // A second kind of failure in the same run: the device refuses to add an entry that was read
  // without trouble.
  ASSERT_TRUE(sim::ParseFault("error:adde:-10622:3", &o.faults, &message)) << message;
  NewDevice(o);
  Result r = Dock({"restore", dir});
  EXPECT_EQ(r.status, 1) << r.err;
  // Of 12 names one cannot be read and one is refused, which leaves 10; over the whole backup 39
  // less 2 gives 37.
  EXPECT_TRUE(Has(r.out, "Restored Names on Internal: 10 added, 0 already there, 2 failed")) << r.out;
  EXPECT_TRUE(Has(r.out, "37 entries added, 0 skipped as already on the Newton, 2 failed.")) << r.out;
  EXPECT_TRUE(Has(r.err, "could not read entry 2 of Internal/Names")) << r.err;
  EXPECT_TRUE(Has(r.err, "adding entry 3 of Internal/Names to the soup Names on Internal failed")) << r.err;
  EXPECT_EQ(DeviceContents(0, "Names").size(), 10u);
  // Calendar is complete, so the failures in Names did not stop the soups after it.
  EXPECT_EQ(DeviceContents(0, "Calendar").size(), 12u);
}

TEST_F(BackupTest, CheckShowsItsProgressOnATerminal) {
  std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);
  // Set only after the backup, so the progress looked for below comes from the check that export
  // makes before it writes.
  terminal = true;
  Result r = Offline({"export", dir, "-", "--format", "csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "Checking " + dir + ": 39 of 39 entries")) << r.err;
}

#if !defined(_WIN32)
// --resume through a soup folder that had become a link deleted files outside the backup.
TEST_F(BackupTest, ResumeRefusesALinkedSoupFolderAndTouchesNothingBehindIt) {
  std::string dir = Path("b");
  int entries_read = 0;
  on_device_line = [&](const std::string& line) {
    // Stops the backup early so that --resume has work left to do in this folder.
    if (Has(line, "desktop: rete") && ++entries_read == 20) RequestInterrupt();
  };
  ASSERT_EQ(Dock({"backup", dir}).status, 130);
  on_device_line = nullptr;
  ClearInterrupt();
  std::string elsewhere = Path("elsewhere");
  fs::create_directories(elsewhere);
  // One file named like a saved entry, one with an id far above those in the soup and one like a
  // leftover temporary: the kinds of names a resumed backup would replace or clear away in a
  // folder of its own.
  for (const char* name : {"1.nsof", "99.nsof", "x.partial"}) std::ofstream(elsewhere + "/" + name) << "keep me";
  fs::remove_all(dir + "/Internal/Calendar");
  // The link takes the place of the soup folder, so a path that followed it would end up among the
  // files just made.
  fs::create_directory_symlink(elsewhere, dir + "/Internal/Calendar");

  Result r = Dock({"backup", dir, "--resume"});
  EXPECT_EQ(r.status, 1) << r.err;
  // The message names the linked folder itself, not a file below it, because the walk stops at the
  // first link it meets.
  EXPECT_TRUE(Has(r.err, dir + "/Internal/Calendar is a symbolic link")) << r.err;
  for (const char* name : {"1.nsof", "99.nsof", "x.partial"}) EXPECT_TRUE(fs::exists(elsewhere + "/" + name)) << name;
}
#endif

}  // namespace
}  // namespace dock
