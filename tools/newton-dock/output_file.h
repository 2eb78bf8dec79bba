// A file that a command hands the user: written beside its name and renamed over it only when it
// is finished, so that an existing file is replaced whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace dock {

// Refuses (Failure, usage) a `path` that is a link, a folder or anything but a file, or that lies
// inside the folder `keep_out` (reached by any way, links included), naming it.
void CheckOutputPath(const std::string& path, const std::string& keep_out);

class OutputFile {
 public:
  // Makes the unfinished file beside `path` (a new name, never an existing file or link). Throws
  // Failure (data) naming it.
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // removes the unfinished file unless Commit() has run
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const std::string& bytes);  // throws Failure (data)
  // Writes it to the disk, closes it and renames it over `path`. Throws Failure (data).
  void Commit();

  uint64_t written() const { return written_; }
  const std::filesystem::path& unfinished() const { return temporary_; }

 private:
  void Close();

  std::string path_;
  std::filesystem::path target_, temporary_;
  int fd_ = -1;
  bool committed_ = false;
  uint64_t written_ = 0;
};

}  // namespace dock
