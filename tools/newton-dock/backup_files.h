// A backup folder as open files:
//
//   DIR/manifest.json                device, stores and their soups (each with its soup.json's size
//                                    and checksum and its count of entries), the journal's size and
//                                    checksum, "complete": true once the backup has finished, and a
//                                    checksum of the manifest's own text
//   DIR/entries.jsonl                the journal: one line per entry, appended as each is saved:
//                                    {"soup": "<soup folder>", "id": N, "bytes": N, "sha256": "<hex>"}
//   DIR/<store>/<soup>/soup.json     the soup's name, information and indexes (JSON values)
//   DIR/<store>/<soup>/<id>.nsof     one entry, as the Newton's streamed object format
//
// An interrupted backup's journal may name an entry again (the later line holds) or mark it
// {"soup", "id", "gone": true}; a complete backup's journal names each entry once, in order.
// Every file is hostile input when it is read back: see LoadVerifiedBackup. An older newton-dock
// wrote version 1: no journal, each soup's "entries" ({id, file}) and a "files" object of every
// file's {bytes, sha256} in the manifest; it is read into the same records.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backup_io.h"
#include "varnel.h"

namespace dock {

class Progress;

inline constexpr char kManifestFile[] = "manifest.json";
inline constexpr char kJournalFile[] = "entries.jsonl";
inline constexpr char kSoupFile[] = "soup.json";
inline constexpr char kBackupFormat[] = "newton-dock backup";
inline constexpr int kBackupVersion = 2;  // version 1 backups are read too

// Limits on what a backup folder can make us read or hold.
inline constexpr int kMaxJsonDepth = 256;                     // nesting in any JSON file (the stack)
inline constexpr uint64_t kMaxManifestBytes = 16u << 20;      // manifest.json
inline constexpr uint64_t kMaxSoupFileBytes = 16u << 20;      // soup.json
inline constexpr uint64_t kMaxEntryFileBytes = 64u << 20;     // one .nsof: more than Varnel would unflatten
inline constexpr size_t kMaxJournalLine = 4096;               // one journal line
inline constexpr uint64_t kMaxBackupEntries = 1u << 20;       // entries in all: more than a Newton holds

// A path from UTF-8 text.
inline std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

// Reads a whole file given by the user, not part of a backup (a package). Throws Failure.
Bytes ReadFileBytes(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& relative);

// A name usable as a folder on every platform ("Storage Card" stays, "a/b:c" becomes "a_b_c").
std::string SafeFolderName(const std::string& name);

// JSON from untrusted bytes: nesting refused beyond kMaxJsonDepth before anything is built.
// Throws Failure (data) "<shown> is not ...".
Json ParseUntrustedJson(const std::string& text, const std::string& shown);

// A file of the backup with its size and checksum.
struct FileRecord {
  std::string file;  // relative to the backup folder
  uint64_t bytes = 0;
  std::string sha256;
};

struct EntryRecord {
  int32_t id = 0;
  uint64_t bytes = 0;
  std::string sha256;
};

struct SoupRecord {
  std::string name;
  std::string dir;     // relative: "<store>/<soup>"
  FileRecord info;     // its soup.json
  std::vector<EntryRecord> entries;
  std::string EntryFile(int32_t id) const { return dir + "/" + std::to_string(id) + ".nsof"; }
};

struct StoreRecord {
  std::string name, kind, dir;
  int32_t signature = 0;
  bool is_default = false;
  std::vector<SoupRecord> soups;
};

// An entry a backup could not save: its soup, its id, and why.
struct MissingRecord {
  std::string soup;  // the soup's folder
  int32_t id = 0;
  std::string reason;
};

struct BackupRecord {
  int version = kBackupVersion;  // 1: an older backup, its entries listed in the manifest (no journal)
  std::string started, finished;
  Json device = Json::object();
  std::vector<StoreRecord> stores;
  std::vector<MissingRecord> missing;
  bool complete = false;
  FileRecord journal;  // entries.jsonl as the manifest records it
};

// Writes DIR/manifest.json (with its checksum) from the record.
void WriteManifest(const BackupFolder& folder, const BackupRecord& record);
// One journal line (with its newline).
std::string JournalLine(const SoupRecord& soup, const EntryRecord& entry);
std::string JournalGoneLine(const SoupRecord& soup, int32_t id);

// Reads DIR/manifest.json as JSON; nothing checked but that it is a manifest of ours. Throws Failure.
Json ReadManifest(const std::string& dir);

// A backup read back, every field checked, every file checked against its size and checksum.
class LoadedBackup {
 public:
  BackupFolder folder;
  BackupRecord record;

  // An entry's bytes, read again (no link, at most its recorded size) and checked against its
  // checksum. Throws Failure (data) naming the file.
  Bytes ReadEntry(const SoupRecord& soup, const EntryRecord& entry) const;
  // The soup's soup.json, checked the same way, as JSON.
  Json ReadSoupFile(const SoupRecord& soup) const;
  size_t EntryCount() const;
};

// Reads the manifest and the journal and checks them all: the manifest's own checksum, each
// field (an error names the file and the field), the completion marker, every file's size and
// checksum (hashed as it streams), each id once per soup, the counts. Shows its progress on
// `progress` when given. Throws Failure (data) naming the file that does not match.
LoadedBackup LoadVerifiedBackup(const std::string& dir, Progress* progress = nullptr);

// The same checks of the manifest and the journal for a backup to be resumed: the completion
// marker is not needed, the journal's later lines override earlier ones and a torn last line is
// dropped; entry files are not read (the resume checks what it keeps). Throws Failure.
BackupRecord LoadBackupToResume(const BackupFolder& folder);

}  // namespace dock
