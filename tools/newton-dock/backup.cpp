// Backup: every store and soup into open files, with a manifest written last; resumable.
#include "backup.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "backup_files.h"
#include "errors.h"
#include "interrupt.h"
#include "sha256.h"

namespace dock {

namespace fs = std::filesystem;

namespace {

constexpr int kCheckpointEvery = 50;  // entries between two manifest checkpoints

const char* const kInfoWords[] = {
    "NewtonID",         "Manufacturer",      "MachineType",       "ROMVersion",  "ROMStage",
    "RAMSize",          "ScreenHeight",      "ScreenWidth",       "PatchVersion", "NOSVersion",
    "InternalStoreSig", "ScreenResolutionV", "ScreenResolutionH", "ScreenDepth", "SystemFlags",
    "SerialNumber0",    "SerialNumber1",     "TargetProtocol"};

std::string Now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// A folder name not yet taken in `taken` (compared without case, as Windows does).
std::string UniqueFolder(const std::string& name, std::set<std::string>* taken) {
  std::string base = SafeFolderName(name);
  for (int n = 1;; ++n) {
    std::string candidate = n == 1 ? base : base + " (" + std::to_string(n) + ")";
    std::string key;
    for (char ch : candidate) key += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    if (taken->insert(key).second) return candidate;
  }
}

class Backup {
 public:
  Backup(Context& c, const BackupOptions& o) : c_(c), o_(o), link_(c.varnel, c.connection, [&c](const std::string& s) { c.Say(s); }),
                                               progress_(c.err, c.progress) {}

  int Run() {
    Prepare();
    try {
      link_.Open();
      Walk();
    } catch (const Failure& f) {
      progress_.Finish();
      link_.Close();
      if (manifest_.contains("stores")) WriteManifest(o_.dir, manifest_, false);
      std::string hint = "; the backup in " + o_.dir + " is not complete: run newton-dock backup " + o_.dir +
                         " --resume to continue it";
      if (f.exit == kInterrupted) throw Failure(kInterrupted, "interrupted" + hint);
      throw Failure(f.exit, f.what() + (manifest_.contains("stores") ? hint : std::string()));
    }
    progress_.Finish();
    link_.Close();
    manifest_["finished"] = Now();
    WriteManifest(o_.dir, manifest_, true);
    Report();
    return kOk;
  }

 private:
  void Prepare() {
    fs::path dir = PathOf(o_.dir);
    bool has_manifest = fs::exists(dir / kManifestFile);
    if (o_.resume && has_manifest) {
      manifest_ = ReadManifest(o_.dir);
      if (manifest_.value("complete", false)) {
        throw Failure(kUsage, "the backup in " + o_.dir + " is already complete; choose a new folder for a new backup");
      }
      return;
    }
    if (has_manifest)
      throw Failure(kUsage, o_.dir + " already holds a backup; use --resume to continue it, or choose a new folder");
    std::error_code ec;
    // A resumed backup that ended before its first manifest starts again; its files are replaced.
    if (!o_.resume && fs::exists(dir) && !fs::is_empty(dir, ec))
      throw Failure(kUsage, o_.dir + " is not empty; choose a new or empty folder for the backup");
    MakeFolders(o_.dir);
  }

  Json DeviceRecord() {
    host::Host& h = c_.host();
    Json device;
    host::Ref name = h.call<host::Ref>(link_.session(), decl::kGetNewtonName);
    link_.Check(bool(name), "reading the owner's name");
    device["name"] = c_.varnel.Text(name);
    host::Ref info = h.call<host::Ref>(link_.session(), decl::kGetNewtonInfo);
    link_.Check(bool(info), "reading the device information");
    for (const char* word : kInfoWords) device["info"][word] = h.get<int32_t>(info, word);
    return device;
  }

