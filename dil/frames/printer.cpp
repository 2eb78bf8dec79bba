// Printing objects as NewtonScript literals, across lines, with labels for shared structure.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>

#include "frames/limits.h"
#include "frames/print.h"
#include "heap_internal.h"
#include "object.h"
#include "text.h"

namespace frames {

namespace {

// Writes a heap value as NewtonScript text and streams it to a PrintOutput in pieces. Print makes
// a Pieces and a Printer; the Printer first walks the graph to find frames and arrays met more
// than once, then prints in a second walk, labelling those #1= at their first place and #1# later.
// Text grows in the line that Pieces holds, which is cut into pieces and handed on in runs. As the
// output may run other code on the heap, the heap's change count is compared after each run, and a
// change ends the print with kChanged.
constexpr size_t kInlineWidth = 72;

bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    // A digit may not come first: a1 is written plain, 1a between bars.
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
    // As a signed char, a byte from 0x80 up would be negative and go out as the wrong hex.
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
    // A lone surrogate has no UTF-8 form, so it is written in hex.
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
  // 2.0 comes out of to_chars as "2", which would read as an integer, so it gets ".0"; the letters
  // n and i keep inf and nan as they are.
  if (text.find_first_of(".eEni") == std::string_view::npos) *out += ".0";
}

// Thrown when the heap changed while the output ran; the print ends with kChanged.
struct HeapChanged {};

// Cuts the text into pieces (one per line, long lines at character boundaries) and hands them
// to the output in runs of about kPrintFlush bytes, so that memory stays bounded.
class Pieces {
 public:
  Pieces(const Heap& heap, PrintOutput* output) : heap_(heap), output_(output), changes_(heap.changes()) {}

  String& line() { return line_; }

  // Cuts what the current line holds beyond one piece.
  void Settle() {
    size_t from = 0;
    while (line_.size() - from > kPrintPiece) {
      std::string_view rest(line_.data() + from, line_.size() - from);
      size_t n = Utf8PrefixLength(rest, kPrintPiece);
      // A prefix of 0 would loop forever, so the rest is then taken whole.
      if (n == 0) n = rest.size();
      Piece(rest.substr(0, n));
      from += n;
    }
    line_.erase(0, from);
  }

  // Ends the current line (its line end already in it).
  void EndLine() {
    Settle();
    Piece(line_);
    line_.clear();
  }

  void Finish() {
    Settle();
    // The last line has no line end of its own, so what remains is a piece only if there is text
    // in it.
    if (!line_.empty()) Piece(line_);
    line_.clear();
    Flush();
  }

 private:
  // A piece ends in a zero byte, by which the output can split a run. Names, characters and
  // strings write a zero in hex, so their text adds none.
  void Piece(std::string_view text) {
    pending_ += text;
    pending_.push_back('\0');
    if (pending_.size() >= kPrintFlush) Flush();
  }

  void Flush() {
    if (pending_.empty()) return;
    output_->Write(pending_);
    pending_.clear();
    // Calls of Value further up the stack may hold raw object pointers while this runs. After a
    // change those could dangle, and the throw unwinds past them all before they are used again.
    if (heap_.changes() != changes_) throw HeapChanged();
  }

  const Heap& heap_;
  PrintOutput* output_;
  uint32_t changes_;
  String line_;
  String pending_;
};

class Printer {
 public:
  // main_ points at the line inside `pieces`, which must outlive the printer.
  Printer(const Heap& heap, std::string_view line_end, Pieces* pieces)
      : heap_(heap), eol_(line_end), pieces_(pieces), main_(&pieces->line()) {}

  void Run(Ref ref) {
    counted_ = heap_.NewEpoch();
    Count(ref, 0);
    // Label finds containers by binary search, so shared_ must be sorted and complete before
    // labels_ is laid out beside it, entry for entry.
    std::sort(shared_.begin(), shared_.end());
    labels_.assign(shared_.size(), 0);
    Value(ref, 0, 0, main_);
    pieces_->Finish();
  }

 private:
  const Object* Container(Ref v) const {
    const Object* o = heap_.Find(v);
    return o && (o->kind == ObjKind::kFrame || o->kind == ObjKind::kArray) ? o : nullptr;
  }

