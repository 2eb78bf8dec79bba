// Restore: a checked backup back onto a device, soups made where missing, duplicates skipped,
// entries the device refuses or that cannot be read named and counted.
#include <map>

#include "backup.h"
#include "backup_files.h"
#include "errors.h"
#include "interrupt.h"

namespace dock {

namespace {

// Puts the entries of a backup onto a device without doubling those it already holds. Run loads
// and checks the backup, opens the link, picks a target store for each backed-up store and passes
// each wanted soup to RestoreSoup, which compares contents, adds what is lacking and leaves one
// result row. An entry that cannot be read or is refused is noted in failed_ and the work goes on;
// other failures throw out to Run, which closes the link and says how much was already added.
// Report prints the rows after a run that reached its end.
constexpr size_t kMaxListedFailures = 20;  // failed entries named one by one; the rest are counted

bool Wanted(const std::vector<std::string>& soups, const std::string& name) {
  if (soups.empty()) return true;
  for (const std::string& s : soups)
    if (s == name) return true;
  return false;
}

// Adds a slot whose name is known to be new, in constant time (ordered_json's own insertion
// looks through every slot first).
void AppendNewSlot(Json* object, std::string name, Json value) {
  // Goes to the vector underneath ordered_json's object to append directly. Nothing here detects a
  // repeated name, so the caller must guarantee that it is new.
  auto& slots = object->get_ref<Json::object_t&>();
  static_cast<std::vector<std::pair<const std::string, Json>>&>(slots).emplace_back(std::move(name), std::move(value));
}

// Serves a single Run: rows_, failed_ and added_ accumulate and are not reset.
class Restore {
 public:
  Restore(Context& c, const RestoreOptions& o)
      : c_(c), o_(o), link_(c.varnel, c.connection, [&c](const std::string& s) { c.Say(s); }), progress_(c.err, c.progress) {}

  int Run() {
    // Everything is checked before the device is listened for, so a waiting Newton never times out.
    backup_ = LoadVerifiedBackup(o_.dir, &progress_);
    // A soup name found in no store of the backup ends the run as a usage error before the link is
    // opened.
    for (const std::string& s : o_.soups) {
      bool found = false;
      for (const StoreRecord& store : backup_.record.stores)
        for (const SoupRecord& soup : store.soups) found = found || soup.name == s;
      if (!found) throw Failure(kUsage, "--soup: the backup in " + o_.dir + " holds no soup " + s);
    }
    try {
      link_.Open();
      stores_ = ReadStores(c_, link_);
      // With a store named in the options, the soups of all backed-up stores go to that one. Two
      // stores that both hold a soup of the same name then end up merged in it.
      const StoreRef* chosen = o_.store.empty() ? nullptr : &FindStore(stores_, o_.store);
      for (const StoreRecord& store : backup_.record.stores) {
        const StoreRef& target = chosen ? *chosen : Target(store);
        for (const SoupRecord& soup : store.soups) {
          if (!Wanted(o_.soups, soup.name)) continue;
          StopIfInterrupted();
          RestoreSoup(target, soup);
        }
      }
    } catch (const Failure& f) {
      progress_.Finish();
      link_.Close();
      // With nothing added the failure passes through unchanged. Otherwise the message gains the
      // count, since those entries stay on the device. An interruption gets its own message even
      // at zero.
      if (added_ == 0 && f.exit != kInterrupted) throw;
      std::string done = std::to_string(added_) + " entries had been added to the Newton";
      if (f.exit == kInterrupted) throw Failure(kInterrupted, "interrupted; " + done + " (run the restore again to add the rest)");
      throw Failure(f.exit, std::string(f.what()) + "; " + done);
    }
    link_.Close();
    Report();
    if (failed_.empty()) return kOk;
    // With 25 failures, 20 are named and the last warning says "and 5 more". The exit code is a
    // data error even when other entries were added.
    for (size_t i = 0; i < failed_.size() && i < kMaxListedFailures; ++i) c_.Warn(failed_[i]);
    if (failed_.size() > kMaxListedFailures)
      c_.Warn("and " + std::to_string(failed_.size() - kMaxListedFailures) + " more entries that could not be restored");
    return kDataError;
  }

 private:
  // Signature matches are tried over all stores before any name, so a store with the right
  // signature wins over an earlier one that merely shares the name. The default store is the last
  // resort. The result points into stores_, which must not change while it is in use.
  const StoreRef& Target(const StoreRecord& store) {
    for (const StoreRef& s : stores_)
      if (s.signature == store.signature) return s;
    for (const StoreRef& s : stores_)
      if (s.name == store.name) return s;
    for (const StoreRef& s : stores_) {
      if (!s.is_default) continue;
      c_.Warn("the Newton has no store " + store.name + "; its soups go into the default store " + s.name +
              " and merge with soups of the same name there");
      return s;
    }
    throw Failure(kDataError, "the Newton names no default store to restore into");
  }

