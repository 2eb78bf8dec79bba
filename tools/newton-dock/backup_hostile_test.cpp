// Backup folders as hostile input: one table of crafted folders, each run through
// `restore --dry-run` and every `export` format, each refused with a sentence naming the file,
// nothing written outside the output, no crash (the table runs under AddressSanitizer too).
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "backup_files.h"
#include "dock_fixture.h"
#include "sha256.h"

#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

namespace dock {
namespace {

namespace fs = std::filesystem;

// True as well for an empty part, since find then returns 0, so a case with an empty phrase would
// check nothing.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Binary mode keeps the bytes as they are on disk, which the sizes and checksums made from this
// text depend on. A file that can't be opened gives an empty string, and the Json::parse of a
// caller then throws.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, and a
// ReadText right after it sees the new text.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every path under dir with its size and time: what a run may not change.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not follow links to folders by default, and symlink_status describes a link
  // itself rather than its target. Size and time are taken for regular files alone; a link, pipe
  // or folder is recorded by its type. No file is opened, so a named pipe can't block the walk and
  // a 2 GB file costs nothing to record.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::error_code ec;
    auto status = it->symlink_status(ec);
    std::string what = std::to_string(static_cast<int>(status.type()));
    if (status.type() == fs::file_type::regular)
      what += " " + std::to_string(it->file_size(ec)) + " " +
              std::to_string(fs::last_write_time(it->path(), ec).time_since_epoch().count());
    out[fs::relative(it->path(), dir).generic_string()] = what;
  }
  return out;
}

// A backup to spoil, with the edits someone who knows the format would make: the manifest and
// the journal rewritten with their checksums made again, so that only the fault is left.
class Crafted {
 public:
  // Holds the folder's path and no parsed state: each method reads the files again, so edits made
  // one after another build on what is on disk.
  explicit Crafted(std::string dir) : dir_(std::move(dir)) {}
  std::string Path(const std::string& relative) const { return JoinPath(dir_, relative); }

  Json Manifest() const { return Json::parse(ReadText(Path(kManifestFile))); }
  // Takes the manifest by value, so the caller's copy stays as it was and can be edited and signed
  // again. The old checksum has to go before hashing, because the hash covers the compact dump
  // without that field; the file itself is written indented.
  void Sign(Json m) const {
    m.erase("checksum");
    m["checksum"] = Sha256Hex(m.dump());
    WriteText(Path(kManifestFile), m.dump(2));
  }
  // Rewrites the journal and records its new size and checksum.
  void Journal(const std::string& text) const {
    // The text is written as given, valid or not; size and checksum are made from the same string,
    // so they fit even a journal cut short or nested too deep.
    WriteText(Path(kJournalFile), text);
    Json m = Manifest();
    m["journal"]["bytes"] = text.size();
    m["journal"]["sha256"] = Sha256Hex(text);
    Sign(m);
  }
  std::string JournalText() const { return ReadText(Path(kJournalFile)); }
  // The journal with its first line changed by `edit`.
  void EditFirstLine(const std::function<void(Json&)>& edit) const {
    // The tail is taken from the newline on, so the other lines keep their bytes and the edited
    // line keeps its end. This needs a journal with at least one full line: without a newline,
    // substr(npos) would throw.
    std::string text = JournalText();
    size_t end = text.find('\n');
    Json first = Json::parse(text.substr(0, end));
    edit(first);
    Journal(first.dump() + text.substr(end));
  }
  // Rewrites the first soup's soup.json and records it.
  void SoupFile(const std::string& text) const {
    Json m = Manifest();
    // A reference into m, not a copy: the new size and checksum set through it below are what Sign
    // writes out.
    Json& info = m["stores"][0]["soups"][0]["info"];
    WriteText(Path(info["file"].get<std::string>()), text);
    info["bytes"] = text.size();
    info["sha256"] = Sha256Hex(text);
    Sign(m);
  }
  // The manifest as an older newton-dock wrote it (version 1: entries and checksums in the
  // manifest, no journal), unsigned.
  Json Version1() const {
    // Builds the manifest in memory and writes nothing: the caller signs it, and the journal file
    // stays in the folder until the caller removes it.
    Json m = Manifest();
    Json files = Json::object();
    std::map<std::string, Json> entries;
    std::string text = JournalText();
    // Each turn takes one line and moves past its newline, so the journal must end with a newline,
    // as a finished one does.
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      Json line = Json::parse(text.substr(at, end - at));
      at = end + 1;
      std::string file = line["soup"].get<std::string>() + "/" + std::to_string(line["id"].get<int32_t>()) + ".nsof";
      files[file] = Json{{"bytes", line["bytes"]}, {"sha256", line["sha256"]}};
      // The map makes a null Json for a soup seen for the first time, and push_back turns that
      // into an array.
      entries[line["soup"].get<std::string>()].push_back(Json{{"id", line["id"]}, {"file", file}});
    }
    for (Json& store : m["stores"])
      for (Json& soup : store["soups"]) {
        // A copy, because soup["info"] is replaced two lines down by the bare file name, while its
        // size and checksum move to the "files" object.
        Json info = soup["info"];
        files[info["file"].get<std::string>()] = Json{{"bytes", info["bytes"]}, {"sha256", info["sha256"]}};
        soup["info"] = info["file"];
        // A soup with no journal lines gets an empty list; taking it from the map directly would
        // give null.
        soup["entries"] = entries.count(soup["dir"].get<std::string>()) ? entries[soup["dir"].get<std::string>()] : Json::array();
      }
    m.erase("journal");
    m["version"] = 1;
    m["files"] = files;
    return m;
  }
  // The first entry of the journal, its file relative.
  std::string FirstEntryFile() const {
    Json first = Json::parse(JournalText().substr(0, JournalText().find('\n')));
    return first["soup"].get<std::string>() + "/" + std::to_string(first["id"].get<int32_t>()) + ".nsof";
  }

 private:
  std::string dir_;
};

