// import: files read and checked first, then each soup's entries added where the device lacks them.
#include "import.h"

#include <filesystem>
#include <map>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fstream>
#endif

#include "backup.h"
#include "backup_files.h"
#include "errors.h"
#include "import_formats.h"
#include "interrupt.h"

namespace dock {

namespace {

// The soups import fills, in the order it fills them, with the index each is made with when the
// store lacks it (as the Newton's own applications make them).
struct SoupKind {
  const char* name;
  const char* index_path;
  const char* index_type;
};
constexpr SoupKind kSoups[] = {{"Names", "sortOn", "string"}, {"Calendar", "mtgStartDate", "int"}, {"Notes", "timestamp", "int"}};

// The file's bytes, read without following a link and at most kMaxImportFileBytes; false (with
// the file refused in `read`) otherwise.
bool ReadBounded(const std::string& file, std::string* bytes, ImportRead* read) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::symlink_status(PathOf(file), ec);
  if (ec || !std::filesystem::exists(st)) return read->Refuse(file, 0, "cannot be read: no such file"), false;
  if (std::filesystem::is_symlink(st)) return read->Refuse(file, 0, "is a link, and import reads no file through a link"), false;
  if (!std::filesystem::is_regular_file(st)) return read->Refuse(file, 0, "is not a regular file"), false;
  const std::string too_large = "is larger than " + std::to_string(kMaxImportFileBytes >> 20) + " MB; nothing of it was read";
#if !defined(_WIN32)
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    return read->Refuse(file, 0, "cannot be read as a regular file"), false;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxImportFileBytes) return close(fd), read->Refuse(file, 0, too_large), false;
  bytes->resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(got);
#else
  uint64_t size = std::filesystem::file_size(PathOf(file), ec);
  if (ec) return read->Refuse(file, 0, "cannot be read"), false;
  if (size > kMaxImportFileBytes) return read->Refuse(file, 0, too_large), false;
  std::ifstream in(PathOf(file), std::ios::binary);
  if (!in) return read->Refuse(file, 0, "cannot be read"), false;
  bytes->resize(static_cast<size_t>(size));
  in.read(bytes->data(), static_cast<std::streamsize>(size));
  bytes->resize(static_cast<size_t>(in.gcount()));
#endif
  return true;
}

class Import {
 public:
  Import(Context& c, const ImportOptions& o, ImportRead& read)
      : c_(c), o_(o), read_(read), link_(c.varnel, c.connection, [&c](const std::string& s) { c.Say(s); }), progress_(c.err, c.progress) {}

  int Run() {
    link_.Open();
    std::vector<StoreRef> stores = ReadStores(c_, link_);
    const StoreRef* target = nullptr;
    if (!o_.store.empty()) target = &FindStore(stores, o_.store);
    for (const StoreRef& s : stores)
      if (!target && s.is_default) target = &s;
    if (!target) throw Failure(kDataError, "the Newton names no default store to import into (--store chooses one)");
    store_ = target->name;
    try {
      for (const SoupKind& kind : kSoups) {
        std::vector<const ImportEntry*> entries;
        for (const ImportEntry& e : read_.entries)
          if (e.soup == kind.name) entries.push_back(&e);
        if (!entries.empty()) ImportSoup(*target, kind, entries);
      }
    } catch (const Failure& f) {
      if (f.exit == kInterrupted && !o_.dry_run)
        c_.Warn("interrupted: " + std::to_string(added_) + " entries were added to " + store_ + " before it stopped");
      throw;
    }
    link_.Close();
    return Report();
  }

