// The package folder on Windows: a handle held on the root and on each folder of a path, each
// element opened with FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a reparse point
// (link, junction), hidden, a system file or of the wrong kind.
#include <windows.h>

#include <algorithm>

#include "package_folder.h"

namespace dilproto {
namespace {

// One of these attributes is enough to refuse an item, both when a listing meets it and when
// OpenItem has opened it.
constexpr DWORD kRefused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_OFFLINE;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call only counts the wide characters and the second writes them. The length is
  // passed explicitly, so no terminator is counted. Malformed UTF-8 gives an empty string, the
  // same as empty input.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, nullptr, 0, nullptr, nullptr);
  // With -1 as the length the count includes the terminator: "abc" gives 4, and the string is cut
  // back to 3 below. A name with an unpaired surrogate gives 0 and so "", which IsServableName
  // refuses in List.
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// Sole owner of a file handle. Moving from it leaves INVALID_HANDLE_VALUE behind, so the handle is
// closed once.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      if (valid()) CloseHandle(h_);
      h_ = o.h_;
      o.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  // Windows calls differ in what they return on failure, so both INVALID_HANDLE_VALUE and null
  // count as no handle.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Opens `path` itself, never what a reparse point leads to; others may read and write it but
// not delete or rename it while the handle is held.
Handle OpenItem(const std::wstring& path, DWORD access, bool folder, BY_HANDLE_FILE_INFORMATION* info) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. With the reparse flag a link
  // is opened as itself, so its attribute shows up in the check against kRefused.
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  Handle h(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
  // The attributes are taken from the opened handle, not from the path, so they describe the very
  // item that the caller goes on to use.
  if (!h.valid() || !GetFileInformationByHandle(h.get(), info)) return Handle();
  bool is_folder = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((info->dwFileAttributes & kRefused) != 0 || is_folder != folder) return Handle();
  if (!folder && GetFileType(h.get()) != FILE_TYPE_DISK) return Handle();
  return h;
}

uint32_t Minutes(const FILETIME& t) {
  uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;  // 100 ns since 1601
  constexpr int64_t k1601To1970 = 11644473600;
  // Whole seconds since 1601, moved to the 1970 epoch. For 1970 itself the ticks give 11644473600
  // seconds, the difference is 0, and NewtonMinutes returns 2082844800 / 60 = 34714080.
  return NewtonMinutes(static_cast<int64_t>(ticks / 10000000) - k1601To1970);
}

// The handles held on each folder of a path while it is used, and the path they make.
struct OpenedFolder {
  // The path is plain text and the handles stand beside it, so callers keep the whole struct in
  // scope while they use the path. `ok` turns true only after the last element has been opened.
  std::wstring path;
  std::vector<Handle> held;
  bool ok = false;
};

class WindowsFolder : public PackageFolder {
 public:
  WindowsFolder(std::wstring root, Handle handle) : root_(std::move(root)), handle_(std::move(handle)) {}

  bool List(const std::vector<std::string>& folders, std::vector<FolderItem>* items) override {
    OpenedFolder dir = OpenFolder(folders);
    if (!dir.ok) return false;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW((dir.path + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    std::vector<FolderItem> found;
    // A search that cannot start leaves the list empty, and List still returns true, since the
    // folder itself was opened.
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::string name = Narrow(fd.cFileName);
        // The search also returns "." and ".."; IsServableName drops them.
        if (!IsServableName(name) || IsHiddenName(name) || (fd.dwFileAttributes & kRefused) != 0) continue;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          found.push_back({name, true});
        } else if (IsPackageName(name)) {
          FileFacts facts;
          // Opens the file for the checks that Stat and Read make, so what is listed also has a
          // package's first bytes and a permitted size.
          if (OpenPackage(dir.path, name, &facts).valid()) found.push_back({name, false});
        }
      } while (FindNextFileW(find, &fd));
      FindClose(find);
    }
    // Folders first, then by the bytes of the UTF-8 name; the cut to kMaxListedItems comes after,
    // so it takes items from the end of that order.
    std::sort(found.begin(), found.end(), [](const FolderItem& a, const FolderItem& b) {
      return a.folder != b.folder ? a.folder : a.name < b.name;
    });
    if (found.size() > kMaxListedItems) found.resize(kMaxListedItems);
    *items = std::move(found);
    return true;
  }

  bool IsFolder(const std::vector<std::string>& folders) override { return OpenFolder(folders).ok; }

  bool Stat(const std::vector<std::string>& folders, const std::string& name, FileFacts* facts) override {
    OpenedFolder dir = OpenFolder(folders);
    return dir.ok && OpenPackage(dir.path, name, facts).valid();
  }

