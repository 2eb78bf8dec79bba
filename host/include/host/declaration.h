// Method, event and property declarations as plugins register them: parsing and the types they name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// How a declared type travels across the plugin boundary (all cdecl, 32-bit words):
//   Integer  one word, signed 32-bit            Boolean  one word; only the low byte counts
//   Double   two words (IEEE 64-bit)            String, classes  one word, a reference, 0 = nil
//   ByRef Integer  one word, the address of a signed 32-bit integer
enum class TypeKind { kNone, kInteger, kBoolean, kDouble, kString, kObject };

struct TypeRef {
  TypeKind kind = TypeKind::kNone;
  std::string name;  // as written: "Integer", "NewtonDILObject", ...; empty for kNone
  bool by_ref = false;
  bool operator==(const TypeRef&) const = default;
};

struct Param {
  std::string name;
  TypeRef type;
  bool operator==(const Param&) const = default;
};

// A parsed declaration: `Name[(params)][ as Result]`, for example
// "Slot(idx as Integer) as NewtonDILObject", "SelectFolder as FolderItem", "NewtonDILShutdown()".
// A parameter is `[ByRef ]name as Type`; ByRef is accepted for Integer only.
struct Signature {
  std::string name;
  std::vector<Param> params;
  TypeRef result;        // kind kNone when the declaration has no result
  bool has_parens = false;
  // Number of 32-bit argument words the parameters take (a Double takes two).
  int ArgumentWords() const;
};

// Parses one declaration. On failure returns false and sets *error to a text naming the fault,
// e.g. "expected ')' after the parameters". Type names are classified here (the built-in names
// give their kind, any other name is kObject); whether an object type exists is checked by the
// host once registration is over.
bool ParseDeclaration(std::string_view text, Signature* out, std::string* error);

// Classifies a type name: "Integer", "Boolean", "Double", "String" give their kind, anything
// else kObject. FolderItem and MemoryBlock are the host's own classes.
TypeKind KindOfTypeName(std::string_view name);
bool IsHostClassName(std::string_view name);  // "FolderItem", "MemoryBlock"

}  // namespace host