  void Walk() {
    Json device = DeviceRecord();
    if (o_.resume && manifest_.contains("device") && manifest_["device"]["info"]["NewtonID"] != device["info"]["NewtonID"])
      throw Failure(kUsage, "the Newton that connected is not the one backed up in " + o_.dir);
    if (!manifest_.contains("format")) {
      manifest_["format"] = kBackupFormat;
      manifest_["version"] = 1;
      manifest_["started"] = Now();
      manifest_["device"] = device;
      manifest_["stores"] = Json::array();
      manifest_["files"] = Json::object();
      WriteManifest(o_.dir, manifest_, false);
    }
    std::vector<StoreRef> stores = ReadStores(c_, link_);
    std::set<std::string> store_folders;
    for (const Json& s : manifest_["stores"]) UniqueFolder(s["dir"].get<std::string>(), &store_folders);
    for (const StoreRef& store : stores) {
      StopIfInterrupted();
      Json& record = StoreRecord(store, &store_folders);
      std::vector<std::string> soups = ReadSoupNames(c_, link_, store);
      std::set<std::string> soup_folders;
      for (const Json& s : record["soups"]) {
        std::string dir = s["dir"].get<std::string>();  // "<store>/<soup>": the soup's own part is taken
        UniqueFolder(dir.substr(dir.rfind('/') + 1), &soup_folders);
      }
      for (const std::string& soup : soups) {
        StopIfInterrupted();
        BackupSoup(store, record, soup, &soup_folders);
      }
    }
  }

  Json& StoreRecord(const StoreRef& store, std::set<std::string>* folders) {
    for (Json& s : manifest_["stores"])
      if (s["signature"] == store.signature && s["name"] == store.name) return s;
    Json s;
    s["name"] = store.name;
    s["kind"] = store.kind;
    s["signature"] = store.signature;
    s["default"] = store.is_default;
    s["dir"] = UniqueFolder(store.name, folders);
    s["soups"] = Json::array();
    manifest_["stores"].push_back(std::move(s));
    return manifest_["stores"].back();
  }

  void Record(const std::string& relative, const std::string& bytes) {
    WriteFileAtomic(JoinPath(o_.dir, relative), bytes);
    manifest_["files"][relative] = Json{{"bytes", bytes.size()}, {"sha256", Sha256Hex(bytes)}};
  }