  bool Read(const std::vector<std::string>& folders, const std::string& name, Bytes* bytes,
            FileFacts* facts) override {
    OpenedFolder dir = OpenFolder(folders);
    if (!dir.ok) return false;
    Handle f = OpenPackage(dir.path, name, facts);
    if (!f.valid()) return false;
    Bytes all(facts->size);
    LARGE_INTEGER zero{};
    // OpenPackage has read the 8 signature bytes through this handle, so the position stands at 8.
    // Without going back, the copy would lack its start and run out 8 bytes early.
    if (!SetFilePointerEx(f.get(), zero, nullptr, FILE_BEGIN)) return false;
    size_t done = 0;
    while (done < all.size()) {
      DWORD got = 0;
      // At most 1 MiB a call, which also keeps the count within a DWORD: 2500000 bytes are read as
      // 1048576, 1048576 and 402848.
      DWORD want = static_cast<DWORD>(std::min<size_t>(all.size() - done, 1 << 20));
      // A successful read of 0 bytes means end of file, here before the expected size, so the file
      // has shrunk.
      if (!ReadFile(f.get(), all.data() + done, want, &got, nullptr) || got == 0) return false;
      done += got;
    }
    uint8_t extra = 0;
    DWORD more = 0;
    // At the end of the file ReadFile succeeds and gives 0 bytes, the one outcome accepted here.
    if (!ReadFile(f.get(), &extra, 1, &more, nullptr) || more != 0) return false;  // it grew
    if (!IsWholePackage(all)) return false;
    *bytes = std::move(all);
    return true;
  }

 private:
  OpenedFolder OpenFolder(const std::vector<std::string>& folders) {
    OpenedFolder out;
    if (folders.size() > kMaxFolderDepth) return out;
    out.path = root_;
    for (const std::string& e : folders) {
      // Returning a new OpenedFolder closes the handles gathered so far and reports `ok` as false.
      if (!IsServableName(e) || IsHiddenName(e)) return OpenedFolder();
      out.path += L"\\" + Wide(e);
      BY_HANDLE_FILE_INFORMATION info;
      // Each level is opened in turn, because the reparse flag acts only on the last element of a
      // path. For the root "C:\Pkg" with "Games" and "Old" that is "C:\Pkg\Games", then
      // "C:\Pkg\Games\Old".
      Handle h = OpenItem(out.path, FILE_READ_ATTRIBUTES, true, &info);
      if (!h.valid()) return OpenedFolder();
      out.held.push_back(std::move(h));
    }
    out.ok = true;
    return out;
  }

  static Handle OpenPackage(const std::wstring& dir, const std::string& name, FileFacts* facts) {
    if (!IsServableName(name) || IsHiddenName(name) || !IsPackageName(name)) return Handle();
    BY_HANDLE_FILE_INFORMATION info;
    Handle f = OpenItem(dir + L"\\" + Wide(name), GENERIC_READ, false, &info);
    if (!f.valid()) return Handle();
    // Both halves are joined before the comparison; the low half alone would make a file of 4 GiB
    // and 100 bytes look like one of 100.
    uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size < 8 || size > kMaxPackageFileBytes) return Handle();
    uint8_t head[8];
    DWORD got = 0;
    if (!ReadFile(f.get(), head, sizeof head, &got, nullptr) || got != sizeof head || !IsPackageSignature(head, got)) {
      return Handle();
    }
    // Written only once the checks have passed, so a refused file leaves *facts untouched. The
    // size limit above makes the cast exact.
    facts->size = static_cast<uint32_t>(size);
    facts->created_min = Minutes(info.ftCreationTime);
    facts->modified_min = Minutes(info.ftLastWriteTime);
    return f;
  }

  // Kept without a trailing backslash, because List, OpenFolder and OpenPackage add their own
  // before what follows.
  std::wstring root_;
  Handle handle_;  // held so that the root cannot be renamed or removed under the session
};

}  // namespace

std::unique_ptr<PackageFolder> PackageFolder::Open(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return nullptr;
  wchar_t full[MAX_PATH * 4];
  // Makes a relative path absolute now, so a later change of the current directory does not move
  // the root. When the buffer is too small the call returns the size it needs, which the next line
  // refuses.
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(sizeof full / sizeof full[0]), full, nullptr);
  if (n == 0 || n >= sizeof full / sizeof full[0]) return nullptr;
  std::wstring root(full, n);
  while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  // The owner chose the root: it may itself be a junction, so it is opened through.
  Handle h(CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.valid() || !GetFileInformationByHandle(h.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return nullptr;
  }
  // Only after the open: "C:" alone means the current directory on that drive, while "C:\" is its
  // root. From here on a "\" always follows, as in "C:\*".
  if (root.size() == 3 && root[2] == L'\\') root.pop_back();  // "C:" + "\name"
  return std::make_unique<WindowsFolder>(std::move(root), std::move(h));
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // On the way in `n` is the buffer's size, with room for the terminator that Narrow relies on.
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &n)) return "";
  return Narrow(name);
}

}  // namespace dilproto
