// Varnel in the host runtime, and NewtonDILObjects converted to and from JSON, NSOF and text.
#include "varnel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "errors.h"

namespace dock {

namespace {

// These two declarations differ in their parameter and not in the method's name, so the whole text
// is needed to tell them apart.
constexpr char kSlotByName[] = "Slot(name as String) as NewtonDILObject";
constexpr char kSlotByIndex[] = "Slot(idx as Integer) as NewtonDILObject";
constexpr char kSlotNameAsStr[] = "SlotNameAsStr(idx as Integer) as String";
constexpr char kHasFrameSlot[] = "HasFrameSlot(slotName as String) as Boolean";
constexpr char kClass[] = "Class() as NewtonDILObject";
constexpr char kAsString[] = "AsString() as String";
constexpr char kAsInteger[] = "AsInteger() as Integer";
constexpr char kAsDouble[] = "AsDouble() as Double";
constexpr char kFlatten[] = "Flatten(writer as NewtonDILBinaryIOHandler) as Boolean";
constexpr char kPrint[] = "Print(printHandler as NewtonDILStringOutputHandler)";
constexpr char kSetFrameSlot[] = "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)";
constexpr char kRemoveFrameSlot[] = "RemoveFrameSlot(slotName as String)";
constexpr char kAppendArraySlot[] = "AppendArraySlot(slotItem as NewtonDILObject)";
constexpr char kSetClass[] = "SetClass(symbol as NewtonDILObject)";

// The answer of DockWriter's Read when no bytes are left, which makes running out of input an
// error and not an empty success.
constexpr int32_t kNsofTruncated = -98205;
// A value from the device may share parts or contain itself; written out as JSON it is a tree, so
// these bound the work a hostile one can cause.
constexpr int kMaxDepth = 256;
// The depth limit alone is not enough, because a shared part is counted each time it is reached.
// Seventeen nested arrays that each hold the next one twice are shallow, yet unfold to 131072
// leaves.
constexpr int64_t kMaxNodes = 100000;

// These are compared with the number in an object's Type property, so they must keep the plugin's
// values.
enum TypeCode : int32_t {
  kNil = 0, kArray = 1, kFrame = 2, kMagic = 3, kInt = 4, kChar = 5, kTrue = 6, kReal = 7,
  kString = 8, kSymbol = 9, kLargeBinary = 10, kOtherImmediate = 11, kBinary = 12,
};

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) s += digits[p[i] >> 4], s += digits[p[i] & 15];
  return s;
}

// Reads two digits per byte, high half first, in either case: "4E" gives 4 << 4 | 14, which is 78.
// The length is checked first because the loop works in whole pairs.
Bytes Unhex(const std::string& s) {
  if (s.size() % 2 != 0) throw Failure(kDataError, "a binary value's hex text has an odd length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw Failure(kDataError, "a binary value's hex text holds a character that is no hex digit");
  };
  Bytes b(s.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
  return b;
}

// A character code as UTF-8 (Latin-1 bytes come from the plugin's one-byte characters).
std::string Utf8(uint32_t c) {
  // A one-byte character takes one or two bytes here. For example 0xE9 gives 0xC0 | 3 and 0x80 |
  // 0x29, the bytes C3 A9.
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6)), s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12)), s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The reverse of Utf8 for the first character of a text; what follows it is ignored, and an empty
// text gives 0. C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
uint32_t FirstCodePoint(const std::string& s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  if (b(0) < 0x80) return b(0);
  if ((b(0) & 0xE0) == 0xC0 && s.size() >= 2) return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
  if ((b(0) & 0xF0) == 0xE0 && s.size() >= 3) return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
  return b(0);
}

}  // namespace

// Loads the plugin, starts the library, then defines the handler classes, which must exist before
// Flatten, Unflatten, LoadPackage or Print makes one. If a step throws, the destructor does not
// run, so a failed start is not followed by a shutdown call.
Varnel::Varnel(const std::string& plugin_file) {
  try {
    host_.load(plugin_file);
  } catch (const std::exception& e) {
    throw Failure(kUsage, std::string("the Varnel plugin could not be loaded: ") + e.what());
  }
  int32_t code = host_.callGlobal<int32_t>(decl::kStartup);
  if (code != 0) throw Failure(kDataError, Describe("starting the Newton library", code));
  DefineClasses();
}

// The body runs before host_ is destroyed, so the plugin can still be called.
Varnel::~Varnel() { host_.callGlobal(decl::kShutdown); }