 private:
  void ImportSoup(const StoreRef& store, const SoupKind& kind, const std::vector<const ImportEntry*>& entries) {
    host::Host& h = c_.host();
    Varnel& v = c_.varnel;
    const std::string name = kind.name;
    link_.Check(h.call<bool>(link_.session(), decl::kSetCurrentStore, store.frame), "choosing the store " + store.name);
    Json row = {{"soup", name}, {"created", false}, {"added", 0}, {"skipped", 0}};
    std::map<std::string, int> on_device;  // content key -> how many entries hold it
    if (SelectSoup(c_, link_, name)) {
      host::Ref query = h.call<host::Ref>(link_.session(), "NewFrame() as NewtonDILObject");
      host::Ref cursor = h.call<host::Ref>(link_.session(), decl::kQuerySoup, v.String(link_.session(), name), query);
      link_.Check(bool(cursor), "reading the soup " + name + " on " + store.name);
      for (host::Ref e = h.call<host::Ref>(cursor, decl::kCurrentEntry); e && v.Type(e) != 0;
           e = h.call<host::Ref>(cursor, decl::kNextEntry)) {
        StopIfInterrupted();
        ++on_device[EntryContentKey(v.ToJson(e))];
      }
      link_.Check("reading the soup " + name + " on " + store.name);
      h.call(cursor, decl::kCursorClose);
      link_.Check(SelectSoup(c_, link_, name), "choosing the soup " + name);
    } else {
      row["created"] = true;
      if (!o_.dry_run) {
        Json index = Json::array({Json{{"structure", {{"$symbol", "slot"}}},
                                       {"path", {{"$symbol", kind.index_path}}},
                                       {"type", {{"$symbol", kind.index_type}}}}});
        link_.Check(h.call<bool>(link_.session(), decl::kCreateSoup, v.String(link_.session(), name), v.FromJson(link_.session(), index)),
                    "making the soup " + name + " on " + store.name);
        link_.Check(SelectSoup(c_, link_, name), "choosing the soup " + name);
      }
    }
    progress_.Start(store.name + "/" + name, static_cast<int64_t>(entries.size()), "entries");
    for (const ImportEntry* e : entries) {
      StopIfInterrupted();
      std::string where = e->file + ":" + std::to_string(e->line);
      host::Ref entry;
      std::string key;
      try {
        entry = v.FromJson(link_.session(), e->entry);
        key = EntryContentKey(v.ToJson(entry));
      } catch (const Failure& f) {
        read_.Refuse(e->file, e->line, "cannot be carried: " + std::string(f.what()));
        continue;
      }
      progress_.Advance(1, 0);
      auto same = on_device.find(key);
      if (same != on_device.end() && same->second > 0) {
        --same->second;
        row["skipped"] = row["skipped"].get<int>() + 1;
        continue;
      }
      if (o_.dry_run) {
        row["added"] = row["added"].get<int>() + 1;
        would_add_.push_back(Json{{"soup", name}, {"file", e->file}, {"line", e->line}, {"label", e->label}});
        continue;
      }
      int32_t id = -1;
      if (!h.call<bool>(link_.session(), decl::kAddEntry, entry, &id)) {
        int32_t code = v.Error(link_.session());
        if (IsLinkCode(code) || code == 0) link_.Check(false, "adding the entry of " + where + " to " + name);
        read_.Refuse(e->file, e->line, Describe("adding it to " + name, code));
        continue;
      }
      row["added"] = row["added"].get<int>() + 1;
      ++added_;
    }
    progress_.Finish();
    rows_.push_back(std::move(row));
  }

  int Report() {
    std::vector<std::string> left_out = read_.LeftOut();
    int added = 0, skipped = 0;
    for (const Json& r : rows_) added += r["added"].get<int>(), skipped += r["skipped"].get<int>();
    if (c_.json) {
      Json out = {{"import", o_.files}, {"store", store_}, {"dry_run", o_.dry_run}, {"soups", rows_},
                  {"refused", read_.refused}, {"left_out", left_out}};
      if (o_.dry_run) out["would_add"] = would_add_;
      c_.out << out.dump(2) << "\n";
    } else {
      for (const Json& w : would_add_)
        c_.out << "Would add to " << w["soup"].get<std::string>() << ": " << w["label"].get<std::string>() << " ("
               << w["file"].get<std::string>() << ":" << w["line"].get<int>() << ")\n";
      for (const Json& r : rows_) {
        c_.out << (o_.dry_run ? "Would import into " : "Imported into ") << r["soup"].get<std::string>() << " on " << store_
               << ": " << r["added"].get<int>() << (o_.dry_run ? " to add, " : " added, ") << r["skipped"].get<int>()
               << " already there"
               << (r["created"].get<bool>() ? (o_.dry_run ? " (soup to be made)" : " (soup made)") : "") << "\n";
      }
      c_.out << (o_.dry_run ? "Nothing was changed: " : "") << added << (o_.dry_run ? " entries would be added, " : " entries added, ")
             << skipped << " skipped as already on the Newton.\n";
    }
    return TellProblems(c_, read_, left_out);
  }

 public:
  static int TellProblems(Context& c, const ImportRead& read, const std::vector<std::string>& left_out) {
    for (const std::string& s : read.refused) c.err << "newton-dock: " << s << "\n";
    for (const std::string& s : left_out) c.Warn(s);
    if (read.refused.empty() && left_out.empty()) return kOk;
    c.err << "newton-dock: " << read.refused.size() << (read.refused.size() == 1 ? " item" : " items")
          << " could not be carried" << (left_out.empty() ? "" : ", and parts of others were left out (named above)") << "\n";
    return kDataError;
  }

 private:
  Context& c_;
  const ImportOptions& o_;
  ImportRead& read_;
  Connection link_;
  Progress progress_;
  std::string store_;
  std::vector<Json> rows_;
  std::vector<Json> would_add_;
  int added_ = 0;
};

}  // namespace

int RunImport(Context& c, const ImportOptions& o) {
  ImportRead read;
  int64_t now = NowNewtonMinutes();
  for (const std::string& file : o.files) {
    StopIfInterrupted();
    std::string bytes;
    if (ReadBounded(file, &bytes, &read)) ReadImportFile(file, bytes, now, &read);
  }
  if (read.entries.empty()) {
    c.Say("Nothing to import: the files hold no card, event or note that can be carried; nothing was sent.");
    int status = Import::TellProblems(c, read, read.LeftOut());
    return status == kOk ? kDataError : status;
  }
  return Import(c, o, read).Run();
}

}  // namespace dock
