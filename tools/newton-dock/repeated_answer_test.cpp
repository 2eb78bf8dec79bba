// A device that sends one of its answers twice, at each point of a backup, a dump and a restore:
// every backup is byte for byte the clean one, or ends non-zero and is not marked complete; every
// dump shows the clean entries or fails; every restore maps each id to the entry it restored, or fails.
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "backup.h"
#include "backup_files.h"
#include "dock/nsof_bridge.h"
#include "dock_fixture.h"
#include "sim/faults.h"

namespace dock {
namespace {

namespace fs = std::filesystem;

// A fault plan of one repeat; "next" sends the copy in front of the device's next packet, which
// the next request then reads first (the case that a timed copy meets only by chance), and a
// number of milliseconds sends it that much later. Where a row `completes`, the desktop tells the
// copy from the next answer, so the run succeeds; the others may also end non-zero.
struct Row {
  const char* what;
  const char* fault;
  bool completes = true;
};

class RepeatedAnswerTest : public DockTest {
 protected:
  void TearDown() override {
    offline_session_.reset();
    offline_.reset();
    DockTest::TearDown();
  }
  // Runs newton-dock as Dock does; the test's own Varnel goes first (one host at a time).
  Result Run(std::vector<std::string> args) {
    offline_session_.reset();
    offline_.reset();
    return Dock(std::move(args));
  }
  // One Varnel of the test's own reads the entries between two runs (each load of the plugin
  // costs the process).
  Varnel& OfflineVarnel() {
    if (!offline_) {
      offline_ = std::make_unique<Varnel>(RealPlugin());
      offline_session_ = offline_->OfflineSession();
    }
    return *offline_;
  }
  std::string KeyOf(const Bytes& nsof) {
    Varnel& v = OfflineVarnel();
    return EntryContentKey(v.ToJson(v.Unflatten(offline_session_, nsof)));
  }

  sim::SimulatorOptions WithFault(sim::SimulatorOptions o, const char* fault) {
    std::string message;
    EXPECT_TRUE(sim::ParseFault(fault, &o.faults, &message)) << message;
    return o;
  }
  sim::SimulatorOptions Empty() {
    sim::SimulatorOptions o = SmallDevice();
    o.content.empty = true;
    return o;
  }

  // Every file of a backup folder with its bytes; the manifest without its times.
  static std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(dir)) {
      if (!f.is_regular_file()) continue;
      std::string relative = fs::relative(f.path(), dir).generic_string();
      Bytes b = ReadFileBytes(f.path().string());
      out[relative] = std::string(b.begin(), b.end());
    }
    if (out.count(kManifestFile)) {
      Json m = ReadManifest(dir);
      for (const char* when : {"started", "finished", "checksum"}) m.erase(when);
      out[kManifestFile] = m.dump();
    }
    return out;
  }

  // The content key of each entry of a soup on the device, by id.
  std::map<int32_t, std::string> DeviceEntries(size_t store, const std::string& soup) {
    std::map<int32_t, Bytes> streams;
    device().WithDevice([&](sim::Device& d) {
      sim::Soup* s = d.stores().at(store)->FindSoup(soup);
      if (!s) return;
      for (const auto& [id, e] : s->entries) EXPECT_TRUE(sim::dock::EncodeNsof(e, &streams[id]));
    });
    std::map<int32_t, std::string> keys;
    for (const auto& [id, b] : streams) keys[id] = KeyOf(b);
    return keys;
  }

  // The content key of each entry of a soup of a store in a backup, by the id it had.
  std::map<int32_t, std::string> BackupEntries(const std::string& dir, const std::string& store_name,
                                               const std::string& soup) {
    BackupFolder folder(dir);
    LoadedBackup backup{folder, LoadBackupToResume(folder)};
    std::map<int32_t, std::string> keys;
    for (const StoreRecord& store : backup.record.stores)
      for (const SoupRecord& s : store.soups)
        if (store.name == store_name && s.name == soup)
          for (const EntryRecord& e : s.entries) keys[e.id] = KeyOf(backup.ReadEntry(s, e));
    return keys;
  }

 private:
  std::unique_ptr<Varnel> offline_;
  host::Ref offline_session_;
};

