// Writing a backup's manifest and journal, and reading a backup folder back as hostile input.
#include "backup_files.h"

#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "errors.h"
#include "progress.h"
#include "sha256.h"

namespace dock {

namespace {

// Turns backup records into a manifest and journal lines, and turns a folder back into records
// while checking each field it uses. Both loaders start with ReadCheckedManifest and
// ParseManifest; for the current version a JournalReader then fills the soups with entries, which
// the manifest only counts. LoadVerifiedBackup reads strictly and hashes each recorded soup and
// entry file. LoadBackupToResume accepts what an interrupted run leaves: a missing journal, a torn
// last line, repeated entries and gone marks. Version 1 manifests list their entries and checksums
// themselves, so no journal is read for them.
constexpr size_t kChunk = 64 * 1024;  // bytes read at a time while a file is hashed

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Accepts lower-case digits only, because digests are later compared as plain text with what Hex()
// returns.
bool IsHexDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Field checks of one file: every error names the file and the field's place in it.
class Fields {
 public:
  explicit Fields(std::string shown) : shown_(std::move(shown)) {}

  // Does not return, so the checks below can use a value straight after the test without an else
  // branch.
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw Failure(kDataError, shown_ + ": the field " + where + " " + what);
  }
  // The reference points into parent, which must outlive it. An empty where stands for the top
  // level of the file.
  const Json& Get(const Json& parent, const char* key, const std::string& where) const {
    if (!parent.is_object()) Fail(where, "is not an object");
    auto it = parent.find(key);
    if (it == parent.end()) Fail(Join(where, key), "is missing");
    return *it;
  }
  const Json& Object(const Json& parent, const char* key, const std::string& where) const {
    const Json& v = Get(parent, key, where);
    if (!v.is_object()) Fail(Join(where, key), "is not an object");
    return v;
  }
  const Json& Array(const Json& parent, const char* key, const std::string& where) const {
    const Json& v = Get(parent, key, where);
    if (!v.is_array()) Fail(Join(where, key), "is not a list");
    return v;
  }
  std::string Text(const Json& parent, const char* key, const std::string& where) const {
    const Json& v = Get(parent, key, where);
    if (!v.is_string()) Fail(Join(where, key), "is not a text");
    return v.get<std::string>();
  }
  bool Flag(const Json& parent, const char* key, const std::string& where) const {
    const Json& v = Get(parent, key, where);
    if (!v.is_boolean()) Fail(Join(where, key), "is not true or false");
    return v.get<bool>();
  }
  int64_t Whole(const Json& parent, const char* key, const std::string& where, int64_t low, int64_t high) const {
    const Json& v = Get(parent, key, where);
    if (!v.is_number_integer()) Fail(Join(where, key), "is not a whole number");
    // A value held as unsigned is compared as uint64_t before it is cast, so 18446744073709551615
    // is refused and does not turn into -1. The upper limit itself must not be negative, or its
    // cast would become huge.
    if (v.is_number_unsigned() ? v.get<uint64_t>() > static_cast<uint64_t>(high) : v.get<int64_t>() < low ||
                                                                                       v.get<int64_t>() > high)
      Fail(Join(where, key), "is out of range (" + v.dump() + ")");
    return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
  }
  std::string Path(const Json& parent, const char* key, const std::string& where) const {
    std::string p = Text(parent, key, where);
    // The path is dumped as JSON in the message, so quotes and control characters in it appear
    // escaped.
    if (!InsideFolder(p)) Fail(Join(where, key), "names a file outside the backup folder: " + Json(p).dump());
    return p;
  }
  std::string Digest(const Json& parent, const char* key, const std::string& where) const {
    std::string d = Text(parent, key, where);
    if (!IsHexDigest(d)) Fail(Join(where, key), "is not a SHA-256 checksum");
    return d;
  }
  // Reads back what FileJson writes, so the two must keep the same three keys. The limit is
  // checked here, before the recorded size is used to reserve memory.
  FileRecord File(const Json& parent, const char* key, const std::string& where, uint64_t limit) const {
    const Json& f = Object(parent, key, where);
    std::string at = Join(where, key);
    FileRecord r;
    r.file = Path(f, "file", at);
    r.bytes = static_cast<uint64_t>(Whole(f, "bytes", at, 0, static_cast<int64_t>(limit)));
    r.sha256 = Digest(f, "sha256", at);
    return r;
  }
  // Builds the place shown in messages: "device" and "info" give "device.info", while an empty
  // where gives the key alone.
  static std::string Join(const std::string& where, const std::string& key) { return where.empty() ? key : where + "." + key; }
  static std::string At(const std::string& where, size_t i) { return where + "[" + std::to_string(i) + "]"; }

