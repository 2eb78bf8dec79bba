// Parser of declarations: `Name[(params)][ as Result]`, parameters `[ByRef ]name as Type`.
#include "host/declaration.h"

#include <cctype>

namespace host {
namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipSpaces() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() {
    SkipSpaces();
    return pos_ == text_.size();
  }
  bool Peek(char c) {
    SkipSpaces();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // An identifier, or empty when none starts here.
  std::string_view Word() {
    SkipSpaces();
    if (pos_ >= text_.size() || !IsIdentStart(text_[pos_])) return {};
    size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // Takes the keyword when it is the next word (any case); otherwise leaves the position alone.
  bool TakeKeyword(std::string_view keyword) {
    size_t saved = pos_;
    std::string_view w = Word();
    if (!w.empty() && SameWord(w, keyword)) return true;
    pos_ = saved;
    return false;
  }
  std::string_view Rest() {
    SkipSpaces();
    return text_.substr(pos_);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool ParseType(Scanner& in, TypeRef* type, std::string_view what, std::string* error) {
  std::string_view name = in.Word();
  if (name.empty()) return Fail(error, "expected a type after 'as' " + std::string(what));
  type->name = std::string(name);
  type->kind = KindOfTypeName(name);
  return true;
}

}  // namespace

int Signature::ArgumentWords() const {
  int words = 0;
  for (const Param& p : params) words += (p.type.kind == TypeKind::kDouble && !p.type.by_ref) ? 2 : 1;
  return words;
}

TypeKind KindOfTypeName(std::string_view name) {
  if (name == "Integer") return TypeKind::kInteger;
  if (name == "Boolean") return TypeKind::kBoolean;
  if (name == "Double") return TypeKind::kDouble;
  if (name == "String") return TypeKind::kString;
  return TypeKind::kObject;
}

bool IsHostClassName(std::string_view name) { return name == "FolderItem" || name == "MemoryBlock"; }

bool ParseDeclaration(std::string_view text, Signature* out, std::string* error) {
  Signature sig;
  Scanner in(text);
  std::string_view name = in.Word();
  if (name.empty()) return Fail(error, "expected a name at the start");
  sig.name = std::string(name);

  if (in.Take('(')) {
    sig.has_parens = true;
    if (!in.Take(')')) {
      for (;;) {
        Param p;
        if (in.TakeKeyword("ByRef")) {
          p.type.by_ref = true;
        } else {
          in.TakeKeyword("ByVal");
        }
        std::string_view pname = in.Word();
        if (pname.empty()) return Fail(error, "expected a parameter name");
        p.name = std::string(pname);
        if (SameWord(pname, "as")) return Fail(error, "expected a parameter name before 'as'");
        for (const Param& q : sig.params) {
          if (SameWord(q.name, p.name)) return Fail(error, "parameter '" + p.name + "' is named twice");
        }
        if (!in.TakeKeyword("as")) return Fail(error, "expected 'as' after parameter '" + p.name + "'");
        bool by_ref = p.type.by_ref;
        if (!ParseType(in, &p.type, "of parameter '" + p.name + "'", error)) return false;
        p.type.by_ref = by_ref;
        if (by_ref && p.type.kind != TypeKind::kInteger) {
          return Fail(error, "ByRef is supported for Integer parameters only (parameter '" + p.name + "')");
        }
        sig.params.push_back(std::move(p));
        if (in.Take(')')) break;
        if (!in.Take(',')) return Fail(error, "expected ',' or ')' after parameter '" + sig.params.back().name + "'");
      }
    }
  }

  if (in.TakeKeyword("as")) {
    if (!ParseType(in, &sig.result, "of the result", error)) return false;
  }
  if (!in.AtEnd()) {
    if (!sig.has_parens && in.Peek(')')) return Fail(error, "')' without '('");
    return Fail(error, "unexpected text '" + std::string(in.Rest()) + "'");
  }
  *out = std::move(sig);
  return true;
}

}  // namespace host
