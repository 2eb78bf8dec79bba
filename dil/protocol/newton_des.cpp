// Newton DES and password keys over libgcrypt's standard DES.
#include "newton_des.h"

#include <gcrypt.h>

#include "system_random.h"

#include <mutex>

namespace dilproto {
namespace {

constexpr uint64_t kStartKey = 0x57406860626D7464ULL;  // the fixed key the chain starts from

// Shifts rather than a memory copy fix the byte order, so keys and blocks come out the same on
// hosts of either endianness.
void PutBe64(uint64_t v, unsigned char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

uint64_t GetBe64(const unsigned char* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  return v;
}

// Bits 7..1 kept, bit 0 set so that the byte has odd parity; then the raw byte ORed back in.
uint8_t OddParityOr(uint8_t b) {
  // For 0x03, high is 0x02 with one bit set, so no parity bit is added; the final OR then restores
  // bit 0 and gives 0x03, whose parity is even.
  uint8_t high = b & 0xFE;
  int ones = 0;
  for (int i = 1; i < 8; ++i) ones += (high >> i) & 1;
  uint8_t with_parity = static_cast<uint8_t>(high | ((ones % 2 == 0) ? 1 : 0));
  return static_cast<uint8_t>(with_parity | b);
}

}  // namespace

bool CryptoReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // When the host program has already initialised libgcrypt, its settings are left alone.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // Returning normally still completes the call_once, so a failure here lasts for the whole
      // process.
      if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    ready = true;
  });
  return ready;
}

void Wipe(void* data, size_t size) {
  // The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

bool NewtonDesEncrypt(uint64_t key, uint64_t block, uint64_t* out) {
  if (!CryptoReady()) return false;
  // Each half is shifted on its own and its top bit dropped, never carried across: F207BF4F
  // 851B167D becomes E40F7E9E 0A362CFA.
  uint64_t hi = ((key >> 32) << 1) & 0xFFFFFFFFULL;
  uint64_t lo = (key << 1) & 0xFFFFFFFFULL;
  unsigned char des_key[8];
  PutBe64((hi << 32) | lo, des_key);
  unsigned char buf[8];
  PutBe64(block, buf);
  gcry_cipher_hd_t h = nullptr;
  bool ok = gcry_cipher_open(&h, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0) == 0;
  if (ok) {
    // Standard DES would refuse a weak key (and then not encrypt at all); the Newton uses
    // whatever key the chain gives.
    ok = gcry_cipher_ctl(h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1) == 0;
    gcry_error_t e = ok ? gcry_cipher_setkey(h, des_key, sizeof des_key) : 0;
    // libgcrypt still reports a weak key after the override, but the key is set, so that code
    // counts as success.
    ok = ok && (e == 0 || gcry_err_code(e) == GPG_ERR_WEAK_KEY);
  }
  if (ok) ok = gcry_cipher_encrypt(h, buf, sizeof buf, nullptr, 0) == 0;
  if (h != nullptr) gcry_cipher_close(h);
  if (ok) *out = GetBe64(buf);
  Wipe(des_key, sizeof des_key);
  Wipe(buf, sizeof buf);
  return ok;
}

bool NewtonPasswordKey(const std::u16string& password, uint64_t* key) {
  uint64_t k = kStartKey;
  size_t pos = 0;
  bool ended = false;
  bool ok = true;
  while (!ended && ok) {
    uint64_t block = 0;
    for (int i = 0; i < 4; ++i) {
      uint16_t unit = 0;
      // An embedded zero unit ends the password too. "Newton" takes two blocks, the second padded
      // with two zero units; an empty password still encrypts one zero block.
      if (!ended && pos < password.size() && password[pos] != 0) {
        unit = static_cast<uint16_t>(password[pos++]);
      } else {
        ended = true;
      }
      block = (block << 16) | unit;
    }
    uint64_t enc = 0;
    ok = NewtonDesEncrypt(k, block, &enc);
    unsigned char bytes[8];
    PutBe64(enc, bytes);
    // Bit 0 matters here: the next round's shift moves it into a bit that DES uses.
    for (unsigned char& b : bytes) b = OddParityOr(b);
    k = GetBe64(bytes);
    Wipe(bytes, sizeof bytes);
    Wipe(&block, sizeof block);
    Wipe(&enc, sizeof enc);
  }
  if (ok) *key = k;
  Wipe(&k, sizeof k);
  return ok;
}

void RandomChallenge(uint64_t* out) {
  unsigned char bytes[8];
  dilrandom::SystemRandomBytes(bytes, sizeof bytes);
  *out = GetBe64(bytes);
}

}  // namespace dilproto
