// Files under a backup folder through no link: openat with O_NOFOLLOW on POSIX, reparse-point
// checks and FILE_FLAG_OPEN_REPARSE_POINT on Windows.
// Sizes past 2 GB on 32-bit POSIX (a planted large file must be measured, not fail to open).
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
#  define _FILE_OFFSET_BITS 64
#endif

#include "backup_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backup_files.h"
#include "errors.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace dock {

namespace {

// Shared by the whole process. Both versions of WriteAll add to it after each system call that
// succeeds, so a write that fails halfway still counts the bytes that went out before. It is
// atomic so that writers on several threads lose no count.
std::atomic<uint64_t> g_written{0};

// Splits at each slash and keeps empty parts in the middle, but a slash at the end adds no part:
// "a//b" gives "a", "" and "b", while "a/" gives just "a". An empty path gives no parts at all.
std::vector<std::string> Parts(const std::string& relative) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < relative.size()) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    parts.push_back(relative.substr(at, end - at));
    // After the last part this is one past the size, which ends the loop.
    at = end + 1;
  }
  return parts;
}

// Joins the first n parts again, to name a folder on the way in messages: for
// "Internal/Names/3.nsof" and n = 2 it gives "Internal/Names". n must not exceed the number of
// parts.
std::string Prefix(const std::vector<std::string>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

Failure LinkRefused(const std::string& shown) {
  return Failure(kDataError, shown + " is a symbolic link; a backup is read and written only through its own folders and files");
}

// Runs before any system call in the methods below. What, MakeFolders and List let "" through as
// the folder itself; Open, Write, OpenAppend and Remove need a file name and refuse it.
void CheckRelative(const BackupFolder& f, const std::string& relative, bool may_be_root) {
  if (relative.empty() && may_be_root) return;
  if (!InsideFolder(relative)) throw Failure(kDataError, "the path " + f.Show(relative) + " leaves the backup folder");
}

}  // namespace

bool InsideFolder(const std::string& relative) {
  // Backslash and colon are refused on POSIX too, so both systems accept the same paths. The test
  // for empty comes first because relative[0] and back() need a character.
  if (relative.empty() || relative[0] == '/' || relative.find_first_of("\\:") != std::string::npos) return false;
  // The added slash makes an empty last part visible: "a/" becomes "a//", which splits into "a"
  // and "" and is refused.
  for (const std::string& part : Parts(relative + "/"))
    if (part.empty() || part == "." || part == "..") return false;
  return relative.back() != '/';
}

uint64_t BackupBytesWritten() { return g_written.load(); }

// In the Windows half the result is also the path handed to the system, so its form matters beyond
// messages.
std::string BackupFolder::Show(const std::string& relative) const { return relative.empty() ? root_ : JoinPath(root_, relative); }

#if !defined(_WIN32)

namespace {

// Sole owner of one descriptor; a negative value means it holds none. Declaring the moves rules
// out copies, so no two objects close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // The swap hands the old descriptor to the right-hand side, which closes it when it is
  // destroyed. That is how `dir = Fd(next)` in OpenParent closes the folder it has just left.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  // The caller must close the result from here on: Write does so to see whether close failed, List
  // through closedir.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Describes the current errno, so no call that may change errno should come between the failure
// and this one.
std::string Why() { return std::strerror(errno); }

// Opens `name` in `dir` as a folder, never through a link; -1 with errno ENOENT when missing.
int OpenFolderAt(int dir, const std::string& name, const std::string& shown) {
  // The system refuses a link or a non-folder within the open itself, so there is no gap between a
  // check and the open. O_CLOEXEC keeps the descriptor out of programs started later.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // The open has already failed; fstatat only finds out why, as systems differ in the errno they
  // give for a link here. It may overwrite errno, so the first value is kept and put back for the
  // ENOENT test and for Why().
  int saved = errno;
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) throw LinkRefused(shown);
    if (!S_ISDIR(st.st_mode)) throw Failure(kDataError, shown + " is not a folder");
  }
  errno = saved;
  if (saved == ENOENT) return -1;
  throw Failure(kDataError, "cannot open the folder " + shown + ": " + Why());
}

