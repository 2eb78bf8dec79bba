// The Newton's password scheme: its DES variant and the key it derives from a password.
#ifndef SIM_DOCK_NEWTON_DES_H
#define SIM_DOCK_NEWTON_DES_H

#include <cstdint>
#include <optional>
#include <string>

namespace sim::dock {

// A 64-bit block or key as two big-endian halves, as the wire carries it.
struct Block {
  uint32_t hi = 0;
  uint32_t lo = 0;
  bool operator==(const Block&) const = default;
};

// E(key, block): standard DES of one block, keyed with each half of `key` shifted left by one
// bit. Empty when the cipher library fails.
std::optional<Block> NewtonEncrypt(Block key, Block block);

// K(password): the key chain over the password's UTF-16 code units (from UTF-8 text).
std::optional<Block> NewtonPasswordKey(const std::string& password_utf8);

// Eight random bytes for a challenge.
Block RandomChallenge();

}  // namespace sim::dock

#endif