  // The class an array names before its elements, or none for a plain array.
  bool HasClassPrefix(const Object& a) const {
    if (a.cls == heap_.BuiltinRef(Builtin::kArray)) return false;
    const Object* c = heap_.Find(a.cls);
    if (c && c->kind == ObjKind::kSymbol) {
      return !EqualNoCase(std::string_view(c->symbol_name(), c->symbol_length()), "array");
    }
    return a.cls != kNil;
  }

  // How often each frame and array appears within the depth that is printed; those met more
  // than once are listed in shared_. The marks are used here alone, so that the output may run
  // other traversals of the heap while the text is printed.
  void Count(Ref v, int depth) {
    const Object* o = Container(v);
    if (!o || depth > kMaxDepth) return;
    if (o->mark == counted_) {
      // Only the second meeting lists it, so a third adds no duplicate; returning without a
      // descent also ends cycles.
      if (++o->scratch == 2) shared_.push_back(v);
      return;
    }
    o->mark = counted_;
    o->scratch = 1;
    if (o->kind == ObjKind::kArray) Count(o->cls, depth + 1);
    for (Ref c : o->values()) Count(c, depth + 1);
  }

  // The label slot of a shared container, or null.
  uint32_t* Label(Ref v) {
    auto it = std::lower_bound(shared_.begin(), shared_.end(), v);
    return it != shared_.end() && *it == v ? &labels_[static_cast<size_t>(it - shared_.begin())] : nullptr;
  }

  // True when `v` prints in a few characters without breaking lines.
  bool Simple(Ref v, int depth) {
    const Object* o = Container(v);
    if (!o || depth > kMaxDepth) return true;
    // Once labelled it prints as a short #n#; before that its full text is still to come.
    if (const uint32_t* label = Label(v)) return *label != 0;
    return o->values().empty() && !(o->kind == ObjKind::kArray && Container(o->cls));
  }

  // Text written to the main line may be handed on; a line being tried out is kept.
  void Emitted(String* out) {
    if (out == main_) pieces_->Settle();
  }

  void Break(int indent, String* out) {
    *out += eol_;
    if (out == main_) pieces_->EndLine();
    out->append(static_cast<size_t>(indent), ' ');
  }

  void Value(Ref v, int depth, int indent, String* out) {
    const Object* o = Container(v);
    if (!o) {
      Leaf(v, out);
      return Emitted(out);
    }
    uint32_t* label = Label(v);
    // The label is nonzero also while the container is still being printed, which is how a cycle
    // ends.
    if (label && *label != 0) {
      AppendNumber("#", *label, "#", out);
      return;
    }
    if (depth > kMaxDepth) {
      *out += "...";
      return;
    }
    // The number is set before the contents, so a frame that holds itself in its slot self prints
    // as #1={self: #1#}.
    if (label) {
      *label = ++label_count_;
      AppendNumber("#", *label, "=", out);
    }
    const bool frame = o->kind == ObjKind::kFrame;
    const size_t n = o->values().size();
    bool simple = !(o->kind == ObjKind::kArray && HasClassPrefix(*o) && Container(o->cls));
    for (size_t i = 0; simple && i < n; ++i) simple = Simple(o->values()[i], depth + 1);
    // No simple element is given a new label, so a trial line that turns out too wide can be
    // thrown away without losing a number.
    if (simple) {
      String line;
      Open(*o, depth, indent, &line);
      if (n == 0 && !frame && HasClassPrefix(*o)) line.pop_back();  // "[foo:]"
      for (size_t i = 0; i < n && line.size() <= kInlineWidth; ++i) {
        if (i > 0) line += ", ";
        Element(*o, i, depth, indent, &line);
      }
      line += frame ? "}" : "]";
      // The width counts this container's own text, not the indent, slot name or label before it.
      if (line.size() <= kInlineWidth) {
        *out += line;
        return Emitted(out);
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
      // A class that is itself a frame or array is printed in full before the elements, and may
      // carry a label of its own.
      Value(o.cls, depth + 1, indent, out);
    }
    *out += ": ";
  }

  void Element(const Object& o, size_t i, int depth, int indent, String* out) {
    if (o.kind == ObjKind::kFrame) {
      const Object* t = heap_.Find(o.tags()[i]);
      if (t) AppendSymbolName(std::string_view(t->symbol_name(), t->symbol_length()), out);
      *out += ": ";
    }
    Value(o.values()[i], depth + 1, indent, out);
  }

  static void AppendNumber(const char* before, int64_t n, const char* after, String* out) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    *out += before;
    out->append(buf, static_cast<size_t>(r.ptr - buf));
    *out += after;
  }

