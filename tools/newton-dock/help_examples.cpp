// The --help examples, one table for every command.
#include "help_examples.h"

namespace dock {

namespace {

struct Example {
  const char* command;  // "" for newton-dock's own help
  std::vector<std::string> args;
};

const std::vector<Example>& Table() {
  static const std::vector<Example> table = {
      {"", {"info"}},
      {"", {"--json", "soups"}},
      {"", {"backup", "NewtonBackup"}},
      {"info", {"info"}},
      {"info", {"--json", "info"}},
      {"stores", {"stores"}},
      {"soups", {"soups", "--store", "Storage Card"}},
      {"dump", {"dump", "Names"}},
      {"dump", {"dump", "Names", "--query", "Ada", "--format", "json"}},
      {"dump", {"dump", "Names", "--query", "{words: [\"Ada\"]}"}},
      {"dump", {"dump", "Notes", "--backup", "NewtonBackup"}},
      {"backup", {"backup", "NewtonBackup"}},
      {"restore", {"restore", "NewtonBackup", "--dry-run"}},
      {"restore", {"restore", "NewtonBackup", "--soup", "Notes"}},
      {"export", {"export", "NewtonBackup", "names.vcf", "--format", "vcard"}},
      {"export", {"export", "NewtonBackup", "-", "--format", "text"}},
      {"import", {"import", "names.vcf", "--dry-run"}},
      {"import", {"import", "names.vcf"}},
      {"install", {"install", "Hello.pkg"}},
      {"call", {"call", "StrLen", "\"MessagePad\""}},
      {"call", {"call", "Length", "[1, 2, 3]"}},
      {"call", {"call", "TimeInSeconds"}},
      {"status", {"status", "Backing up..."}},
  };
  return table;
}

}  // namespace

std::string ShellQuote(const std::string& arg) {
  bool plain = !arg.empty();
  for (char c : arg) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '/';
    plain = plain && safe;
  }
  if (plain) return arg;
#if defined(_WIN32)
  std::string out = "\"";
  for (char c : arg) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out + "\"";
#else
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#endif
}

std::string HelpExamples(const std::string& command) {
  std::string out;
  for (const Example& e : Table()) {
    if (e.command != command) continue;
    out += "  newton-dock";
    for (const std::string& a : e.args) out += " " + ShellQuote(a);
    out += "\n";
  }
  return out.empty() ? "" : "Examples:\n" + out + "\n";
}

}  // namespace dock
