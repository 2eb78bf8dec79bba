// Checks the host code of a guide's examples, call by call, against a plugin's registered declarations.
#include "example_check.h"

#include <cctype>
#include <map>
#include <regex>
#include <set>

namespace plugin_info {
namespace {

// Splits a document into lines, turns the code lines inside fences into tokens and walks each
// chain of names from left to right, carrying the type reached so far and looking the next name up
// in the plugin's declarations. Types travel as plain names, and an empty name means "unknown": it
// fits every parameter and silences the checks that depend on it. One Checker serves the whole
// document, so variables and host subclasses learned in one block still hold in later ones, and a
// declaration must come before the lines that rely on it.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Same(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// A string's text is stored without its quotes, so the kind is what tells the literal "=" from the
// operator = where both have the same text.
struct Token {
  enum Kind { kIdent, kString, kNumber, kPunct } kind;
  std::string text;
};

// The tokens of one line of host code, up to its comment.
std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '\'') {
      // An apostrophe inside a string never gets here, because the string branch below consumes
      // the whole literal first.
      break;
    } else if (c == '"') {
      std::string text;
      ++i;
      while (i < line.size()) {
        // A doubled quote stands for one quote inside the literal: "a""b" becomes a"b. A literal
        // with no closing quote runs to the end of the line.
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          text += '"';
          i += 2;
        } else if (line[i] == '"') {
          ++i;
          break;
        } else {
          text += line[i++];
        }
      }
      out.push_back({Token::kString, text});
    } else if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
      out.push_back({Token::kIdent, std::string(line.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(c)) {
      size_t j = i;
      while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.')) ++j;
      out.push_back({Token::kNumber, std::string(line.substr(i, j - i))});
      i = j;
    } else {
      // Other characters become one token each, so <= arrives as < and then =. A minus sign is
      // also separate: -5 is two tokens.
      out.push_back({Token::kPunct, std::string(1, line[i])});
      ++i;
    }
  }
  return out;
}

// Entries are in lower case because lookups use the lowered word. These words yield no type and
// are not looked up as globals, and a statement that starts with one is not treated as an
// assignment.
const std::set<std::string> kKeywords = {
    "if", "then", "else", "elseif", "end", "while", "wend", "for", "next", "to", "return", "call",
    "dim", "as", "new", "not", "and", "or", "is", "nil", "true", "false", "sub", "function",
    "byref", "byval", "exit", "loop", "do", "until", "select", "case", "mod", "each", "in", "step"};

using Tokens = std::vector<Token>;

class Checker {
 public:
  // Neither argument is owned: the plugin and the problem list must both outlive the checker.
  Checker(const host::Plugin& plugin, std::vector<std::string>* problems) : plugin_(plugin), problems_(problems) {}

  void Line(int number, std::string_view raw);
  void EndOfBlock() { class_.clear(); }
  int checked() const { return checked_; }

 private:
  // Relies on line_ having been set by Line. The command-line tool cuts the first five characters
  // ("line ") from each entry to print path:N:, so this prefix must keep its length.
  void Problem(const std::string& text) { problems_->push_back("line " + std::to_string(line_) + ": " + text); }
  void Code(const Tokens& t);
  void Declare(const Tokens& t, size_t i);
  void Parameters(const Tokens& t, size_t open, size_t close);
  void ClassComment(const std::string& name, const std::string& super);
  void EventLine(const Tokens& t);

  // Scans t[begin, end) for values and calls; returns the type of the range when it is one value.
  std::string Range(const Tokens& t, size_t begin, size_t end, bool assigned = false);
  // Reads one value starting at t[*i] (a literal or a chain of members), advancing *i past it.
  std::string Value(const Tokens& t, size_t* i, size_t end, bool assigned);
  // The argument ranges of the parentheses opening at t[open]; *close is set past the ')'.
  std::vector<std::pair<size_t, size_t>> Arguments(const Tokens& t, size_t open, size_t end, size_t* close);
  const host::MethodInfo* Overload(const std::vector<const host::MethodInfo*>& candidates,
                                   const std::vector<std::string>& args, const std::string& what);

