// Newton DES and password keys over libgcrypt's DES.
#include "dock/newton_des.h"

#include <gcrypt.h>

#include "system_random.h"

#include <mutex>
#include <vector>

namespace sim::dock {

namespace {

void StartCipherLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

void Store(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t Load(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint8_t WithOddParity(uint8_t b) {
  uint8_t high = b & 0xFE;
  int ones = __builtin_popcount(high);
  return static_cast<uint8_t>(high | (ones % 2 == 0 ? 1 : 0));
}

// UTF-8 to UTF-16 code units; bytes that are not valid UTF-8 are taken as Latin-1.
std::vector<uint16_t> Utf16(const std::string& text) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xC0 && c < 0xE0) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c < 0xF0) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c < 0xF5) n = 4, cp = c & 0x07;
    bool ok = n > 1 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      uint8_t d = static_cast<uint8_t>(text[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) n = 1, cp = c;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::optional<Block> NewtonEncrypt(Block key, Block block) {
  StartCipherLibrary();
  uint8_t k[8], data[8];
  Store(key.hi << 1, k);
  Store(key.lo << 1, k + 4);
  Store(block.hi, data);
  Store(block.lo, data + 4);
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0) != 0) return std::nullopt;
  // A derived key may be one of DES's weak keys, which the library refuses unless told not to.
  bool ok = gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1) == 0;
  gcry_error_t e = ok ? gcry_cipher_setkey(h, k, sizeof k) : 0;
  ok = ok && (e == 0 || gcry_err_code(e) == GPG_ERR_WEAK_KEY) &&
       gcry_cipher_encrypt(h, data, sizeof data, nullptr, 0) == 0;
  gcry_cipher_close(h);
  if (!ok) return std::nullopt;
  return Block{Load(data), Load(data + 4)};
}

std::optional<Block> NewtonPasswordKey(const std::string& password_utf8) {
  std::vector<uint16_t> units = Utf16(password_utf8);
  units.push_back(0);
  Block key{0x57406860u, 0x626D7464u};
  size_t pos = 0;
  bool ended = false;
  while (!ended) {
    uint16_t c[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && !ended; ++i) {
      c[i] = units[pos++];
      if (c[i] == 0) ended = true;
    }
    Block b{(uint32_t(c[0]) << 16) | c[1], (uint32_t(c[2]) << 16) | c[3]};
    std::optional<Block> e = NewtonEncrypt(key, b);
    if (!e) return std::nullopt;
    uint8_t bytes[8];
    Store(e->hi, bytes);
    Store(e->lo, bytes + 4);
    for (uint8_t& x : bytes) x = static_cast<uint8_t>(WithOddParity(x) | x);
    key = Block{Load(bytes), Load(bytes + 4)};
  }
  return key;
}

Block RandomChallenge() {
  uint8_t b[8];
  dilrandom::SystemRandomBytes(b, sizeof b);
  return Block{Load(b), Load(b + 4)};
}

}  // namespace sim::dock
