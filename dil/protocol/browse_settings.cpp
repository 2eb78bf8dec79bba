// Storage of the browse settings, guarded for use from several threads, and the log's writer.
#include "browse_settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include "dil2.h"
#include "dock_codes.h"

namespace dilproto {
namespace {

// Keeps three process-wide settings, each an override that wins over an environment variable.
// Getters and setters share the one Store and its mutex. The environment is read again at each
// call that finds no override, so nothing from it is cached.
struct Store {
  std::mutex mutex;
  // Tells an override of "" from no override: after SetPackageFolder("") the environment is not
  // asked.
  bool folder_set = false;
  std::string folder;
  int32_t desktop_type = -1;  // -1: the environment
  bool log_set = false;
  std::string log;
};

Store& S() {
  static Store* store = new Store();  // kept to the end of the process: a late call finds it
  return *store;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::FILE* OpenForAppend(const std::string& path) {
#ifdef _WIN32
  // Length -1 makes n count the closing null, so even an empty path gives 1 and 0 means failure.
  int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  return _wfopen(wide.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

std::string PackageFolderSetting() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().folder_set ? S().folder : Env(kPackageFolderVariable);
}

void SetPackageFolder(const char* utf8) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().folder_set = utf8 != nullptr;
  S().folder = utf8 != nullptr ? utf8 : "";
}

uint32_t DesktopTypeSetting() {
  int32_t type = -1;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    type = S().desktop_type;
  }
  if (type >= 0) return static_cast<uint32_t>(type);
  std::string v = Lower(Env(kDesktopTypeVariable));
  // Any other text, such as "1", a misspelling or an unset variable, ends as Windows.
  if (v == "mac" || v == "0") return kDesktopTypeMac;
  return kDesktopTypeWindows;
}

int32_t SetDesktopType(int32_t type) {
  // A refused value leaves the stored one as it was.
  if (type < -1 || type > 1) return kDILErrParam;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().desktop_type = type;
  return kDILErrNone;
}

void BrowseLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::string path = S().log_set ? S().log : Env(kBrowseLogVariable);
  if (path.empty()) return;
  // Opened and closed for each line under the lock, so threads cannot mix their lines and a new
  // path counts from the next line. A failed open drops the line silently.
  std::FILE* f = OpenForAppend(path);
  if (f == nullptr) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void SetBrowseLog(const char* utf8) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().log_set = utf8 != nullptr;
  S().log = utf8 != nullptr ? utf8 : "";
}

}  // namespace dilproto
