// For tests of what the Newton starts: a device whose bytes the test hands over between idle
// calls, a package folder in a temporary directory, and the desktop's packets read back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dil2.h"

namespace dilproto::testing {

using Bytes = std::vector<uint8_t>;

struct WirePacket {
  std::string command;
  Bytes data;
  Bytes whole;  // header, data and padding as written
};

// The whole packets in `bytes` from `from` on; a packet not yet whole is left out.
std::vector<WirePacket> SplitPackets(const Bytes& bytes, size_t from = 0);

// An object's NSOF stream printed as NewtonScript on one line ("" when it does not read).
std::string PrintNsof(const Bytes& nsof);
// NSOF of a string, as a Newton sends a name.
std::string NsofString(const std::string& ascii);

// A Newton the test speaks for: the handshake's answers are there from the start, the rest is
// handed over with Push; every byte the desktop writes is kept.
class HandDevice {
 public:
  HandDevice();
  void Push(const Bytes& bytes) { in_.insert(in_.end(), bytes.begin(), bytes.end()); }
  // Runs `f` once, as soon as the desktop has written at least `bytes` bytes in all.
  void OnWritten(size_t bytes, std::function<void()> f) {
    hook_at_ = bytes;
    hook_ = std::move(f);
  }
  const Bytes& written() const { return written_; }
  // Each write takes this long (a slow line).
  void SlowWrites(int ms) { write_ms_ = ms; }

  static int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user);
  static int32_t DIL2_CALL Available(int32_t* count, void* user);
  static int32_t DIL2_CALL Write(const void* buffer, int32_t count, void* user);

 private:
  Bytes in_;
  size_t pos_ = 0;
  Bytes written_;
  size_t hook_at_ = 0;
  std::function<void()> hook_;
  int write_ms_ = 0;
};

// A temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string Join(const std::string& relative) const;
  void MakeFolder(const std::string& relative) const;
  void Write(const std::string& relative, const Bytes& bytes) const;
  void Remove(const std::string& relative) const;

 private:
  std::string path_;
};

// A well-formed package of `size` bytes (at least 52) whose bytes count from `seed`.
Bytes MakePackage(size_t size, uint8_t seed = 1);

}  // namespace dilproto::testing
