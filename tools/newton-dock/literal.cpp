// A small reader and printer of NewtonScript literals.
#include "literal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "errors.h"

namespace dock {

namespace {

void AppendUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6)), s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12)), s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A recursive descent parser with a single cursor, at_. Value() picks the form by its first
// character and calls itself for array items and slot values; each method leaves at_ just past
// what it consumed. It keeps a reference to the text, which must outlive it.
class Reader {
 public:
  explicit Reader(const std::string& text) : t_(text) {}

  // Accepts exactly one value, with white space around it: "1 2" fails at character 3.
  Json Whole() {
    Json v = Value();
    Space();
    if (at_ != t_.size()) Fail("unexpected text after the value");
    return v;
  }

 private:
  // Reports at_ counted from 1, so at_ should stand at the fault when this is called.
  [[noreturn]] void Fail(const std::string& why) {
    throw Failure(kUsage, "the literal " + t_ + " is not valid NewtonScript: " + why + " at character " +
                              std::to_string(at_ + 1));
  }
  void Space() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }
  // Skips white space even when the character does not match, but consumes the character only on a
  // match.
  bool Eat(char c) {
    Space();
    if (at_ < t_.size() && t_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  static bool NameChar(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
  }
  // Reads symbols, slot names and bare words. Between bars everything is taken as it stands,
  // without escapes, so a name in bars may hold spaces or start with a digit.
  std::string Name() {
    Space();
    if (at_ < t_.size() && t_[at_] == '|') {
      size_t end = t_.find('|', at_ + 1);
      if (end == std::string::npos) Fail("a |name| without its closing bar");
      std::string n = t_.substr(at_ + 1, end - at_ - 1);
      at_ = end + 1;
      return n;
    }
    size_t start = at_;
    while (at_ < t_.size() && NameChar(t_[at_], at_ == start)) ++at_;
    if (at_ == start) Fail("a name was expected");
    return t_.substr(start, at_ - start);
  }
  uint32_t Hex4() {
    if (at_ + 4 > t_.size()) Fail("\\u needs four hex digits");
    uint32_t c = static_cast<uint32_t>(std::strtoul(t_.substr(at_, 4).c_str(), nullptr, 16));
    at_ += 4;
    return c;
  }
  // One character of a string or character literal, escapes read.
  uint32_t Char(std::string* raw) {
    if (at_ >= t_.size()) Fail("the text ends too soon");
    char c = t_[at_++];
    // Bytes other than a backslash are copied unchanged, so UTF-8 in a string passes through byte
    // by byte.
    if (c != '\\') {
      *raw += c;
      return static_cast<uint8_t>(c);
    }
    if (at_ >= t_.size()) Fail("a \\ at the end");
    char e = t_[at_++];
    uint32_t v = 0;
    switch (e) {
      case 'n': v = '\n'; break;
      case 't': v = '\t'; break;
      case 'r': v = '\r'; break;
      case '\\': case '"': case '\'': v = static_cast<uint8_t>(e); break;
      case 'u': v = Hex4(); break;
      default: Fail(std::string("the escape \\") + e + " is unknown");
    }
    AppendUtf8(*raw, v);
    return v;
  }
  Json Value() {
    Space();
    if (at_ >= t_.size()) Fail("a value was expected");
    char c = t_[at_];
    if (c == '"') {
      ++at_;
      // Char() consumes a backslash together with the character after it, so an escaped quote does
      // not end the loop.
      std::string s;
      while (at_ < t_.size() && t_[at_] != '"') Char(&s);
      if (at_ >= t_.size()) Fail("a string without its closing quote");
      ++at_;
      return s;
    }
    if (c == '\'') {
      ++at_;
      // Symbols and characters are wrapped in one-key objects to keep them apart from strings: 'x
      // becomes {"$symbol": "x"} and $a becomes {"$char": "a"}.
      return Json{{"$symbol", Name()}};
    }
    if (c == '$') {
      ++at_;
      std::string s;
      Char(&s);
      return Json{{"$char", s}};
    }
    if (c == '[') {
      ++at_;
      Json items = Json::array();
      // The empty array is settled before the loop, which needs a value after each comma; "[1,]"
      // is therefore an error.
      if (Eat(']')) return items;
      do items.push_back(Value());
      while (Eat(','));
      if (!Eat(']')) Fail("an array needs , or ]");
      return items;
    }
    if (c == '{') {
      ++at_;
      Json slots = Json::object();
      bool tagged = false;
      if (!Eat('}')) {
        do {
          std::string n = Name();
          if (!Eat(':')) Fail("a slot name needs a :");
          // A slot name starting with $ could be mistaken for a tag such as $symbol, so such a
          // frame is wrapped: {|$x|: 1} becomes {"$frame": {"$x": 1}}. PrintLiteral removes the
          // wrapper.
          tagged = tagged || n[0] == '$';
          // A repeated slot name keeps the last value.
          slots[n] = Value();
        } while (Eat(','));
        if (!Eat('}')) Fail("a frame needs , or }");
      }
      if (tagged) return Json{{"$frame", std::move(slots)}};
      return slots;
    }
    if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
      size_t start = at_;
      ++at_;
      bool real = false;
      // A sign belongs to the number only directly after e or E: "1e-5" is one number, while "1-5"
      // ends at the 1 and the rest is left over.
      while (at_ < t_.size() && ((t_[at_] >= '0' && t_[at_] <= '9') || t_[at_] == '.' || t_[at_] == 'e' ||
                                 t_[at_] == 'E' || ((t_[at_] == '-' || t_[at_] == '+') && (t_[at_ - 1] == 'e' || t_[at_ - 1] == 'E')))) {
        // A point or an exponent makes the value a real, so "2.0" stays a double and "2" an
        // integer.
        real = real || t_[at_] == '.' || t_[at_] == 'e' || t_[at_] == 'E';
        ++at_;
      }
      std::string n = t_.substr(start, at_ - start);
      char* end = nullptr;
      if (real) {
        double d = std::strtod(n.c_str(), &end);
        // The conversion must use up the whole text; "1.2.3" stops at the second point and is
        // refused, as is a lone sign below.
        if (*end != 0) Fail("a malformed number");
        return d;
      }
      long long v = std::strtoll(n.c_str(), &end, 10);
      if (*end != 0) Fail("a malformed number");
      return v;
    }
    std::string word = Name();
    if (word == "nil") return nullptr;
    if (word == "true") return true;
    Fail("the word " + word + " is no value (symbols start with ')");
  }

  const std::string& t_;
  size_t at_ = 0;
};

