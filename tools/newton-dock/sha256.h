// SHA-256 through libgcrypt, as lowercase hex: the checksums of a backup's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dock {

std::string Sha256Hex(const void* data, size_t size);
inline std::string Sha256Hex(const std::string& s) { return Sha256Hex(s.data(), s.size()); }

// A digest over bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(const void* data, size_t size);
  std::string Hex();   // the digest of everything added; ends the digest
  std::string Peek();  // the digest so far; more may be added
 private:
  void* md_ = nullptr;
};

}  // namespace dock
