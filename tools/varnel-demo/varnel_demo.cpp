// varnel-demo: loads the real Varnel into the host runtime, as a host application would, and shows
// a frame object's round trip: an entry like one from a Names soup built through a session's
// factories, printed, flattened into a memory stream, unflattened back and printed again, and the
// library's object count and memory back at their starting values once everything is released.
//
//   varnel-demo [plugin file]   (default: Varnel beside this program)
//
// Exit status: 0 when the round trip gave the same printout and nothing was left, 1 otherwise,
// 2 when the plugin could not be loaded.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

constexpr char kSetFrameSlot[] = "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)";
constexpr char kAppendArraySlot[] = "AppendArraySlot(slotItem as NewtonDILObject)";
constexpr char kSetClass[] = "SetClass(symbol as NewtonDILObject)";

std::string DefaultPlugin() {
#if defined(_WIN32)
  return host::PluginFile("Varnel");
#else
  return host::PluginFile("libvarnel");
#endif
}

// Builds values through one session's factories.
class Factories {
 public:
  Factories(host::Host& host, const host::Ref& session) : host_(host), session_(session) {}
  host::Ref String(const char* s) { return host_.call<host::Ref>(session_, "NewString(s as String) as NewtonDILObject", s); }
  host::Ref Symbol(const char* s) { return host_.call<host::Ref>(session_, "NewSymbol(s as String) as NewtonDILObject", s); }
  host::Ref Int(int32_t v) { return host_.call<host::Ref>(session_, "NewInt(v as Integer) as NewtonDILObject", v); }
  host::Ref Frame() { return host_.call<host::Ref>(session_, "NewFrame() as NewtonDILObject"); }
  host::Ref Array() { return host_.call<host::Ref>(session_, "NewArray() as NewtonDILObject"); }
  void Set(const host::Ref& frame, const char* slot, const host::Ref& value) { host_.call(frame, kSetFrameSlot, slot, value); }
  void Append(const host::Ref& array, const host::Ref& value) { host_.call(array, kAppendArraySlot, value); }
  void SetClass(const host::Ref& object, const host::Ref& symbol) { host_.call(object, kSetClass, symbol); }

 private:
  host::Host& host_;
  const host::Ref& session_;
};

// An entry as a Names soup holds one: strings, integers, a nested frame and an array of phone
// numbers, each a string whose class is its kind ('homePhone, 'workPhone).
host::Ref NamesEntry(Factories& make) {
  host::Ref name = make.Frame();
  make.Set(name, "class", make.Symbol("person"));
  make.Set(name, "first", make.String("Ada"));
  make.Set(name, "last", make.String("Lovelace"));

  host::Ref phones = make.Array();
  const char* numbers[] = {"555-0100", "555-0199"};
  const char* kinds[] = {"homePhone", "workPhone"};
  for (int i = 0; i < 2; ++i) {
    host::Ref phone = make.String(numbers[i]);  // a phone number is a string of its phone class
    make.SetClass(phone, make.Symbol(kinds[i]));
    make.Append(phones, phone);
  }

  host::Ref entry = make.Frame();
  make.Set(entry, "cardType", make.Int(0));
  make.Set(entry, "name", name);
  make.Set(entry, "company", make.String("Analytical Engines"));
  make.Set(entry, "phones", phones);
  make.Set(entry, "bday", make.Int(18151210));
  make.Set(entry, "sortOn", make.String("Lovelace Ada"));
  return entry;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t n) {
  std::string out;
  char piece[4];
  for (size_t i = 0; i < std::min(n, bytes.size()); ++i) {
    std::snprintf(piece, sizeof piece, "%02x ", bytes[i]);
    out += piece;
  }
  if (bytes.size() > n) out += "...";
  return out;
}

