// Files under a backup folder, reached through no symbolic link (nor, on Windows, any reparse
// point): every folder on the way and the file itself are refused, by name, when they are links.
// Paths are relative to the folder, with forward slashes and no "." or ".." part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dock {

// True when `relative` stays inside a folder: not empty, relative, forward slashes, no "." or
// ".." part, no backslash or colon (which Windows reads as a path or a drive).
bool InsideFolder(const std::string& relative);

// Bytes written to files through BackupFolder since the process began (for benchmarks).
uint64_t BackupBytesWritten();

class BackupFolder {
 public:
  explicit BackupFolder(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // The path as messages show it: the folder, a slash, the relative path.
  std::string Show(const std::string& relative) const;

  enum class Kind { kNone, kFile, kFolder };
  // What lies at `relative` ("" is the folder itself). Throws Failure (data) on a link or on
  // anything that is neither a file nor a folder, naming it.
  Kind What(const std::string& relative) const;

  // A regular file open for reading. Every call throws Failure (data) naming the file.
  class Reader {
   public:
    virtual ~Reader() = default;
    virtual uint64_t size() const = 0;
    // Up to `n` bytes into `into`; 0 at the end.
    virtual size_t Read(uint8_t* into, size_t n) = 0;
  };
  std::unique_ptr<Reader> Open(const std::string& relative) const;

  // A file written through a temporary file beside it and a rename (never half a file).
  void Write(const std::string& relative, const std::string& bytes) const;

  // A file open for appending (made when missing); each Append reaches the file before it returns.
  class Appender {
   public:
    virtual ~Appender() = default;
    virtual void Append(const std::string& bytes) = 0;
  };
  std::unique_ptr<Appender> OpenAppend(const std::string& relative) const;

  // Makes the folder and those on the way to it ("" the folder itself).
  void MakeFolders(const std::string& relative) const;
  // Removes a file; nothing when there is none.
  void Remove(const std::string& relative) const;
  // The names in a folder (no "." or ".."); the folder's links are listed, not followed.
  std::vector<std::string> List(const std::string& relative) const;

 private:
  std::string root_;
};

}  // namespace dock