 private:
  std::string shown_;
};

Json FileJson(const FileRecord& f) { return Json{{"file", f.file}, {"bytes", f.bytes}, {"sha256", f.sha256}}; }

std::string ManifestChecksum(Json manifest) {
  // The parameter is a copy, so the caller's manifest keeps its checksum. The compact dump is
  // hashed, so the indentation of the file on disk plays no part.
  manifest.erase("checksum");
  return Sha256Hex(manifest.dump());
}

// Reads a whole file of the backup of at most `limit` bytes.
std::string ReadSmall(const BackupFolder& folder, const std::string& relative, uint64_t limit) {
  auto in = folder.Open(relative);
  // Tested before the text is allocated, so an oversized file does not claim its size in memory.
  if (in->size() > limit)
    throw Failure(kDataError, folder.Show(relative) + " is too large (" + std::to_string(in->size()) + " bytes; at most " +
                                  std::to_string(limit) + ")");
  std::string text(static_cast<size_t>(in->size()), '\0');
  size_t at = 0;
  while (at < text.size()) {
    // Read may return fewer bytes than asked for, so the loop goes on until the text is full or
    // the file ends.
    size_t got = in->Read(reinterpret_cast<uint8_t*>(&text[at]), text.size() - at);
    if (got == 0) break;
    at += got;
  }
  uint8_t extra;
  // The one-byte read past the expected end catches a file that grew; a short count catches one
  // that shrank.
  if (at != text.size() || in->Read(&extra, 1) != 0)
    throw Failure(kDataError, folder.Show(relative) + " changed while it was read");
  return text;
}

// Streams a file through SHA-256 against its record; the bytes are kept in *keep when given.
void CheckFile(const BackupFolder& folder, const std::string& relative, uint64_t bytes, const std::string& sha256,
               const std::string& manifest_shown, Bytes* keep) {
  auto in = folder.Open(relative);
  std::string shown = folder.Show(relative);
  // A wrong size is reported before anything is read, and before memory is reserved for *keep.
  if (in->size() != bytes)
    throw Failure(kDataError, shown + " does not match " + manifest_shown + ": it holds " + std::to_string(in->size()) +
                                  " bytes, not " + std::to_string(bytes));
  Sha256 hash;
  uint8_t buf[kChunk];
  uint64_t total = 0;
  if (keep) keep->reserve(static_cast<size_t>(bytes));
  for (;;) {
    size_t got = in->Read(buf, sizeof buf);
    if (got == 0) break;
    total += got;
    // Stops before the surplus is hashed or kept, so a file that grows during the read cannot
    // swell *keep beyond the recorded size. The test after the loop then reports it.
    if (total > bytes) break;
    hash.Add(buf, got);
    if (keep) keep->insert(keep->end(), buf, buf + got);
  }
  if (total != bytes) throw Failure(kDataError, shown + " changed while it was read");
  if (hash.Hex() != sha256) throw Failure(kDataError, shown + " does not match its checksum in " + manifest_shown);
}

// The manifest as written, every field checked.
BackupRecord ParseManifest(const Json& m, const std::string& shown) {
  Fields f(shown);
  BackupRecord r;
  r.version = static_cast<int>(f.Whole(m, "version", "", 1, 1 << 20));
  // Tested before the other fields, because the layout of what follows depends on the version.
  if (r.version != kBackupVersion && r.version != 1)
    throw Failure(kDataError, shown + " is a backup of another version of newton-dock (version " + m["version"].dump() +
                                  "; this one reads versions 1 and " + std::to_string(kBackupVersion) + ")");
  r.started = f.Text(m, "started", "");
  // Optional, since WriteManifest leaves it out while the backup has no finishing time.
  r.finished = m.contains("finished") ? f.Text(m, "finished", "") : "";
  r.complete = f.Flag(m, "complete", "");
  r.device = f.Object(m, "device", "");
  // Called for its check alone; the text stays in r.device.
  f.Text(r.device, "name", "device");
  const Json& info = f.Object(r.device, "info", "device");
  for (const auto& [word, value] : info.items())
    if (!value.is_number_integer()) f.Fail("device.info." + word, "is not a whole number");
  std::unordered_map<std::string, FileRecord> files;  // version 1: the checksums of every file
  if (r.version == 1) {
    const Json& listed = f.Object(m, "files", "");
    // The 4096 leaves room for listed files that are not entries, such as the information file of
    // each soup.
    if (listed.size() > kMaxBackupEntries + 4096) f.Fail("files", "lists more files than a backup holds");
    for (const auto& [relative, record] : listed.items()) {
      std::string at = "files." + Json(relative).dump();
      if (!InsideFolder(relative)) f.Fail(at, "names a file outside the backup folder");
      FileRecord fr;
      fr.file = relative;
      fr.bytes = static_cast<uint64_t>(f.Whole(record, "bytes", at, 0, static_cast<int64_t>(kMaxEntryFileBytes)));
      fr.sha256 = f.Digest(record, "sha256", at);
      files.emplace(relative, std::move(fr));
    }
  } else {
    // Room for the largest number of entries, each with a line of the greatest length.
    r.journal = f.File(m, "journal", "", kMaxBackupEntries * kMaxJournalLine);
  }
  // Looks up the size and checksum of a file named elsewhere in a version 1 manifest; a name
  // without an entry under "files" is refused.
  auto recorded = [&](const std::string& relative, const std::string& at) {
    auto it = files.find(relative);
    if (it == files.end()) f.Fail(at, "names " + relative + " without its checksum");
    return it->second;
  };
  uint64_t total = 0;
  std::unordered_set<std::string> dirs;
  const Json& stores = f.Array(m, "stores", "");
  for (size_t i = 0; i < stores.size(); ++i) {
    std::string at = Fields::At("stores", i);
    StoreRecord s;
    s.name = f.Text(stores[i], "name", at);
    s.kind = f.Text(stores[i], "kind", at);
    s.signature = static_cast<int32_t>(f.Whole(stores[i], "signature", at, INT32_MIN, INT32_MAX));
    s.is_default = f.Flag(stores[i], "default", at);
    s.dir = f.Path(stores[i], "dir", at);
    const Json& soups = f.Array(stores[i], "soups", at);
    for (size_t j = 0; j < soups.size(); ++j) {
      std::string sat = Fields::At(at + ".soups", j);
      SoupRecord soup;
      soup.name = f.Text(soups[j], "name", sat);
      soup.dir = f.Path(soups[j], "dir", sat);
      // Compared without case, so "Notes" and "notes" in one store clash. The journal names a soup
      // by its folder alone, so with a shared folder its lines could not be told apart.
      if (!dirs.insert(Lower(soup.dir)).second) f.Fail(sat + ".dir", "names the folder of another soup: " + soup.dir);
      uint64_t count = static_cast<uint64_t>(f.Whole(soups[j], "count", sat, 0, static_cast<int64_t>(kMaxBackupEntries)));
      if (r.version != 1) {
        soup.info = f.File(soups[j], "info", sat, kMaxSoupFileBytes);  // the count is compared with the journal later
        s.soups.push_back(std::move(soup));
        continue;
      }
      soup.info = recorded(f.Path(soups[j], "info", sat), sat + ".info");
      const Json& entries = f.Array(soups[j], "entries", sat);
      if (count != entries.size())
        throw Failure(kDataError, shown + " counts " + std::to_string(count) + " entries of the soup " + soup.name + " (" +
                                      soup.dir + ") but lists " + std::to_string(entries.size()));
      // The total runs over all soups, so many soups that are each within the limit cannot pass it
      // together.
      if ((total += count) > kMaxBackupEntries) f.Fail(sat + ".entries", "lists more entries than a backup holds");
      std::unordered_set<int32_t> ids;
      for (size_t k = 0; k < entries.size(); ++k) {
        std::string eat = Fields::At(sat + ".entries", k);
        int32_t id = static_cast<int32_t>(f.Whole(entries[k], "id", eat, INT32_MIN, INT32_MAX));
        std::string file = f.Path(entries[k], "file", eat);
        // Later reads build the path with EntryFile and ignore this field, so a manifest that
        // names another file is refused here.
        if (file != soup.EntryFile(id)) f.Fail(eat + ".file", "is not " + soup.EntryFile(id));
        if (!ids.insert(id).second) f.Fail(eat + ".id", "names entry " + std::to_string(id) + " a second time");
        FileRecord fr = recorded(file, eat + ".file");
        soup.entries.push_back({id, fr.bytes, fr.sha256});
      }
      s.soups.push_back(std::move(soup));
    }
    r.stores.push_back(std::move(s));
  }
  // Absent when nothing is missing, as WriteManifest writes it.
  if (m.contains("missing")) {
    const Json& missing = f.Array(m, "missing", "");
    for (size_t i = 0; i < missing.size(); ++i) {
      std::string at = Fields::At("missing", i);
      r.missing.push_back({f.Text(missing[i], "soup", at), static_cast<int32_t>(f.Whole(missing[i], "id", at, INT32_MIN, INT32_MAX)),
                           f.Text(missing[i], "reason", at)});
    }
  }
  return r;
}

// The counts the manifest gives, soup by soup, in the order of ParseManifest.
std::vector<uint64_t> ManifestCounts(const Json& m) {
  std::vector<uint64_t> out;
  for (const Json& store : m["stores"])
    for (const Json& soup : store["soups"]) out.push_back(soup["count"].is_number_unsigned() ? soup["count"].get<uint64_t>() : 0);
  return out;
}

// Reads the journal line by line into the record's soups.
class JournalReader {
 public:
  JournalReader(BackupRecord* r, std::string shown, bool strict) : r_(r), shown_(std::move(shown)), strict_(strict) {
    // Keeps pointers to the soups inside the record, so its vectors of stores and soups must not
    // grow or move while the reader is in use.
    for (StoreRecord& s : r->stores)
      for (SoupRecord& soup : s.soups) soups_[soup.dir] = {&soup, {}, {}};
  }