  void BackupSoup(const StoreRef& store, Json& store_record, const std::string& soup, std::set<std::string>* folders) {
    host::Host& h = c_.host();
    Varnel& v = c_.varnel;
    Json* record = nullptr;
    for (Json& s : store_record["soups"])
      if (s["name"] == soup) record = &s;
    if (!record) {
      std::string folder = store_record["dir"].get<std::string>() + "/" + UniqueFolder(soup, folders);
      store_record["soups"].push_back(Json{{"name", soup}, {"dir", folder}, {"info", folder + "/" + kSoupFile},
                                           {"count", 0}, {"entries", Json::array()}});
      record = &store_record["soups"].back();
    }
    std::string folder = (*record)["dir"].get<std::string>();
    MakeFolders(JoinPath(o_.dir, folder));

    link_.Check(SelectSoup(c_, link_, soup), "choosing the soup " + soup);
    host::Ref info = h.call<host::Ref>(link_.session(), decl::kGetSoupInfo);
    link_.Check(bool(info), "reading the information of the soup " + soup);
    host::Ref indexes = h.call<host::Ref>(link_.session(), decl::kGetSoupIndexes);
    link_.Check(bool(indexes), "reading the indexes of the soup " + soup);
    Json soup_file = {{"name", soup}, {"store", store.name}, {"info", v.ToJson(info)}, {"indexes", v.ToJson(indexes)}};
    Record((*record)["info"].get<std::string>(), soup_file.dump(2) + "\n");

    host::Ref ids = h.call<host::Ref>(link_.session(), decl::kGetEntryIDs);
    link_.Check(bool(ids), "reading the entry ids of the soup " + soup);
    std::vector<int32_t> on_device;
    for (int32_t i = 0, n = v.Length(ids); i < n; ++i) on_device.push_back(v.Integer(v.At(ids, i)));

    // Entries already saved (a resumed backup) stay when their file still matches its checksum.
    std::map<int32_t, Json> kept;
    for (const Json& e : (*record)["entries"]) {
      std::string relative = e["file"].get<std::string>();
      std::string file = JoinPath(o_.dir, relative);
      std::error_code ec;
      if (!fs::exists(PathOf(file), ec)) continue;
      Bytes b = ReadFileBytes(file);
      if (Sha256Hex(b.data(), b.size()) == RecordedChecksum(manifest_, relative)) kept[e["id"].get<int32_t>()] = e;
    }
    std::set<int32_t> wanted(on_device.begin(), on_device.end());
    Json entries = Json::array();
    for (auto& [id, e] : kept) {
      if (wanted.count(id)) {
        entries.push_back(e);
        continue;
      }
      std::string relative = e["file"].get<std::string>();  // gone from the device since
      std::error_code ec;
      fs::remove(PathOf(JoinPath(o_.dir, relative)), ec);
      manifest_["files"].erase(relative);
    }
    resumed_ += entries.size();
    (*record)["entries"] = entries;
    (*record)["count"] = entries.size();
    progress_.Start(store.name + "/" + soup, static_cast<int64_t>(on_device.size()), "entries");
    progress_.Advance(static_cast<int64_t>(entries.size()), 0);
    int since_checkpoint = 0;
    for (int32_t id : on_device) {
      if (kept.count(id)) continue;
      StopIfInterrupted();
      host::Ref entry = h.call<host::Ref>(link_.session(), decl::kGetEntry, id);
      link_.Check(bool(entry), "reading entry " + std::to_string(id) + " of the soup " + soup);
      Bytes nsof = v.Flatten(entry);
      std::string relative = folder + "/" + std::to_string(id) + ".nsof";
      Record(relative, std::string(nsof.begin(), nsof.end()));
      (*record)["entries"].push_back(Json{{"id", id}, {"file", relative}});
      (*record)["count"] = (*record)["entries"].size();
      progress_.Advance(1, static_cast<int64_t>(nsof.size()));
      ++fetched_;
      bytes_ += nsof.size();
      if (++since_checkpoint == kCheckpointEvery) {
        WriteManifest(o_.dir, manifest_, false);
        since_checkpoint = 0;
      }
    }
    progress_.Finish();
    RemoveStrayFiles(folder, (*record)["entries"]);
    ++soups_;
    entries_ += (*record)["entries"].size();
    WriteManifest(o_.dir, manifest_, false);
  }

  // Entry files of an earlier, interrupted run that the manifest no longer lists.
  void RemoveStrayFiles(const std::string& folder, const Json& entries) {
    std::set<std::string> listed;
    for (const Json& e : entries) listed.insert(PathOf(JoinPath(o_.dir, e["file"].get<std::string>())).filename().string());
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(PathOf(JoinPath(o_.dir, folder)), ec)) {
      std::string name = item.path().filename().string();
      bool partial = name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0;
      bool entry = item.path().extension() == ".nsof";
      if (partial || (entry && !listed.count(name))) fs::remove(item.path(), ec);
    }
  }

  void Report() {
    if (c_.json) {
      c_.out << Json{{"backup", o_.dir}, {"stores", manifest_["stores"].size()}, {"soups", soups_}, {"entries", entries_},
                     {"fetched", fetched_}, {"resumed", resumed_}, {"bytes", bytes_}}
                    .dump(2)
             << "\n";
      return;
    }
    c_.out << "Backed up " << entries_ << " entries of " << soups_ << " soups on " << manifest_["stores"].size()
           << " stores into " << o_.dir;
    if (resumed_ > 0) c_.out << " (" << resumed_ << " kept from before, " << fetched_ << " fetched now)";
    c_.out << ".\n";
  }

  Context& c_;
  const BackupOptions& o_;
  Connection link_;
  Progress progress_;
  Json manifest_ = Json::object();
  size_t soups_ = 0, entries_ = 0, fetched_ = 0, resumed_ = 0, bytes_ = 0;
};

}  // namespace

int RunBackup(Context& c, const BackupOptions& o) { return Backup(c, o).Run(); }

std::string EntryContentKey(const Json& entry) {
  nlohmann::json sorted = nlohmann::json::parse(entry.dump());
  if (sorted.is_object()) {
    sorted.erase("_uniqueID");
    sorted.erase("_modTime");
  }
  return sorted.dump();
}

}  // namespace dock