// The folder that holds the last part of `relative`, opened part by part; its leaf in *leaf.
// Missing folders are made when `make` is set; otherwise a missing one gives an empty Fd.
Fd OpenParent(const BackupFolder& f, const std::string& relative, bool make, std::string* leaf) {
  // No O_NOFOLLOW here: the root may itself be a link, and the rule against links starts below it.
  // An empty root means the current folder.
  Fd dir(::open(f.root().empty() ? "." : f.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT && !make) return Fd();
    if (errno == ENOENT) {
      std::error_code ec;
      std::filesystem::create_directories(PathOf(f.root()), ec);
      if (ec) throw Failure(kDataError, "cannot make the folder " + f.root() + ": " + ec.message());
      dir = Fd(::open(f.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // Catches both a first open that failed for a reason other than a missing folder and a second
    // open that failed after the folder was made.
    if (dir.get() < 0) throw Failure(kDataError, "cannot open the folder " + f.root() + ": " + Why());
  }
  std::vector<std::string> parts = Parts(relative);
  // For "" the root's own descriptor is returned with an empty leaf; What takes that as the answer
  // "folder".
  if (parts.empty()) {
    *leaf = "";
    return dir;
  }
  // Stops before the last part. For "Internal/Names/3.nsof" it opens Internal, then Names inside
  // it, and leaves "3.nsof" unchecked, so callers must treat the leaf without following links
  // themselves.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string shown = f.Show(Prefix(parts, i + 1));
    // Each folder is looked up in the descriptor of the one before, not by its full path, so a
    // parent that is renamed or replaced during the walk cannot lead it elsewhere.
    int next = OpenFolderAt(dir.get(), parts[i], shown);
    if (next < 0 && make) {
      // EEXIST is no failure, since another process may have made the folder in the meantime.
      // Opening it again below still refuses a link or a file that stands there.
      if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure(kDataError, "cannot make the folder " + shown + ": " + Why());
      next = OpenFolderAt(dir.get(), parts[i], shown);
    }
    if (next < 0) return Fd();
    dir = Fd(next);
  }
  *leaf = parts.back();
  return dir;
}

// size_ is the size when the file was opened. The file may change afterwards, so the end is where
// Read returns 0, not where size() bytes have been read.
class PosixReader : public BackupFolder::Reader {
 public:
  PosixReader(Fd fd, uint64_t size, std::string shown) : fd_(std::move(fd)), size_(size), shown_(std::move(shown)) {}
  uint64_t size() const override { return size_; }
  size_t Read(uint8_t* into, size_t n) override {
    // Only a read interrupted by a signal is tried again. A short read is returned as it is, so
    // callers must go on until they get 0.
    for (;;) {
      ssize_t got = ::read(fd_.get(), into, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw Failure(kDataError, "cannot read " + shown_ + ": " + Why());
    }
  }

 private:
  Fd fd_;
  uint64_t size_;
  std::string shown_;
};

void WriteAll(int fd, const std::string& bytes, const std::string& shown) {
  size_t at = 0;
  // write may take fewer bytes than offered: if it takes 4 of 10, the next turn offers the other
  // 6. Empty input makes no call.
  while (at < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as a failure, or the loop could turn forever without moving on. The EINTR test
    // must stay above this one, because an interrupted write also returns a negative value.
    if (put <= 0) throw Failure(kDataError, "cannot write " + shown + ": " + Why());
    at += static_cast<size_t>(put);
    g_written += static_cast<uint64_t>(put);
  }
}

class PosixAppender : public BackupFolder::Appender {
 public:
  PosixAppender(Fd fd, std::string shown) : fd_(std::move(fd)), shown_(std::move(shown)) {}
  void Append(const std::string& bytes) override { WriteAll(fd_.get(), bytes, shown_); }

 private:
  Fd fd_;
  std::string shown_;
};

}  // namespace

BackupFolder::Kind BackupFolder::What(const std::string& relative) const {
  CheckRelative(*this, relative, true);
  std::string leaf;
  Fd dir = OpenParent(*this, relative, false, &leaf);
  // No descriptor means that the root or a folder on the way is missing, so nothing can lie at the
  // path.
  if (dir.get() < 0) return Kind::kNone;
  if (leaf.empty()) return Kind::kFolder;
  struct stat st;
  // AT_SYMLINK_NOFOLLOW makes st describe a link rather than its target; without it the link test
  // below could never succeed.
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Kind::kNone;
    throw Failure(kDataError, "cannot read " + Show(relative) + ": " + Why());
  }
  if (S_ISLNK(st.st_mode)) throw LinkRefused(Show(relative));
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  throw Failure(kDataError, Show(relative) + " is neither a file nor a folder");
}

std::unique_ptr<BackupFolder::Reader> BackupFolder::Open(const std::string& relative) const {
  CheckRelative(*this, relative, false);
  std::string leaf;
  Fd dir = OpenParent(*this, relative, false, &leaf);
  // A missing folder on the way gives the same message as a missing file, naming the file that was
  // asked for.
  if (dir.get() < 0) throw Failure(kDataError, Show(relative) + " is missing from the backup");
  // O_NONBLOCK: a named pipe planted in the folder must not hold the open.
  Fd fd(::openat(dir.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // ELOOP is how O_NOFOLLOW reports that the leaf is a link.
    if (errno == ELOOP) throw LinkRefused(Show(relative));
    if (errno == ENOENT) throw Failure(kDataError, Show(relative) + " is missing from the backup");
    throw Failure(kDataError, "cannot read " + Show(relative) + ": " + Why());
  }
  struct stat st;
  // Asks the open descriptor, not the name, so the type and size belong to the very file that will
  // be read.
  if (::fstat(fd.get(), &st) != 0) throw Failure(kDataError, "cannot read " + Show(relative) + ": " + Why());
  if (!S_ISREG(st.st_mode)) throw Failure(kDataError, Show(relative) + " is not a file");
  // The flag was needed only for the open, so it is cleared before reading begins; a failure to
  // clear it is ignored.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<PosixReader>(std::move(fd), static_cast<uint64_t>(st.st_size), Show(relative));
}

// The bytes are written in full and the temporary is closed before the rename, so a failure on the
// way leaves the old file as it was. A temporary left by a failure is removed by the next Write to
// the same path.
void BackupFolder::Write(const std::string& relative, const std::string& bytes) const {
  CheckRelative(*this, relative, false);
  std::string leaf;
  Fd dir = OpenParent(*this, relative, true, &leaf);
  // It lies in the target's folder because a rename cannot cross file systems. Names such as
  // "3.nsof.partial" thus belong to this method: a file of that name is deleted before "3.nsof" is
  // written, as O_EXCL refuses an existing one.
  std::string temporary = leaf + ".partial";
  ::unlinkat(dir.get(), temporary.c_str(), 0);
  Fd fd(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw Failure(kDataError, "cannot write " + Show(relative) + ": " + Why());
  WriteAll(fd.get(), bytes, Show(relative));
  // Some write errors show up only at close, and the destructor of Fd would drop them. release
  // comes first so that the descriptor is not closed a second time.
  if (::close(fd.release()) != 0) throw Failure(kDataError, "cannot write " + Show(relative) + ": " + Why());
  struct stat st;
  // Gives a folder at the target its own clear message. A failed fstatat is normal here: the file
  // usually does not exist yet.
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    throw Failure(kDataError, "cannot write " + Show(relative) + ": a folder stands there");
  // A link at the target is replaced, not followed.
  if (::renameat(dir.get(), temporary.c_str(), dir.get(), leaf.c_str()) != 0)
    throw Failure(kDataError, "cannot write " + Show(relative) + ": " + Why());
}

std::unique_ptr<BackupFolder::Appender> BackupFolder::OpenAppend(const std::string& relative) const {
  CheckRelative(*this, relative, false);
  std::string leaf;
  Fd dir = OpenParent(*this, relative, true, &leaf);
  // O_APPEND puts each write at the end the file has at that moment. O_NONBLOCK keeps a named pipe
  // without a reader from holding the open; one that does open is refused by the fstat below.
  Fd fd(::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    if (errno == ELOOP) throw LinkRefused(Show(relative));
    throw Failure(kDataError, "cannot write " + Show(relative) + ": " + Why());
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw Failure(kDataError, Show(relative) + " is not a file");
  return std::make_unique<PosixAppender>(std::move(fd), Show(relative));
}

void BackupFolder::MakeFolders(const std::string& relative) const {
  CheckRelative(*this, relative, true);
  std::string leaf;
  // The leaf "x" is made up so that OpenParent takes every real part for a folder:
  // "Internal/Names/x" opens or makes Internal and Names, and x itself is never touched. Folders
  // that already exist are accepted.
  Fd dir = OpenParent(*this, relative.empty() ? relative : relative + "/x", true, &leaf);
}

void BackupFolder::Remove(const std::string& relative) const {
  CheckRelative(*this, relative, false);
  std::string leaf;
  Fd dir = OpenParent(*this, relative, false, &leaf);
  // With a folder on the way missing there is nothing to remove, which counts as success.
  if (dir.get() < 0) return;
  // unlinkat removes a link itself, never what it points to.
  if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
    throw Failure(kDataError, "cannot remove " + Show(relative) + ": " + Why());
}

std::vector<std::string> BackupFolder::List(const std::string& relative) const {
  CheckRelative(*this, relative, true);
  std::string leaf;
  // The same made-up leaf: the "parent" opened here is the folder to be listed. A missing folder
  // gives an empty list, not a failure.
  Fd parent = OpenParent(*this, relative.empty() ? relative : relative + "/x", false, &leaf);
  std::vector<std::string> names;
  if (parent.get() < 0) return names;
  // The directory stream takes the descriptor over and closedir closes it, so Fd must let go of it
  // first.
  DIR* d = ::fdopendir(parent.release());
  if (!d) throw Failure(kDataError, "cannot list the folder " + Show(relative) + ": " + Why());
  // The names come in whatever order the system gives; a caller that needs an order must sort
  // them.
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

#else  // Windows

namespace {

// The first call measures and the second fills. The length is passed explicitly, so no terminator
// is counted in the result.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

std::string Narrow(const wchar_t* w) {
  // A length of -1 makes the count include the terminator: "ab" gives n = 3 and a string of 2. The
  // second call writes that third zero onto the string's own terminator.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The system's text ends in a period and a line break, which are trimmed so that it can close a
// message. An error without a text gives an empty string.
std::string Why() {
  char buf[256] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, buf, sizeof buf,
                 nullptr);
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

// What lies at the path: INVALID_FILE_ATTRIBUTES when nothing; a reparse point is refused.
DWORD Attributes(const std::string& path) {
  // This call reports on a link itself rather than its target, which is why the reparse flag can
  // be seen here.
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) throw LinkRefused(path);
  return a;
}

// Checks each folder on the way to `relative` (not the leaf); false when one is missing.
bool FoldersOnTheWay(const BackupFolder& f, const std::string& relative, bool make) {
  std::vector<std::string> parts = Parts(relative);
  // Asks for the attributes directly instead of through Attributes, because the root may be a
  // link.
  if (make && GetFileAttributesW(Wide(f.root()).c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::error_code ec;
    std::filesystem::create_directories(PathOf(f.root()), ec);
    if (ec) throw Failure(kDataError, "cannot make the folder " + f.root() + ": " + ec.message());
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string shown = f.Show(Prefix(parts, i + 1));
    DWORD a = Attributes(shown);
    if (a == INVALID_FILE_ATTRIBUTES) {
      if (!make) return false;
      // A folder made by someone else in the meantime is accepted; reading the attributes again
      // below refuses it if it is a link or a file.
      if (!CreateDirectoryW(Wide(shown).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw Failure(kDataError, "cannot make the folder " + shown + ": " + Why());
      a = Attributes(shown);
    }
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) throw Failure(kDataError, shown + " is not a folder");
  }
  return true;
}

// Takes over the handle, so whoever constructs it must not close the handle afterwards.
class WinReader : public BackupFolder::Reader {
 public:
  WinReader(HANDLE h, uint64_t size, std::string shown) : h_(h), size_(size), shown_(std::move(shown)) {}
  ~WinReader() override { CloseHandle(h_); }
  uint64_t size() const override { return size_; }
  size_t Read(uint8_t* into, size_t n) override {
    DWORD got = 0;
    // ReadFile takes a 32-bit count. Without the cap of 1 GiB a request for exactly 4 GiB would be
    // cut to 0 and look like the end of the file.
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!ReadFile(h_, into, want, &got, nullptr)) throw Failure(kDataError, "cannot read " + shown_ + ": " + Why());
    return got;
  }

 private:
  HANDLE h_;
  uint64_t size_;
  std::string shown_;
};

void WriteAll(HANDLE h, const std::string& bytes, const std::string& shown) {
  size_t at = 0;
  while (at < bytes.size()) {
    DWORD put = 0;
    size_t left = bytes.size() - at;
    // The same cap as in Read: 2.5 GiB go out as 1, 1 and 0.5 GiB.
    DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    if (!WriteFile(h, bytes.data() + at, want, &put, nullptr) || put == 0)
      throw Failure(kDataError, "cannot write " + shown + ": " + Why());
    at += put;
    g_written += put;
  }
}

class WinAppender : public BackupFolder::Appender {
 public:
  WinAppender(HANDLE h, std::string shown) : h_(h), shown_(std::move(shown)) {}
  ~WinAppender() override { CloseHandle(h_); }
  void Append(const std::string& bytes) override { WriteAll(h_, bytes, shown_); }

 private:
  HANDLE h_;
  std::string shown_;
};

// Opens a file itself, never what a reparse point leads to, and refuses anything but a file.
HANDLE OpenFile(const std::string& shown, DWORD access, DWORD disposition, DWORD share) {
  DWORD a = Attributes(shown);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) throw Failure(kDataError, shown + " is not a file");
  HANDLE h = CreateFileW(Wide(shown).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // Returned without a throw so that the caller can word the failure from GetLastError, as Open
  // does for a missing file.
  if (h == INVALID_HANDLE_VALUE) return h;
  // The checks above look at the name before the open; these look at the handle, so something put
  // there in between is refused as well. Each way out by a throw closes the handle first.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseHandle(h);
    throw Failure(kDataError, "cannot read " + shown + ": " + Why());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseHandle(h);
    throw LinkRefused(shown);
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    throw Failure(kDataError, shown + " is not a file");
  }
  return h;
}

}  // namespace

BackupFolder::Kind BackupFolder::What(const std::string& relative) const {
  CheckRelative(*this, relative, true);
  if (!relative.empty() && !FoldersOnTheWay(*this, relative, false)) return Kind::kNone;
  // The folder itself is the one the user named, link or not; what lies under it is checked.
  DWORD a = relative.empty() ? GetFileAttributesW(Wide(root_).c_str()) : Attributes(Show(relative));
  if (a == INVALID_FILE_ATTRIBUTES) return Kind::kNone;
  // Unlike the POSIX half, whatever is not a folder counts as a file here.
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kFolder : Kind::kFile;
}

std::unique_ptr<BackupFolder::Reader> BackupFolder::Open(const std::string& relative) const {
  CheckRelative(*this, relative, false);
  std::string shown = Show(relative);
  if (!FoldersOnTheWay(*this, relative, false)) throw Failure(kDataError, shown + " is missing from the backup");
  // Sharing for reading alone keeps others from opening the file for writing while the Reader
  // lives.
  HANDLE h = OpenFile(shown, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) throw Failure(kDataError, shown + " is missing from the backup");
    throw Failure(kDataError, "cannot read " + shown + ": " + Why());
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    throw Failure(kDataError, "cannot read " + shown + ": " + Why());
  }
  return std::make_unique<WinReader>(h, static_cast<uint64_t>(size.QuadPart), shown);
}

void BackupFolder::Write(const std::string& relative, const std::string& bytes) const {
  CheckRelative(*this, relative, false);
  std::string shown = Show(relative);
  FoldersOnTheWay(*this, relative, true);
  // Unlike the POSIX half, which replaces a link at the target, this one refuses it.
  DWORD a = Attributes(shown);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
    throw Failure(kDataError, "cannot write " + shown + ": a folder stands there");
  std::string temporary = shown + ".partial";
  if (Attributes(temporary) != INVALID_FILE_ATTRIBUTES) DeleteFileW(Wide(temporary).c_str());
  HANDLE h = OpenFile(temporary, GENERIC_WRITE, CREATE_NEW, 0);
  if (h == INVALID_HANDLE_VALUE) throw Failure(kDataError, "cannot write " + shown + ": " + Why());
  // The handle has no owner object here, so a failed write must close it before the failure goes
  // on.
  try {
    WriteAll(h, bytes, shown);
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  // Must come before the move: the temporary was opened with no sharing, and Windows will not
  // rename it while that handle is open.
  CloseHandle(h);
  if (!MoveFileExW(Wide(temporary).c_str(), Wide(shown).c_str(), MOVEFILE_REPLACE_EXISTING))
    throw Failure(kDataError, "cannot write " + shown + ": " + Why());
}

std::unique_ptr<BackupFolder::Appender> BackupFolder::OpenAppend(const std::string& relative) const {
  CheckRelative(*this, relative, false);
  std::string shown = Show(relative);
  FoldersOnTheWay(*this, relative, true);
  Attributes(shown);
  // FILE_APPEND_DATA without the right to write elsewhere sends each write to the end of the file.
  // Others may read the file meanwhile but not open it for writing.
  HANDLE h = OpenFile(shown, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) throw Failure(kDataError, "cannot write " + shown + ": " + Why());
  return std::make_unique<WinAppender>(h, shown);
}

void BackupFolder::MakeFolders(const std::string& relative) const {
  CheckRelative(*this, relative, true);
  FoldersOnTheWay(*this, relative.empty() ? relative : relative + "/x", true);
}

void BackupFolder::Remove(const std::string& relative) const {
  CheckRelative(*this, relative, false);
  if (!FoldersOnTheWay(*this, relative, false)) return;
  std::string shown = Show(relative);
  // Attributes would throw on a link; asking directly lets a link be removed like a file.
  DWORD a = GetFileAttributesW(Wide(shown).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // DeleteFile removes a link itself, never what it leads to.
  if (!DeleteFileW(Wide(shown).c_str())) throw Failure(kDataError, "cannot remove " + shown + ": " + Why());
}

std::vector<std::string> BackupFolder::List(const std::string& relative) const {
  CheckRelative(*this, relative, true);
  std::vector<std::string> names;
  if (!relative.empty() && !FoldersOnTheWay(*this, relative + "/x", false)) return names;
  std::string shown = Show(relative);
  DWORD a = Attributes(shown);
  if (a == INVALID_FILE_ATTRIBUTES) return names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((Wide(shown) + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first name, so the loop handles a name before it asks
  // for the next.
  do {
    std::string name = Narrow(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

#endif

}  // namespace dock