  // One line without its newline; `number` counts from 1.
  void Line(const std::string& text, size_t number) {
    std::string at = "line " + std::to_string(number);
    Fields f(shown_ + " " + at);
    // The journal's checksum is known only after its last line, so each line is checked as it
    // comes.
    Json j = ParseUntrustedJson(text, shown_ + " " + at);
    std::string dir = f.Text(j, "soup", "");
    auto it = soups_.find(dir);
    if (it == soups_.end()) f.Fail("soup", "names no soup of the manifest: " + Json(dir).dump());
    Soup& soup = it->second;
    int32_t id = static_cast<int32_t>(f.Whole(j, "id", "", INT32_MIN, INT32_MAX));
    auto known = soup.index.find(id);
    if (j.contains("gone")) {
      if (strict_) f.Fail("gone", "has no place in a complete backup");
      // A gone mark for an entry that was not named before has nothing to cancel and is ignored.
      if (known != soup.index.end()) soup.gone.insert(id);
      return;
    }
    EntryRecord e{id, static_cast<uint64_t>(f.Whole(j, "bytes", "", 0, static_cast<int64_t>(kMaxEntryFileBytes))),
                  f.Digest(j, "sha256", "")};
    if (known != soup.index.end()) {
      if (strict_)
        throw Failure(kDataError, shown_ + " " + at + " names entry " + std::to_string(id) + " of " + dir + " a second time");
      // When resuming, the later line wins and keeps the entry's first position. It also lifts a
      // gone mark: saved, gone and saved again leaves the entry in place with its newest size and
      // checksum.
      soup.record->entries[known->second] = e;
      soup.gone.erase(id);
      return;
    }
    // Counts distinct entries; a repeated line has returned above and does not use up the limit.
    if (++total_ > kMaxBackupEntries)
      throw Failure(kDataError, shown_ + " names more than " + std::to_string(kMaxBackupEntries) + " entries");
    soup.index[id] = soup.record->entries.size();
    soup.record->entries.push_back(e);
  }

