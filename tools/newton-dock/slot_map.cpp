// The shared pieces of the slot map: phones in their three shapes, text escapes, Newton dates.
#include "slot_map.h"

namespace dock::slots {

namespace {

// Converts values of Newton entries to forms that text files can carry, and some of them back:
// phones, escaped text, dates and whole slots as JSON. KeptSlot and ApplyKeptSlots are a pair, the
// first writing a slot that the second merges into a rebuilt entry; CivilOf and MinutesOf are
// likewise inverses. The functions share no state and work only on their arguments and the
// constant tables.
int Hexit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 32) >= 'a' && (c | 32) <= 'f') return (c | 32) - 'a' + 10;
  return -1;
}

// Three bytes are enough for values up to 0xFFFF, the most that four hex digits give. 0xE9 becomes
// C3 A9.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A binary of UTF-16 (big-endian, NUL-terminated), as hex: how a device may send a phone number.
bool Utf16Text(const std::string& hex, std::string* text) {
  text->clear();
  // Takes four digits at a time up to a zero unit or the end, so "004100310000" gives "A1". One to
  // three digits left over are ignored.
  for (size_t i = 0; i + 3 < hex.size(); i += 4) {
    uint32_t c = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = Hexit(hex[i + k]);
      if (h < 0) return false;
      c = c << 4 | static_cast<uint32_t>(h);
    }
    if (c == 0) return true;
    AppendUtf8(c, text);
  }
  return true;
}

std::string ClassName(const Json& v) {
  if (v.is_object() && v.contains("$symbol") && v["$symbol"].is_string()) return v["$symbol"].get<std::string>();
  if (v.is_string()) return v.get<std::string>();
  return "";
}

// Counts days from 1970-01-01 in years that begin in March, which puts the leap day last.
// 1970-01-01 itself is year 1969, day 306: era 4 gives 584388 and doe is 135080, together 719468,
// so the result is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t kDays1904 = -24107;  // 1904-01-01 in days from 1970-01-01

}  // namespace

const PhoneKind& PhoneKindOf(const std::string& newton_class) {
  for (const PhoneKind& k : kPhoneKinds)
    if (newton_class == k.newton_class) return k;
  // The fallback is whatever stands last, so new kinds belong before that row.
  return kPhoneKinds[std::size(kPhoneKinds) - 1];
}

bool PlainText(const Json& value, std::string* text) {
  if (!value.is_string()) return false;
  *text = value.get<std::string>();
  return true;
}

// Tries the plain string, the tagged string, the binary and then the frame. On false, phone may
// already hold a class and part of a number, so callers should not use it then.
bool PhoneOf(const Json& v, Phone* phone) {
  if (v.is_string()) {
    *phone = {"", v.get<std::string>()};
    return true;
  }
  if (!v.is_object()) return false;
  if (v.contains("$string") && v["$string"].is_string()) {
    *phone = {ClassName(v.value("$class", Json())), v["$string"].get<std::string>()};
    return true;
  }
  if (v.contains("$binary") && v["$binary"].is_string()) {
    phone->newton_class = ClassName(v.value("$class", Json()));
    return Utf16Text(v["$binary"].get<std::string>(), &phone->number);
  }
  // A frame {class: 'workPhone, number: "..."}.
  const Json& frame = v.contains("$frame") ? v["$frame"] : v;
  if (!frame.is_object() || !frame.contains("number")) return false;
  // The number may itself be in any of the shapes. The frame's own class wins over the inner one.
  Phone inner;
  if (!PhoneOf(frame["number"], &inner)) return false;
  *phone = {frame.contains("class") ? ClassName(frame["class"]) : inner.newton_class, inner.number};
  return true;
}

Json PhonesJson(const std::vector<Phone>& phones) {
  Json out = Json::array();
  for (const Phone& p : phones) {
    if (p.newton_class.empty()) out.push_back(p.number);
    else out.push_back(Json{{"$string", p.number}, {"$class", p.newton_class}});
  }
  return out;
}

