// A backup folder as open files:
//
//   DIR/manifest.json                    device, stores, soups, entries, a checksum per file,
//                                        "complete": true once the backup has finished
//   DIR/<store>/<soup>/soup.json         the soup's name, information and indexes (JSON values)
//   DIR/<store>/<soup>/<id>.nsof         one entry, as the Newton's streamed object format
//
// The manifest carries a checksum of its own text, so an edited manifest is refused too.
#pragma once

#include <filesystem>
#include <string>

#include "varnel.h"

namespace dock {

inline constexpr char kManifestFile[] = "manifest.json";
inline constexpr char kSoupFile[] = "soup.json";
inline constexpr char kBackupFormat[] = "newton-dock backup";

// A path from UTF-8 text.
inline std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

// Files: read whole, written through a temporary file and a rename (never half a file).
Bytes ReadFileBytes(const std::string& path);  // throws Failure naming the file
void WriteFileAtomic(const std::string& path, const std::string& bytes);
void MakeFolders(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& relative);

// A name usable as a folder on every platform ("Storage Card" stays, "a/b:c" becomes "a_b_c").
std::string SafeFolderName(const std::string& name);

// Writes the manifest with its checksum (and "complete" as given).
void WriteManifest(const std::string& dir, Json manifest, bool complete);

// Reads DIR/manifest.json; nothing checked but that it is a manifest of ours. Throws Failure.
Json ReadManifest(const std::string& dir);

// Reads the manifest and checks it all: its own checksum, the completion marker, every file's
// size and checksum, the counts. Throws Failure (data) naming the file that does not match.
Json LoadVerifiedBackup(const std::string& dir);

// The checksum the manifest records for `relative`, or "" when it lists no such file.
std::string RecordedChecksum(const Json& manifest, const std::string& relative);

}  // namespace dock