  const host::ClassInfo* PluginClass(std::string_view type) const;  // also through host subclasses
  std::string TypeName(std::string_view written) const;             // canonical, or "" when unknown
  bool Fits(const std::string& arg, const host::TypeRef& param) const;

  const host::Plugin& plugin_;
  std::vector<std::string>* problems_;
  // An entry may hold an empty type. It still matters, since a known variable hides a global
  // method of the same name. A later declaration of the name replaces the earlier one.
  std::map<std::string, std::string> vars_;        // lower name -> type
  // The newline is a usable separator because both names come from \w+ matches or registered type
  // names.
  std::map<std::string, std::string> subclasses_;  // lower name -> (name, super) as "Name\nSuper"
  std::string class_;                              // the host subclass being described in comments
  int line_ = 0;
  // Counts what was looked up, including lookups that end in a problem.
  int checked_ = 0;
};

const host::ClassInfo* Checker::PluginClass(std::string_view type) const {
  std::string name(type);
  // The limit ends the walk when subclasses form a loop. Declaring A under a plugin class, B under
  // A, and then A again under B passes each check as it is made, yet leaves A and B pointing at
  // each other.
  for (int hops = 0; hops < 8 && !name.empty(); ++hops) {
    for (const host::ClassInfo* c : plugin_.classes())
      if (Same(c->name, name)) return c;
    auto sub = subclasses_.find(Lower(name));
    if (sub == subclasses_.end()) return nullptr;
    name = sub->second.substr(sub->second.find('\n') + 1);
  }
  return nullptr;
}

// Returns the declared spelling whatever case was written, which lets Fits compare built-in types
// with a plain ==. Built-in names win over plugin classes, and those over host subclasses.
std::string Checker::TypeName(std::string_view written) const {
  for (const char* builtin : {"Integer", "Boolean", "Double", "String", "MemoryBlock", "FolderItem"})
    if (Same(written, builtin)) return builtin;
  for (const host::ClassInfo* c : plugin_.classes())
    if (Same(c->name, written)) return c->name;
  auto sub = subclasses_.find(Lower(written));
  if (sub != subclasses_.end()) return sub->second.substr(0, sub->second.find('\n'));
  return "";
}

bool Checker::Fits(const std::string& arg, const host::TypeRef& param) const {
  // An argument of unknown type is accepted, so a mismatch is reported only when both sides are
  // known.
  if (arg.empty()) return true;
  switch (param.kind) {
    case host::TypeKind::kNone: return false;
    case host::TypeKind::kInteger: return arg == "Integer";
    // An Integer widens to a Double parameter, but a Double does not fit an Integer one.
    case host::TypeKind::kDouble: return arg == "Integer" || arg == "Double";
    case host::TypeKind::kBoolean: return arg == "Boolean";
    case host::TypeKind::kString: return arg == "String" || arg == "Nil";
    case host::TypeKind::kObject: {
      if (arg == "Nil" || Same(arg, param.name)) return true;
      std::string name = arg;
      // Climbs from the argument's class through its host supers until the parameter's class turns
      // up. With DemoStream declared under NewtonDILBinaryIOHandler, a DemoStream argument fits a
      // NewtonDILBinaryIOHandler parameter after one hop.
      for (int hops = 0; hops < 8; ++hops) {
        auto sub = subclasses_.find(Lower(name));
        if (sub == subclasses_.end()) return false;
        name = sub->second.substr(sub->second.find('\n') + 1);
        if (Same(name, param.name)) return true;
      }
      return false;
    }
  }
  return false;
}

