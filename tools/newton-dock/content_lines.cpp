// Content lines and components of vCard and iCalendar files, read from hostile text.
#include "content_lines.h"

#include <cstdint>

namespace dock {

namespace {

// Turns the raw bytes of a vCard or iCalendar file into a tree of components, and decodes single
// values on request. Unfold joins physical lines into logical ones, ParseLine splits each into
// name, parameters and raw value, and ReadComponents hangs them on a stack of open components
// driven by BEGIN and END. A bad line marks the innermost open component, or goes to the error
// list when none is open, and reading goes on. Values stay raw here: DecodeValue has to come
// first, then SplitEscaped, and Unescape last, because splitting relies on the backslashes.
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// The part before the value (name and parameters), upper-cased, for the quoted-printable test.
bool IsQuotedPrintableSoftBreak(const std::string& line) {
  // The test needs both the closing = and the encoding's name before the first colon, so a base64
  // value that ends in = padding is not taken for a broken line.
  if (line.empty() || line.back() != '=') return false;
  size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  return Upper(line.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
}

// RFC 6868: ^n newline, ^^ caret, ^' double quote.
std::string UnCaret(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A caret before another character, or at the very end, stays as it is. Skipping the second
    // character of a pair makes ^^n come out as ^n, not as a caret and a newline.
    if (s[i] == '^' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '^' || s[i + 1] == '\'')) {
      out += s[i + 1] == 'n' ? '\n' : s[i + 1] == '^' ? '^' : '"';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// vCard 2.1 parameters given as a bare value, and the parameter each belongs to.
std::string BareParameterName(const std::string& upper) {
  // The comparisons are exact, so the caller must pass the word in capitals. An unknown word falls
  // through to TYPE.
  if (upper == "QUOTED-PRINTABLE" || upper == "BASE64" || upper == "8BIT" || upper == "7BIT" || upper == "B")
    return "ENCODING";
  if (upper == "INLINE" || upper == "URL" || upper == "CID" || upper == "CONTENT-ID") return "VALUE";
  return "TYPE";
}

// Parses one unfolded line; false when it is not a content line.
bool ParseLine(const std::string& text, int number, ContentLine* out) {
  size_t i = 0;
  size_t name_start = 0;
  while (i < text.size() && (IsNameChar(text[i]) || text[i] == '.')) {
    // Each dot restarts the name: in item1.TEL:5 the dot at index 5 moves name_start to 6, and the
    // name becomes TEL.
    if (text[i] == '.') name_start = i + 1;
    ++i;
  }
  // i == name_start catches an empty name, as in "item1.:x". The length test must stand before
  // text[i] is read.
  if (i == name_start || i >= text.size() || (text[i] != ';' && text[i] != ':')) return false;
  out->name = Upper(text.substr(name_start, i - name_start));
  out->line = number;
  // Each pass begins on a ';' and ends on the next ';' or ':'; other endings return false inside
  // the loop, so text[i] is in range whenever this condition is tested.
  while (text[i] == ';') {
    ++i;
    size_t p = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    std::string pname = Upper(text.substr(p, i - p));
    if (i >= text.size()) return false;
    if (text[i] != '=') {
      if (pname.empty() || (text[i] != ';' && text[i] != ':')) return false;
      out->params.emplace(BareParameterName(pname), pname);
      continue;
    }
    if (pname.empty()) return false;
    do {
      ++i;  // past '=' or ','
      std::string v;
      // Inside quotes a comma, semicolon or colon does not end the value, which is why the closing
      // quote is searched for directly.
      if (i < text.size() && text[i] == '"') {
        size_t close = text.find('"', i + 1);
        if (close == std::string::npos) return false;
        v = text.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        size_t p2 = i;
        while (i < text.size() && text[i] != ',' && text[i] != ';' && text[i] != ':') ++i;
        v = text.substr(p2, i - p2);
      }
      // A quoted list ("work,voice") is a list too.
      std::string value = UnCaret(v);
      // The loop stores the pieces before each comma and the emplace after it stores the last one,
      // so a value without a comma, even an empty one, still gives one entry.
      size_t at = 0;
      for (size_t comma; (comma = value.find(',', at)) != std::string::npos; at = comma + 1)
        out->params.emplace(pname, value.substr(at, comma - at));
      out->params.emplace(pname, value.substr(at));
      if (i >= text.size()) return false;
    } while (text[i] == ',');
    if (text[i] != ';' && text[i] != ':') return false;
  }
  if (i >= text.size() || text[i] != ':') return false;
  // Later colons belong to the value: X:a:b gives a:b.
  out->value = text.substr(i + 1);
  return true;
}

struct Logical {
  std::string text;
  int line = 0;
  bool too_long = false;
};

std::vector<Logical> Unfold(const std::string& text) {
  std::vector<Logical> out;
  Logical cur;
  bool have = false;
  // The size is tested before appending, so the text never grows past the limit. A line that has
  // gone over it keeps taking in its continuation lines without storing them, and so is reported
  // once, under its first number.
  auto add = [&](Logical& l, const char* p, size_t n) {
    if (l.too_long) return;
    if (l.text.size() + n > kMaxContentLineBytes) {
      l.too_long = true;
      l.text.clear();
      return;
    }
    l.text.append(p, n);
  };
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const char* p = text.data() + at;
    size_t n = end - at;
    ++number;
    // Exactly one leading blank is the fold mark and goes; a second one is content, so "AB"
    // followed by "  C" gives "AB C".
    if (have && n > 0 && (p[0] == ' ' || p[0] == '\t')) {
      add(cur, p + 1, n - 1);
    } else if (have && !cur.too_long && IsQuotedPrintableSoftBreak(cur.text)) {
      cur.text.pop_back();
      add(cur, p, n);
    } else {
      // Empty lines are dropped here, but an overlong one goes out although its text was cleared,
      // so that ReadComponents can report it.
      if (have && (cur.too_long || !cur.text.empty())) out.push_back(std::move(cur));
      cur = Logical{};
      cur.line = number;
      have = true;
      add(cur, p, n);
    }
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    // CR LF is consumed as one break, and a lone CR or LF as one too, which keeps the line count
    // right for each style.
    if (at < text.size() && text[at] == '\n' && (at == end || at == end + 1)) ++at;
  }
  if (have && (cur.too_long || !cur.text.empty())) out.push_back(std::move(cur));
  return out;
}

// Writes one to three bytes, enough for code points up to 0xFFFF and so for the values
// Latin1ToUtf8 passes: 0x20AC becomes E2 82 AC.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Only the stored value is upper-cased, so both arguments must come in capitals to match.
bool ContentLine::Has(const std::string& param, const std::string& value_upper) const {
  auto [from, to] = params.equal_range(param);
  for (auto it = from; it != to; ++it)
    if (Upper(it->second) == value_upper) return true;
  return false;
}

std::string ContentLine::Param(const std::string& param) const {
  auto it = params.find(param);
  return it == params.end() ? "" : it->second;
}

std::vector<Component> ReadComponents(const std::string& text, std::vector<LineError>* errors) {
  std::vector<Component> roots;
  std::vector<Component> stack;
  int skipped_depth = 0;  // components nested beyond the bound, skipped whole
  int at_line = 0;
  // Keeps the first fault of the innermost open component and drops later ones. With nothing open
  // it does nothing, so the callers that can meet an empty stack write to errors instead.
  auto fault = [&](const std::string& why) {
    if (!stack.empty() && stack.back().fault.empty()) stack.back().fault = why, stack.back().fault_line = at_line;
  };
  for (Logical& l : Unfold(text)) {
    at_line = l.line;
    ContentLine line;
    if (l.too_long) {
      std::string why = "a line longer than " + std::to_string(kMaxContentLineBytes) + " bytes";
      if (stack.empty()) errors->push_back({l.line, why});
      else fault(why);
      continue;
    }
    if (!ParseLine(l.text, l.line, &line)) {
      if (stack.empty()) errors->push_back({l.line, "not a content line"});
      else fault("not a content line");
      continue;
    }
    if (line.name == "BEGIN") {
      std::string kind = Upper(line.value);
      // The eighth nested component still opens, the ninth does not. From there BEGIN and END just
      // count up and down, without comparing names, until skipped_depth is back at 0.
      if (skipped_depth > 0 || static_cast<int>(stack.size()) >= kMaxComponentDepth) {
        ++skipped_depth;
        fault("components nest deeper than " + std::to_string(kMaxComponentDepth));
        continue;
      }
      stack.push_back(Component{kind, l.line, 0, {}, {}, ""});
      continue;
    }
    if (line.name == "END") {
      std::string kind = Upper(line.value);
      if (skipped_depth > 0) {
        --skipped_depth;
        continue;
      }
      // match ends as the index plus one of the innermost component with that name, or 0 when
      // there is none. With VCALENDAR, VEVENT and VALARM open, END:VEVENT gives 2, so VALARM is
      // closed as faulty and becomes a child of VEVENT.
      size_t match = stack.size();
      while (match > 0 && stack[match - 1].name != kind) --match;
      if (match == 0) {
        if (stack.empty()) errors->push_back({l.line, "END:" + kind + " closes nothing"});
        else fault("END:" + kind + " closes nothing");
        continue;
      }
      while (stack.size() > match) {
        // The fault is placed at the BEGIN that was left open, not at the END that revealed it.
        at_line = stack.back().line;
        fault("BEGIN:" + stack.back().name + " has no END");
        Component open = std::move(stack.back());
        stack.pop_back();
        stack.back().children.push_back(std::move(open));
      }
      Component done = std::move(stack.back());
      done.end_line = l.line;
      stack.pop_back();
      if (stack.empty()) roots.push_back(std::move(done));
      else stack.back().children.push_back(std::move(done));
      continue;
    }
    if (stack.empty()) {
      errors->push_back({l.line, line.name + " stands outside any BEGIN/END"});
      continue;
    }
    if (skipped_depth > 0) continue;
    // Only stored properties count towards the limit; child components do not. Further lines are
    // dropped and the component is marked.
    if (stack.back().props.size() >= kMaxComponentLines) {
      fault("more than " + std::to_string(kMaxComponentLines) + " lines in one " + stack.back().name);
      continue;
    }
    stack.back().props.push_back(std::move(line));
  }
  // The end of the text closes what is still open, innermost first, so a truncated file still
  // yields its tree. Such components keep end_line 0.
  while (!stack.empty()) {
    at_line = stack.back().line;
    fault("BEGIN:" + stack.back().name + " has no END");
    Component open = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) roots.push_back(std::move(open));
    else stack.back().children.push_back(std::move(open));
  }
  return roots;
}

// Searches depth first, a parent before its children. The pointer leads into c's own tree and is
// good only as long as that tree is unchanged.
const Component* FirstFault(const Component& c) {
  if (!c.fault.empty()) return &c;
  for (const Component& child : c.children)
    if (const Component* f = FirstFault(child)) return f;
  return nullptr;
}

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // n is 0 for a stray continuation byte or a lead byte from 0xF8 up. 0xC0 and 0xC1 could only
    // spell codes below 0x80, which have a one-byte form.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    uint32_t code = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = code << 6 | (d & 0x3Fu);
    }
    // Refuses codes written longer than needed, surrogates, and codes above 0x10FFFF: ED A0 80
    // decodes to 0xD800 and fails.
    if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += n;
  }
  return true;
}

