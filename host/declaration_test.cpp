// Tests of the declaration parser.
#include "host/declaration.h"

#include <gtest/gtest.h>

namespace host {
namespace {

std::string Shape(const Signature& s) {
  std::string out = s.name + (s.has_parens ? "(" : "");
  for (size_t i = 0; i < s.params.size(); ++i) {
    const Param& p = s.params[i];
    out += (i ? "," : "") + std::string(p.type.by_ref ? "&" : "") + p.name + ":" + p.type.name;
  }
  out += s.has_parens ? ")" : "";
  if (s.result.kind != TypeKind::kNone) out += "->" + s.result.name;
  return out;
}

TEST(Declaration, ParsesEveryForm) {
  struct Case {
    const char* text;
    const char* shape;
    int words;
  } cases[] = {
      {"NewtonDILShutdown()", "NewtonDILShutdown()", 0},
      {"SelectFolder as FolderItem", "SelectFolder->FolderItem", 0},
      {"Answer", "Answer", 0},
      {"Slot(idx as Integer) as NewtonDILObject", "Slot(idx:Integer)->NewtonDILObject", 1},
      {"BytesAvailable(ByRef byteCount as Integer) as Integer", "BytesAvailable(&byteCount:Integer)->Integer", 1},
      {"Mix(a as Integer, b as Boolean, c as Double, d as String)", "Mix(a:Integer,b:Boolean,c:Double,d:String)", 5},
      {"  Spaced ( x  as  Integer ,y as Double )  as  Double ", "Spaced(x:Integer,y:Double)->Double", 3},
      {"Lower(x AS Integer, ByVal y as String) AS String", "Lower(x:Integer,y:String)->String", 2},
  };
  for (const Case& c : cases) {
    Signature sig;
    std::string error;
    ASSERT_TRUE(ParseDeclaration(c.text, &sig, &error)) << c.text << ": " << error;
    EXPECT_EQ(Shape(sig), c.shape) << c.text;
    EXPECT_EQ(sig.ArgumentWords(), c.words) << c.text;
  }
}

TEST(Declaration, ClassifiesTypes) {
  Signature sig;
  std::string error;
  ASSERT_TRUE(ParseDeclaration("F(a as Integer, b as Boolean, c as Double, d as String, e as Gadget) as MemoryBlock", &sig, &error));
  std::vector<TypeKind> kinds;
  for (const Param& p : sig.params) kinds.push_back(p.type.kind);
  EXPECT_EQ(kinds, (std::vector<TypeKind>{TypeKind::kInteger, TypeKind::kBoolean, TypeKind::kDouble, TypeKind::kString,
                                          TypeKind::kObject}));
  EXPECT_EQ(sig.result.kind, TypeKind::kObject);
  EXPECT_TRUE(IsHostClassName("MemoryBlock"));
  EXPECT_TRUE(IsHostClassName("FolderItem"));
  EXPECT_FALSE(IsHostClassName("Gadget"));
}

TEST(Declaration, RejectsMalformedWithAReason) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "expected a name at the start"},
      {"(x as Integer)", "expected a name at the start"},
      {"Broken(x as Integer", "expected ',' or ')' after parameter 'x'"},
      {"F(", "expected a parameter name"},
      {"F(x)", "expected 'as' after parameter 'x'"},
      {"F(x as)", "expected a type after 'as' of parameter 'x'"},
      {"F() as", "expected a type after 'as' of the result"},
      {"F(x as Integer,)", "expected a parameter name"},
      {"F(x as Integer, x as Integer)", "parameter 'x' is named twice"},
      {"F(ByRef s as String)", "ByRef is supported for Integer parameters only (parameter 's')"},
      {"Two Words()", "unexpected text 'Words()'"},
      {"F() as Integer extra", "unexpected text 'extra'"},
      {"F)", "')' without '('"},
  };
  for (const Case& c : cases) {
    Signature sig;
    std::string error;
    EXPECT_FALSE(ParseDeclaration(c.text, &sig, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace host
