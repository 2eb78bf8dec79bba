// The device's values written as NSOF directly, without a frame heap: the bytes the frame
// library writes for the same tree, for the values the device keeps (see EncodeNsofDirect).
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "dock/nsof_bridge.h"

namespace sim::dock {
namespace {

// Tags on the wire (as the frame library's nsof_wire.h has them).
enum : uint8_t {
  kImmediateTag = 0,
  kCharacterTag = 1,
  kUnicodeCharTag = 2,
  kBinaryTag = 3,
  kArrayTag = 4,
  kPlainArrayTag = 5,
  kFrameTag = 6,
  kSymbolTag = 7,
  kStringTag = 8,
  kPrecedentTag = 9,
  kNilTag = 10,
  kSmallRectTag = 11,
};
constexpr uint32_t kWireTrue = 0x1A;

// Beyond these the frame library decides (and may refuse): far below its own limits.
constexpr int kMaxDirectDepth = 32;
constexpr uint32_t kMaxDirectObjects = 1u << 16;
constexpr size_t kMaxDirectSymbols = 256;
constexpr size_t kMaxDirectBytes = 8u << 20;
constexpr size_t kMaxDirectElements = 1u << 16;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A name the frame library takes for a symbol: 1 to 255 ASCII characters without NUL.
bool SymbolName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

class Encoder {
 public:
  explicit Encoder(std::vector<uint8_t>* out) : out_(*out) {}

  bool Write(const Value& v, int depth) {
    if (depth > kMaxDirectDepth || ++objects_ > kMaxDirectObjects) return false;
    switch (v.kind()) {
      case Value::Kind::kNil: Byte(kNilTag); return true;
      case Value::Kind::kTrue: Byte(kImmediateTag); XLong(kWireTrue); return true;
      case Value::Kind::kInt:
        if (v.number() < -(1 << 29) || v.number() > (1 << 29) - 1) return false;
        Byte(kImmediateTag);
        XLong(static_cast<uint32_t>(v.number()) << 2);
        return true;
      case Value::Kind::kChar: {
        uint16_t c = static_cast<uint16_t>(v.number());
        if (c < 256) {
          Byte(kCharacterTag);
          Byte(static_cast<uint8_t>(c));
        } else {
          Byte(kUnicodeCharTag);
          Byte(static_cast<uint8_t>(c >> 8));
          Byte(static_cast<uint8_t>(c));
        }
        return true;
      }
      case Value::Kind::kMagic:
        Byte(kImmediateTag);
        XLong((static_cast<uint32_t>(v.number()) << 2) | 3u);
        return true;
      case Value::Kind::kImmediate: return false;  // raw references: the frame library's call
      case Value::Kind::kSymbol: return SymbolName(v.text()) && Symbol(v.text());
      case Value::Kind::kString: {
        const std::u16string& u = v.units();
        if (u.size() + 1 > kMaxDirectBytes / 2) return false;
        std::string_view klass = v.klass();
        if (!Binary(klass.empty() ? std::string_view("string") : klass, (u.size() + 1) * 2)) return false;
        for (char16_t c : u) {
          Byte(static_cast<uint8_t>(c >> 8));
          Byte(static_cast<uint8_t>(c));
        }
        Byte(0);
        Byte(0);
        return true;
      }
      case Value::Kind::kReal: {
        if (!Binary("real", 8)) return false;
        uint64_t bits;
        double d = v.real();
        std::memcpy(&bits, &d, 8);
        for (int s = 56; s >= 0; s -= 8) Byte(static_cast<uint8_t>(bits >> s));
        return true;
      }
      case Value::Kind::kBinary:
        if (v.bytes().size() > kMaxDirectBytes || !Binary(v.klass(), v.bytes().size())) return false;
        out_.insert(out_.end(), v.bytes().begin(), v.bytes().end());
        return true;
      case Value::Kind::kArray: {
        const std::vector<Value>& items = v.items();
        if (items.size() > kMaxDirectElements) return false;
        ++next_id_;
        std::string_view klass = v.klass();
        if (klass.empty() || EqualNoCase(klass, "array")) {
          Byte(kPlainArrayTag);
          XLong(static_cast<uint32_t>(items.size()));
        } else {
          if (!SymbolName(klass)) return false;
          Byte(kArrayTag);
          XLong(static_cast<uint32_t>(items.size()));
          if (!Symbol(klass)) return false;
        }
        for (const Value& item : items) {
          if (!Write(item, depth + 1)) return false;
        }
        return true;
      }
      case Value::Kind::kFrame: return Frame(v, depth);
    }
    return false;
  }

