// Backup: every store and soup into open files, each entry journalled as it is saved; resumable.
#include "backup.h"

#include <ctime>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "backup_files.h"
#include "errors.h"
#include "interrupt.h"
#include "sha256.h"

namespace dock {

namespace {

// Copies a connected Newton into a folder: one JSON file per soup, one file per entry, a journal
// line per entry saved and a manifest above them. Run calls Prepare, which picks between a fresh
// start and a loaded record, then opens the link and lets Walk go through stores and soups.
// BackupSoup writes an entry's file, then its journal line, and Checkpoint puts the journal's
// running size and hash into the manifest. Problems with single entries are collected and the walk
// goes on; a Failure ends the walk. The manifest is marked complete when no problem was collected.
const char* const kInfoWords[] = {
    "NewtonID",         "Manufacturer",      "MachineType",       "ROMVersion",  "ROMStage",
    "RAMSize",          "ScreenHeight",      "ScreenWidth",       "PatchVersion", "NOSVersion",
    "InternalStoreSig", "ScreenResolutionV", "ScreenResolutionH", "ScreenDepth", "SystemFlags",
    "SerialNumber0",    "SerialNumber1",     "TargetProtocol"};

constexpr size_t kMaxListedProblems = 20;  // problems shown one by one; the rest are counted

// UTC, as the closing Z says. The text takes 20 characters plus the terminator, as in
// 2001-02-03T04:05:06Z, so it fits the buffer.
std::string Now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// Folds A to Z and passes other bytes through, so the key does not depend on the locale and
// multi-byte characters stay whole.
std::string Lower(const std::string& s) {
  std::string key;
  for (char ch : s) key += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  return key;
}

// A folder name not yet taken in `taken` (compared without case, as Windows does).
std::string UniqueFolder(const std::string& name, std::set<std::string>* taken) {
  std::string base = SafeFolderName(name);
  // The set's insert is both the test and the reservation. With an empty set, "Notes" gives
  // "Notes"; a later "notes" folds to the same key, fails at n = 1 and becomes "notes (2)".
  for (int n = 1;; ++n) {
    std::string candidate = n == 1 ? base : base + " (" + std::to_string(n) + ")";
    if (taken->insert(Lower(candidate)).second) return candidate;
  }
}

bool EndsWith(const std::string& s, const char* tail) {
  std::string t = tail;
  // The length test has to come first: with a shorter s the subtraction would wrap round to a huge
  // position.
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Whether the file holds exactly these bytes by size and checksum (hashed as it streams).
bool FileMatches(const BackupFolder& folder, const std::string& relative, const EntryRecord& e) {
  if (folder.What(relative) != BackupFolder::Kind::kFile) return false;
  auto in = folder.Open(relative);
  // The size is compared before any hashing, so a file of the wrong length costs no read.
  if (in->size() != e.bytes) return false;
  Sha256 hash;
  uint8_t buf[16384];
  uint64_t total = 0;
  while (size_t got = in->Read(buf, sizeof buf)) {
    total += got;
    // Stops as soon as the file yields more than the recorded bytes, in case it grows while it is
    // read; one that shrinks is caught by the total below.
    if (total > e.bytes) return false;
    hash.Add(buf, got);
  }
  return total == e.bytes && hash.Hex() == e.sha256;
}

class Backup {
 public:
  // Keeps references to the context and the options, so both must outlive this object. The link
  // reports its messages through c.Say.
  Backup(Context& c, const BackupOptions& o)
      : c_(c), o_(o), folder_(o.dir), link_(c.varnel, c.connection, [&c](const std::string& s) { c.Say(s); }),
        progress_(c.err, c.progress) {}

  int Run() {
    // Stands outside the try block, so a refusal to use the folder reaches the caller as it is,
    // without the advice to resume.
    Prepare();
    try {
      link_.Open();
      Walk();
    } catch (const Failure& f) {
      progress_.Finish();
      link_.Close();
      // Before started_ is set no journal of this run exists, and the manifest already in the
      // folder, if there is one, must stay as it was.
      if (started_) Checkpoint();
      std::string hint = "; the backup in " + o_.dir + " is not complete: run newton-dock backup " + o_.dir +
                         " --resume to continue it";
      if (f.exit == kInterrupted) throw Failure(kInterrupted, "interrupted" + hint);
      throw Failure(f.exit, f.what() + (started_ ? hint : std::string()));
    }
    progress_.Finish();
    link_.Close();
    // The complete flag stays unset on this path, so a later --resume is accepted. The summary is
    // printed before the failure is thrown.
    if (!problems_.empty()) {
      Checkpoint();
      for (size_t i = 0; i < problems_.size() && i < kMaxListedProblems; ++i) c_.Warn(problems_[i]);
      if (problems_.size() > kMaxListedProblems)
        c_.Warn("and " + std::to_string(problems_.size() - kMaxListedProblems) + " more problems like these");
      Report();
      // Problem() adds a text for each missing entry too, so the difference is the rest: 5
      // problems with 3 missing entries leave 2 others.
      throw Failure(kDataError, "the backup in " + o_.dir + " is not complete: " + std::to_string(record_.missing.size()) +
                                    " entries could not be saved and " +
                                    std::to_string(problems_.size() - record_.missing.size()) +
                                    " other problems were found; run newton-dock backup " + o_.dir +
                                    " --resume to fetch what is missing");
    }
    // A resumed run can leave a second line for an entry that changed, and lines for entries that
    // are gone. The strict reader of a complete backup refuses both, so the journal is written
    // afresh before the manifest is marked complete.
    if (resumed_run_) RewriteJournal();  // in the device's order, as a fresh backup writes it
    record_.finished = Now();
    record_.complete = true;
    Checkpoint();
    Report();
    return kOk;
  }

 private:
  void Prepare() {
    BackupFolder::Kind manifest = folder_.What(kManifestFile);
    // With --resume but no manifest, control falls through to the fresh start below and
    // resumed_run_ stays false.
    if (o_.resume && manifest == BackupFolder::Kind::kFile) {
      record_ = LoadBackupToResume(folder_);
      if (record_.complete)
        throw Failure(kUsage, "the backup in " + o_.dir + " is already complete; choose a new folder for a new backup");
      resumed_run_ = true;
      return;
    }
    if (manifest != BackupFolder::Kind::kNone)
      throw Failure(kUsage, o_.dir + " already holds a backup; use --resume to continue it, or choose a new folder");
    // A resumed backup that ended before its first manifest starts again; its files are replaced.
    BackupFolder::Kind root = folder_.What("");
    if (root == BackupFolder::Kind::kFile) throw Failure(kUsage, o_.dir + " is a file; choose a new or empty folder for the backup");
    // The emptiness test is skipped for --resume, because a run that stopped before its first
    // manifest may have left files behind.
    if (!o_.resume && root == BackupFolder::Kind::kFolder && !folder_.List("").empty())
      throw Failure(kUsage, o_.dir + " is not empty; choose a new or empty folder for the backup");
    if (o_.resume) folder_.Remove(kJournalFile);
    folder_.MakeFolders("");
  }

  Json DeviceRecord() {
    host::Host& h = c_.host();
    Json device;
    host::Ref name = h.call<host::Ref>(link_.session(), decl::kGetNewtonName);
    link_.Check(bool(name), "reading the owner's name");
    device["name"] = c_.varnel.Text(name);
    host::Ref info = h.call<host::Ref>(link_.session(), decl::kGetNewtonInfo);
    link_.Check(bool(info), "reading the device information");
    // Each word is stored as a whole number, and ParseManifest refuses a manifest whose
    // device.info holds anything else.
    for (const char* word : kInfoWords) device["info"][word] = h.get<int32_t>(info, word);
    return device;
  }

  void Walk() {
    Json device = DeviceRecord();
    // Tested before anything is written, so connecting a different device leaves the earlier
    // backup untouched.
    if (resumed_run_ && record_.device["info"].value("NewtonID", 0) != device["info"]["NewtonID"].get<int32_t>())
      throw Failure(kUsage, "the Newton that connected is not the one backed up in " + o_.dir);
    if (!resumed_run_) {
      record_.started = Now();
      record_.device = device;
    }
    // A resume asks for every listed entry again, so what was missing last time is found anew or
    // drops off the list.
    record_.missing.clear();
    // The journal from here on: what the record holds now, then a line per entry saved.
    std::string start;
    for (const StoreRecord& s : record_.stores)
      for (const SoupRecord& soup : s.soups)
        for (const EntryRecord& e : soup.entries) start += JournalLine(soup, e);
    // Writing the journal from the record, instead of appending to the old file, sheds torn,
    // repeated and gone lines. It also lets the hash and byte count start from a known text;
    // appending begins after that.
    folder_.Write(kJournalFile, start);
    journal_bytes_ = start.size();
    journal_hash_->Add(start.data(), start.size());
    journal_ = folder_.OpenAppend(kJournalFile);
    started_ = true;
    Checkpoint();

    std::vector<StoreRef> stores = ReadStores(c_, link_);
    std::set<std::string> store_folders;
    for (const StoreRecord& s : record_.stores) UniqueFolder(s.dir, &store_folders);
    for (const StoreRef& store : stores) {
      StopIfInterrupted();
      // An index and not a pointer, since StoreAt may grow the vector of stores.
      size_t at = StoreAt(store, &store_folders);
      std::vector<std::string> soups = ReadSoupNames(c_, link_, store);
      std::set<std::string> soup_folders;
      for (const SoupRecord& s : record_.stores[at].soups) UniqueFolder(s.dir.substr(s.dir.rfind('/') + 1), &soup_folders);
      for (const std::string& soup : soups) {
        StopIfInterrupted();
        BackupSoup(store, at, soup, &soup_folders);
      }
    }
  }

  // Finds the store by signature and name together, or adds it with a new folder. A store known
  // from an earlier run keeps its recorded folder, so its entry files are found again.
  size_t StoreAt(const StoreRef& store, std::set<std::string>* folders) {
    for (size_t i = 0; i < record_.stores.size(); ++i)
      if (record_.stores[i].signature == store.signature && record_.stores[i].name == store.name) return i;
    StoreRecord s;
    s.name = store.name;
    s.kind = store.kind;
    s.signature = store.signature;
    s.is_default = store.is_default;
    s.dir = UniqueFolder(store.name, folders);
    record_.stores.push_back(std::move(s));
    return record_.stores.size() - 1;
  }

  void Checkpoint() {
    // Peek gives the digest so far while the running hash goes on taking later lines.
    record_.journal = {kJournalFile, journal_bytes_, journal_hash_->Peek()};
    WriteManifest(folder_, record_);
  }

  // File, hash and byte count must move together, because the manifest's journal record is built
  // from the last two.
  void Append(const std::string& line) {
    journal_->Append(line);
    journal_hash_->Add(line.data(), line.size());
    journal_bytes_ += line.size();
  }

  // Records a problem without stopping the run. With kNoEntry the text concerns the soup as a
  // whole and adds nothing to the missing list.
  void Problem(const std::string& soup_dir, int32_t id, const std::string& text) {
    if (id != kNoEntry) record_.missing.push_back({soup_dir, id, text});
    problems_.push_back(text);
  }

  // Saves one soup: its information first, then its entries one at a time, then a comparison with
  // the device's own count. Entries left from an earlier run are read from the device again, and a
  // file is rewritten only when something differs.
  void BackupSoup(const StoreRef& store, size_t store_at, const std::string& name, std::set<std::string>* folders) {
    host::Host& h = c_.host();
    Varnel& v = c_.varnel;
    SoupRecord* soup = nullptr;
    for (SoupRecord& s : record_.stores[store_at].soups)
      if (s.name == name) soup = &s;
    if (!soup) {
      SoupRecord s;
      s.name = name;
      s.dir = record_.stores[store_at].dir + "/" + UniqueFolder(name, folders);
      s.info.file = s.dir + "/" + kSoupFile;
      record_.stores[store_at].soups.push_back(std::move(s));
      // Taken after push_back, which may move the vector's elements. The vector does not grow
      // again in this method, so the pointer holds to the end.
      soup = &record_.stores[store_at].soups.back();
    }
    const std::string where = store.name + "/" + name;
    folder_.MakeFolders(soup->dir);
    Checkpoint();  // the journal names only soups that the manifest lists

    // The requests below carry no soup name; they work on the soup chosen here.
    link_.Check(SelectSoup(c_, link_, name), "choosing the soup " + name);
    host::Ref info = h.call<host::Ref>(link_.session(), decl::kGetSoupInfo);
    link_.Check(bool(info), "reading the information of the soup " + name);
    host::Ref indexes = h.call<host::Ref>(link_.session(), decl::kGetSoupIndexes);
    link_.Check(bool(indexes), "reading the indexes of the soup " + name);
    Json soup_file = {{"name", name}, {"store", store.name}, {"info", v.ToJson(info)}, {"indexes", v.ToJson(indexes)}};
    std::string soup_text = soup_file.dump(2) + "\n";
    folder_.Write(soup->info.file, soup_text);
    soup->info.bytes = soup_text.size();
    soup->info.sha256 = Sha256Hex(soup_text);

    host::Ref ids = h.call<host::Ref>(link_.session(), decl::kGetEntryIDs);
    link_.Check(bool(ids), "reading the entry ids of the soup " + name);
    std::vector<int32_t> on_device;
    std::unordered_set<int32_t> seen;
    for (int32_t i = 0, n = v.Length(ids); i < n; ++i) {
      int32_t id = v.Integer(v.At(ids, i));
      // A repeated id keeps its first place and is saved once. The repeat is reported as a
      // problem, which keeps the backup from being marked complete.
      if (seen.insert(id).second) on_device.push_back(id);
      else Problem(soup->dir, kNoEntry, "the Newton listed entry " + std::to_string(id) + " of " + where + " twice");
    }

    // What an earlier, interrupted run saved is kept only where the device still holds the
    // same entry: each one is read again and compared (the protocol gives no change list).
    std::unordered_map<int32_t, EntryRecord> before;
    for (const EntryRecord& e : soup->entries) before[e.id] = e;
    // Collected apart and moved into the record after the loop. If the loop is cut short, the
    // record keeps the earlier list, while the journal already holds the new lines.
    std::vector<EntryRecord> saved;
    saved.reserve(on_device.size());
    progress_.Start(where, static_cast<int64_t>(on_device.size()), "entries");
    for (int32_t id : on_device) {
      StopIfInterrupted();
      host::Ref entry = h.call<host::Ref>(link_.session(), decl::kGetEntry, id);
      int32_t code = v.Error(link_.session());
      if (!entry || code != 0) {
        // A null entry without a code, or a link code, goes to link_.Check. If that returns, and
        // for other codes directly, the entry is noted as missing and the loop goes on.
        if (code == 0 || IsLinkCode(code)) link_.Check(bool(entry), "reading entry " + std::to_string(id) + " of " + where);
        Problem(soup->dir, id, Describe("reading entry " + std::to_string(id) + " of " + where, code));
        progress_.Advance(1, 0);
        continue;
      }
      host::Ref uid = v.Slot(entry, "_uniqueID");
      // Without this test an answer belonging to another request would be filed under the wrong
      // id.
      if (!uid || v.Type(uid) != kIntegerType || v.Integer(uid) != id) {
        Problem(soup->dir, id, "the Newton answered the request for entry " + std::to_string(id) + " of " + where +
                                   " with another entry (" + (uid ? v.Print(uid) : std::string("no _uniqueID")) + ")");
        progress_.Advance(1, 0);
        continue;
      }
      Bytes nsof = v.Flatten(entry);
      EntryRecord e{id, nsof.size(), Sha256Hex(nsof.data(), nsof.size())};
      auto old = before.find(id);
      // Keeping the old file needs the earlier record, the device's bytes now and the file on disk
      // to agree. No journal line is added then, because Walk already wrote one from the record.
      if (old != before.end() && old->second.bytes == e.bytes && old->second.sha256 == e.sha256 &&
          FileMatches(folder_, soup->EntryFile(id), e)) {
        ++kept_;
      } else {
        folder_.Write(soup->EntryFile(id), std::string(nsof.begin(), nsof.end()));
        // Comes after the file is written, so a stop between the two leaves a file without a line
        // and not a line without its file.
        Append(JournalLine(*soup, e));
        ++fetched_;
        bytes_ += nsof.size();
        if (old != before.end()) ++replaced_;
      }
      saved.push_back(e);
      progress_.Advance(1, static_cast<int64_t>(nsof.size()));
    }
    progress_.Finish();
    for (const auto& [id, e] : before) {
      // Tests what the device listed, not what was saved: an entry that is listed but could not be
      // read is not marked gone.
      if (seen.count(id)) continue;
      folder_.Remove(soup->EntryFile(id));  // gone from the device since
      Append(JournalGoneLine(*soup, id));
      ++dropped_;
    }
    soup->entries = std::move(saved);

    int32_t counted = CountEntries(name);
    // Compared with the distinct ids, so a repeated id is not counted twice. A difference means
    // that list and count do not describe the same set of entries.
    if (counted != static_cast<int32_t>(on_device.size()))
      Problem(soup->dir, kNoEntry, "the Newton counts " + std::to_string(counted) + " entries in " + where + " but listed " +
                                       std::to_string(on_device.size()));
    RemoveStrayFiles(*soup);
    ++soups_;
    entries_ += soup->entries.size();
    Checkpoint();
  }

  int32_t CountEntries(const std::string& soup) {
    host::Ref name = c_.varnel.String(link_.session(), soup);
    // The query frame gets no slots, so it sets no condition and the cursor covers the whole soup.
    host::Ref query = c_.host().call<host::Ref>(link_.session(), "NewFrame() as NewtonDILObject");
    host::Ref cursor = c_.host().call<host::Ref>(link_.session(), decl::kQuerySoup, name, query);
    link_.Check(bool(cursor), "querying the soup " + soup);
    int32_t count = c_.host().call<int32_t>(cursor, decl::kEntryCount);
    link_.Check("counting the entries of " + soup);
    c_.host().call(cursor, decl::kCursorClose);
    return count;
  }

  // Entry files of an earlier, interrupted run that the journal no longer lists.
  void RemoveStrayFiles(const SoupRecord& soup) {
    std::unordered_set<std::string> listed;
    // These names must agree with the last part of EntryFile; otherwise files that were just saved
    // would be taken for strays and removed.
    for (const EntryRecord& e : soup.entries) listed.insert(std::to_string(e.id) + ".nsof");
    for (const std::string& name : folder_.List(soup.dir))
      if (EndsWith(name, ".partial") || (EndsWith(name, ".nsof") && !listed.count(name))) folder_.Remove(soup.dir + "/" + name);
  }

  void RewriteJournal() {
    std::string text;
    for (const StoreRecord& s : record_.stores)
      for (const SoupRecord& soup : s.soups)
        for (const EntryRecord& e : soup.entries) text += JournalLine(soup, e);
    // Closes the appender before the file is replaced. It is not opened again, so Append must not
    // be called after this.
    journal_.reset();
    folder_.Write(kJournalFile, text);
    journal_bytes_ = text.size();
    // A new hash, because the old one covers the text that was just replaced.
    journal_hash_ = std::make_unique<Sha256>();
    journal_hash_->Add(text.data(), text.size());
  }

  void Report() {
    if (c_.json) {
      c_.out << Json{{"backup", o_.dir},     {"complete", problems_.empty()}, {"stores", record_.stores.size()},
                     {"soups", soups_},       {"entries", entries_},          {"fetched", fetched_},
                     {"kept", kept_},         {"replaced", replaced_},        {"dropped", dropped_},
                     {"missing", record_.missing.size()}, {"bytes", bytes_}}
                    .dump(2)
             << "\n";
      return;
    }
    c_.out << (problems_.empty() ? "Backed up " : "Backed up only ") << entries_ << " entries of " << soups_ << " soups on "
           << record_.stores.size() << " stores into " << o_.dir;
    if (resumed_run_)
      c_.out << " (" << kept_ << " kept from before, " << fetched_ << " fetched now, " << replaced_
             << " of them changed on the Newton since, " << dropped_ << " gone from it)";
    if (!record_.missing.empty()) c_.out << "; " << record_.missing.size() << " could not be saved";
    c_.out << ".\n";
  }

  static constexpr int32_t kNoEntry = INT32_MIN;
  static constexpr int32_t kIntegerType = 4;  // Varnel's Type of an integer

  Context& c_;
  const BackupOptions& o_;
  BackupFolder folder_;
  Connection link_;
  Progress progress_;
  BackupRecord record_;
  bool resumed_run_ = false, started_ = false;
  std::unique_ptr<BackupFolder::Appender> journal_;
  std::unique_ptr<Sha256> journal_hash_ = std::make_unique<Sha256>();
  uint64_t journal_bytes_ = 0;
  std::vector<std::string> problems_;
  // A saved entry counts in either kept_ or fetched_; replaced_ is a part of fetched_. bytes_ adds
  // up fetched entries only, so a resume that keeps everything reports 0.
  size_t soups_ = 0, entries_ = 0, fetched_ = 0, kept_ = 0, replaced_ = 0, dropped_ = 0, bytes_ = 0;
};

}  // namespace

int RunBackup(Context& c, const BackupOptions& o) { return Backup(c, o).Run(); }

std::string EntryContentKey(const Json& entry) {
  // nlohmann::json keeps object keys sorted at each depth, so this second parse does the ordering.
  // The two slots are erased at the top level only: {"b":1,"_modTime":5,"a":2} becomes
  // {"a":2,"b":1}.
  nlohmann::json sorted = nlohmann::json::parse(entry.dump());
  if (sorted.is_object()) {
    sorted.erase("_uniqueID");
    sorted.erase("_modTime");
  }
  return sorted.dump();
}

}  // namespace dock
