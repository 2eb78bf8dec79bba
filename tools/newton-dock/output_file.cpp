// The output file: checked, made new beside its name, renamed over it (MoveFileEx on Windows).
#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "backup_files.h"
#include "errors.h"

namespace dock {

namespace fs = std::filesystem;

namespace {

// u8string() yields char8_t in C++20, so the bytes are copied into an ordinary string for use in
// messages.
std::string Utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Two canonical paths of one folder: equal, or on Windows equal but for case.
bool SamePath(const fs::path& a, const fs::path& b) {
#if defined(_WIN32)
  // Folds case on both sides, since Windows paths that differ only in case normally name the same
  // folder.
  std::wstring x = a.wstring(), y = b.wstring();
  for (wchar_t& c : x) c = static_cast<wchar_t>(towlower(c));
  for (wchar_t& c : y) c = static_cast<wchar_t>(towlower(c));
  return x == y;
#else
  return a == b;
#endif
}

}  // namespace

void CheckOutputPath(const std::string& path, const std::string& keep_out) {
  fs::path target = PathOf(path);
  std::error_code ec;
  // Looks at the name itself without following a link, so even a dangling link is noticed. A name
  // that does not exist yet passes both tests.
  fs::file_status status = fs::symlink_status(target, ec);
  if (fs::is_symlink(status))
    throw Failure(kUsage, path + " is a link; export writes no file through a link: name the file itself");
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw Failure(kUsage, path + " is not a file; name a file to write");
  fs::path parent = target.parent_path();
  // A bare file name has no parent part and means the current folder.
  if (parent.empty()) parent = ".";
  // The folder is resolved rather than the target, which may not exist yet. This also removes
  // links on the way, so the climb below follows the real ancestors.
  fs::path folder = fs::canonical(parent, ec);
  if (ec) throw Failure(kUsage, "cannot write " + path + ": the folder " + Utf8(parent) + " does not exist");
  fs::path backup = fs::canonical(PathOf(keep_out), ec);
  if (ec) return;  // no such folder: nothing to keep out of
  // Compares the folder and each of its ancestors with the backup: for /b/x these are /b/x, /b and
  // /. The equivalent() test also catches one folder reached under two spellings.
  for (fs::path p = folder;; p = p.parent_path()) {
    if (SamePath(p, backup) || fs::equivalent(p, backup, ec))
      throw Failure(kUsage, path + " lies inside the backup " + keep_out + "; export writes only outside the backup it reads");
    // The parent of the root is the root itself, which ends the climb.
    if (p == p.parent_path() || p.empty()) break;
  }
}

OutputFile::OutputFile(const std::string& path) : path_(path), target_(PathOf(path)) {
  // Shared by all objects, so two files open in one process get different temporary names.
  static std::atomic<int> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = target_;
    // Appended to the full target path, as in "out.json.partial-4711-0", to stay in the same
    // folder: rename() cannot cross file systems.
    temporary_ += ".partial-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
#if defined(_WIN32)
    fd_ = _wopen(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
    // Only a name already taken is worth another try; any other error would come back each time.
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throw Failure(kDataError, "cannot write " + path + ": " + std::strerror(errno));
#if !defined(_WIN32)
  // A file that is replaced keeps its permissions (an owner's private contacts stay private).
  struct stat old;
  // Set before Write() can add any contents. lstat and the regular file test keep a link's mode
  // from being copied.
  if (lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd_, old.st_mode & 07777);
#endif
}

OutputFile::~OutputFile() {
  if (committed_) return;
  // Closed before removal because Windows does not normally delete an open file. The error code
  // overload keeps the destructor from throwing.
  Close();
  std::error_code ec;
  fs::remove(temporary_, ec);
}

void OutputFile::Close() {
  if (fd_ < 0) return;
#if defined(_WIN32)
  _close(fd_);
#else
  close(fd_);
#endif
  // Makes a second call harmless: after a failed Commit() the destructor calls this again.
  fd_ = -1;
}

void OutputFile::Write(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
#if defined(_WIN32)
    // _write takes an unsigned count and returns an int, so each chunk is held to 1 GiB.
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - at, 1u << 30));
    int n = _write(fd_, bytes.data() + at, chunk);
#else
    ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
    // A signal that arrives before any byte is written is no failure; the same piece is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) throw Failure(kDataError, "cannot write " + path_ + ": " + std::strerror(errno));
    // One call may write only part of the data, so the loop continues from where it stopped.
    at += static_cast<size_t>(n);
  }
  written_ += bytes.size();
}

void OutputFile::Commit() {
#if defined(_WIN32)
  bool synced = _commit(fd_) == 0;
#else
  // The data is flushed before the rename, so that the final name does not come to stand for
  // contents still unwritten.
  bool synced = fsync(fd_) == 0;
#endif
  // Saved at once, because Close() may change errno before the message is built.
  int error = errno;
  Close();
  if (!synced) throw Failure(kDataError, "cannot write " + path_ + ": " + std::strerror(error));
#if defined(_WIN32)
  if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw Failure(kDataError, "cannot write " + path_ + ": renaming the finished file failed (Windows error " +
                                  std::to_string(GetLastError()) + ")");
#else
  if (rename(temporary_.c_str(), target_.c_str()) != 0)
    throw Failure(kDataError, "cannot write " + path_ + ": " + std::strerror(errno));
#endif
  // Set only after the rename. Any throw above leaves it false, so the destructor removes the
  // temporary file and the old target stays as it was.
  committed_ = true;
}

}  // namespace dock