  // Drops what was marked gone.
  void Finish() {
    // Rebuilds the lists in their old order. The positions in index no longer fit afterwards, so
    // no line may be read after this.
    for (auto& [dir, soup] : soups_) {
      if (soup.gone.empty()) continue;
      std::vector<EntryRecord> kept;
      for (const EntryRecord& e : soup.record->entries)
        if (!soup.gone.count(e.id)) kept.push_back(e);
      soup.record->entries = std::move(kept);
    }
  }

 private:
  struct Soup {
    SoupRecord* record;
    // Maps an id to its position in record->entries. That is why a gone entry is marked at first
    // and removed at the end: removing it at once would shift the positions behind it.
    std::unordered_map<int32_t, size_t> index;
    std::unordered_set<int32_t> gone;
  };
  BackupRecord* r_;
  std::string shown_;
  bool strict_;
  std::unordered_map<std::string, Soup> soups_;
  uint64_t total_ = 0;
};

// Streams the journal through the reader; returns its size and checksum. A line longer than
// kMaxJournalLine is refused; a last line without its newline is torn (refused when strict).
FileRecord ReadJournal(const BackupFolder& folder, JournalReader* reader, bool strict, bool* torn) {
  FileRecord r{kJournalFile, 0, ""};
  std::string shown = folder.Show(kJournalFile);
  // When resuming, a missing journal counts as an empty one. *torn is not set on this path, so the
  // caller must give it a starting value.
  if (!strict && folder.What(kJournalFile) == BackupFolder::Kind::kNone) {
    r.sha256 = Sha256Hex("");
    return r;
  }
  auto in = folder.Open(kJournalFile);
  Sha256 hash;
  std::string line;
  size_t number = 0;
  uint8_t buf[kChunk];
  for (;;) {
    size_t got = in->Read(buf, sizeof buf);
    if (got == 0) break;
    hash.Add(buf, got);
    r.bytes += got;
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] != '\n') {
        // Tested before a character is added, so a line of exactly kMaxJournalLine bytes still
        // passes and a file without newlines cannot fill memory.
        if (line.size() == kMaxJournalLine)
          throw Failure(kDataError, shown + " line " + std::to_string(number + 1) + " is longer than " +
                                        std::to_string(kMaxJournalLine) + " bytes");
        line += static_cast<char>(buf[i]);
        continue;
      }
      // Lines are numbered from 1, and the buffer carries over between chunks, so a line split
      // across two reads arrives whole.
      reader->Line(line, ++number);
      line.clear();
    }
  }
  *torn = !line.empty();
  // When resuming, the torn text is dropped without being parsed. Its bytes are still in the size
  // and hash returned.
  if (*torn && strict) throw Failure(kDataError, shown + " ends in the middle of a line");
  r.sha256 = hash.Hex();
  return r;
}

