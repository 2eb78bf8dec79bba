// SHA-256 of bytes, as lowercase hex: the checksums of a backup's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dock {

std::string Sha256Hex(const void* data, size_t size);
inline std::string Sha256Hex(const std::string& s) { return Sha256Hex(s.data(), s.size()); }

}  // namespace dock