// t[open] must be the '('. Each result is a half-open token range. For (a, f(b, c)) with the '('
// at 0, the ranges are [1,2) and [3,9): the inner comma is seen at depth 2 and skipped. *close
// becomes 10.
std::vector<std::pair<size_t, size_t>> Checker::Arguments(const Tokens& t, size_t open, size_t end, size_t* close) {
  std::vector<std::pair<size_t, size_t>> args;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < end; ++i) {
    if (t[i].kind != Token::kPunct) continue;
    if (t[i].text == "(") {
      ++depth;
    } else if (t[i].text == ")") {
      if (--depth == 0) {
        // Empty parentheses give no arguments, while a trailing comma, as in (a,), gives a second,
        // empty range.
        if (i > start || !args.empty()) args.emplace_back(start, i);
        *close = i + 1;
        return args;
      }
    } else if (t[i].text == "," && depth == 1) {
      args.emplace_back(start, i);
      start = i + 1;
    }
  }
  Problem("unbalanced parentheses");
  *close = end;
  return args;
}

// Takes the first candidate whose count and types fit. Failing that, it reports the misfits
// against the last candidate with the right count, or lists all declarations when no count
// matches.
const host::MethodInfo* Checker::Overload(const std::vector<const host::MethodInfo*>& candidates,
                                          const std::vector<std::string>& args, const std::string& what) {
  const host::MethodInfo* same_count = nullptr;
  for (const host::MethodInfo* m : candidates) {
    if (m->signature.params.size() != args.size()) continue;
    same_count = m;
    bool fits = true;
    for (size_t k = 0; k < args.size(); ++k) fits = fits && Fits(args[k], m->signature.params[k].type);
    if (fits) return m;
  }
  if (!same_count) {
    std::string known;
    for (const host::MethodInfo* m : candidates) known += (known.empty() ? "" : ", ") + m->declaration;
    Problem(what + " with " + std::to_string(args.size()) + " argument" + (args.size() == 1 ? "" : "s") +
            " matches no declaration (" + known + ")");
    return nullptr;
  }
  for (size_t k = 0; k < args.size(); ++k)
    if (!Fits(args[k], same_count->signature.params[k].type))
      Problem(what + ": argument " + std::to_string(k + 1) + " is " + args[k] + ", where \"" +
              same_count->declaration + "\" takes " + same_count->signature.params[k].type.name);
  // Returned despite the misfit, so the caller still gets a result type and can go on checking the
  // rest of the chain.
  return same_count;
}