  void Leaf(Ref v, String* out) const {
    // Immediates and invalid refs are done with in this switch, so the code after it may use `o`
    // without a test.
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
      case Kind::kString: {
        // Text of another class than 'string shows it: SetClass("555-1234", 'workPhone).
        std::string_view cls;
        // `cls` stays empty when the first test holds, but it is read only when the text is not
        // plain.
        bool plain = o->cls == heap_.BuiltinRef(Builtin::kString) || !heap_.ClassName(v, &cls) ||
                     EqualNoCase(cls, "string");
        if (!plain) *out += "SetClass(";
        AppendQuoted(o->bytes(), out);
        if (!plain) {
          *out += ", '";
          AppendSymbolName(cls, out);
          out->push_back(')');
        }
        return;
      }
      case Kind::kSymbol:
        out->push_back('\'');
        AppendSymbolName(std::string_view(o->symbol_name(), o->symbol_length()), out);
        return;
      case Kind::kReal: AppendReal(DecodeDouble(o->bytes().data()), out); return;
      default: break;
    }
    *out += o->kind == ObjKind::kLargeBinary ? "<large binary" : "<binary";
    const Object* c = heap_.Find(o->cls);
    if (c && c->kind == ObjKind::kSymbol) {
      *out += ", class '";
      AppendSymbolName(std::string_view(c->symbol_name(), c->symbol_length()), out);
    }
    // Four bytes of class samples print as <binary, class 'samples, 4 bytes>.
    size_t n = o->bytes().size();
    *out += ", " + std::to_string(n) + (n == 1 ? " byte" : " bytes");
    if (const LargeBinaryInfo* large = heap_.LargeInfo(v); large && large->compressed) *out += ", compressed";
    out->push_back('>');
  }

  const Heap& heap_;
  std::string_view eol_;
  Pieces* pieces_;
  String* main_;
  uint32_t counted_ = 0;
  Vector<Ref> shared_;        // containers met more than once, sorted
  Vector<uint32_t> labels_;   // their labels, 0 until printed
  uint32_t label_count_ = 0;
};

// Collects the pieces of one print.
class Collect : public PrintOutput {
 public:
  explicit Collect(std::function<void(std::string_view)> piece) : piece_(std::move(piece)) {}
  void Write(std::string_view pieces) override {
    while (!pieces.empty()) {
      // A run from Pieces ends in a zero byte, so the search finds one for each piece: "ab\0c\0"
      // gives ab, then c.
      size_t end = pieces.find('\0');
      piece_(pieces.substr(0, end));
      pieces.remove_prefix(end + 1);
    }
  }

 private:
  std::function<void(std::string_view)> piece_;
};

}  // namespace

Status Print(const Heap& heap, Ref ref, std::string_view line_end, PrintOutput* output) {
  if (Status s = heap.Check(ref); !s.ok()) return s;
  try {
    Pieces pieces(heap, output);
    Printer(heap, line_end, &pieces).Run(ref);
  } catch (const HeapChanged&) {
    // Pieces handed over before the change stay with the output, so its text may break off
    // anywhere.
    return Error::kChanged;
  }
  return {};
}

Status PrintToString(const Heap& heap, Ref ref, std::string_view line_end, std::string* text) {
  text->clear();
  Collect collect([text](std::string_view piece) { *text += piece; });
  return Print(heap, ref, line_end, &collect);
}

// Adds to `pieces` without clearing it, unlike PrintToString with its text.
Status Print(const Heap& heap, Ref ref, std::string_view line_end, std::vector<std::string>* pieces) {
  Collect collect([pieces](std::string_view piece) { pieces->emplace_back(piece); });
  return Print(heap, ref, line_end, &collect);
}

}  // namespace frames