// Walks stores and soups in the order of ManifestCounts, so counts[n] belongs to the soup at hand.
// A count of 3 with 2 journal entries is refused.
void CheckCounts(const BackupRecord& r, const std::vector<uint64_t>& counts, const std::string& shown) {
  size_t n = 0;
  for (const StoreRecord& s : r.stores)
    for (const SoupRecord& soup : s.soups) {
      uint64_t count = counts[n++];
      if (count != soup.entries.size())
        throw Failure(kDataError, shown + " counts " + std::to_string(count) + " entries of the soup " + soup.name + " (" +
                                      soup.dir + ") but its journal lists " + std::to_string(soup.entries.size()));
    }
}

// The manifest parsed and its own checksum checked.
Json ReadCheckedManifest(const BackupFolder& folder) {
  Json m = ReadManifest(folder.root());
  // The presence and type of the field are tested before the comparison, so a manifest without a
  // checksum gets the same refusal as one that was altered.
  if (!m.contains("checksum") || !m["checksum"].is_string() || m["checksum"] != ManifestChecksum(m))
    throw Failure(kDataError, folder.Show(kManifestFile) + " has been changed since the backup was written (its checksum does not match)");
  return m;
}

}  // namespace

Bytes ReadFileBytes(const std::string& path) {
  // Binary mode keeps Windows from translating line ends in the data.
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) throw Failure(kDataError, "cannot read " + path);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure(kDataError, "cannot read " + path);
  return b;
}

// Adds a slash only where one is needed: "b" and "x" give "b/x", "b/" and "x" give the same, and
// an empty folder leaves the relative path as it is.
std::string JoinPath(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  char last = folder.back();
  return last == '/' || last == '\\' ? folder + relative : folder + "/" + relative;
}