// The handlers capture this and keep their state in Varnel's members, not in the objects made from
// the classes. Two DockWriters would therefore share one buffer and one read position, so
// transfers must run one after another.
void Varnel::DefineClasses() {
  host_.defineClass("DockPrinter", "NewtonDILStringOutputHandler")
      .on("Write", [this](host::Borrowed, std::string chunk) -> int32_t {
        printed_ += chunk;
        return 0;
      });
  host_.defineClass("DockWriter", "NewtonDILBinaryIOHandler")
      .on("Write", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        if (count > 0) written_.insert(written_.end(), data.address(), data.address() + count);
        return 0;
      })
      .on("Read", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        if (!reading_ || count <= 0) return 0;
        // read_at_ moves by no more than what is left, so the subtraction cannot go below zero.
        size_t n = std::min(reading_->size() - read_at_, static_cast<size_t>(count));
        if (n == 0) return kNsofTruncated;
        std::memcpy(data.address(), reading_->data() + read_at_, n);
        read_at_ += n;
        if (on_read_) on_read_(static_cast<int32_t>(n));
        // A full read answers 0 and a short one answers the number of bytes copied. With 10 bytes
        // left and 16 wanted, this call copies 10 and returns 10, and the next returns
        // kNsofTruncated.
        return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
      });
}

host::Ref Varnel::OfflineSession() {
  host::Ref session = host_.make("NewtonDILSession");
  int32_t code = Error(session);
  if (code != 0) throw Failure(kDataError, Describe("starting the Newton library", code));
  return session;
}

// The kind is tested before HasFrameSlot is called, so a nil reference or an object that is no
// frame gives an empty Ref, just as a missing slot does.
host::Ref Varnel::Slot(const host::Borrowed& o, const std::string& name) {
  if (!o || Type(o) != kFrame || !host_.call<bool>(o, kHasFrameSlot, name)) return host::Ref();
  return host_.call<host::Ref>(o, kSlotByName, name);
}

// Serves arrays and frames alike. The index is passed on unchecked; ToJson keeps it below Length.
host::Ref Varnel::At(const host::Borrowed& o, int32_t index) { return host_.call<host::Ref>(o, kSlotByIndex, index); }

// An empty result may mean an empty string or an object of another kind; a caller who needs the
// difference must look at Type.
std::string Varnel::Text(const host::Borrowed& o) {
  if (!o) return "";
  int32_t t = Type(o);
  return t == kString || t == kSymbol ? host_.call<std::string>(o, kAsString) : "";
}

int32_t Varnel::Integer(const host::Borrowed& o) { return o && Type(o) == kInt ? host_.call<int32_t>(o, kAsInteger) : 0; }

host::Ref Varnel::String(const host::Borrowed& session, const std::string& text) {
  return host_.call<host::Ref>(session, "NewString(s as String) as NewtonDILObject", text);
}

host::Ref Varnel::Symbol(const host::Borrowed& session, const std::string& name) {
  return host_.call<host::Ref>(session, "NewSymbol(s as String) as NewtonDILObject", name);
}

void Varnel::Remove(const host::Borrowed& frame, const std::string& slot) {
  if (frame && Type(frame) == kFrame && host_.call<bool>(frame, kHasFrameSlot, slot)) host_.call(frame, kRemoveFrameSlot, slot);
}

// Starts a fresh count for each conversion. The count goes down the recursion by pointer, so it
// covers the whole tree, while the depth is passed by value and follows one branch.
Json Varnel::ToJson(const host::Borrowed& o) {
  int64_t nodes = 0;
  return ToJson(o, 0, &nodes);
}

