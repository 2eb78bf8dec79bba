// Printing objects as NewtonScript literals, across lines, with labels for shared structure.
#include <charconv>
#include <cstdio>

#include "frames/limits.h"
#include "frames/print.h"
#include "heap_internal.h"
#include "object.h"
#include "text.h"

namespace frames {

namespace {

constexpr size_t kInlineWidth = 72;

bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!alpha && (i == 0 || c < '0' || c > '9')) return false;
  }
  return true;
}

void AppendHex4(uint32_t code, String* out) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(code));
  *out += buf;
}

// A symbol name as NewtonScript writes it: plain, or between bars with \| and \\ escaped.
void AppendSymbolName(std::string_view name, String* out) {
  if (IsIdentifier(name)) {
    *out += name;
    return;
  }
  out->push_back('|');
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '|' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (c < 0x20 || c >= 0x7F) {
      *out += "\\u";
      AppendHex4(c, out);
      *out += "\\u";
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('|');
}

void AppendChar(uint16_t c, String* out) {
  out->push_back('$');
  switch (c) {
    case '\\': *out += "\\\\"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) {
    out->push_back(static_cast<char>(c));
  } else {
    *out += "\\u";
    AppendHex4(c, out);
  }
}

void AppendQuoted(std::span<const uint8_t> bytes, String* out) {
  size_t n = bytes.size() & ~static_cast<size_t>(1);
  if (n >= 2 && bytes[n - 1] == 0 && bytes[n - 2] == 0) n -= 2;  // the terminator
  out->push_back('"');
  ForEachUtf16Be(bytes.first(n), false, [out](uint32_t code, bool lone) {
    switch (code) {
      case '"': *out += "\\\""; return;
      case '\\': *out += "\\\\"; return;
      case '\n': *out += "\\n"; return;
      case '\r': *out += "\\r"; return;
      case '\t': *out += "\\t"; return;
      default: break;
    }
    if (code < 0x20 || code == 0x7F || lone) {
      *out += "\\u";
      AppendHex4(code, out);
      *out += "\\u";
    } else {
      AppendUtf8(code, out);
    }
  });
  out->push_back('"');
}

void AppendReal(double v, String* out) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  *out += text;
  if (text.find_first_of(".eEni") == std::string_view::npos) *out += ".0";
}

class Printer {
 public:
  Printer(const Heap& heap, std::string_view line_end, Vector<size_t>* breaks)
      : heap_(heap), eol_(line_end), breaks_(breaks), counted_(heap.NewEpoch()), labelled_(heap.NewEpoch()) {}

  void Run(Ref ref, String* out) {
    Count(ref, 0);
    Value(ref, 0, 0, out);
  }

 private:
  const Object* Container(Ref v) const {
    const Object* o = heap_.Find(v);
    return o && (o->kind == ObjKind::kFrame || o->kind == ObjKind::kArray) ? o : nullptr;
  }

  // The class an array names before its elements, or none for a plain array.
  bool HasClassPrefix(const Object& a) const {
    const Object* c = heap_.Find(a.cls);
    if (c && c->kind == ObjKind::kSymbol) {
      return !EqualNoCase(std::string_view(c->symbol_name(), c->symbol_length()), "array");
    }
    return a.cls != kNil;
  }

  // How often each frame and array appears within the depth that is printed.
  void Count(Ref v, int depth) {
    const Object* o = Container(v);
    if (!o || depth > kMaxDepth) return;
    if (o->mark == counted_) {
      o->scratch++;
      return;
    }
    o->mark = counted_;
    o->scratch = 1;
    if (o->kind == ObjKind::kArray) Count(o->cls, depth + 1);
    for (Ref c : o->values) Count(c, depth + 1);
  }

  bool Shared(const Object& o) const { return o.mark == counted_ && o.scratch >= 2; }

  // True when `v` prints in a few characters without breaking lines.
  bool Simple(Ref v, int depth) const {
    const Object* o = Container(v);
    if (!o || o->mark == labelled_ || depth > kMaxDepth) return true;
    return o->values.empty() && !Shared(*o) && !(o->kind == ObjKind::kArray && Container(o->cls));
  }

  void Break(int indent, String* out) {
    *out += eol_;
    breaks_->push_back(out->size());
    out->append(static_cast<size_t>(indent), ' ');
  }

