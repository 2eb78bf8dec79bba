// Newton package files: the directory the device reads to take a package's name, and a maker.
//
// Layout (big-endian): 0 "package0" or "package1"; 8 type; 12 flags; 16 version;
// 20 copyright and 24 name as {uint16 offset, uint16 length} into the variable data;
// 28 total size; 32 creation date; 36, 40 reserved; 44 directory size; 48 part count;
// 52 one 32-byte entry per part {offset, size, size2, type, reserved, flags, info, reserved}
// with offsets from the end of the directory; then the variable data (names, info), then the parts.
#include <cstring>

#include "sim/device.h"

namespace sim {

namespace {

constexpr size_t kFixedSize = 52;
constexpr size_t kPartEntrySize = 32;
constexpr uint32_t kMaxParts = 1024;

uint32_t Long(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
uint16_t Word(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

void PutLong(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

std::optional<std::string> PackageName(const std::vector<uint8_t>& b) {
  if (b.size() < kFixedSize) return std::nullopt;
  if (std::memcmp(b.data(), "package0", 8) != 0 && std::memcmp(b.data(), "package1", 8) != 0) return std::nullopt;
  uint32_t size = Long(b, 28);
  uint32_t directory = Long(b, 44);
  uint32_t parts = Long(b, 48);
  // The declared size is the file's size; the transfer may add up to three bytes of padding.
  if (size > b.size() || b.size() - size > 3) return std::nullopt;
  if (parts == 0 || parts > kMaxParts) return std::nullopt;
  uint64_t fixed = kFixedSize + uint64_t(parts) * kPartEntrySize;
  if (directory < fixed || directory > size) return std::nullopt;
  uint64_t variable = directory - fixed;
  for (uint32_t i = 0; i < parts; ++i) {
    size_t e = kFixedSize + i * kPartEntrySize;
    uint64_t offset = Long(b, e), length = Long(b, e + 4);
    if (offset + length > size - directory) return std::nullopt;
  }
  uint16_t name_offset = Word(b, 24), name_length = Word(b, 26);
  if (name_length < 2 || name_length % 2 != 0 || uint64_t(name_offset) + name_length > variable) return std::nullopt;
  std::u16string units;
  for (size_t at = fixed + name_offset; at < fixed + name_offset + name_length; at += 2) {
    char16_t c = static_cast<char16_t>(Word(b, at));
    if (c == 0) break;
    units.push_back(c);
  }
  if (units.empty()) return std::nullopt;
  return Utf8FromUtf16(units);
}

std::vector<uint8_t> MakePackage(const std::string& name, const std::vector<uint8_t>& payload) {
  std::u16string units = Utf16FromUtf8(name);
  std::vector<uint8_t> variable;
  for (char16_t c : units) variable.push_back(static_cast<uint8_t>(c >> 8)), variable.push_back(static_cast<uint8_t>(c));
  variable.push_back(0);
  variable.push_back(0);
  while (variable.size() % 4 != 0) variable.push_back(0);
  uint32_t directory = static_cast<uint32_t>(kFixedSize + kPartEntrySize + variable.size());
  uint32_t size = directory + static_cast<uint32_t>(payload.size());
  const char* sig = "package0";
  std::vector<uint8_t> b(sig, sig + 8);
  b.reserve(size);
  PutLong(b, 0x78787878);  // type 'xxxx'
  PutLong(b, 0);           // flags
  PutLong(b, 1);           // version
  PutLong(b, 0);           // no copyright
  PutLong(b, static_cast<uint32_t>((units.size() + 1) * 2));  // name at offset 0
  PutLong(b, size);
  PutLong(b, 0);
  PutLong(b, 0);
  PutLong(b, 0);
  PutLong(b, directory);
  PutLong(b, 1);
  // The one part.
  PutLong(b, 0);
  PutLong(b, static_cast<uint32_t>(payload.size()));
  PutLong(b, static_cast<uint32_t>(payload.size()));
  PutLong(b, 0x666F726D);  // 'form'
  PutLong(b, 0);
  PutLong(b, 0);
  PutLong(b, 0);
  PutLong(b, 0);
  b.insert(b.end(), variable.begin(), variable.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

}  // namespace sim
