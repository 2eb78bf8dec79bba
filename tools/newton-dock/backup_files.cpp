// Reading, writing and checking a backup folder's files and manifest.
#include "backup_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "errors.h"
#include "sha256.h"

namespace dock {

namespace fs = std::filesystem;

namespace {

// A path the manifest names must stay inside the backup folder: relative, forward slashes, and no
// "." or ".." part, so that a changed manifest cannot make resume or restore touch other files.
bool InsideBackup(const std::string& relative) {
  if (relative.empty() || relative[0] == '/' || relative.find_first_of("\\:") != std::string::npos) return false;
  size_t at = 0;
  while (at <= relative.size()) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

void CheckPaths(const Json& m, const std::string& path) {
  auto check = [&](const Json& v) {
    if (!v.is_string() || !InsideBackup(v.get<std::string>()))
      throw Failure(kDataError, path + " names a file outside the backup folder: " + v.dump());
  };
  try {
    if (m.contains("files"))
      for (const auto& [relative, record] : m.at("files").items()) check(Json(relative));
    if (m.contains("stores"))
      for (const Json& store : m.at("stores")) {
        check(store.at("dir"));
        for (const Json& soup : store.at("soups")) {
          check(soup.at("dir"));
          check(soup.at("info"));
          for (const Json& e : soup.at("entries")) check(e.at("file"));
        }
      }
  } catch (const Json::exception& e) {
    throw Failure(kDataError, path + " is not a complete newton-dock manifest: " + e.what());
  }
}

std::string ManifestChecksum(Json manifest) {
  manifest.erase("checksum");
  return Sha256Hex(manifest.dump());
}

}  // namespace

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) throw Failure(kDataError, "cannot read " + path);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure(kDataError, "cannot read " + path);
  return b;
}

void WriteFileAtomic(const std::string& path, const std::string& bytes) {
  fs::path target = PathOf(path);
  fs::path temporary = target;
  temporary += ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw Failure(kDataError, "cannot write " + path);
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) throw Failure(kDataError, "cannot write " + path + ": " + ec.message());
}

void MakeFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(PathOf(path), ec);
  if (ec) throw Failure(kDataError, "cannot make the folder " + path + ": " + ec.message());
}

std::string JoinPath(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  char last = folder.back();
  return last == '/' || last == '\\' ? folder + relative : folder + "/" + relative;
}

std::string SafeFolderName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
                c == '_' || c == '.' || c >= 0x80;
    out += keep ? static_cast<char>(c) : '_';
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  if (out.empty() || out[0] == '.') out = "_" + out;
  static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  std::string upper;
  for (char c : out) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* r : kReserved)
    if (upper == r) out = "_" + out;
  return out;
}

void WriteManifest(const std::string& dir, Json manifest, bool complete) {
  manifest["complete"] = complete;
  manifest.erase("checksum");
  manifest["checksum"] = ManifestChecksum(manifest);
  WriteFileAtomic(JoinPath(dir, kManifestFile), manifest.dump(2) + "\n");
}

Json ReadManifest(const std::string& dir) {
  std::string path = JoinPath(dir, kManifestFile);
  if (!fs::exists(PathOf(path))) throw Failure(kDataError, dir + " holds no backup: " + path + " is missing");
  Bytes b = ReadFileBytes(path);
  Json m = Json::parse(b.begin(), b.end(), nullptr, false);
  if (m.is_discarded() || !m.is_object() || m.value("format", "") != kBackupFormat)
    throw Failure(kDataError, path + " is not a newton-dock backup manifest");
  CheckPaths(m, path);
  return m;
}

std::string RecordedChecksum(const Json& manifest, const std::string& relative) {
  const Json& files = manifest.contains("files") ? manifest["files"] : Json();
  if (!files.is_object() || !files.contains(relative)) return "";
  return files[relative].value("sha256", "");
}

Json LoadVerifiedBackup(const std::string& dir) {
  Json m = ReadManifest(dir);
  std::string path = JoinPath(dir, kManifestFile);
  if (!m.contains("checksum") || m["checksum"] != ManifestChecksum(m))
    throw Failure(kDataError, path + " has been changed since the backup was written (its checksum does not match)");
  if (m.value("complete", false) != true)
    throw Failure(kDataError, "the backup in " + dir + " is not complete (" + path +
                                  " has no completion marker); continue it with newton-dock backup --resume");
  try {
    const Json& files = m.at("files");
    for (const auto& [relative, record] : files.items()) {
      std::string file = JoinPath(dir, relative);
      std::error_code ec;
      auto size = fs::file_size(PathOf(file), ec);
      if (ec) throw Failure(kDataError, file + " is missing from the backup");
      if (size != record.at("bytes").get<uint64_t>())
        throw Failure(kDataError, file + " does not match " + path + ": it holds " + std::to_string(size) + " bytes, not " +
                                      std::to_string(record.at("bytes").get<uint64_t>()));
      Bytes b = ReadFileBytes(file);
      if (Sha256Hex(b.data(), b.size()) != record.at("sha256").get<std::string>())
        throw Failure(kDataError, file + " does not match its checksum in " + path);
    }
    for (const Json& store : m.at("stores")) {
      for (const Json& soup : store.at("soups")) {
        const Json& entries = soup.at("entries");
        if (soup.at("count").get<size_t>() != entries.size())
          throw Failure(kDataError, path + " lists " + std::to_string(entries.size()) + " entries of the soup " +
                                        soup.at("name").get<std::string>() + " but counts " +
                                        std::to_string(soup.at("count").get<size_t>()));
        for (const Json& e : entries)
          if (!files.contains(e.at("file").get<std::string>()))
            throw Failure(kDataError, path + " names " + e.at("file").get<std::string>() + " without its checksum");
        if (!files.contains(soup.at("info").get<std::string>()))
          throw Failure(kDataError, path + " names " + soup.at("info").get<std::string>() + " without its checksum");
      }
    }
  } catch (const Json::exception& e) {
    throw Failure(kDataError, path + " is not a complete newton-dock manifest: " + e.what());
  }
  return m;
}

}  // namespace dock