int Run(const std::string& path) {
  host::Host host;
  host::Plugin& plugin = host.load(path);
  std::printf("Loaded %s: %zu classes, %zu global methods.\n", path.c_str(), plugin.classes().size(),
              plugin.globals().size());

  int32_t started = host.callGlobal<int32_t>("NewtonDILStartup() as Integer");
  std::printf("NewtonDILStartup() gave %d.\n", started);
  if (started != 0) return 1;
  const int32_t objects_before = host.callGlobal<int32_t>("NewtonDILObjCount() as Integer");
  const int32_t memory_before = host.callGlobal<int32_t>("NewtonDILAllocatedMemory() as Integer");
  std::printf("At the start: NewtonDILObjCount %d, NewtonDILAllocatedMemory %d bytes.\n", objects_before,
              memory_before);

  // Printing collects the pieces that the Write event receives; the stream is a byte vector that
  // the writer's Write event fills and the reader's Read event drains.
  std::string printed;
  std::vector<uint8_t> stream;
  size_t read_at = 0;
  host.defineClass("DemoPrinter", "NewtonDILStringOutputHandler")
      .on("Write", [&](host::Borrowed, std::string chunk) -> int32_t {
        printed += chunk;
        return 0;
      });
  host.defineClass("DemoStream", "NewtonDILBinaryIOHandler")
      .on("Write", [&](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        std::span<uint8_t> bytes = data.bytes(static_cast<size_t>(count));
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        return 0;
      })
      .on("Read", [&](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        size_t n = std::min(static_cast<size_t>(count), stream.size() - read_at);
        std::memcpy(data.address(), stream.data() + read_at, n);
        read_at += n;
        return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
      });

  bool same = false;
  int32_t error = 0;
  {
    host::Ref session = host.make("NewtonDILSession");
    Factories make(host, session);
    host::Ref entry = NamesEntry(make);
    std::printf("\nBuilt an entry through the session's factories; NewtonDILObjCount is now %d:\n",
                host.callGlobal<int32_t>("NewtonDILObjCount() as Integer"));
    host::Ref printer = host.make("DemoPrinter");
    host.call(entry, "Print(printHandler as NewtonDILStringOutputHandler)", printer);
    const std::string original = printed;
    std::printf("%s\n", original.c_str());

    host::Ref io = host.make("DemoStream");
    bool flattened = host.call<bool>(entry, "Flatten(writer as NewtonDILBinaryIOHandler) as Boolean", io);
    std::printf("\nFlattened it into a memory stream: %s, %zu bytes: %s\n", flattened ? "ok" : "FAILED",
                stream.size(), Hex(stream, 16).c_str());

    host::Ref copy = host.call<host::Ref>(session, "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject", io);
    error = host.get<int32_t>(session, "Error");
    std::printf("Unflattened %zu bytes back into a new object (session Error %d).\n", read_at, error);
    printed.clear();
    if (copy) host.call(copy, "Print(printHandler as NewtonDILStringOutputHandler)", printer);
    std::printf("%s\n", printed.c_str());
    same = flattened && copy && printed == original;
    std::printf("\nCompared: %s.\n", same ? "the two printouts are identical" : "the printouts DIFFER");
  }

  const int32_t objects_after = host.callGlobal<int32_t>("NewtonDILObjCount() as Integer");
  const int32_t memory_after = host.callGlobal<int32_t>("NewtonDILAllocatedMemory() as Integer");
  const bool clean = objects_after == objects_before && memory_after == memory_before;
  std::printf("After releasing everything: NewtonDILObjCount %d, NewtonDILAllocatedMemory %d bytes (%s).\n",
              objects_after, memory_after, clean ? "back at the starting values" : "NOT back at the start");
  host.callGlobal("NewtonDILShutdown()");
  host::LiveCounts live = host.live();
  std::printf("NewtonDILShutdown() done; host values still alive: %d.\n", live.total());
  return same && clean && error == 0 && live.total() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: varnel-demo [plugin file]\n");
    return argc > 2 ? 2 : 0;
  }
  std::string path = argc == 2 ? argv[1] : DefaultPlugin();
  try {
    return Run(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel-demo: %s\n", e.what());
    return 2;
  }
}
