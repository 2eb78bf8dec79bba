// The package folder on POSIX systems: a descriptor on the root, openat with O_NOFOLLOW for each
// element, fstat on what was opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "package_folder.h"

namespace dilproto {
namespace {

// Sole owner of a descriptor, closed on destruction; a negative value means there is none, which
// is also how the functions below report failure.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

bool ReadAt(int fd, uint8_t* out, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    // pread takes its own offset and leaves the descriptor's position alone, so the signature
    // check in OpenPackage does not shift the later read of the whole file.
    ssize_t got = pread(fd, out + done, n - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // End of file before `n` bytes counts as failure, so true means that the buffer is full.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

FileFacts FactsOf(const struct stat& st) {
  FileFacts f;
  // The cast loses nothing: OpenPackage calls this only after holding the size to
  // kMaxPackageFileBytes, a 32-bit value.
  f.size = static_cast<uint32_t>(st.st_size);
  f.modified_min = NewtonMinutes(static_cast<int64_t>(st.st_mtime));
  f.created_min = f.modified_min;  // no birth time through fstat
  return f;
}

class PosixFolder : public PackageFolder {
 public:
  explicit PosixFolder(Fd root) : root_(std::move(root)) {}

  bool List(const std::vector<std::string>& folders, std::vector<FolderItem>* items) override {
    Fd dir = OpenFolder(folders);
    if (dir.get() < 0) return false;
    // A second descriptor on the same folder, because fdopendir takes over the one it is given;
    // `dir` is still needed for the lookups in the loop.
    int listed = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? fdopendir(listed) : nullptr;
    if (d == nullptr) {
      // When fdopendir fails it has not taken the descriptor, so it is closed here; otherwise
      // closedir does it.
      if (listed >= 0) close(listed);
      return false;
    }
    std::vector<FolderItem> found;
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (!IsServableName(name) || IsHiddenName(name)) continue;
      struct stat st;
      // Without following links, a link is reported as a link, which is neither a folder nor a
      // regular file, and so drops out below.
      if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        found.push_back({name, true});
      } else if (S_ISREG(st.st_mode) && IsPackageName(name)) {
        FileFacts facts;
        // Opened only to apply the same checks as Stat and Read, so a ".pkg" file without a
        // package signature is not listed; the facts are discarded.
        Fd f = OpenPackage(dir.get(), name, &facts);
        if (f.get() >= 0) found.push_back({name, false});
      }
    }
    closedir(d);
    // Names compare by bytes, so "B.pkg" comes before "a.pkg".
    std::sort(found.begin(), found.end(), [](const FolderItem& a, const FolderItem& b) {
      return a.folder != b.folder ? a.folder : a.name < b.name;
    });
    // Cut after sorting, since readdir gives no useful order: what remains is the start of the
    // sorted list, and folders are kept ahead of packages.
    if (found.size() > kMaxListedItems) found.resize(kMaxListedItems);
    *items = std::move(found);
    return true;
  }

  bool IsFolder(const std::vector<std::string>& folders) override { return OpenFolder(folders).get() >= 0; }

  bool Stat(const std::vector<std::string>& folders, const std::string& name, FileFacts* facts) override {
    Fd dir = OpenFolder(folders);
    return dir.get() >= 0 && OpenPackage(dir.get(), name, facts).get() >= 0;
  }

  bool Read(const std::vector<std::string>& folders, const std::string& name, Bytes* bytes,
            FileFacts* facts) override {
    Fd dir = OpenFolder(folders);
    if (dir.get() < 0) return false;
    Fd f = OpenPackage(dir.get(), name, facts);
    if (f.get() < 0) return false;
    // Sized from fstat, then held to it: if fstat gave 5000, a file cut to 4999 bytes fails in
    // ReadAt, and one grown to 5001 fails on the extra byte.
    Bytes all(facts->size);
    uint8_t extra = 0;
    // The whole file, and not a byte more than fstat gave.
    if (!ReadAt(f.get(), all.data(), all.size(), 0) || pread(f.get(), &extra, 1, static_cast<off_t>(all.size())) != 0) {
      return false;
    }
    if (!IsWholePackage(all)) return false;
    *bytes = std::move(all);
    return true;
  }

 private:
  // A descriptor on the folder `folders` names below the root, or -1.
  Fd OpenFolder(const std::vector<std::string>& folders) {
    if (folders.size() > kMaxFolderDepth) return Fd();
    // Opens the root anew through ".", so that the walk can close its descriptors while root_
    // stays open. With no elements this is the result, the root itself.
    Fd dir(openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string& e : folders) {
      // The check refuses "..", '/' and hidden names on each step, so an element can neither climb
      // nor name more than one level.
      if (dir.get() < 0 || !IsServableName(e) || IsHiddenName(e)) return Fd();
      // O_NOFOLLOW covers only the last element of a path, which is why each openat gets a single
      // name.
      Fd next(openat(dir.get(), e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (next.get() < 0 || fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fd();
      // Closes the parent; from here on the next name is looked up in the child.
      dir = std::move(next);
    }
    return dir;
  }

  // The package `name` in `dir`, opened without following a link and without blocking on a
  // FIFO or device; -1 unless it is a regular file within the size limit that starts as a package.
  static Fd OpenPackage(int dir, const std::string& name, FileFacts* facts) {
    if (!IsServableName(name) || IsHiddenName(name) || !IsPackageName(name)) return Fd();
    Fd f(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (f.get() < 0 || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
    // Eight bytes is the length of the signature read below. The first test also rules out a
    // negative size before the cast to unsigned.
    if (st.st_size < 8 || static_cast<uint64_t>(st.st_size) > kMaxPackageFileBytes) return Fd();
    uint8_t head[8];
    if (!ReadAt(f.get(), head, sizeof head, 0) || !IsPackageSignature(head, sizeof head)) return Fd();
    *facts = FactsOf(st);
    return f;
  }

  Fd root_;
};

}  // namespace

std::unique_ptr<PackageFolder> PackageFolder::Open(const std::string& path) {
  if (path.empty()) return nullptr;
  // No O_NOFOLLOW here, unlike for the elements below the root: the root's own path may be a link.
  Fd root(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return nullptr;
  return std::make_unique<PosixFolder>(std::move(root));
}

std::string ComputerName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if the system had to
  // cut it.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  std::string out = name;
  return out;
}

}  // namespace dilproto
