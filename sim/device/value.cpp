// Values of the simulated Newton: makers, frame slots, text conversions and key order.
#include "sim/value.h"

#include <algorithm>
#include <cstring>

namespace sim {

Value Value::True() {
  Value v;
  v.kind_ = Kind::kTrue;
  return v;
}

Value Value::Int(int32_t n) {
  Value v;
  v.kind_ = Kind::kInt;
  v.number_ = n;
  return v;
}

Value Value::Char(uint16_t code) {
  Value v;
  v.kind_ = Kind::kChar;
  v.number_ = code;
  return v;
}

Value Value::Immediate(uint32_t raw) {
  Value v;
  v.kind_ = Kind::kImmediate;
  v.number_ = static_cast<int32_t>(raw);
  return v;
}

Value Value::Magic(int32_t number) {
  Value v;
  v.kind_ = Kind::kMagic;
  v.number_ = number;
  return v;
}

Value Value::Symbol(std::string name) {
  Value v;
  v.kind_ = Kind::kSymbol;
  v.text_ = std::move(name);
  return v;
}

Value Value::String(const std::string& utf8) { return String16(Utf16FromUtf8(utf8)); }

Value Value::String16(std::u16string units) {
  Value v;
  v.kind_ = Kind::kString;
  v.units_ = std::move(units);
  v.klass_ = "string";
  return v;
}

Value Value::Real(double d) {
  Value v;
  v.kind_ = Kind::kReal;
  v.real_ = d;
  return v;
}

Value Value::Binary(std::string klass, std::vector<uint8_t> bytes) {
  Value v;
  v.kind_ = Kind::kBinary;
  v.klass_ = std::move(klass);
  v.bytes_ = std::move(bytes);
  return v;
}

Value Value::Array(std::vector<Value> items, std::string klass) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  v.klass_ = std::move(klass);
  return v;
}

Value Value::Frame() {
  Value v;
  v.kind_ = Kind::kFrame;
  return v;
}

std::string Value::Utf8() const { return Utf8FromUtf16(units_); }

const Value* Value::Find(const std::string& slot) const {
  for (const auto& s : slots_)
    if (SameSymbol(s.first, slot)) return &s.second;
  return nullptr;
}

Value* Value::Find(const std::string& slot) {
  for (auto& s : slots_)
    if (SameSymbol(s.first, slot)) return &s.second;
  return nullptr;
}

const Value& Value::Get(const std::string& slot) const {
  static const Value kNil;
  const Value* v = Find(slot);
  return v ? *v : kNil;
}

Value& Value::Set(const std::string& slot, Value v) {
  if (Value* existing = Find(slot)) {
    *existing = std::move(v);
    return *existing;
  }
  slots_.emplace_back(slot, std::move(v));
  return slots_.back().second;
}

bool Value::Remove(const std::string& slot) {
  auto it = std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return SameSymbol(s.first, slot); });
  if (it == slots_.end()) return false;
  slots_.erase(it);
  return true;
}

bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::kNil:
    case Kind::kTrue: return true;
    case Kind::kInt:
    case Kind::kChar:
    case Kind::kImmediate:
    case Kind::kMagic: return number_ == o.number_;
    case Kind::kSymbol: return SameSymbol(text_, o.text_);
    case Kind::kString: return units_ == o.units_ && SameSymbol(klass_, o.klass_);
    case Kind::kReal: return std::memcmp(&real_, &o.real_, sizeof real_) == 0;
    case Kind::kBinary: return bytes_ == o.bytes_ && SameSymbol(klass_, o.klass_);
    case Kind::kArray: return items_ == o.items_ && SameSymbol(klass_, o.klass_);
    case Kind::kFrame:
      if (slots_.size() != o.slots_.size()) return false;
      for (size_t i = 0; i < slots_.size(); ++i)
        if (!SameSymbol(slots_[i].first, o.slots_[i].first) || !(slots_[i].second == o.slots_[i].second))
          return false;
      return true;
  }
  return false;
}

std::string Value::ClassName() const {
  switch (kind_) {
    case Kind::kNil: return "";
    case Kind::kTrue: return "boolean";
    case Kind::kInt: return "int";
    case Kind::kChar: return "char";
    case Kind::kImmediate: return "weird_immediate";
    case Kind::kMagic: return "magicpointer";
    case Kind::kSymbol: return "symbol";
    case Kind::kReal: return "real";
    case Kind::kString:
    case Kind::kBinary:
    case Kind::kArray: return klass_;
    case Kind::kFrame: {
      const Value& c = Get("class");
      return c.IsSymbol() ? c.text() : "frame";
    }
  }
  return "";
}

bool SameSymbol(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::u16string Utf16FromUtf8(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xC0 && c < 0xE0) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c < 0xF0) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c < 0xF5) n = 4, cp = c & 0x07;
    bool ok = i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      uint8_t d = static_cast<uint8_t>(text[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok || (n == 1 && c >= 0x80)) n = 1, cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string Utf8FromUtf16(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

char16_t FoldUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  if (c < 0xC0 || c > 0xFF) return c;
  // Latin-1 letters: drop case and accents.
  static const char kBase[] = "aaaaaaaceeeeiiiidnooooo*ouuuuyts"  // C0..DF
                              "aaaaaaaceeeeiiiidnooooo/ouuuuyty"; // E0..FF
  char b = kBase[c - 0xC0];
  if (b == '*' || b == '/') return c;
  return static_cast<char16_t>(b);
}

namespace {

int Rank(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt:
    case Value::Kind::kReal: return 0;
    case Value::Kind::kChar: return 1;
    case Value::Kind::kString: return 2;
    case Value::Kind::kSymbol: return 3;
    default: return 4;
  }
}

int CompareText(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldUnit(a[i]), y = FoldUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int CompareKeys(const Value& a, const Value& b) {
  int ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: {
      double x = a.IsInt() ? a.number() : a.real();
      double y = b.IsInt() ? b.number() : b.real();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 1: {
      char16_t x = FoldUnit(static_cast<char16_t>(a.number())), y = FoldUnit(static_cast<char16_t>(b.number()));
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: return CompareText(a.units(), b.units());
    case 3: return CompareText(Utf16FromUtf8(a.text()), Utf16FromUtf8(b.text()));
    default: return 0;
  }
}

}  // namespace sim