Json Varnel::ToJson(const host::Borrowed& o, int depth, int64_t* nodes) {
  if (!o) return nullptr;
  if (depth > kMaxDepth || ++*nodes > kMaxNodes)
    throw Failure(kDataError, "a value nests deeper than " + std::to_string(kMaxDepth) +
                                  " levels or holds too many parts (it may contain itself); it cannot be written as JSON");
  switch (Type(o)) {
    case kNil: return nullptr;
    case kTrue: return true;
    case kInt: return host_.call<int32_t>(o, kAsInteger);
    case kReal: return host_.call<double>(o, kAsDouble);
    case kString: {
      // Text of a class of its own (a phone number's 'workPhone, say) keeps its class.
      std::string text = host_.call<std::string>(o, kAsString);
      std::string name = Text(host_.call<host::Ref>(o, kClass));
      // The lower-case copy serves the comparison alone: a class of "String" gives plain text,
      // while "workPhone" is written out with its capitals kept.
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.empty() || lower == "string") return text;
      return Json{{"$string", std::move(text)}, {"$class", name}};
    }
    case kSymbol: return Json{{"$symbol", host_.call<std::string>(o, kAsString)}};
    case kChar: {
      std::string c = host_.call<std::string>(o, kAsString);
      // The first byte is taken as a Latin-1 code. The cast to unsigned stops codes from 0x80 up
      // from turning negative, and an empty string becomes character 0.
      return Json{{"$char", Utf8(c.empty() ? 0 : static_cast<uint8_t>(c[0]))}};
    }
    // The low two bits of ID are dropped. Shifting it as unsigned brings in zeros at the top, so
    // an ID of -2 gives 1073741823 and not -1.
    case kMagic: return Json{{"$magic", static_cast<int32_t>(static_cast<uint32_t>(host_.get<int32_t>(o, "ID")) >> 2)}};
    case kArray: {
      Json items = Json::array();
      for (int32_t i = 0, n = Length(o); i < n; ++i) items.push_back(ToJson(At(o, i), depth + 1, nodes));
      host::Ref klass = host_.call<host::Ref>(o, kClass);
      std::string name = Text(klass);
      if (name.empty() || name == "array") return items;
      return Json{{"$array", std::move(items)}, {"$class", name}};
    }
    case kFrame: {
      Json slots = Json::object();
      // A slot name that starts with '$' could be taken for a tag by FromJson, so such a frame is
      // wrapped: a slot named $symbol comes out inside {"$frame": {...}}.
      bool tagged = false;
      for (int32_t i = 0, n = Length(o); i < n; ++i) {
        std::string name = host_.call<std::string>(o, kSlotNameAsStr, i);
        tagged = tagged || (!name.empty() && name[0] == '$');
        slots[name] = ToJson(At(o, i), depth + 1, nodes);
      }
      if (tagged) return Json{{"$frame", std::move(slots)}};
      return slots;
    }
    case kBinary: case kLargeBinary: {
      // A binary's bytes end its flattened form: the tag, length and class come first.
      Bytes flat = Flatten(o);
      // The limits keep a negative Length, or one longer than the flattened bytes, from moving the
      // start outside the buffer. With 14 bytes flattened and a Length of 3, the data starts at
      // byte 11.
      size_t n = std::min(flat.size(), static_cast<size_t>(std::max(Length(o), 0)));
      host::Ref klass = host_.call<host::Ref>(o, kClass);
      return Json{{"$binary", Hex(flat.data() + flat.size() - n, n)}, {"$class", Text(klass)}};
    }
    default: throw Failure(kDataError, "the Newton sent a value of a kind newton-dock does not know");
  }
}

// Builds the value from the inside out by recursion: plain JSON kinds first, then the tagged
// objects, and an object without a known tag becomes a frame. False becomes nil, so ToJson later
// gives it back as null.
host::Ref Varnel::FromJson(const host::Borrowed& session, const Json& v) {
  auto make = [&](const char* declaration) { return host_.call<host::Ref>(session, declaration); };
  if (v.is_null()) return make("NewNIL() as NewtonDILObject");
  if (v.is_boolean()) {
    if (!v.get<bool>()) return make("NewNIL() as NewtonDILObject");
    return make("NewTrue() as NewtonDILObject");
  }
  if (v.is_number_integer() || v.is_number_unsigned()) {
    int64_t n = v.get<int64_t>();
    // The range is -536870912 to 536870911. It is checked in 64 bits, before the cast to 32 bits
    // could change the number.
    if (n < -(int64_t(1) << 29) || n >= (int64_t(1) << 29))
      throw Failure(kDataError, "the integer " + std::to_string(n) + " is too large for the Newton (30 bits)");
    return host_.call<host::Ref>(session, "NewInt(v as Integer) as NewtonDILObject", static_cast<int32_t>(n));
  }
  if (v.is_number_float()) return host_.call<host::Ref>(session, "NewDouble(v as Double) as NewtonDILObject", v.get<double>());
  if (v.is_string()) return String(session, v.get<std::string>());
  if (v.is_array()) {
    host::Ref a = make("NewArray() as NewtonDILObject");
    for (const Json& item : v) host_.call(a, kAppendArraySlot, FromJson(session, item));
    return a;
  }
  if (v.contains("$symbol")) return Symbol(session, v["$symbol"].get<std::string>());
  if (v.contains("$string")) {
    host::Ref text = String(session, v["$string"].get<std::string>());
    if (v.contains("$class")) host_.call(text, kSetClass, Symbol(session, v["$class"].get<std::string>()));
    return text;
  }
  if (v.contains("$char")) {
    // The text is UTF-8 but NewChar is given a single byte, so the first character is decoded and
    // must fit in 0xFF.
    uint32_t c = FirstCodePoint(v["$char"].get<std::string>());
    if (c > 0xFF) throw Failure(kDataError, "a character beyond Latin-1 cannot be made");
    return host_.call<host::Ref>(session, "NewChar(s as String) as NewtonDILObject", std::string(1, static_cast<char>(c)));
  }
  if (v.contains("$array")) {
    // The inner list goes through the plain array branch above, and the class is set once the
    // array is filled.
    host::Ref a = FromJson(session, v["$array"]);
    if (v.contains("$class")) host_.call(a, kSetClass, Symbol(session, v["$class"].get<std::string>()));
    return a;
  }
  if (v.contains("$binary")) {
    // Made by unflattening its NSOF form: version 2, tag 3 (binary), length, class symbol, bytes.
    Bytes data = Unhex(v["$binary"].get<std::string>());
    std::string klass = v.value("$class", std::string("binary"));
    Bytes nsof = {2, 3};
    // Writes a length: below 255 as one byte, otherwise as FF and four bytes, high byte first. So
    // 254 is FE, and 300 is FF 00 00 01 2C.
    auto xlong = [&](uint32_t n) {
      if (n < 255) {
        nsof.push_back(static_cast<uint8_t>(n));
      } else {
        nsof.push_back(0xFF);
        for (int s = 24; s >= 0; s -= 8) nsof.push_back(static_cast<uint8_t>(n >> s));
      }
    };
    // This length counts the data alone; the class name carries its own length after the symbol
    // tag.
    xlong(static_cast<uint32_t>(data.size()));
    nsof.push_back(7);  // symbol
    xlong(static_cast<uint32_t>(klass.size()));
    nsof.insert(nsof.end(), klass.begin(), klass.end());
    nsof.insert(nsof.end(), data.begin(), data.end());
    return Unflatten(session, nsof);
  }
  if (v.contains("$magic")) throw Failure(kDataError, "a magic pointer cannot be sent to the Newton");
  // Inside "$frame" the names are taken as they stand, so a slot named $symbol stays a slot. The
  // values are still converted by the usual rules.
  const Json& slots = v.contains("$frame") ? v["$frame"] : v;
  host::Ref f = make("NewFrame() as NewtonDILObject");
  for (const auto& [name, item] : slots.items()) host_.call(f, kSetFrameSlot, name, FromJson(session, item));
  return f;
}