std::string Latin1ToUtf8(const std::string& s, bool windows1252) {
  // Windows-1252's characters at 0x80-0x9F (five codes are unassigned and stay as Latin-1's).
  static const uint16_t k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    AppendUtf8(windows1252 && c >= 0x80 && c < 0xA0 ? k1252[c - 0x80] : c, &out);
  }
  return out;
}

// Writes *text only on success and *why only on failure.
bool DecodeValue(const ContentLine& line, std::string* text, std::string* why) {
  std::string encoding = Upper(line.Param("ENCODING"));
  std::string raw;
  if (encoding.empty() || encoding == "8BIT" || encoding == "7BIT") {
    raw = line.value;
  } else if (encoding == "QUOTED-PRINTABLE") {
    for (size_t i = 0; i < line.value.size(); ++i) {
      int hi, lo;
      // =41 becomes A. An = without two hex digits after it is kept literally, so damaged input
      // loses no characters.
      if (line.value[i] == '=' && i + 2 < line.value.size() && (hi = HexValue(line.value[i + 1])) >= 0 &&
          (lo = HexValue(line.value[i + 2])) >= 0) {
        raw += static_cast<char>(hi << 4 | lo);
        i += 2;
      } else {
        raw += line.value[i];
      }
    }
  } else {
    *why = "its encoding " + encoding + " holds no text";
    return false;
  }
  // The charset applies to the bytes left after the transfer encoding is undone. With none named,
  // a lone E9 fails the UTF-8 test and becomes C3 A9.
  std::string charset = Upper(line.Param("CHARSET"));
  if (charset.empty()) {
    *text = IsUtf8(raw) ? raw : Latin1ToUtf8(raw, true);
  } else if (charset == "UTF-8" || charset == "US-ASCII" || charset == "ASCII") {
    if (!IsUtf8(raw)) {
      *why = "its text is not valid " + charset;
      return false;
    }
    *text = raw;
  } else if (charset == "ISO-8859-1" || charset == "LATIN1") {
    *text = Latin1ToUtf8(raw, false);
  } else if (charset == "WINDOWS-1252" || charset == "CP1252") {
    *text = Latin1ToUtf8(raw, true);
  } else {
    *why = "its character set " + charset + " cannot be read";
    return false;
  }
  return true;
}

std::vector<std::string> SplitEscaped(const std::string& value, char sep) {
  // Starting with one field means an empty value gives one empty string, not an empty list.
  std::vector<std::string> out(1);
  for (size_t i = 0; i < value.size(); ++i) {
    // The backslash and its character are copied together, so an escaped separator does not split
    // and Unescape still finds the pair: a\;b;c gives a\;b and c.
    if (value[i] == '\\' && i + 1 < value.size()) {
      out.back() += value[i];
      out.back() += value[++i];
    } else if (value[i] == sep) {
      out.emplace_back();
    } else {
      out.back() += value[i];
    }
  }
  return out;
}

std::string Unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char c = value[++i];
    out += c == 'n' || c == 'N' ? '\r' : c;
  }
  return NewtonLineBreaks(out);
}

std::string NewtonLineBreaks(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // the CR comes from the LF
    out += s[i] == '\n' ? '\r' : s[i];
  }
  return out;
}

}  // namespace dock
