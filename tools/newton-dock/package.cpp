// The package header (big-endian): "package0" or "package1"; type, flags, version; copyright and
// name as {offset, length} into the variable data; total size; date; two reserved words;
// directory size; part count; one 32-byte entry per part, whose offsets count from the
// directory's end; then the variable data and the parts.
#include "package.h"

#include <cstring>

namespace dock {

namespace {

constexpr size_t kFixed = 52;
constexpr size_t kPartEntry = 32;
constexpr uint32_t kMaxParts = 1024;

uint32_t Long(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

}  // namespace

std::string PackageName(const Bytes& b, std::string* why) {
  if (b.size() < kFixed || (std::memcmp(b.data(), "package0", 8) != 0 && std::memcmp(b.data(), "package1", 8) != 0)) {
    *why = "it does not start with a Newton package signature";
    return "";
  }
  uint32_t size = Long(b, 28), directory = Long(b, 44), parts = Long(b, 48);
  if (size != b.size()) {
    *why = "its header gives a size of " + std::to_string(size) + " bytes but the file holds " + std::to_string(b.size());
    return "";
  }
  if (parts == 0 || parts > kMaxParts) {
    *why = "its header gives " + std::to_string(parts) + " parts";
    return "";
  }
  uint64_t fixed = kFixed + uint64_t(parts) * kPartEntry;
  if (directory < fixed || directory > size) {
    *why = "its directory does not fit the file";
    return "";
  }
  for (uint32_t i = 0; i < parts; ++i) {
    size_t e = kFixed + i * kPartEntry;
    if (uint64_t(Long(b, e)) + Long(b, e + 4) > size - directory) {
      *why = "part " + std::to_string(i + 1) + " lies beyond the end of the file";
      return "";
    }
  }
  uint16_t name_offset = Word(b, 24), name_length = Word(b, 26);
  if (name_length < 2 || name_length % 2 != 0 || fixed + name_offset + name_length > directory) {
    *why = "its name does not lie in the header";
    return "";
  }
  std::string name;
  for (size_t at = fixed + name_offset; at + 1 < fixed + name_offset + name_length; at += 2) {
    uint32_t c = Word(b, at);
    if (c == 0) break;
    if (c < 0x80) {
      name += static_cast<char>(c);
    } else if (c < 0x800) {
      name += static_cast<char>(0xC0 | (c >> 6)), name += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      name += static_cast<char>(0xE0 | (c >> 12)), name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      name += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (name.empty()) *why = "its name is empty";
  return name;
}

}  // namespace dock