// The small device's backup reads 39 entries in all: 12 each of Names, Dates and Calendar on
// Internal, then 3 Notes on the card, one 'rete' each.
TEST_F(RepeatedAnswerTest, BackupIsTheCleanOneOrIsNotComplete) {
  std::string clean = Path("clean");
  Result first = Dock({"backup", clean});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::map<std::string, std::string> want = Files(clean);

  const Row rows[] = {
      {"the first entry", "repeat:entr:1:next"},
      {"an entry in the middle", "repeat:entr:20:next"},
      {"the last entry of a soup", "repeat:entr:12:next"},
      {"the last entry of all", "repeat:entr:39:next"},
      {"every entry", "repeat:entr:0:next"},
      {"every entry, 5 ms later", "repeat:entr:0:5", false},
      {"the store list", "repeat:stor:1:next"},
      {"the default store", "repeat:dfst:1:next"},
      {"the first store's soup list, before the next request", "repeat:soup:1:next"},
      {"the first store's soup list, in place of the second's", "repeat:soup:1:same"},
      {"every soup list, 5 ms later", "repeat:soup:0:5", false},
      {"the first soup's information, in place of the second's", "repeat:sinf:1:same"},
      {"every soup's information", "repeat:sinf:0:same"},
      {"every soup's indexes", "repeat:indx:0:same"},
      {"the first soup's entry ids, in place of the second's", "repeat:sids:1:same"},
      {"every list of entry ids", "repeat:sids:0:next"},
      {"every result, before the next request", "repeat:dres:0:next"},
      {"every result, in place of the next", "repeat:dres:0:same"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewDevice(WithFault(SmallDevice(), row.fault));
    std::string dir = Path(std::string("b-") + row.fault);
    for (char& c : dir) c = c == ':' ? '-' : c;
    Result r = Dock({"backup", dir});
    if (r.status == 0) {
      EXPECT_EQ(Files(dir), want) << row.fault;
    } else {
      EXPECT_FALSE(fs::exists(JoinPath(dir, kManifestFile)) && ReadManifest(dir).value("complete", false)) << row.fault;
      EXPECT_FALSE(row.completes) << row.fault << ": " << r.err;
    }
  }
}

// 'dump' reads the current entry and then steps with 'next': the copy of one entry meets a step.
TEST_F(RepeatedAnswerTest, DumpShowsTheCleanEntriesOrFails) {
  Result clean = Dock({"dump", "Names", "--format", "json"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const Row rows[] = {
      {"the current entry, then a step", "repeat:entr:1:next"},
      {"the entry after a step", "repeat:entr:2:next"},
      {"an entry in the middle", "repeat:entr:6:next"},
      {"the last entry", "repeat:entr:12:next"},
      {"every entry", "repeat:entr:0:next"},
      {"every entry, 2 ms later", "repeat:entr:0:2", false},
      {"the cursor", "repeat:ldta:1:next"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewDevice(WithFault(SmallDevice(), row.fault));
    Result r = Dock({"dump", "Names", "--format", "json"});
    if (r.status == 0) {
      EXPECT_EQ(r.out, clean.out) << row.fault;
    } else {
      EXPECT_FALSE(row.completes) << row.fault << ": " << r.err;
    }
  }
}

// 'soups' counts each soup's entries through a cursor: 'qury' and 'cnt ' both answer 'ldta'.
TEST_F(RepeatedAnswerTest, SoupCountsAreTheCleanOnesOrFail) {
  Result clean = Dock({"--json", "soups"});
  ASSERT_EQ(clean.status, 0) << clean.err;
  const Row rows[] = {
      {"the first cursor id, in place of its count", "repeat:ldta:1:same"},
      {"every cursor id and count, in place of the next", "repeat:ldta:0:same"},
      {"every soup list", "repeat:soup:0:same"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewDevice(WithFault(SmallDevice(), row.fault));
    Result r = Dock({"--json", "soups"});
    if (r.status == 0) {
      EXPECT_EQ(r.out, clean.out) << row.fault;
    } else {
      EXPECT_FALSE(row.completes) << row.fault << ": " << r.err;
    }
  }
}

// A restore reads what the device holds ('rete'), then adds what it lacks ('adde', 'adid').
TEST_F(RepeatedAnswerTest, RestoreMapsEachIdToItsEntryOrFails) {
  std::string dir = Path("b");
  ASSERT_EQ(Run({"backup", dir}).status, 0);
  const Row rows[] = {
      {"the first new id", "repeat:adid:1:next"},
      {"a new id in the middle", "repeat:adid:6:next"},
      {"the last new id of a soup", "repeat:adid:12:next"},
      {"every new id", "repeat:adid:0:next"},
      {"the last new id of a soup, in place of the next soup's first", "repeat:adid:12:same"},
      {"every new id, 5 ms later", "repeat:adid:0:5", false},
      {"every result", "repeat:dres:0:next"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    NewDevice(WithFault(Empty(), row.fault));
    Result r = Run({"--json", "restore", dir});
    if (r.status != 0) {
      EXPECT_FALSE(row.completes) << row.fault << ": " << r.err;
      continue;
    }
    Json out = Json::parse(r.out);
    for (const Json& soup : out["soups"]) {
      std::string name = soup["soup"].get<std::string>();
      size_t store = soup["store"] == "Internal" ? 0 : 1;
      std::map<int32_t, std::string> on_device = DeviceEntries(store, name);
      std::map<int32_t, std::string> backed_up = BackupEntries(dir, soup["store"].get<std::string>(), name);
      EXPECT_EQ(on_device.size(), backed_up.size()) << name;
      std::set<int32_t> given;
      for (const auto& [old_id, new_id] : soup["ids"].items()) {
        int32_t id = new_id.get<int32_t>();
        EXPECT_TRUE(given.insert(id).second) << name << ": id " << id << " given twice";
        ASSERT_TRUE(on_device.count(id)) << name << ": no entry " << id;
        EXPECT_EQ(on_device[id], backed_up[std::stoi(old_id)]) << name << ": " << old_id << " -> " << id;
      }
    }
  }

  // Over a device that holds it all already, every entry it reads is counted once: nothing is added.
  const Row over[] = {
      {"an entry read", "repeat:entr:3:next"},
      {"every entry read", "repeat:entr:0:next"},
  };
  for (const Row& row : over) {
    SCOPED_TRACE(row.what);
    NewDevice(WithFault(SmallDevice(), row.fault));
    Result r = Run({"--json", "restore", dir});
    if (r.status != 0) {
      EXPECT_FALSE(row.completes) << row.fault << ": " << r.err;
      continue;
    }
    Json out = Json::parse(r.out);
    for (const Json& soup : out["soups"]) EXPECT_EQ(soup["added"], 0) << soup.dump();
  }
}

}  // namespace
}  // namespace dock