  bool Done() const { return next_id_ < kMaxDirectObjects; }

 private:
  void Byte(uint8_t b) { out_.push_back(b); }
  void XLong(uint32_t v) {
    if (v < 255) {
      Byte(static_cast<uint8_t>(v));
      return;
    }
    Byte(0xFF);
    for (int s = 24; s >= 0; s -= 8) Byte(static_cast<uint8_t>(v >> s));
  }

  // One symbol per name (exact spelling) in a stream: a name met again is a precedent.
  bool Symbol(std::string_view name) {
    for (const auto& [seen, id] : symbols_) {
      if (seen == name) {
        Byte(kPrecedentTag);
        XLong(id);
        return true;
      }
    }
    if (symbols_.size() >= kMaxDirectSymbols) return false;
    symbols_.emplace_back(name, next_id_++);
    Byte(kSymbolTag);
    XLong(static_cast<uint32_t>(name.size()));
    out_.insert(out_.end(), name.begin(), name.end());
    return true;
  }

  // The head of a binary of `size` bytes: a string's own tag for the class 'string (any case),
  // otherwise the binary tag and its class.
  bool Binary(std::string_view klass, size_t size) {
    if (!SymbolName(klass)) return false;
    ++next_id_;
    if (EqualNoCase(klass, "string")) {
      Byte(kStringTag);
      XLong(static_cast<uint32_t>(size));
      return true;
    }
    Byte(kBinaryTag);
    XLong(static_cast<uint32_t>(size));
    return Symbol(klass);
  }

  bool Frame(const Value& v, int depth) {
    const auto& slots = v.slots();
    if (slots.size() > kMaxDirectElements) return false;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!SymbolName(slots[i].first)) return false;
      for (size_t k = 0; k < i; ++k) {
        if (EqualNoCase(slots[k].first, slots[i].first)) return false;  // one slot in the library
      }
    }
    ++next_id_;
    uint8_t rect[4];
    if (SmallRect(slots, rect)) {
      Byte(kSmallRectTag);
      out_.insert(out_.end(), rect, rect + 4);
      return true;
    }
    Byte(kFrameTag);
    XLong(static_cast<uint32_t>(slots.size()));
    for (const auto& slot : slots) {
      if (!Symbol(slot.first)) return false;
    }
    for (const auto& slot : slots) {
      if (!Write(slot.second, depth + 1)) return false;
    }
    return true;
  }

  // Exactly the slots top, left, bottom and right, each an integer 0..255.
  static bool SmallRect(const std::vector<std::pair<std::string, Value>>& slots, uint8_t rect[4]) {
    static const char* const kNames[4] = {"top", "left", "bottom", "right"};
    if (slots.size() != 4) return false;
    bool seen[4] = {};
    for (const auto& [name, value] : slots) {
      int k = 0;
      while (k < 4 && !EqualNoCase(name, kNames[k])) ++k;
      if (k == 4 || seen[k] || !value.IsInt() || value.number() < 0 || value.number() > 255) return false;
      seen[k] = true;
      rect[k] = static_cast<uint8_t>(value.number());
    }
    return true;
  }

  std::vector<uint8_t>& out_;
  uint32_t next_id_ = 0;
  uint32_t objects_ = 0;
  std::vector<std::pair<std::string_view, uint32_t>> symbols_;
};

}  // namespace

bool EncodeNsofDirect(const Value& value, std::vector<uint8_t>* out) {
  size_t start = out->size();
  out->push_back(2);  // the NSOF version
  Encoder e(out);
  if (e.Write(value, 0) && e.Done() && out->size() - start <= kMaxDirectBytes) return true;
  out->resize(start);
  return false;
}

}  // namespace sim::dock