  void RestoreSoup(const StoreRef& store, const SoupRecord& soup) {
    host::Host& h = c_.host();
    Varnel& v = c_.varnel;
    const std::string& name = soup.name;
    Json soup_file = backup_.ReadSoupFile(soup);

    // The store has to be current before the soup is selected or made, because the later calls
    // pass the session but no store.
    link_.Check(h.call<bool>(link_.session(), decl::kSetCurrentStore, store.frame), "choosing the store " + store.name);
    Json row = {{"store", store.name}, {"soup", name}, {"created", false}, {"added", 0}, {"skipped", 0}, {"failed", 0},
                {"ids", Json::object()}};
    int added = 0, skipped = 0, failed = 0;
    std::map<std::string, int> on_device;  // content key -> how many entries hold it
    bool exists = SelectSoup(c_, link_, name);
    if (exists) {
      host::Ref ids = h.call<host::Ref>(link_.session(), decl::kGetEntryIDs);
      link_.Check(bool(ids), "reading the entry ids of the soup " + name);
      for (int32_t i = 0, n = v.Length(ids); i < n; ++i) {
        StopIfInterrupted();
        host::Ref entry = h.call<host::Ref>(link_.session(), decl::kGetEntry, v.Integer(v.At(ids, i)));
        link_.Check(bool(entry), "reading an entry of the soup " + name);
        // Counts rather than a plain set, so that identical entries are matched one for one.
        ++on_device[EntryContentKey(v.ToJson(entry))];
      }
    } else {
      // A dry run sets this too, which Report words as "soup to be made"; on_device stays empty,
      // so every readable entry counts as one to add.
      row["created"] = true;
      if (!o_.dry_run) {
        host::Ref indexes = v.FromJson(link_.session(), soup_file["indexes"]);
        link_.Check(h.call<bool>(link_.session(), decl::kCreateSoup, v.String(link_.session(), name), indexes),
                    "making the soup " + name + " on " + store.name);
        link_.Check(SelectSoup(c_, link_, name), "choosing the soup " + name);
      }
    }
    progress_.Start(store.name + "/" + name, static_cast<int64_t>(soup.entries.size()), "entries");
    // This reference points inside row, so no new slot may be added to row while it is in use:
    // growth could move the slots. The counters written after the loop already exist.
    Json& ids = row["ids"];
    for (const EntryRecord& e : soup.entries) {
      StopIfInterrupted();
      std::string what = "entry " + std::to_string(e.id) + " of " + soup.dir;
      host::Ref entry;
      try {
        Bytes nsof = backup_.ReadEntry(soup, e);
        entry = v.Unflatten(link_.session(), nsof);
      } catch (const Failure& f) {
        // An interruption must end the whole run; any other read failure costs only this entry.
        if (f.exit == kInterrupted) throw;
        failed_.push_back("could not read " + what + ": " + f.what());
        ++failed;
        progress_.Advance(1, 0);
        continue;
      }
      // The key is taken before _uniqueID and _modTime are removed below, from the same kind of
      // JSON as the keys of the device's entries.
      auto same = on_device.find(EntryContentKey(v.ToJson(entry)));
      if (same != on_device.end() && same->second > 0) {
        // Each match uses up one copy on the device. If it holds two equal entries and the backup
        // three, two are skipped and the third is added.
        --same->second;
        ++skipped;
        progress_.Advance(1, 0);
        continue;
      }
      // Each entry advances the count once on whichever path it takes, so the line can reach its
      // total. Bytes are counted only for entries that are to be added.
      progress_.Advance(1, static_cast<int64_t>(e.bytes));
      if (o_.dry_run) {
        ++added;
        continue;
      }
      v.Remove(entry, "_uniqueID");
      v.Remove(entry, "_modTime");
      int32_t id = -1;
      bool ok = h.call<bool>(link_.session(), decl::kAddEntry, entry, &id);
      int32_t code = v.Error(link_.session());
      // Success needs both a true result and a zero error code. A false result without a code, or
      // a code that belongs to the link, goes to link_.Check; other codes are recorded against
      // this entry and the loop goes on.
      if (!ok || code != 0) {
        if (code == 0 || IsLinkCode(code)) link_.Check(ok, "adding " + what + " to the soup " + name);
        failed_.push_back(Describe("adding " + what + " to the soup " + name + " on " + store.name, code));
        ++failed;
        continue;
      }
      ++added;
      // Unlike the local count, this one spans all soups and leaves out dry runs, so the failure
      // message in Run speaks only of real additions.
      ++added_;
      AppendNewSlot(&ids, std::to_string(e.id), id);  // ids are unique in a soup: the loader checks
    }
    progress_.Finish();
    row["added"] = added;
    row["skipped"] = skipped;
    row["failed"] = failed;
    // A soup cut short by an exception leaves no row.
    rows_.push_back(std::move(row));
  }

  void Report() {
    if (c_.json) {
      c_.out << Json{{"restore", o_.dir}, {"dry_run", o_.dry_run}, {"soups", rows_}}.dump(2) << "\n";
      return;
    }
    int added = 0, skipped = 0, failed = 0;
    for (const Json& r : rows_) {
      added += r["added"].get<int>();
      skipped += r["skipped"].get<int>();
      failed += r["failed"].get<int>();
      c_.out << (o_.dry_run ? "Would restore " : "Restored ") << r["soup"].get<std::string>() << " on "
             << r["store"].get<std::string>() << ": " << r["added"].get<int>() << (o_.dry_run ? " to add, " : " added, ")
             << r["skipped"].get<int>() << " already there";
      if (r["failed"].get<int>() > 0) c_.out << ", " << r["failed"].get<int>() << " failed";
      c_.out << (r["created"].get<bool>() ? (o_.dry_run ? " (soup to be made)" : " (soup made)") : "") << "\n";
    }
    c_.out << (o_.dry_run ? "Nothing was changed: " : "") << added << (o_.dry_run ? " entries would be added, " : " entries added, ")
           << skipped << " skipped as already on the Newton";
    if (failed > 0) c_.out << ", " << failed << " failed";
    c_.out << ".\n";
  }

  Context& c_;
  // Context and options are held by reference and must outlive this object.
  const RestoreOptions& o_;
  Connection link_;
  Progress progress_;
  LoadedBackup backup_{BackupFolder(""), {}};
  std::vector<StoreRef> stores_;
  std::vector<Json> rows_;
  std::vector<std::string> failed_;
  size_t added_ = 0;
};

}  // namespace

int RunRestore(Context& c, const RestoreOptions& o) { return Restore(c, o).Run(); }

}  // namespace dock