// Adds nothing to DockTest; it gives these tests a suite name of their own.
class HostileBackupTest : public DockTest {};

TEST_F(HostileBackupTest, EveryCraftedFolderIsRefusedNamingItsFile) {
  // One good backup is made once and copied for each case, so a case can spoil its copy without
  // touching the next.
  std::string clean = Path("clean");
  ASSERT_EQ(Dock({"backup", clean}).status, 0);
  std::string outside = Path("outside");
  fs::create_directories(outside);
  // A real file for the case that points at ../outside/1.nsof, so that the refusal can't be put
  // down to a file that does not exist.
  WriteText(outside + "/1.nsof", "outside the backup");

  struct Case {
    const char* what;
    std::function<void(const Crafted&)> craft;
    std::string file;    // relative to the backup: the file the sentence must name
    std::string phrase;  // and what it says about it
  } cases[] = {
      {"manifest nested 70,000 deep", [](const Crafted& c) { WriteText(c.Path(kManifestFile), std::string(70000, '[') + std::string(70000, ']')); },
       kManifestFile, "is nested more than"},
      {"soup.json nested 100,000 deep", [](const Crafted& c) { c.SoupFile(std::string(100000, '[') + std::string(100000, ']')); },
       "Internal/Names/soup.json", "is nested more than"},
      {"a store without its name", [](const Crafted& c) { Json m = c.Manifest(); m["stores"][0].erase("name"); c.Sign(m); },
       kManifestFile, "the field stores[0].name is missing"},
      {"a soup without its name", [](const Crafted& c) { Json m = c.Manifest(); m["stores"][0]["soups"][1].erase("name"); c.Sign(m); },
       kManifestFile, "the field stores[0].soups[1].name is missing"},
      {"a signature that is text", [](const Crafted& c) { Json m = c.Manifest(); m["stores"][1]["signature"] = "x"; c.Sign(m); },
       kManifestFile, "the field stores[1].signature is not a whole number"},
      {"stores that are no list", [](const Crafted& c) { Json m = c.Manifest(); m["stores"] = 3; c.Sign(m); },
       kManifestFile, "the field stores is not a list"},
      {"a count of 2^32 + 6", [](const Crafted& c) { Json m = c.Manifest(); m["stores"][0]["soups"][0]["count"] = 4294967302ull; c.Sign(m); },
       kManifestFile, "count is out of range"},
      {"a count the journal does not hold", [](const Crafted& c) { Json m = c.Manifest(); m["stores"][0]["soups"][0]["count"] = 13; c.Sign(m); },
       kManifestFile, "counts 13 entries of the soup Names"},
      {"a soup folder outside the backup", [](const Crafted& c) { Json m = c.Manifest(); m["stores"][0]["soups"][0]["dir"] = "../outside"; c.Sign(m); },
       kManifestFile, "names a file outside the backup folder"},
      {"two soups in one folder", [](const Crafted& c) { Json m = c.Manifest(); m["stores"][0]["soups"][1]["dir"] = m["stores"][0]["soups"][0]["dir"]; c.Sign(m); },
       kManifestFile, "names the folder of another soup"},
      {"a checksum that is no checksum", [](const Crafted& c) { Json m = c.Manifest(); m["journal"]["sha256"] = "zz"; c.Sign(m); },
       kManifestFile, "journal.sha256 is not a SHA-256 checksum"},
      {"a manifest of another version", [](const Crafted& c) { Json m = c.Manifest(); m["version"] = 3; c.Sign(m); },
       kManifestFile, "another version"},
      {"a journal line without its id", [](const Crafted& c) { c.EditFirstLine([](Json& j) { j.erase("id"); }); },
       kJournalFile, "line 1: the field id is missing"},
      {"a journal id that is text", [](const Crafted& c) { c.EditFirstLine([](Json& j) { j["id"] = "0"; }); },
       kJournalFile, "line 1: the field id is not a whole number"},
      {"a journal soup the manifest lacks", [](const Crafted& c) { c.EditFirstLine([](Json& j) { j["soup"] = "Internal/Other"; }); },
       kJournalFile, "line 1: the field soup names no soup of the manifest"},
      {"an entry named twice", [](const Crafted& c) {
         std::string t = c.JournalText();
         c.Journal(t.substr(0, t.find('\n') + 1) + t);
       },
       kJournalFile, "a second time"},
      {"a journal cut in a line", [](const Crafted& c) { std::string t = c.JournalText(); c.Journal(t.substr(0, t.size() - 3)); },
       kJournalFile, "ends in the middle of a line"},
      {"a journal line of 5000 bytes", [](const Crafted& c) { c.Journal(std::string(5000, ' ') + "\n" + c.JournalText()); },
       kJournalFile, "is longer than 4096 bytes"},
      {"a journal nested deep", [](const Crafted& c) { c.Journal(std::string(2000, '[') + std::string(2000, ']') + "\n" + c.JournalText()); },
       kJournalFile, "is nested more than"},
      {"an entry file of 2 GB", [](const Crafted& c) { fs::resize_file(c.Path(c.FirstEntryFile()), 2147483648ull); },
       "Internal/Names/0.nsof", "holds 2147483648 bytes"},
      {"an entry file that is a folder", [](const Crafted& c) { fs::remove(c.Path("Internal/Names/0.nsof")); fs::create_directory(c.Path("Internal/Names/0.nsof")); },
       "Internal/Names/0.nsof", "is not a file"},
      {"soup.json naming another soup", [](const Crafted& c) { c.SoupFile(R"({"name": "Other", "info": {}, "indexes": []})"); },
       "Internal/Names/soup.json", "the field name does not name the soup Names"},
      {"soup.json without its indexes", [](const Crafted& c) { c.SoupFile(R"({"name": "Names", "info": {}})"); },
       "Internal/Names/soup.json", "the field indexes is missing"},
      {"an older backup whose entry lies outside", [](const Crafted& c) {
         Json m = c.Version1();
         m["stores"][0]["soups"][0]["entries"][0]["file"] = "../outside/1.nsof";
         c.Sign(m);
       },
       kManifestFile, "stores[0].soups[0].entries[0].file names a file outside the backup folder"},
      {"an older backup whose entry is another's file", [](const Crafted& c) {
         // The id stays 0 while the file becomes 1.nsof. The path lies inside the backup, so it is
         // the mismatch with the id that must be refused.
         Json m = c.Version1();
         m["stores"][0]["soups"][0]["entries"][0]["file"] = "Internal/Names/1.nsof";
         c.Sign(m);
       },
       kManifestFile, "stores[0].soups[0].entries[0].file is not Internal/Names/0.nsof"},
      {"an older backup counting 2^32 + 6", [](const Crafted& c) {
         // 4294967302 cut to 32 bits is 6, so a reader that narrowed the number before checking
         // its range would see a small, plausible count.
         Json m = c.Version1();
         m["stores"][0]["soups"][0]["count"] = 4294967302ull;
         c.Sign(m);
       },
       kManifestFile, "count is out of range"},
      {"an older backup without a checksum of an entry", [](const Crafted& c) {
         // The entry stays in its soup's list and its file stays on disk; only the record of its
         // size and checksum is gone.
         Json m = c.Version1();
         m["files"].erase("Internal/Names/0.nsof");
         c.Sign(m);
       },
       kManifestFile, "names Internal/Names/0.nsof without its checksum"},
#if !defined(_WIN32)
      {"an entry file that links outside", [&](const Crafted& c) {
         // The link leads to a copy with the same bytes, so size and checksum would still match
         // and the link itself is the only ground for refusal.
         fs::copy_file(c.Path("Internal/Names/0.nsof"), outside + "/0.nsof", fs::copy_options::overwrite_existing);
         fs::remove(c.Path("Internal/Names/0.nsof"));
         fs::create_symlink(outside + "/0.nsof", c.Path("Internal/Names/0.nsof"));
       },
       "Internal/Names/0.nsof", "is a symbolic link"},
      {"a soup folder that links outside", [&](const Crafted& c) {
         // The whole soup folder moves out and a link takes its place. The files below it are
         // ordinary ones, so the check has to look at the folder on the way and not just at the
         // last part of a path.
         fs::copy(c.Path("Internal/Calendar"), outside + "/Calendar", fs::copy_options::recursive);
         fs::remove_all(c.Path("Internal/Calendar"));
         fs::create_directory_symlink(outside + "/Calendar", c.Path("Internal/Calendar"));
       },
       "Internal/Calendar", "is a symbolic link"},
      {"a manifest that links outside", [&](const Crafted& c) {
         fs::copy_file(c.Path(kManifestFile), outside + "/manifest.json", fs::copy_options::overwrite_existing);
         fs::remove(c.Path(kManifestFile));
         fs::create_symlink(outside + "/manifest.json", c.Path(kManifestFile));
       },
       kManifestFile, "is a symbolic link"},
      {"an entry file that is a named pipe", [](const Crafted& c) {
         // Opening a pipe to read normally blocks until something writes to it, so the type must
         // be checked without such an open or the run would hang.
         fs::remove(c.Path("Internal/Names/0.nsof"));
         ASSERT_EQ(::mkfifo(c.Path("Internal/Names/0.nsof").c_str(), 0600), 0);
       },
       "Internal/Names/0.nsof", "is not a file"},
#endif
  };
  const char* const formats[] = {"vcard", "csv", "ical", "json", "text"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = Path("crafted");
    // The folder's name is reused, so the last case's copy goes first. remove_all deletes a link
    // itself, not what it leads to.
    fs::remove_all(dir);
    fs::copy(clean, dir, fs::copy_options::recursive);
    c.craft(Crafted(dir));
    std::string named = JoinPath(dir, c.file);
    // Taken after the crafting, so the case's own changes are part of the state that the restore
    // and the five exports must leave alone.
    std::map<std::string, std::string> before = Snapshot(Path(""));

    Result restore = Offline({"restore", dir, "--dry-run", "--wait", "1"});
    EXPECT_EQ(restore.status, 1) << restore.err;
    // The sentence must hold the joined path, folder included, as well as the phrase: refusing the
    // folder for some other reason does not pass.
    EXPECT_TRUE(Has(restore.err, named) && Has(restore.err, c.phrase)) << restore.err;
    for (const char* format : formats) {
      std::string out = Path("out." + std::string(format));
      Result exported = Offline({"export", dir, out, "--format", format});
      EXPECT_EQ(exported.status, 1) << format << ": " << exported.err;
      EXPECT_TRUE(Has(exported.err, named) && Has(exported.err, c.phrase)) << format << ": " << exported.err;
      // The output must not even be created, so the refusal has to come before the export opens
      // it.
      EXPECT_FALSE(fs::exists(out)) << format;
    }
    EXPECT_EQ(Snapshot(Path("")), before);  // nothing written, inside the backup or out of it
  }
}

