// The simulated Newton's own objects: the values its stores hold and its functions compute with.
#ifndef SIM_VALUE_H
#define SIM_VALUE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A NewtonScript value held as a tree (a shared object is a copy in each place it appears).
// Strings hold UTF-16 code units without the terminator; symbols hold ASCII names.
class Value {
 public:
  enum class Kind {
    kNil,
    kTrue,
    kInt,        // number: 30-bit signed
    kChar,       // number: 16-bit code
    kImmediate,  // number: any other immediate, as its raw reference
    kMagic,      // number: the magic pointer's number
    kSymbol,     // text
    kString,     // units, and klass: 'string, a subclass of it, or a text class ('workPhone)
    kReal,       // real
    kBinary,     // bytes, klass
    kArray,      // items, klass ("array" for a plain array)
    kFrame,      // slots in order
  };

  Value() = default;
  static Value Nil() { return Value(); }
  static Value True();
  static Value Bool(bool b) { return b ? True() : Nil(); }
  static Value Int(int32_t n);
  static Value Char(uint16_t code);
  static Value Immediate(uint32_t raw);
  static Value Magic(int32_t number);
  static Value Symbol(std::string name);
  static Value String(const std::string& utf8);
  static Value String16(std::u16string units);
  static Value Real(double d);
  static Value Binary(std::string klass, std::vector<uint8_t> bytes);
  static Value Array(std::vector<Value> items = {}, std::string klass = "array");
  static Value Frame();

  Kind kind() const { return kind_; }
  bool IsNil() const { return kind_ == Kind::kNil; }
  bool IsInt() const { return kind_ == Kind::kInt; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsSymbol() const { return kind_ == Kind::kSymbol; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsFrame() const { return kind_ == Kind::kFrame; }
  bool IsNumber() const { return kind_ == Kind::kInt || kind_ == Kind::kReal; }
  bool Truthy() const { return kind_ != Kind::kNil; }

  int32_t number() const { return number_; }
  double real() const { return real_; }
  const std::string& text() const { return text_; }  // symbol name
  const std::u16string& units() const { return units_; }
  std::string Utf8() const;  // a string's text as UTF-8
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::string& klass() const { return klass_; }  // of strings, binaries and arrays
  void set_klass(std::string klass) { klass_ = std::move(klass); }

  // Arrays.
  std::vector<Value>& items() { return items_; }
  const std::vector<Value>& items() const { return items_; }

  // Frames: slot names compare without case, as symbols do.
  std::vector<std::pair<std::string, Value>>& slots() { return slots_; }
  const std::vector<std::pair<std::string, Value>>& slots() const { return slots_; }
  const Value* Find(const std::string& slot) const;
  Value* Find(const std::string& slot);
  const Value& Get(const std::string& slot) const;  // nil when absent
  Value& Set(const std::string& slot, Value v);     // replaces in place or appends
  bool Remove(const std::string& slot);
  Value& With(const std::string& slot, Value v) {   // for building frames in one expression
    Set(slot, std::move(v));
    return *this;
  }

  bool operator==(const Value& other) const;

  // The NewtonScript class symbol of this value ('int, 'string, a frame's class slot, ...).
  std::string ClassName() const;

 private:
  Kind kind_ = Kind::kNil;
  int32_t number_ = 0;
  double real_ = 0;
  std::string text_;
  std::u16string units_;
  std::vector<uint8_t> bytes_;
  std::string klass_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> slots_;
};

bool SameSymbol(const std::string& a, const std::string& b);  // ASCII, without case
std::u16string Utf16FromUtf8(const std::string& text);
std::string Utf8FromUtf16(const std::u16string& units);
// Orders keys as a soup index does: numbers by value, strings and symbols without case.
int CompareKeys(const Value& a, const Value& b);
// Folds a UTF-16 unit to the form that text comparisons use (case and common accents dropped).
char16_t FoldUnit(char16_t c);

}  // namespace sim

#endif
