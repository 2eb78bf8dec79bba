// Readable forms of the Newton's information words.
#include "device_info.h"

#include <cstdio>

namespace dock {

namespace {

// Turns the numeric words of the device's information record into readable values, and those into
// aligned lines of text. ReadableInfo fetches each word through Word and writes a key only when
// the words it needs are there. ReadableInfoText works from that object alone, so it must test for
// each key before reading it, and the key names have to agree between the two.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Leaves *v untouched when it returns false. The cast keeps the low 32 bits, so a word stored as
// -1 reads as 0xFFFFFFFF.
bool Word(const Json& words, const char* name, uint32_t* v) {
  if (!words.contains(name) || !words[name].is_number_integer()) return false;
  *v = static_cast<uint32_t>(words[name].get<int64_t>());
  return true;
}

std::string Size(uint32_t bytes) {
  char buf[32];
  // The floating divisor keeps one decimal: 4194304 gives "4.0 MB". Below 1 MB the integer
  // division rounds down, and 655360 gives "640 KB".
  if (bytes >= 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f MB", bytes / (1024.0 * 1024.0));
  else std::snprintf(buf, sizeof buf, "%u KB", bytes / 1024);
  return buf;
}

}  // namespace

Json ReadableInfo(const Json& words) {
  Json out = Json::object();
  uint32_t v = 0, w = 0;
  if (Word(words, "MachineType", &v)) {
    const char* name = v == 0x10001000   ? "MessagePad"
                       : v == 0x00726377 ? "MessagePad 130"
                       : v == 0x10002000 ? "MessagePad prototype (Bic)"
                       : v == 0x10003000 ? "MessagePad 2000/2100"
                       : v == 0x10004000 ? "eMate 300"
                                         : nullptr;
    out["machine"] = name ? std::string(name) : "unknown machine " + Hex(v);
  }
  if (Word(words, "Manufacturer", &v)) {
    out["manufacturer"] = v == 0x01000000 ? std::string("Apple") : v == 0x10000100 ? std::string("Sharp") : "unknown " + Hex(v);
  }
  if (Word(words, "ROMVersion", &v)) {
    // The major version is in the upper 16 bits and the minor in the lower: 0x00020002 gives "2.2"
    // and, on the next line, "Newton OS 2.x".
    out["rom_version"] = std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
    out["os"] = v < 0x00020000 ? std::string("Newton OS 1.x") : "Newton OS " + std::to_string(v >> 16) + ".x";
  }
  if (Word(words, "PatchVersion", &v)) out["system_update"] = v;
  if (Word(words, "NOSVersion", &v)) out["object_system_version"] = v;
  if (Word(words, "RAMSize", &v)) out["ram"] = Size(v);
  // v and w are shared by the whole function, so a value may be used only right after the Word
  // call that filled it has returned true.
  if (Word(words, "ScreenWidth", &v) && Word(words, "ScreenHeight", &w))
    out["screen"] = std::to_string(v) + " x " + std::to_string(w) + " pixels";
  if (Word(words, "ScreenResolutionH", &v) && Word(words, "ScreenResolutionV", &w))
    out["resolution"] = v == w ? std::to_string(v) + " dpi" : std::to_string(v) + " x " + std::to_string(w) + " dpi";
  if (Word(words, "ScreenDepth", &v)) {
    // The range test also keeps the shift in bounds. A depth of 4 gives "4 bits per pixel (16 grey
    // levels)".
    out["depth"] = std::to_string(v) + (v == 1 ? " bit per pixel" : " bits per pixel") +
                   (v >= 1 && v <= 8 ? " (" + std::to_string(1u << v) + " grey levels)" : "");
  }
  uint32_t flags = 0, hi = 0, lo = 0;
  bool have_flags = Word(words, "SystemFlags", &flags);
  // Bit 0 of the flags says whether the serial number counts, and bit 1 does the same for the
  // protocol below; without SystemFlags both are left out.
  if (have_flags && (flags & 1) && Word(words, "SerialNumber0", &hi) && Word(words, "SerialNumber1", &lo)) {
    char buf[32];
    // Prints the high word first, in groups of 16 bits: 0x01234567 and 0x89ABCDEF give
    // 0123-4567-89AB-CDEF.
    std::snprintf(buf, sizeof buf, "%04X-%04X-%04X-%04X", hi >> 16, hi & 0xFFFF, lo >> 16, lo & 0xFFFF);
    out["serial_number"] = buf;
  }
  if (have_flags && (flags & 2) && Word(words, "TargetProtocol", &v)) out["protocol"] = v;
  if (Word(words, "InternalStoreSig", &v)) out["internal_store"] = Hex(v);
  return out;
}

std::string ReadableInfoText(const Json& r) {
  std::string out;
  // Pads the label to 18 columns so that the values line up; "Machine:" gets ten spaces.
  auto line = [&](const char* label, const std::string& text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-18s", label);
    out += buf + text + "\n";
  };
  // Numbers such as system_update are stored as JSON numbers and go through dump; strings are
  // taken directly, since dump would put quotes round them.
  auto text = [&](const char* key) { return r.contains(key) ? (r[key].is_string() ? r[key].get<std::string>() : r[key].dump()) : ""; };
  if (r.contains("machine")) line("Machine:", text("machine") + (r.contains("manufacturer") ? ", made by " + text("manufacturer") : ""));
  if (r.contains("os")) {
    // rom_version needs no test of its own, as ReadableInfo sets it together with os.
    std::string extra = "ROM version " + text("rom_version");
    if (r.contains("system_update")) extra += r["system_update"] == 0 ? ", no system update" : ", system update " + text("system_update");
    if (r.contains("object_system_version")) extra += ", object system " + text("object_system_version");
    line("System:", text("os") + " (" + extra + ")");
  }
  if (r.contains("ram")) line("Memory:", text("ram"));
  if (r.contains("screen")) {
    std::string s = text("screen");
    if (r.contains("resolution")) s += ", " + text("resolution");
    if (r.contains("depth")) s += ", " + text("depth");
    line("Screen:", s);
  }
  if (r.contains("serial_number")) line("Serial number:", text("serial_number"));
  if (r.contains("protocol")) line("Dock protocol:", text("protocol"));
  if (r.contains("internal_store")) line("Internal store:", text("internal_store"));
  return out;
}

}  // namespace dock