// Every path moves *i forward by at least one token, which is what lets the loop in Range finish.
std::string Checker::Value(const Tokens& t, size_t* i, size_t end, bool assigned) {
  const Token& head = t[*i];
  if (head.kind == Token::kString) return ++*i, "String";
  if (head.kind == Token::kNumber) return ++*i, head.text.find('.') == std::string::npos ? "Integer" : "Double";
  if (head.kind != Token::kIdent) return ++*i, "";

  std::string lower = Lower(head.text);
  std::string type;
  ++*i;
  // Returns true when parentheses were present, even empty ones, so a caller can tell x.Name()
  // from x.Name. Running Range on each argument also checks the calls nested inside it.
  auto args_here = [&](std::vector<std::string>* types) {
    if (*i < end && t[*i].text == "(") {
      size_t close = end;
      for (auto [b, e] : Arguments(t, *i, end, &close)) types->push_back(Range(t, b, e));
      *i = close;
      return true;
    }
    return false;
  };

  if (lower == "true" || lower == "false") return "Boolean";
  if (lower == "nil") return "Nil";
  if (lower == "new") {
    if (*i >= end || t[*i].kind != Token::kIdent) return "";
    std::string written = t[(*i)++].text;
    type = TypeName(written);
    std::vector<std::string> args;
    args_here(&args);
    const host::ClassInfo* c = PluginClass(type);
    if (type.empty() && Lower(written).rfind("newton", 0) == 0) Problem("no class named " + written);
    // For a host subclass, PluginClass returns the plugin class above it, so the names differ and
    // the arguments are not held against that class's constructors.
    if (c && Same(c->name, type)) {
      std::vector<const host::MethodInfo*> constructors;
      for (const host::MethodInfo& m : c->methods)
        if (Same(m.signature.name, c->name)) constructors.push_back(&m);
      ++checked_;
      // A class that registers no constructor may still be created without arguments.
      if (!constructors.empty() || !args.empty()) {
        if (constructors.empty()) Problem("New " + c->name + " takes no arguments");
        else Overload(constructors, args, "New " + c->name);
      }
    }
  } else if (auto var = vars_.find(lower); var != vars_.end()) {
    type = var->second;
  } else if (kKeywords.count(lower)) {
    return "";
  } else {
    // A global named without parentheses is checked as a call with no arguments.
    std::vector<const host::MethodInfo*> globals;
    for (const host::MethodInfo& m : plugin_.globals())
      if (Same(m.signature.name, head.text)) globals.push_back(&m);
    std::vector<std::string> args;
    args_here(&args);
    if (!globals.empty()) {
      ++checked_;
      if (const host::MethodInfo* m = Overload(globals, args, head.text)) type = m->signature.result.name;
    } else if (lower.rfind("newtondil", 0) == 0 && TypeName(head.text).empty()) {
      Problem("no global method or class named " + head.text);
    }
  }

  while (*i + 1 < end && t[*i].text == "." && t[*i + 1].kind == Token::kIdent) {
    std::string member = t[*i + 1].text;
    *i += 2;
    const host::ClassInfo* c = PluginClass(type);
    std::vector<std::string> args;
    bool called = args_here(&args);
    // The owner is unknown or is not a plugin class. Its arguments have been scanned by now, but
    // the member itself can't be judged, and the rest of the chain becomes unknown too.
    if (!c) {
      type.clear();
      continue;
    }
    ++checked_;
    std::string what = c->name + "." + member;
    std::vector<const host::MethodInfo*> methods;
    // A method bearing the class's own name is a constructor, reached through New and not as a
    // member.
    for (const host::MethodInfo& m : c->methods)
      if (Same(m.signature.name, member) && !Same(m.signature.name, c->name)) methods.push_back(&m);
    const host::PropertyInfo* property = nullptr;
    for (const host::PropertyInfo& p : c->properties)
      if (Same(p.name, member)) property = &p;
    bool last = *i >= end || t[*i].text != ".";
    type.clear();
    // A property wins over methods of the same name unless parentheses were written. Empty
    // parentheses after a name that is only a property still read it.
    if (property && args.empty() && (!called || methods.empty())) {
      // In a.B.C = 1, B is merely read and C is written, so only the last member needs a setter.
      if (assigned && last && property->setter == host::Access::kNone) Problem(what + " is read-only");
      type = property->type.name;
    } else if (!methods.empty()) {
      if (const host::MethodInfo* m = Overload(methods, args, what)) type = m->signature.result.name;
    } else {
      Problem(c->name + " has no method or property " + member);
    }
  }
  return type;
}

std::string Checker::Range(const Tokens& t, size_t begin, size_t end, bool assigned) {
  size_t i = begin;
  std::string type;
  int values = 0;
  while (i < end) {
    if (t[i].kind == Token::kPunct) {
      ++i;
      // Adding 2 keeps the total from ending at 1 once punctuation is seen: a + b counts 1 + 2 + 1
      // = 4, and -5 counts 3. Both give an unknown type, though their values are still checked.
      values += 2;  // an operator: the range is no longer one value
      continue;
    }
    type = Value(t, &i, end, assigned && values == 0);
    ++values;
  }
  return values == 1 ? type : "";
}

