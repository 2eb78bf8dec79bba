// The package folder a Newton may browse: one root opened once, and every name from the Newton
// resolved below it one element at a time, never through a link, junction or device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dil2_ext.h"
#include "frames/alloc.h"

namespace dilproto {

using frames::Bytes;

constexpr uint32_t kMaxPackageFileBytes = DILX_MAX_PACKAGE_BYTES;  // a package larger than this is not served
constexpr size_t kMaxListedItems = 1024;  // a Newton's memory holds no longer listing
constexpr size_t kMaxFolderDepth = 32;    // a path from the Newton deeper than this names nothing
constexpr size_t kMaxNameBytes = 255;     // one element of a path, in UTF-8

struct FolderItem {
  std::string name;  // UTF-8
  bool folder = false;
};

struct FileFacts {
  uint32_t size = 0;
  uint32_t created_min = 0;   // minutes since 1904-01-01, as the Newton counts
  uint32_t modified_min = 0;
};

// An element the Newton may name: not empty, not "." or "..", no '/', '\', ':' or NUL, no
// control character, no trailing dot or space, not a device name (CON, NUL, COM1 ...), at most
// kMaxNameBytes, valid UTF-8.
bool IsServableName(const std::string& name);
// Hidden by its name (a leading dot).
bool IsHiddenName(const std::string& name);
// A package by its name: ".pkg" or ".newtonpkg", in any case.
bool IsPackageName(const std::string& name);
// A package by its first bytes: "package0" or "package1".
bool IsPackageSignature(const uint8_t* bytes, size_t size);
// The whole file is a package: its signature, and the size its header gives is the file's.
bool IsWholePackage(const Bytes& bytes);

// Seconds since 1970 as minutes since 1904, clamped to what an integer reference holds.
uint32_t NewtonMinutes(int64_t unix_seconds);

class PackageFolder {
 public:
  virtual ~PackageFolder() = default;

  // Opens the folder at `path` (UTF-8); nullptr when it is no folder that can be opened.
  static std::unique_ptr<PackageFolder> Open(const std::string& path);

  // `folders` are elements below the root, each already checked with IsServableName. Every
  // call resolves them afresh, so a folder replaced by a link in the meantime is refused.
  // The folders and packages that are neither hidden nor links, folders first, each by name,
  // at most kMaxListedItems; false when `folders` names no folder.
  virtual bool List(const std::vector<std::string>& folders, std::vector<FolderItem>* items) = 0;
  virtual bool IsFolder(const std::vector<std::string>& folders) = 0;
  // The facts of the package `name` in that folder; false unless List would show it, checked on
  // the opened file.
  virtual bool Stat(const std::vector<std::string>& folders, const std::string& name, FileFacts* facts) = 0;
  // The whole package, read from one opened file and checked as a package; false as for Stat,
  // or when the file is no whole package or changed size while it was read.
  virtual bool Read(const std::vector<std::string>& folders, const std::string& name, Bytes* bytes,
                    FileFacts* facts) = 0;
};

// The computer's name (UTF-8), or "" when the system gives none.
std::string ComputerName();

}  // namespace dilproto