// The plugin calls DockWriter's Write during the call, which gathers the bytes in written_.
// Clearing it first drops what an earlier failed call left. The error is read from the object's
// own session, with -50 standing in when it has none.
Bytes Varnel::Flatten(const host::Borrowed& o) {
  written_.clear();
  host::Ref writer = host_.make("DockWriter");
  host::Ref session = host_.get<host::Ref>(o, "Session");
  if (!host_.call<bool>(o, kFlatten, writer)) {
    throw Failure(kDataError, Describe("flattening an object", session ? Error(session) : -50));
  }
  // A member is not moved on return by itself, so the move is spelled out to avoid a copy; the
  // next call clears the buffer before using it.
  return std::move(written_);
}

// DockWriter also has a Read, so it serves as the reader here. The bytes are borrowed, not copied,
// and must outlive the call; the pointer is dropped as soon as the call returns.
host::Ref Varnel::Unflatten(const host::Borrowed& session, const Bytes& nsof) {
  reading_ = &nsof;
  read_at_ = 0;
  host::Ref reader = host_.make("DockWriter");
  host::Ref o = host_.call<host::Ref>(session, decl::kUnflatten, reader);
  reading_ = nullptr;
  int32_t code = Error(session);
  // Both signs of failure are checked, since a missing object or an error code on the session is
  // enough to refuse the result.
  if (!o || code != 0) throw Failure(kDataError, Describe("reading an object", code));
  return o;
}

// Feeds the package through the same Read as Unflatten, with sent told the size of each piece
// copied. Unlike Unflatten it does not throw on a refusal: it returns false, and the caller can
// ask Error(session) for the reason.
bool Varnel::LoadPackage(const host::Borrowed& session, const Bytes& package, int32_t chunk,
                         std::function<void(int32_t)> sent) {
  reading_ = &package;
  read_at_ = 0;
  on_read_ = std::move(sent);
  host::Ref reader = host_.make("DockWriter");
  bool ok = host_.call<bool>(session, decl::kLoadPackage, static_cast<int32_t>(package.size()), chunk, reader);
  reading_ = nullptr;
  // Cleared so that a later Unflatten, which uses the same Read, does not report its bytes as
  // package progress.
  on_read_ = nullptr;
  return ok;
}

// The printer may deliver the text in several chunks, which Write appends to printed_ in order of
// arrival.
std::string Varnel::Print(const host::Borrowed& o) {
  printed_.clear();
  host::Ref printer = host_.make("DockPrinter");
  host_.call(o, kPrint, printer);
  return std::move(printed_);
}

}  // namespace dock