void Checker::Parameters(const Tokens& t, size_t open, size_t close) {
  size_t ignored = close;
  for (auto [b, e] : Arguments(t, open, close, &ignored)) {
    size_t k = b;
    if (k < e && (Same(t[k].text, "ByRef") || Same(t[k].text, "ByVal"))) ++k;
    if (k + 2 < e && Same(t[k + 1].text, "As")) {
      std::string type = TypeName(t[k + 2].text);
      if (type.empty() && Lower(t[k + 2].text).rfind("newton", 0) == 0) Problem("no class named " + t[k + 2].text);
      // Stored even when the type is unknown, so an earlier variable of the same name does not
      // lend its type to this parameter.
      vars_[Lower(t[k].text)] = type;
    }
  }
}

void Checker::Declare(const Tokens& t, size_t i) {
  // Dim name As [New] Type[(args)] [= value]
  if (i + 2 >= t.size() || t[i].kind != Token::kIdent || !Same(t[i + 1].text, "As")) return;
  std::string name = Lower(t[i].text);
  size_t k = i + 2;
  bool made = Same(t[k].text, "New");
  size_t type_at = made ? k + 1 : k;
  if (type_at >= t.size()) return;
  std::string type = TypeName(t[type_at].text);
  if (type.empty() && Lower(t[type_at].text).rfind("newton", 0) == 0) Problem("no class named " + t[type_at].text);
  size_t rest = k;
  // Starts at New itself, so that Value checks the constructor call and leaves rest after its
  // arguments.
  if (made) Value(t, &rest, t.size(), false);
  else rest = type_at + 1;
  if (rest < t.size() && t[rest].text == "=") {
    std::string value = Range(t, rest + 1, t.size());
    // Only variables of a plugin class, or of a host subclass of one, are compared. Dim o As
    // NewtonDILObject = 5 is reported, since Integer is no such object, while Nil is accepted.
    if (!type.empty() && !value.empty() && PluginClass(type) && value != "Nil" && !Same(value, type) &&
        !Fits(value, host::TypeRef{host::TypeKind::kObject, type, false}))
      Problem("a " + value + " is given to " + t[i].text + " As " + type);
  }
  // Set after the initial value has been scanned, so a mention of the same name in that value
  // refers to the earlier variable.
  vars_[name] = type;
}

void Checker::ClassComment(const std::string& name, const std::string& super) {
  std::string base = TypeName(super);
  // The super may itself be a host subclass declared earlier. What counts is that the chain ends
  // at a registered class.
  if (!PluginClass(base)) {
    Problem("class " + name + " extends " + super + ", which the plugin does not register");
    return;
  }
  subclasses_[Lower(name)] = name + "\n" + base;
  class_ = name;
}

void Checker::EventLine(const Tokens& t) {
  // Sub|Function Name(params) [As Result], implementing an event of the class being described.
  if (t.size() < 2 || t[1].kind != Token::kIdent) return;
  const host::ClassInfo* c = PluginClass(class_);
  if (!c) return;
  size_t close = t.size();
  std::vector<std::pair<size_t, size_t>> params;
  if (t.size() > 2 && t[2].text == "(") params = Arguments(t, 2, t.size(), &close);
  // Arguments leaves close just past the ')', which is where As stands when a result is declared.
  // Without parentheses, close is the token count and the result stays empty.
  std::string result = close + 1 < t.size() && Same(t[close].text, "As") ? TypeName(t[close + 1].text) : "";
  ++checked_;
  for (const host::EventInfo& e : c->events) {
    if (!Same(e.signature.name, t[1].text)) continue;
    bool same = e.signature.params.size() == params.size() && Same(e.signature.result.name, result);
    for (size_t k = 0; same && k < params.size(); ++k) {
      auto [b, end] = params[k];
      bool by_ref = b < end && Same(t[b].text, "ByRef");
      size_t at = b + (by_ref ? 1 : 0);
      // After an optional ByRef come the name, As and the type, hence the type at offset 2. ByRef
      // must agree with the registered parameter as well as the type name.
      same = at + 2 < end && by_ref == e.signature.params[k].type.by_ref &&
             Same(t[at + 2].text, e.signature.params[k].type.name);
    }
    if (!same) Problem(class_ + "." + t[1].text + " does not match the event \"" + e.declaration + "\"");
    // The parameters become variables even when the signature does not match, so the lines of the
    // event's body can still be checked.
    if (t.size() > 2 && t[2].text == "(") Parameters(t, 2, close);
    return;
  }
  Problem(c->name + " has no event " + t[1].text);
}

