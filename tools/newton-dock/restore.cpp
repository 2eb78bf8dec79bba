// Restore: a checked backup back onto a device, soups made where missing, duplicates skipped.
#include <map>

#include "backup.h"
#include "backup_files.h"
#include "errors.h"
#include "interrupt.h"

namespace dock {

namespace {

bool Wanted(const std::vector<std::string>& soups, const std::string& name) {
  if (soups.empty()) return true;
  for (const std::string& s : soups)
    if (s == name) return true;
  return false;
}

class Restore {
 public:
  Restore(Context& c, const RestoreOptions& o)
      : c_(c), o_(o), link_(c.varnel, c.connection, [&c](const std::string& s) { c.Say(s); }), progress_(c.err, c.progress) {}

  int Run() {
    manifest_ = LoadVerifiedBackup(o_.dir);
    for (const std::string& s : o_.soups) {
      bool found = false;
      for (const Json& store : manifest_["stores"])
        for (const Json& soup : store["soups"]) found = found || soup["name"] == s;
      if (!found) throw Failure(kUsage, "--soup: the backup in " + o_.dir + " holds no soup " + s);
    }
    link_.Open();
    stores_ = ReadStores(c_, link_);
    const StoreRef* chosen = o_.store.empty() ? nullptr : &FindStore(stores_, o_.store);
    for (const Json& store : manifest_["stores"]) {
      const StoreRef& target = chosen ? *chosen : Target(store);
      for (const Json& soup : store["soups"]) {
        if (!Wanted(o_.soups, soup["name"].get<std::string>())) continue;
        StopIfInterrupted();
        RestoreSoup(target, soup);
      }
    }
    link_.Close();
    Report();
    return kOk;
  }

 private:
  const StoreRef& Target(const Json& store) {
    for (const StoreRef& s : stores_)
      if (s.signature == store["signature"].get<int32_t>()) return s;
    for (const StoreRef& s : stores_)
      if (s.name == store["name"].get<std::string>()) return s;
    for (const StoreRef& s : stores_) {
      if (!s.is_default) continue;
      c_.Warn("the Newton has no store " + store["name"].get<std::string>() + "; its soups go into the default store " +
              s.name + " and merge with soups of the same name there");
      return s;
    }
    throw Failure(kDataError, "the Newton names no default store to restore into");
  }

  void RestoreSoup(const StoreRef& store, const Json& soup) {
    host::Host& h = c_.host();
    Varnel& v = c_.varnel;
    std::string name = soup["name"].get<std::string>();
    Bytes soup_bytes = ReadFileBytes(JoinPath(o_.dir, soup["info"].get<std::string>()));
    Json soup_file = Json::parse(soup_bytes.begin(), soup_bytes.end(), nullptr, false);
    if (soup_file.is_discarded()) throw Failure(kDataError, JoinPath(o_.dir, soup["info"].get<std::string>()) + " is not JSON");

    link_.Check(h.call<bool>(link_.session(), decl::kSetCurrentStore, store.frame), "choosing the store " + store.name);
    Json row = {{"store", store.name}, {"soup", name}, {"created", false}, {"added", 0}, {"skipped", 0}, {"ids", Json::object()}};
    std::map<std::string, int> on_device;  // content key -> how many entries hold it
    bool exists = SelectSoup(c_, link_, name);
    if (exists) {
      host::Ref ids = h.call<host::Ref>(link_.session(), decl::kGetEntryIDs);
      link_.Check(bool(ids), "reading the entry ids of the soup " + name);
      for (int32_t i = 0, n = v.Length(ids); i < n; ++i) {
        StopIfInterrupted();
        host::Ref entry = h.call<host::Ref>(link_.session(), decl::kGetEntry, v.Integer(v.At(ids, i)));
        link_.Check(bool(entry), "reading an entry of the soup " + name);
        ++on_device[EntryContentKey(v.ToJson(entry))];
      }
    } else {
      row["created"] = true;
      if (!o_.dry_run) {
        host::Ref indexes = v.FromJson(link_.session(), soup_file.value("indexes", Json::array()));
        link_.Check(h.call<bool>(link_.session(), decl::kCreateSoup, v.String(link_.session(), name), indexes),
                    "making the soup " + name + " on " + store.name);
        link_.Check(SelectSoup(c_, link_, name), "choosing the soup " + name);
      }
    }
    progress_.Start(store.name + "/" + name, static_cast<int64_t>(soup["entries"].size()), "entries");
    for (const Json& e : soup["entries"]) {
      StopIfInterrupted();
      Bytes nsof = ReadFileBytes(JoinPath(o_.dir, e["file"].get<std::string>()));
      host::Ref entry = v.Unflatten(link_.session(), nsof);
      auto same = on_device.find(EntryContentKey(v.ToJson(entry)));
      if (same != on_device.end() && same->second > 0) {
        --same->second;
        row["skipped"] = row["skipped"].get<int>() + 1;
        progress_.Advance(1, 0);
        continue;
      }
      row["added"] = row["added"].get<int>() + 1;
      progress_.Advance(1, static_cast<int64_t>(nsof.size()));
      if (o_.dry_run) continue;
      v.Remove(entry, "_uniqueID");
      v.Remove(entry, "_modTime");
      int32_t id = -1;
      link_.Check(h.call<bool>(link_.session(), decl::kAddEntry, entry, &id),
                  "adding entry " + std::to_string(e["id"].get<int32_t>()) + " to the soup " + name);
      row["ids"][std::to_string(e["id"].get<int32_t>())] = id;
    }
    progress_.Finish();
    rows_.push_back(std::move(row));
  }

  void Report() {
    if (c_.json) {
      c_.out << Json{{"restore", o_.dir}, {"dry_run", o_.dry_run}, {"soups", rows_}}.dump(2) << "\n";
      return;
    }
    int added = 0, skipped = 0;
    for (const Json& r : rows_) {
      added += r["added"].get<int>();
      skipped += r["skipped"].get<int>();
      c_.out << (o_.dry_run ? "Would restore " : "Restored ") << r["soup"].get<std::string>() << " on "
             << r["store"].get<std::string>() << ": " << r["added"].get<int>() << (o_.dry_run ? " to add, " : " added, ")
             << r["skipped"].get<int>() << " already there" << (r["created"].get<bool>() ? (o_.dry_run ? " (soup to be made)" : " (soup made)") : "")
             << "\n";
    }
    c_.out << (o_.dry_run ? "Nothing was changed: " : "") << added << (o_.dry_run ? " entries would be added, " : " entries added, ")
           << skipped << " skipped as already on the Newton.\n";
  }

  Context& c_;
  const RestoreOptions& o_;
  Connection link_;
  Progress progress_;
  Json manifest_;
  std::vector<StoreRef> stores_;
  std::vector<Json> rows_;
};

}  // namespace

int RunRestore(Context& c, const RestoreOptions& o) { return Restore(c, o).Run(); }

}  // namespace dock