  void Value(Ref v, int depth, int indent, String* out) {
    const Object* o = Container(v);
    if (!o) return Leaf(v, out);
    if (o->mark == labelled_) {
      *out += "#" + std::to_string(o->scratch) + "#";
      return;
    }
    if (depth > kMaxDepth) {
      *out += "...";
      return;
    }
    if (Shared(*o)) {
      o->mark = labelled_;
      o->scratch = ++labels_;
      *out += "#" + std::to_string(o->scratch) + "=";
    }
    const bool frame = o->kind == ObjKind::kFrame;
    const size_t n = o->values.size();
    bool simple = !(o->kind == ObjKind::kArray && HasClassPrefix(*o) && Container(o->cls));
    for (size_t i = 0; simple && i < n; ++i) simple = Simple(o->values[i], depth + 1);
    if (simple) {
      String line;
      Open(*o, depth, indent, &line);
      if (n == 0 && !frame && HasClassPrefix(*o)) line.pop_back();  // "[foo:]"
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) line += ", ";
        Element(*o, i, depth, indent, &line);
      }
      line += frame ? "}" : "]";
      if (line.size() <= kInlineWidth) {
        *out += line;
        return;
      }
    }
    Open(*o, depth, indent, out);
    if (!frame && HasClassPrefix(*o)) out->pop_back();  // "[foo:" ends its line
    for (size_t i = 0; i < n; ++i) {
      Break(indent + 2, out);
      Element(*o, i, depth, indent + 2, out);
      if (i + 1 < n) out->push_back(',');
    }
    Break(indent, out);
    *out += frame ? "}" : "]";
  }

  void Open(const Object& o, int depth, int indent, String* out) {
    if (o.kind == ObjKind::kFrame) {
      out->push_back('{');
      return;
    }
    out->push_back('[');
    if (!HasClassPrefix(o)) return;
    const Object* c = heap_.Find(o.cls);
    if (c && c->kind == ObjKind::kSymbol) {
      AppendSymbolName(std::string_view(c->symbol_name(), c->symbol_length()), out);
    } else {
      Value(o.cls, depth + 1, indent, out);
    }
    *out += ": ";
  }

  void Element(const Object& o, size_t i, int depth, int indent, String* out) {
    if (o.kind == ObjKind::kFrame) {
      const Object* t = heap_.Find(o.tags[i]);
      if (t) AppendSymbolName(std::string_view(t->symbol_name(), t->symbol_length()), out);
      *out += ": ";
    }
    Value(o.values[i], depth + 1, indent, out);
  }

  void Leaf(Ref v, String* out) const {
    switch (heap_.KindOf(v)) {
      case Kind::kInt: *out += std::to_string(IntOf(v)); return;
      case Kind::kNilValue: *out += "nil"; return;
      case Kind::kTrueValue: *out += "true"; return;
      case Kind::kChar: AppendChar(CharOf(v), out); return;
      case Kind::kMagic: *out += "@" + std::to_string(MagicOf(v)); return;
      case Kind::kImmediate: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "<immediate 0x%X>", static_cast<unsigned>(v));
        *out += buf;
        return;
      }
      case Kind::kInvalid: *out += "<invalid>"; return;
      default: break;
    }
    const Object* o = heap_.Find(v);
    switch (heap_.KindOf(v)) {
      case Kind::kString: AppendQuoted(o->bytes, out); return;
      case Kind::kSymbol:
        out->push_back('\'');
        AppendSymbolName(std::string_view(o->symbol_name(), o->symbol_length()), out);
        return;
      case Kind::kReal: AppendReal(DecodeDouble(o->bytes.data()), out); return;
      default: break;
    }
    *out += o->kind == ObjKind::kLargeBinary ? "<large binary" : "<binary";
    const Object* c = heap_.Find(o->cls);
    if (c && c->kind == ObjKind::kSymbol) {
      *out += ", class '";
      AppendSymbolName(std::string_view(c->symbol_name(), c->symbol_length()), out);
    }
    size_t n = o->bytes.size();
    *out += ", " + std::to_string(n) + (n == 1 ? " byte" : " bytes");
    if (o->large && o->large->compressed) *out += ", compressed";
    out->push_back('>');
  }

  const Heap& heap_;
  std::string_view eol_;
  Vector<size_t>* breaks_;
  uint32_t counted_;
  uint32_t labelled_;
  uint32_t labels_ = 0;
};

}  // namespace

Status PrintToString(const Heap& heap, Ref ref, std::string_view line_end, std::string* text) {
  text->clear();
  if (Status s = heap.Check(ref); !s.ok()) return s;
  Vector<size_t> breaks;
  String all;
  Printer(heap, line_end, &breaks).Run(ref, &all);
  text->assign(all.data(), all.size());
  return {};
}

Status Print(const Heap& heap, Ref ref, std::string_view line_end, std::vector<std::string>* pieces) {
  if (Status s = heap.Check(ref); !s.ok()) return s;
  String text;
  Vector<size_t> breaks;
  Printer(heap, line_end, &breaks).Run(ref, &text);
  breaks.push_back(text.size());
  size_t from = 0;
  for (size_t to : breaks) {
    while (from < to) {
      std::string_view rest(text.data() + from, to - from);
      size_t n = Utf8PrefixLength(rest, kPrintPiece);
      if (n == 0) n = rest.size();
      pieces->emplace_back(rest.substr(0, n));
      from += n;
    }
  }
  return {};
}

}  // namespace frames