std::string SafeFolderName(const std::string& name) {
  std::string out;
  // Bytes from 0x80 up pass unchanged, so multi-byte characters stay whole. Separators and other
  // punctuation become underscores: "To/Do" gives "To_Do".
  for (unsigned char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
                c == '_' || c == '.' || c >= 0x80;
    out += keep ? static_cast<char>(c) : '_';
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  // Ensures that the result is not empty and does not start with a dot, which also rules out "."
  // and "..". An empty name becomes "_".
  if (out.empty() || out[0] == '.') out = "_" + out;
  static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  std::string upper;
  for (char c : out) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // Compares the whole name without case: "con" becomes "_con", while "console" stays. Because
  // upper is not updated, the prefix is added at most once.
  for (const char* r : kReserved)
    if (upper == r) out = "_" + out;
  return out;
}

Json ParseUntrustedJson(const std::string& text, const std::string& shown) {
  int depth = 0;
  bool in_string = false, escaped = false;
  // The depth is measured on the raw text, before the parser builds anything. Brackets inside
  // strings do not count, which is why quotes and backslash escapes are followed here.
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        throw Failure(kDataError, shown + " is nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
    } else if (c == ']' || c == '}') --depth;
  }
  // The last argument turns exceptions off; a text that does not parse comes back as a discarded
  // value.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) throw Failure(kDataError, shown + " is not valid JSON");
  return j;
}

void WriteManifest(const BackupFolder& folder, const BackupRecord& r) {
  Json m = Json::object();
  m["format"] = kBackupFormat;
  // Writes the current version whatever r.version says, so a version 1 backup that is resumed gets
  // a manifest of the current form.
  m["version"] = kBackupVersion;
  m["started"] = r.started;
  if (!r.finished.empty()) m["finished"] = r.finished;
  m["device"] = r.device;
  Json stores = Json::array();
  for (const StoreRecord& s : r.stores) {
    Json soups = Json::array();
    // Gives only the number of entries; the entries themselves stand in the journal, so a
    // checkpoint does not grow with them.
    for (const SoupRecord& soup : s.soups)
      soups.push_back(Json{{"name", soup.name}, {"dir", soup.dir}, {"info", FileJson(soup.info)}, {"count", soup.entries.size()}});
    stores.push_back(Json{{"name", s.name}, {"kind", s.kind}, {"signature", s.signature}, {"default", s.is_default},
                          {"dir", s.dir}, {"soups", std::move(soups)}});
  }
  m["stores"] = std::move(stores);
  if (!r.missing.empty()) {
    Json missing = Json::array();
    for (const MissingRecord& x : r.missing) missing.push_back(Json{{"soup", x.soup}, {"id", x.id}, {"reason", x.reason}});
    m["missing"] = std::move(missing);
  }
  m["journal"] = FileJson(r.journal);
  m["complete"] = r.complete;
  // Must come after the other fields are set, because it covers all of them. A field added below
  // this line would make the manifest fail its own check.
  m["checksum"] = ManifestChecksum(m);
  folder.Write(kManifestFile, m.dump(2) + "\n");
}

std::string JournalLine(const SoupRecord& soup, const EntryRecord& e) {
  // The compact dump escapes line breaks inside texts, so the newline at the end is the only one
  // and the reader can split on it.
  return Json{{"soup", soup.dir}, {"id", e.id}, {"bytes", e.bytes}, {"sha256", e.sha256}}.dump() + "\n";
}

std::string JournalGoneLine(const SoupRecord& soup, int32_t id) {
  // Cancels the entry's earlier line when a backup is resumed. It belongs to unfinished backups
  // only, since the strict reader refuses it.
  return Json{{"soup", soup.dir}, {"id", id}, {"gone", true}}.dump() + "\n";
}

// Checks size, nesting and format name, but neither the checksum nor the other fields;
// ReadCheckedManifest and ParseManifest do that.
Json ReadManifest(const std::string& dir) {
  BackupFolder folder(dir);
  std::string shown = folder.Show(kManifestFile);
  if (folder.What(kManifestFile) == BackupFolder::Kind::kNone)
    throw Failure(kDataError, dir + " holds no backup: " + shown + " is missing");
  Json m = ParseUntrustedJson(ReadSmall(folder, kManifestFile, kMaxManifestBytes), shown);
  if (!m.is_object() || !m.contains("format") || m["format"] != kBackupFormat)
    throw Failure(kDataError, shown + " is not a newton-dock backup manifest");
  return m;
}

Bytes LoadedBackup::ReadEntry(const SoupRecord& soup, const EntryRecord& entry) const {
  Bytes b;
  // The file is checked again at each read, so a change made after the backup was loaded is still
  // noticed. The message names the file that holds the checksum: the manifest for version 1, the
  // journal otherwise.
  CheckFile(folder, soup.EntryFile(entry.id), entry.bytes, entry.sha256,
            folder.Show(record.version == 1 ? kManifestFile : kJournalFile), &b);
  return b;
}

