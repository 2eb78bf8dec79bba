// plugin-info: loads a plugin into the host runtime and lists its registered classes and global
// methods, each declaration as registered, and every record the host rejects.
//
//   plugin-info [--markdown] [plugin]   a file path, or the name of a plugin beside this program
//                                       (default test_plugin); --markdown writes a reference in Markdown
//   plugin-info --check-examples DOC [plugin]
//                                       checks the host code in DOC's code blocks against what the
//                                       plugin registered, and lists every call that does not fit
//
// Exit status: 0 when every record was accepted, 1 when some were rejected, 2 when the file could
// not be loaded at all.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "example_check.h"
#include "host/host.h"

namespace {

bool LooksLikePath(const std::string& s) {
  return s.find('/') != std::string::npos || s.find('\\') != std::string::npos;
}

std::string Accessor(host::Access a, uint32_t param, const char* what) {
  switch (a) {
    case host::Access::kNone: return "";
    case host::Access::kDirect: return std::string("direct ") + what + " at " + std::to_string(param);
    case host::Access::kFunction: return std::string(what) + " function" + (param ? " (param " + std::to_string(param) + ")" : "");
  }
  return "";
}

void PrintClass(const host::ClassInfo& c) {
  std::printf("class %s: instance data %d bytes at offset %d", c.name.c_str(), c.data_size, c.data_offset);
  if (c.has_constructor) std::printf(", constructor");
  if (c.has_destructor) std::printf(", destructor");
  std::printf("\n");
  for (const host::PropertyInfo& p : c.properties) {
    std::string read = Accessor(p.getter, p.param, "read");
    std::string write = Accessor(p.setter, p.param, "write");
    std::printf("  property %s as %s (%s%s%s)\n", p.name.c_str(), p.type.name.c_str(), read.empty() ? "no read" : read.c_str(),
                write.empty() ? ", read-only" : ", ", write.c_str());
  }
  for (const host::MethodInfo& m : c.methods) std::printf("  method \"%s\"\n", m.declaration.c_str());
  for (const host::EventInfo& e : c.events) std::printf("  event \"%s\" (identifier %u)\n", e.declaration.c_str(), e.id);
}

std::string Access(const host::PropertyInfo& p) {
  std::string read = p.getter == host::Access::kNone ? "" : p.getter == host::Access::kDirect ? "read (field at " + std::to_string(p.param) + ")" : "read";
  std::string write = p.setter == host::Access::kNone ? "" : p.setter == host::Access::kDirect ? "write (field at " + std::to_string(p.param) + ")" : "write";
  if (read.empty() && write.empty()) return "none";
  if (write.empty()) return read + ", read-only";
  return read.empty() ? write : read + ", " + write;
}

// The reference as Markdown: each class with its properties, methods and events exactly as
// registered, then the global methods.
void PrintMarkdown(const host::Plugin& plugin) {
  std::printf("Interface version %d. Classes in the order they are registered; every declaration as the\n"
              "plugin registers it.\n",
              plugin.version());
  for (const host::ClassInfo* c : plugin.classes()) {
    std::printf("\n### %s\n\n", c->name.c_str());
    std::printf("Instance data: %d bytes%s%s.\n", c->data_size, c->has_constructor ? "; a constructor" : "",
                c->has_destructor ? "; a destructor" : "");
    if (!c->properties.empty()) {
      std::printf("\n| property | type | access |\n|---|---|---|\n");
      for (const host::PropertyInfo& p : c->properties)
        std::printf("| `%s` | `%s` | %s |\n", p.name.c_str(), p.type.name.c_str(), Access(p).c_str());
    }
    if (!c->methods.empty()) {
      std::printf("\nMethods:\n\n");
      for (const host::MethodInfo& m : c->methods) std::printf("- `%s`\n", m.declaration.c_str());
    }
    if (!c->events.empty()) {
      std::printf("\nEvents (host code implements them in a subclass):\n\n");
      for (const host::EventInfo& e : c->events) std::printf("- `%s`\n", e.declaration.c_str());
    }
  }
  std::printf("\n### Global methods\n\n");
  for (const host::MethodInfo& m : plugin.globals()) std::printf("- `%s`\n", m.declaration.c_str());
}

// Exit status 0 when every call in the guide's code fits a registered declaration, 1 when some do
// not, 2 when the guide cannot be read.
int CheckExamples(const host::Plugin& plugin, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "plugin-info: cannot read %s\n", path.c_str());
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<std::string> problems;
  int checked = plugin_info::CheckExamples(plugin, text.str(), &problems);
  for (const std::string& p : problems) std::printf("%s:%s\n", path.c_str(), p.substr(5).c_str());
  std::printf("%d calls and members checked, %zu problem%s\n", checked, problems.size(), problems.size() == 1 ? "" : "s");
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool markdown = argc >= 2 && std::string(argv[1]) == "--markdown";
  std::string examples;  // the guide whose code blocks are checked
  if (markdown) {
    --argc;
    ++argv;
  } else if (argc >= 3 && std::string(argv[1]) == "--check-examples") {
    examples = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: plugin-info [--markdown | --check-examples DOC] [plugin file or name]\n");
    return argc > 2 ? 2 : 0;
  }
  std::string which = argc == 2 ? argv[1] : "test_plugin";
  std::string path = LooksLikePath(which) ? which : host::PluginFile(which);

  host::Options options;
  options.throw_on_fault = false;
  host::Host host(options);
  std::vector<std::string> problems;
  host::Plugin* plugin = host.inspect(path, &problems);
  if (!plugin) {
    for (const std::string& p : problems) std::fprintf(stderr, "plugin-info: %s\n", p.c_str());
    return 2;
  }
  if (!examples.empty()) return CheckExamples(*plugin, examples);
  if (markdown) {
    for (const std::string& f : host.faults()) problems.push_back("fault during registration: " + f);
    for (const std::string& p : problems) std::fprintf(stderr, "plugin-info: %s\n", p.c_str());
    if (!problems.empty()) return 1;
    PrintMarkdown(*plugin);
    return 0;
  }
  std::printf("plugin %s, interface version %d\n", plugin->path().c_str(), plugin->version());
  for (const host::ClassInfo* c : plugin->classes()) PrintClass(*c);
  std::printf("global methods:\n");
  for (const host::MethodInfo& m : plugin->globals()) std::printf("  \"%s\"\n", m.declaration.c_str());
  for (const std::string& f : host.faults()) problems.push_back("fault during registration: " + f);
  if (problems.empty()) {
    std::printf("no problems\n");
    return 0;
  }
  std::printf("%zu rejected record%s:\n", problems.size(), problems.size() == 1 ? "" : "s");
  for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
  return 1;
}
