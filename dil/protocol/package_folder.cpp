// The rules for what a Newton may name and be shown in the package folder, on every platform.
#include "package_folder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "packet.h"

namespace dilproto {
namespace {

std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() > n && Upper(s.substr(s.size() - n)) == suffix;
}

// Names Windows takes for devices in any folder, with or without an extension.
bool IsDeviceName(const std::string& name) {
  std::string base = Upper(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* d : kDevices) {
    if (base == d) return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    return base[3] >= '0' && base[3] <= '9';
  }
  // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3) count too.
  if (base.size() == 5 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    return static_cast<uint8_t>(base[3]) == 0xC2 &&
           (static_cast<uint8_t>(base[4]) == 0xB9 || static_cast<uint8_t>(base[4]) == 0xB2 ||
            static_cast<uint8_t>(base[4]) == 0xB3);
  }
  return false;
}

uint32_t Long(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

bool IsServableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  std::u16string units;
  if (!Utf16FromUtf8(name, &units)) return false;
  return !IsDeviceName(name);
}

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

bool IsPackageName(const std::string& name) { return EndsWith(name, ".PKG") || EndsWith(name, ".NEWTONPKG"); }

bool IsPackageSignature(const uint8_t* bytes, size_t size) {
  return size >= 8 && (std::memcmp(bytes, "package0", 8) == 0 || std::memcmp(bytes, "package1", 8) == 0);
}

bool IsWholePackage(const Bytes& bytes) {
  // The header's size word stands at offset 28 of its 52 fixed bytes.
  return bytes.size() >= 52 && IsPackageSignature(bytes.data(), bytes.size()) && Long(bytes.data() + 28) == bytes.size();
}

uint32_t NewtonMinutes(int64_t unix_seconds) {
  constexpr int64_t k1904To1970 = 2082844800;  // seconds
  constexpr int64_t kMaxInteger = (int64_t{1} << 29) - 1;
  int64_t minutes = (unix_seconds + k1904To1970) / 60;
  return static_cast<uint32_t>(std::clamp<int64_t>(minutes, 0, kMaxInteger));
}

}  // namespace dilproto