std::string EscapeText(const std::string& text, bool* exact) {
  std::string out;
  out.reserve(text.size() + 8);
  bool same = true;
  for (char c : text) {
    if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\r' || c == '\n') {
      out += "\\n";
      // Both characters are written as "\n", which reads back as a carriage return, so only a line
      // feed makes the result inexact.
      same = same && c == '\r';
    } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
      same = false;
    } else {
      out += c;
    }
  }
  if (exact) *exact = same;
  return out;
}

CivilTime CivilOf(int64_t minutes) {
  // Rounds down for times before 1904 as well: -1 gives day -1 and rest 1439, which is 23:59 on
  // 1903-12-31.
  int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  int64_t rest = minutes - days * 1440;
  // Moves the count to days from 0000-03-01, the origin of the March years. Minute 0 gives z
  // 695361, era 4, yoe 303 and doy 306, hence 1 January 1904.
  int64_t z = days + kDays1904 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = doy - (153 * mp + 2) / 5 + 1;
  t.month = mp < 10 ? mp + 3 : mp - 9;
  t.year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 60);
  t.minute = static_cast<int>(rest % 60);
  return t;
}

// Parts are not range-checked: hour 24 simply gives midnight of the next day.
int64_t MinutesOf(const CivilTime& t) {
  return (DaysFromCivil(t.year, t.month, t.day) - kDays1904) * 1440 + t.hour * 60 + t.minute;
}

std::string KeptSlot(const std::string& slot, const Json& value) {
  Json one = Json::object();
  one[slot] = value;
  // Without the wrapper a slot name beginning with "$" would read as a tag; ApplyKeptSlots takes
  // the wrapper off again.
  if (!slot.empty() && slot[0] == '$') one = Json{{"$frame", std::move(one)}};  // as varnel.h tags it
  // Invalid UTF-8 is replaced rather than thrown on, and other non-ASCII text stays unescaped.
  std::string json = one.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Only \u escapes: each backslash is then followed by "u", which no reader's text unescaping
  // can take for its own "\n", "\," or "\;".
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 == json.size()) {
      out += json[i];
      continue;
    }
    const char* code = nullptr;
    switch (json[++i]) {
      case '"': code = "0022"; break;
      case '\\': code = "005c"; break;
      case 'n': code = "000a"; break;
      case 'r': code = "000d"; break;
      case 't': code = "0009"; break;
      case 'b': code = "0008"; break;
      case 'f': code = "000c"; break;
      case '/': code = "002f"; break;
    }
    out += '\\';
    if (code) out += std::string("u") + code;
    else out += json[i];  // already \uXXXX
  }
  return out;
}

bool ApplyKeptSlots(const std::string& json_text, Json* entry) {
  // Measures the nesting before parsing, so text that is too deep never reaches the parser.
  // Brackets inside strings do not count; 64 levels pass and 65 are refused.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxKeptDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  Json kept = Json::parse(json_text, nullptr, false);
  if (kept.is_discarded() || !kept.is_object()) return false;
  if (kept.contains("$frame")) {
    if (kept.size() != 1 || !kept["$frame"].is_object()) return false;
    // The explicit copy is made before kept is overwritten, since the source is a part of kept
    // itself.
    kept = Json(kept["$frame"]);
  } else {
    for (const auto& [slot, value] : kept.items())
      if (!slot.empty() && slot[0] == '$') return false;  // a tagged value, not a frame of slots
  }
  // The entry is first touched here, after every check that can return false, which keeps it
  // unchanged on failure.
  if (!entry->is_object()) *entry = Json::object();
  auto untagged_frame = [](const Json& v) {
    if (!v.is_object()) return false;
    for (const auto& [key, item] : v.items())
      if (!key.empty() && key[0] == '$') return false;
    return true;
  };
  for (auto& [slot, value] : kept.items()) {
    if (slot == "_uniqueID" || slot == "_modTime") continue;
    // Creates a null for a slot the entry lacks; null is no frame, so the kept value then simply
    // replaces it.
    Json& old = (*entry)[slot];
    if (untagged_frame(value) && untagged_frame(old)) {
      // Merges one level only: parts absent from the kept frame stay, while a part that is itself
      // a frame is replaced whole.
      for (auto& [part, item] : value.items()) old[part] = item;
    } else {
      old = value;
    }
  }
  return true;
}

}  // namespace dock::slots
