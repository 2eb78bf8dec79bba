// SHA-256 digests through libgcrypt (the library DIL2 already uses).
#include "sha256.h"

#include <gcrypt.h>

#include <new>

namespace dock {

namespace {

// Computes SHA-256 digests as 64 lowercase hex digits, in one call or over pieces. Both ways come
// through here first, as libgcrypt wants its version check before other use; the static runs it
// once, even with several threads.
void Initialise() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// Expects 32 bytes and writes the high half of each first: 0xA5 gives "a5".
std::string HexOf(const unsigned char* digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string Sha256Hex(const void* data, size_t size) {
  Initialise();
  unsigned char digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, size);
  return HexOf(digest);
}

Sha256::Sha256() {
  Initialise();
  gcry_md_hd_t md = nullptr;
  // Throwing here means no object exists without an open handle.
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) throw std::bad_alloc();
  md_ = md;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(md_)); }

void Sha256::Add(const void* data, size_t size) { gcry_md_write(static_cast<gcry_md_hd_t>(md_), data, size); }

std::string Sha256::Hex() {
  gcry_md_hd_t md = static_cast<gcry_md_hd_t>(md_);
  gcry_md_final(md);
  return HexOf(gcry_md_read(md, GCRY_MD_SHA256));
}

std::string Sha256::Peek() {
  gcry_md_hd_t copy = nullptr;
  // Finalising a copy leaves md_ open for more Add calls.
  if (gcry_md_copy(&copy, static_cast<gcry_md_hd_t>(md_)) != 0) throw std::bad_alloc();
  gcry_md_final(copy);
  std::string hex = HexOf(gcry_md_read(copy, GCRY_MD_SHA256));
  gcry_md_close(copy);
  return hex;
}

}  // namespace dock