// A backup made by the older newton-dock (version 1) is still read: export and restore take it.
TEST_F(HostileBackupTest, AnOlderBackupIsReadAsBefore) {
  std::string dir = Path("b");
  ASSERT_EQ(Dock({"backup", dir}).status, 0);
  // The export of the current form is the yardstick: the same entries read through a version 1
  // manifest must give the same text.
  Result current = Offline({"export", dir, "-", "--format", "csv"});
  ASSERT_EQ(current.status, 0) << current.err;
  Crafted c(dir);
  // Must come before the journal is removed, since the entry lists are built from it.
  Json m = c.Version1();
  c.Sign(m);
  fs::remove(c.Path(kJournalFile));
  Result older = Offline({"export", dir, "-", "--format", "csv"});
  ASSERT_EQ(older.status, 0) << older.err;
  EXPECT_EQ(older.out, current.out);
  Result dry = Dock({"restore", dir, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // The dry run meets the Newton the backup was taken from, so its entries are there already and
  // are skipped, not added.
  EXPECT_TRUE(Has(dry.out, "0 entries would be added, 39 skipped")) << dry.out;

  // An interrupted older backup is resumed into the current form.
  m["complete"] = false;
  // Signed again because the completion marker is part of the hashed text.
  c.Sign(m);
  Result resumed = Dock({"--json", "backup", dir, "--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  // Nothing is fetched anew: the resume keeps the entry files that the version 1 manifest lists.
  EXPECT_EQ(Json::parse(resumed.out)["fetched"], 0);
  // The load throws if anything in the folder fails its checks, so this covers the rewritten
  // manifest and journal as well as the version number.
  EXPECT_EQ(LoadVerifiedBackup(dir).record.version, kBackupVersion);
}

}  // namespace
}  // namespace dock