// Must agree with NameChar() in Reader, or a name printed without bars would not read back.
bool PlainName(const std::string& n) {
  if (n.empty() || !((n[0] >= 'a' && n[0] <= 'z') || (n[0] >= 'A' && n[0] <= 'Z') || n[0] == '_')) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::string Name(const std::string& n) { return PlainName(n) ? n : "|" + n + "|"; }

// Writes only escapes that Char() understands; other bytes go out unchanged.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

}  // namespace

Json ParseLiteral(const std::string& text) { return Reader(text).Whole(); }

std::string PrintLiteral(const Json& v) {
  if (v.is_null()) return "nil";
  // The literal syntax read here has no word for false, so false prints as nil and reads back as
  // null.
  if (v.is_boolean()) return v.get<bool>() ? "true" : "nil";
  if (v.is_number_integer() || v.is_number_unsigned()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    char buf[40];
    // Seventeen significant digits are enough to restore any double exactly. A whole number such
    // as 2.0 comes out as "2" and gets ".0" so that it reads back as a real; the n in the test
    // spares "inf" and "nan".
    std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
  }
  if (v.is_string()) return Quote(v.get<std::string>());
  std::string out;
  auto list = [&](const Json& items) {
    out += "[";
    bool first = true;
    for (const Json& item : items) out += (first ? "" : ", ") + PrintLiteral(item), first = false;
    out += "]";
  };
  if (v.is_array()) {
    list(v);
    return out;
  }
  // From here on the value is taken to be an object. The tags are tried in turn and the first one
  // present decides; without a tag it is a plain frame.
  if (v.contains("$symbol")) return "'" + Name(v["$symbol"].get<std::string>());
  if (v.contains("$string")) {
    // This form, like the ones for $magic, $array and $binary below, is for display: ParseLiteral
    // does not accept it.
    return "SetClass(" + Quote(v["$string"].get<std::string>()) + ", '" +
           Name(v.value("$class", std::string("string"))) + ")";
  }
  if (v.contains("$char")) {
    // A lone backslash would start an escape when read back, so it is doubled.
    std::string c = v["$char"].get<std::string>();
    return "$" + (c == "\\" ? std::string("\\\\") : c);
  }
  if (v.contains("$magic")) return "@" + std::to_string(v["$magic"].get<int64_t>());
  if (v.contains("$array")) {
    out = "[" + Name(v.value("$class", std::string("array"))) + ": ";
    std::string rest;
    bool first = true;
    for (const Json& item : v["$array"]) rest += (first ? "" : ", ") + PrintLiteral(item), first = false;
    return out + rest + "]";
  }
  if (v.contains("$binary")) {
    // The data is held as two digits per byte, so a text of 8 characters is shown as 4 bytes. The
    // contents are not printed.
    return "<binary, class '" + Name(v.value("$class", std::string("binary"))) + ", " +
           std::to_string(v["$binary"].get<std::string>().size() / 2) + " bytes>";
  }
  // Undoes the wrapper that Value() puts around frames with $ names.
  const Json& slots = v.contains("$frame") ? v["$frame"] : v;
  out = "{";
  bool first = true;
  for (const auto& [name, item] : slots.items()) out += (first ? "" : ", ") + Name(name) + ": " + PrintLiteral(item), first = false;
  return out + "}";
}

}  // namespace dock
