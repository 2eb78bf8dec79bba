// The Newton's password scheme: its DES variant (through libgcrypt) and the key of a password.
#pragma once

#include <cstdint>
#include <string>

namespace dilproto {

// Starts libgcrypt once per process; false when the library is unusable.
bool CryptoReady();

// E(key, block): one block of standard DES whose key is each 32-bit half of `key` shifted left
// by one bit. false when the cipher could not be run.
bool NewtonDesEncrypt(uint64_t key, uint64_t block, uint64_t* out);

// K(password): the key chained over the password's UTF-16 code units in blocks of four, the
// terminator included. false when the cipher could not be run.
bool NewtonPasswordKey(const std::u16string& password, uint64_t* key);

// Fills `out` with unpredictable bytes for a challenge.
void RandomChallenge(uint64_t* out);

// Overwrites memory so that no key or password outlives its use.
void Wipe(void* data, size_t size);

}  // namespace dilproto