void Checker::Code(const Tokens& t) {
  if (t.empty()) return;
  std::string first = Lower(t[0].text);
  if (first == "dim") return Declare(t, 1);
  // Only End Class closes the description; End Sub and the like leave it open for the next event.
  if (first == "end" && t.size() > 1 && Same(t[1].text, "Class")) {
    class_.clear();
    return;
  }
  if (first == "sub" || first == "function") {
    if (!class_.empty()) return EventLine(t);
    if (t.size() > 2 && t[2].text == "(") {
      size_t close = t.size();
      Arguments(t, 2, t.size(), &close);
      Parameters(t, 2, close);
    }
    return;
  }
  // A statement that starts with a value and an '=' assigns to it.
  size_t eq = t.size();
  int depth = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].text == "(") ++depth;
    if (t[k].text == ")") --depth;
    // An '=' inside parentheses belongs to an argument, and one inside a string literal has
    // another kind, so neither marks an assignment.
    if (depth == 0 && t[k].text == "=" && t[k].kind == Token::kPunct) {
      eq = k;
      break;
    }
  }
  // In a line such as If x = 1 Then, the '=' compares, so lines led by a keyword are scanned whole
  // and nothing is taken as written to.
  if (t[0].kind == Token::kIdent && !kKeywords.count(first) && eq < t.size()) {
    Range(t, 0, eq, true);
    Range(t, eq + 1, t.size());
  } else {
    Range(t, 0, t.size());
  }
}

void Checker::Line(int number, std::string_view raw) {
  line_ = number;
  size_t start = raw.find_first_not_of(" \t");
  // A blank line returns before class_ is touched, so it does not end a class description.
  if (start == std::string_view::npos) return;
  std::string_view text = raw.substr(start);
  if (text[0] == '\'') {
    std::string comment(text.substr(1));
    static const std::regex class_line(R"(^\s*Class\s+(\w+)\s*\(\s*Super\s+(\w+)\s*\))", std::regex::icase);
    std::smatch m;
    if (std::regex_search(comment, m, class_line)) return ClassComment(m[1], m[2]);
    // Inside a class described in comments, the commented lines are its code.
    if (!class_.empty()) Code(Tokenize(comment));
    return;
  }
  // A line of ordinary code ends the description, so a Sub that follows is taken as a plain
  // routine and not as an event.
  class_.clear();
  Code(Tokenize(text));
}

}  // namespace

int CheckExamples(const host::Plugin& plugin, std::string_view doc, std::vector<std::string>* problems) {
  Checker checker(plugin, problems);
  bool in_code = false;
  int number = 0;
  size_t at = 0;
  // The <= lets an empty document, or the empty piece after a final newline, pass through once.
  // The break below then ends the loop.
  while (at <= doc.size()) {
    size_t end = doc.find('\n', at);
    if (end == std::string_view::npos) end = doc.size();
    std::string_view line = doc.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    size_t first = line.find_first_not_of(" \t");
    // A fence may be indented and may carry a language name after the backticks. Each one flips
    // the state, so fences must come in pairs.
    if (first != std::string_view::npos && line.substr(first, 3) == "```") {
      in_code = !in_code;
      checker.EndOfBlock();
    } else if (in_code) {
      checker.Line(number, line);
    }
    if (end == doc.size()) break;
    at = end + 1;
  }
  // The number given here is that of the document's last line, not of the fence that was left
  // open.
  if (in_code) problems->push_back("line " + std::to_string(number) + ": a code block is not closed");
  return checker.checked();
}

}  // namespace plugin_info