Json LoadedBackup::ReadSoupFile(const SoupRecord& soup) const {
  Bytes b;
  // Size and checksum are tested before the bytes are parsed.
  CheckFile(folder, soup.info.file, soup.info.bytes, soup.info.sha256, folder.Show(kManifestFile), &b);
  std::string shown = folder.Show(soup.info.file);
  Json j = ParseUntrustedJson(std::string(b.begin(), b.end()), shown);
  Fields f(shown);
  if (!j.is_object()) f.Fail("(the whole file)", "is not an object");
  if (f.Text(j, "name", "") != soup.name) f.Fail("name", "does not name the soup " + soup.name);
  // This call and the next are made for their checks; the values are returned as part of j.
  f.Array(j, "indexes", "");
  f.Get(j, "info", "");
  return j;
}

size_t LoadedBackup::EntryCount() const {
  size_t n = 0;
  for (const StoreRecord& s : record.stores)
    for (const SoupRecord& soup : s.soups) n += soup.entries.size();
  return n;
}

LoadedBackup LoadVerifiedBackup(const std::string& dir, Progress* progress) {
  LoadedBackup b{BackupFolder(dir), {}};
  std::string shown = b.folder.Show(kManifestFile);
  Json m = ReadCheckedManifest(b.folder);
  b.record = ParseManifest(m, shown);
  // Tested before the journal is read, because the strict reader would refuse what an unfinished
  // run may rightly leave there.
  if (!b.record.complete)
    throw Failure(kDataError, "the backup in " + dir + " is not complete (" + shown +
                                  " has no completion marker); continue it with newton-dock backup --resume");
  if (b.record.version != 1) {
    // ReadJournal opens kJournalFile whatever the manifest says, so a record that names another
    // file is refused.
    if (b.record.journal.file != kJournalFile) Fields(shown).Fail("journal.file", "does not name " + std::string(kJournalFile));
    JournalReader reader(&b.record, b.folder.Show(kJournalFile), true);
    bool torn = false;
    FileRecord journal = ReadJournal(b.folder, &reader, true, &torn);
    // Size and checksum cover the journal as a whole, so a change that still leaves each line
    // valid is caught here.
    if (journal.bytes != b.record.journal.bytes || journal.sha256 != b.record.journal.sha256)
      throw Failure(kDataError, b.folder.Show(kJournalFile) + " does not match its checksum in " + shown);
    CheckCounts(b.record, ManifestCounts(m), shown);
  }
  const std::string entries_shown = b.record.version == 1 ? shown : b.folder.Show(kJournalFile);

  size_t total = b.EntryCount();
  if (progress) progress->Start("Checking " + dir, static_cast<int64_t>(total), "entries");
  for (const StoreRecord& s : b.record.stores)
    for (const SoupRecord& soup : s.soups) {
      // Called for its checks; the parsed file is dropped.
      b.ReadSoupFile(soup);
      for (const EntryRecord& e : soup.entries) {
        // With nullptr the bytes are hashed in chunks and not kept, so checking a large backup
        // does not hold its entries in memory.
        CheckFile(b.folder, soup.EntryFile(e.id), e.bytes, e.sha256, entries_shown, nullptr);
        if (progress) progress->Advance(1, static_cast<int64_t>(e.bytes));
      }
    }
  if (progress) progress->Finish();
  return b;
}

BackupRecord LoadBackupToResume(const BackupFolder& folder) {
  std::string shown = folder.Show(kManifestFile);
  Json m = ReadCheckedManifest(folder);
  BackupRecord r = ParseManifest(m, shown);
  if (r.version == 1) return r;  // its entries are in the manifest; the resume writes a journal
  JournalReader reader(&r, folder.Show(kJournalFile), false);
  bool torn = false;
  // The size and checksum returned are left unused, since the journal may have gone on past the
  // last manifest. For the same reason the manifest's counts are not compared. An entry lost in a
  // torn line is fetched again by the resumed run.
  ReadJournal(folder, &reader, false, &torn);
  // Must come after the last line, because a later line can lift an earlier gone mark.
  reader.Finish();
  return r;
}

}  // namespace dock
