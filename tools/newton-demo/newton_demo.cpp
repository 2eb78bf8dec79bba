// newton-demo: a host program on the host runtime that docks with a Newton through Varnel, the way
// a user's application would: it loads the plugin, opens a TCP pipe, waits for the device to call
// in, shows the device's information, its stores and each store's soups with their entry counts,
// prints the first Names entries, installs a package, calls a global function and disconnects.
//
//   newton-demo --port N [--package FILE] [--names N] [--timeout SECONDS] [--plugin FILE]
//   newton-demo --serial N [--baud B] [...]     (serial port N, 38400 bps unless B is given)
//
// The pipe listens on every interface unless DIL2_TCP_ADDRESS names one (a real Newton calls in
// over the network; the simulated one over loopback). A device speaking MNP inside TCP (the
// emulator) is accepted on the same port. With --serial the pipe is serial port N (OpenSerial),
// whose device DIL2_SERIAL_<N> names. Exit status: 0 when every step succeeded and
// nothing was left behind, 1 when a step failed, 2 for bad arguments or a plugin that does not load.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"

namespace {

using host::Borrowed;
using host::Ref;

// Methods are called by their full declaration text, not by a bare name, so each string has to
// match what the plugin registers.
constexpr char kNewSession[] = "NewSession(errorHandler as NewtonDILErrorHandler) as NewtonDILSession";
constexpr char kQuerySoup[] = "QuerySoup(soupName as NewtonDILObject, querySpec as NewtonDILObject) as NewtonDILCursor";
constexpr char kNewString[] = "NewString(s as String) as NewtonDILObject";
// Slot is overloaded: only the parameter type in the declaration tells the lookup by name from the
// lookup by index.
constexpr char kSlotByName[] = "Slot(name as String) as NewtonDILObject";
constexpr char kSlotByIndex[] = "Slot(idx as Integer) as NewtonDILObject";

// Integer properties of NewtonInfo, in the order they are printed. ShowInfo's loop has its own
// literal 18, so a change to the length has to be made in both places.
constexpr const char* kInfoWords[18] = {
    "NewtonID",         "Manufacturer",      "MachineType",       "ROMVersion",  "ROMStage",
    "RAMSize",          "ScreenHeight",      "ScreenWidth",       "PatchVersion", "NOSVersion",
    "InternalStoreSig", "ScreenResolutionV", "ScreenResolutionH", "ScreenDepth", "SystemFlags",
    "SerialNumber0",    "SerialNumber1",     "TargetProtocol"};

struct Options {
  // 0 means not given; ParseArgs accepts nothing below 1 here or for serial, so the command line
  // cannot produce it.
  int port = 0;
  int serial = 0;  // a serial port number: OpenSerial in place of OpenTCP
  int baud = 38400;
  // Empty: the install step is skipped.
  std::string package;
  int names = 3;
  int timeout_s = 30;
  // Empty until main fills in DefaultPlugin().
  std::string plugin;
};

// A step that failed: the demo stops and says why.
struct Failure {
  // Printed by main after the program's name. Failure does not derive from std::exception, so main
  // needs a catch clause of its own for it.
  std::string what;
};

std::string DefaultPlugin() {
#if defined(_WIN32)
  return host::PluginFile("Varnel");
#else
  return host::PluginFile("libvarnel");
#endif
}

// Parses a whole decimal number within [low, high]; on failure *out keeps its old value, which is
// how the defaults in Options survive.
bool ParseInt(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Empty text leaves end at text, and "12x" leaves it at the x; both are refused. A number too
  // big for long comes back from strtol as LONG_MAX, which is above every caller's upper limit.
  if (end == text || *end != 0 || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// Takes the arguments in pairs, an option and its value; when an option is repeated, the later one
// wins. False makes main print the usage text.
bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // Tested before the option's name is looked at, so a last argument without a value is refused
    // whatever it is.
    if (v == nullptr) return false;
    ++i;
    if (a == "--port") {
      if (!ParseInt(v, 1, 65535, &o->port)) return false;
    } else if (a == "--serial") {
      if (!ParseInt(v, 1, 255, &o->serial)) return false;
    } else if (a == "--baud") {
      if (!ParseInt(v, 1, 10000000, &o->baud)) return false;
    } else if (a == "--package") {
      o->package = v;
    } else if (a == "--names") {
      if (!ParseInt(v, 0, 1000, &o->names)) return false;
    } else if (a == "--timeout") {
      if (!ParseInt(v, 1, 3600, &o->timeout_s)) return false;
    } else if (a == "--plugin") {
      o->plugin = v;
    } else {
      return false;
    }
  }
  // One kind of pipe must be chosen. With both given the serial port wins, since Accept tests it
  // first.
  return o->port != 0 || o->serial != 0;
}

// One docking run, from library startup to shutdown. Run defines the handler classes, gets a pipe
// with a waiting device from Accept, opens a session on it and passes that session to each step; a
// step that fails throws Failure through Check. The host's handlers capture this and write to
// reports_, printed_ and package_pos_, so the object must stay in place while instances of those
// classes can still be called.
class Demo {
 public:
  Demo(host::Host& host, const Options& options) : host_(host), options_(options) {}

  void Run() {
    Check(host_.callGlobal<int32_t>("NewtonDILStartup() as Integer") == 0, "NewtonDILStartup failed");
    // The baseline is taken after startup but before the demo makes an object, so the comparison
    // at the end covers only what the demo itself used.
    objects_at_start_ = host_.callGlobal<int32_t>("NewtonDILObjCount() as Integer");
    memory_at_start_ = host_.callGlobal<int32_t>("NewtonDILAllocatedMemory() as Integer");
    // Must come before the first make of a Demo class, which is two lines below.
    DefineClasses();
    {
      // The block exists for its end: session, pipe and errors are destroyed there, in that order,
      // before the library's counts are read again.
      Ref errors = host_.make("DemoErrors");
      Ref pipe = Accept();
      Ref session = host_.call<Ref>(pipe, kNewSession, errors);
      // Without a session the error code can only come from the pipe.
      Check(bool(session), "NewSession failed with " + std::to_string(host_.get<int32_t>(pipe, "Error")));
      std::printf("Session open.\n\n");
      ShowInfo(session);
      ShowStores(session);
      ShowNames(session);
      if (!options_.package.empty()) InstallPackage(session);
      CallFunction(session);
      host_.call(session, "Disconnect()");
      // After Disconnect the session's Pipe property must be nil; a session that still held the
      // pipe would keep it alive.
      Check(!host_.get<Ref>(session, "Pipe"), "the session still holds its pipe");
      std::printf("Disconnected.\n");
    }
    int32_t objects = host_.callGlobal<int32_t>("NewtonDILObjCount() as Integer");
    int32_t memory = host_.callGlobal<int32_t>("NewtonDILAllocatedMemory() as Integer");
    std::printf("Library objects held: %d (at start %d); library memory: %d bytes (at start %d).\n", objects,
                objects_at_start_, memory, memory_at_start_);
    // Exact equality is wanted: a count below the baseline fails the run just as one above it
    // does.
    Check(objects == objects_at_start_ && memory == memory_at_start_, "library objects or memory were left behind");
    // Error events only count up while the steps run, so a run whose calls all gave good results
    // can still fail here.
    Check(reports_ == 0, std::to_string(reports_) + " error(s) were reported");
    host_.callGlobal("NewtonDILShutdown()");
  }

 private:
  // The message is an argument, so it is built on success too, including any host call inside it.
  static void Check(bool ok, const std::string& what) {
    if (!ok) throw Failure{what};
  }

  void DefineClasses() {
    host_.defineClass("DemoErrors", "NewtonDILErrorHandler")
        .on("Error", [this](Borrowed, Borrowed session, std::string, bool) {
          // Only counts and prints; Run turns the count into a failure once the session is over.
          ++reports_;
          std::fprintf(stderr, "newton-demo: the session reported error %d\n", host_.get<int32_t>(session, "Error"));
        });
    // Text arrives in pieces, which are joined in printed_ for Print to pick up.
    host_.defineClass("DemoPrinter", "NewtonDILStringOutputHandler").on("Write", [this](Borrowed, std::string chunk) -> int32_t {
      printed_ += chunk;
      return 0;
    });
    host_.defineClass("DemoPackageReader", "NewtonDILBinaryIOHandler")
        .on("Read", [this](Borrowed, Borrowed data, int32_t count) -> int32_t {
          // Limits the read to what is left and treats a negative count as 0. With a 2500-byte
          // package and 1024 asked each time, n is 1024, 1024 and then 452.
          size_t n = std::min(package_.size() - package_pos_, static_cast<size_t>(count < 0 ? 0 : count));
          // An empty vector may give a null data(), which memcpy must not be given even for zero
          // bytes.
          if (n > 0) std::memcpy(data.address(), package_.data() + package_pos_, n);
          package_pos_ += n;
          // A full read answers 0, a short one the number of bytes copied: in the example above 0,
          // 0 and then 452. Asking for exactly the last 452 bytes would give 0.
          return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
        });
  }

  // Opens the pipe and waits for a device to call in.
  Ref Accept() {
    Ref pipe = host_.make("NewtonDILPipe");
    // Creating the pipe gives no result to test, so its Error property is read before anything
    // else is done with it.
    Check(host_.get<int32_t>(pipe, "Error") == 0, "the library did not start");
    if (options_.serial != 0) return AcceptSerial(std::move(pipe));
    Check(host_.callGlobal<bool>("NewtonDILHasTCP() as Boolean"), "this library has no TCP");
    Check(host_.call<bool>(pipe, "OpenTCP(portNum as Integer) as Boolean", options_.port),
          "OpenTCP(" + std::to_string(options_.port) + ") failed with " + std::to_string(host_.get<int32_t>(pipe, "Error")));
    Check(host_.call<bool>(pipe, "Listen() as Boolean"),
          "Listen failed with " + std::to_string(host_.get<int32_t>(pipe, "Error")));
    // Read here only to word the message; this program does not pass it to the plugin.
    const char* address = std::getenv("DIL2_TCP_ADDRESS");
    std::printf("Listening on %s port %d (%s); waiting up to %d s for a Newton to call in...\n",
                address && *address ? address : "every interface", options_.port,
                host_.get<std::string>(pipe, "ConnectionName").c_str(), options_.timeout_s);
    // Output to a file or a pipe is buffered, and without the flush this line could stay unseen
    // for the whole wait.
    std::fflush(stdout);
    // A steady clock, so that setting the system time during the wait neither shortens nor
    // lengthens it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeout_s);
    // Asks first and checks the deadline after, so there is at least one poll, and a request found
    // on the last one still counts. The request is only noticed here; Run goes on to call
    // NewSession on the same pipe.
    while (!host_.call<bool>(pipe, "ConnectionRequest() as Boolean")) {
      Check(std::chrono::steady_clock::now() < until, "no device called in");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("A device asks to connect.\n");
    return pipe;
  }

  // Opens serial port --serial at --baud and waits for a device to call in.
  Ref AcceptSerial(Ref pipe) {
    Check(host_.callGlobal<bool>("NewtonDILHasSerial() as Boolean"), "this library has no serial pipes");
    // The call and the reading of Error are separate statements because C++ leaves the order of
    // evaluating a function's arguments open: inside Check's arguments Error could be read before
    // the port was opened.
    bool opened = host_.call<bool>(pipe, "OpenSerial(portNum as Integer, baud as Integer) as Boolean",
                                   options_.serial, options_.baud);
    int32_t error = host_.get<int32_t>(pipe, "Error");
    Check(opened, "OpenSerial(" + std::to_string(options_.serial) + ", " + std::to_string(options_.baud) +
                      ") failed with " + std::to_string(error));
    bool listening = host_.call<bool>(pipe, "Listen() as Boolean");
    // Read again, since the value held so far belongs to OpenSerial.
    error = host_.get<int32_t>(pipe, "Error");
    Check(listening, "Listen failed with " + std::to_string(error));
    std::printf("Listening on serial port %d at %d bps (%s); waiting up to %d s for a Newton to call in...\n",
                options_.serial, options_.baud, host_.get<std::string>(pipe, "ConnectionName").c_str(),
                options_.timeout_s);
    std::fflush(stdout);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeout_s);
    while (!host_.call<bool>(pipe, "ConnectionRequest() as Boolean")) {
      Check(std::chrono::steady_clock::now() < until, "no device called in");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("A device asks to connect.\n");
    return pipe;
  }

  // For session calls without arguments whose nil result means failure; the declaration doubles as
  // the step's name in the message.
  Ref Fetch(const Ref& session, const char* declaration) {
    Ref r = host_.call<Ref>(session, declaration);
    Check(bool(r), std::string(declaration) + " failed with " + std::to_string(host_.get<int32_t>(session, "Error")));
    return r;
  }
  Ref Slot(const Borrowed& obj, const char* name) { return host_.call<Ref>(obj, kSlotByName, name); }
  // Text and Number accept nil, giving "" and 0, so a lookup that gives nil prints as blank or
  // zero and does not end the demo.
  std::string Text(const Borrowed& obj) { return obj ? host_.call<std::string>(obj, "AsString() as String") : ""; }
  int32_t Number(const Borrowed& obj) { return obj ? host_.call<int32_t>(obj, "AsInteger() as Integer") : 0; }
  // Gives the object's printed form by way of the DemoPrinter handler, which appends to printed_
  // while the Print call runs. Clearing it first keeps the previous object's text out of the
  // result.
  std::string Print(const Borrowed& obj) {
    printed_.clear();
    Ref printer = host_.make("DemoPrinter");
    host_.call(obj, "Print(printHandler as NewtonDILStringOutputHandler)", printer);
    return printed_;
  }

  void ShowInfo(const Ref& session) {
    Ref info = Fetch(session, "GetNewtonInfo() as NewtonInfo");
    Ref name = Fetch(session, "GetNewtonName() as NewtonDILObject");
    std::printf("Device information (owner: %s)\n", Text(name).c_str());
    for (int i = 0; i < 18; ++i) {
      int32_t v = host_.get<int32_t>(info, kInfoWords[i]);
      // Shown both signed and as raw bits, since some words read better in hex: -1 appears as -1
      // and 0xFFFFFFFF.
      std::printf("  %-18s %11d  0x%08X\n", kInfoWords[i], v, static_cast<uint32_t>(v));
    }
    std::printf("\n");
  }

  // Each store, each of its soups and the soup's entry count (a query's cursor counts them).
  void ShowStores(const Ref& session) {
    Ref stores = Fetch(session, "GetStores() as NewtonDILObject");
    int32_t count = host_.get<int32_t>(stores, "Length");
    std::printf("Stores: %d\n", count);
    for (int32_t i = 0; i < count; ++i) {
      Ref store = host_.call<Ref>(stores, kSlotByIndex, i);
      Ref kind = Slot(store, "kind");
      std::printf("  %s (%s), signature 0x%08X\n", Text(Slot(store, "name")).c_str(), Text(kind).c_str(),
                  static_cast<uint32_t>(Number(Slot(store, "signature"))));
      // GetSoups and QuerySoup take no store argument, so the store has to be made current before
      // either is called.
      Check(host_.call<bool>(session, "SetCurrentStore(store as NewtonDILObject) as Boolean", store), "SetCurrentStore failed");
      Ref soups = Fetch(session, "GetSoups() as NewtonDILObject");
      for (int32_t k = 0; k < host_.get<int32_t>(soups, "Length"); ++k) {
        // The name stays a NewtonDILObject because QuerySoup wants one; Text converts it only for
        // printing.
        Ref soup_name = Slot(host_.call<Ref>(soups, kSlotByIndex, k), "name");
        // An empty frame as the query spec sets no limits, so the cursor covers the whole soup.
        Ref query = host_.call<Ref>(session, "NewFrame() as NewtonDILObject");
        Ref cursor = host_.call<Ref>(session, kQuerySoup, soup_name, query);
        Check(bool(cursor), "QuerySoup(" + Text(soup_name) + ") failed");
        int32_t entries = host_.call<int32_t>(cursor, "EntryCount() as Integer");
        // A bare count cannot signal failure, so the session's Error is checked before the number
        // is printed.
        Check(host_.get<int32_t>(session, "Error") == 0, "EntryCount failed");
        host_.call(cursor, "Close()");
        std::printf("    %-24s %6d entries\n", Text(soup_name).c_str(), entries);
      }
    }
    // The loop leaves the last store current. Going back to the default one matters to the later
    // steps, which query Names and install the package without naming a store.
    Ref fallback = Fetch(session, "GetDefaultStore() as NewtonDILObject");
    Check(host_.call<bool>(session, "SetCurrentStore(store as NewtonDILObject) as Boolean", fallback), "SetCurrentStore failed");
    std::printf("\n");
  }

  void ShowNames(const Ref& session) {
    Ref names = host_.call<Ref>(session, kNewString, "Names");
    Ref query = host_.call<Ref>(session, "NewFrame() as NewtonDILObject");
    // Index paths are symbols in NewtonScript, hence NewSymbol where the soup's name is made with
    // NewString.
    host_.call(query, "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)", "indexPath",
               host_.call<Ref>(session, "NewSymbol(s as String) as NewtonDILObject", "sortOn"));
    Ref cursor = host_.call<Ref>(session, kQuerySoup, names, query);
    Check(bool(cursor), "QuerySoup(Names) failed");
    std::printf("The first %d Names entries, in sortOn order:\n", options_.names);
    Ref entry = host_.call<Ref>(cursor, "CurrentEntry() as NewtonDILObject");
    // Stops at the requested number, at a nil reference or at an object holding NIL; the reference
    // is tested first because IsNIL is called on it. With --names 0 nothing is printed.
    for (int i = 0; i < options_.names && entry && !host_.call<bool>(entry, "IsNIL() as Boolean"); ++i) {
      std::printf("%s\n", Print(entry).c_str());
      entry = host_.call<Ref>(cursor, "NextEntry() as NewtonDILObject");
    }
    // The loop ends the same way for a short soup and for a failed call; Error tells the two
    // apart.
    Check(host_.get<int32_t>(session, "Error") == 0, "walking the Names soup failed");
    host_.call(cursor, "Close()");
    std::printf("\n");
  }

  // Reads the whole file into package_, which the DemoPackageReader handler then hands out piece
  // by piece while LoadPackage runs. Both package_ and package_pos_ must be set before that call.
  void InstallPackage(const Ref& session) {
    // Binary mode matters on Windows, where text mode would alter line-end bytes and so the
    // package's length.
    std::ifstream in(options_.package, std::ios::binary);
    Check(bool(in), "cannot read " + options_.package);
    package_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    package_pos_ = 0;
    Ref reader = host_.make("DemoPackageReader");
    bool ok = host_.call<bool>(session,
                               "LoadPackage(length as Integer, chunkSize as Integer, reader as NewtonDILBinaryIOHandler) as Boolean",
                               static_cast<int32_t>(package_.size()), 1024, reader);
    Check(ok, "LoadPackage failed with " + std::to_string(host_.get<int32_t>(session, "Error")));
    // Keeps the part after the last separator of either style: for "apps/Calc.pkg" slash is 4 and
    // file is "Calc.pkg". Without a separator the whole name is used.
    size_t slash = options_.package.find_last_of("/\\");
    std::string file = slash == std::string::npos ? options_.package : options_.package.substr(slash + 1);
    std::printf("Installed the package in %s (%zu bytes) on the default store.\n", file.c_str(), package_.size());
  }

  void CallFunction(const Ref& session) {
    Ref args = host_.call<Ref>(session, "NewArray() as NewtonDILObject");
    // Arguments travel as slots of one array, in order. "MessagePad" has ten characters, so 10 is
    // the answer to expect; it is printed but not compared.
    host_.call(args, "AppendArraySlot(slotItem as NewtonDILObject)", host_.call<Ref>(session, kNewString, "MessagePad"));
    Ref length = host_.call<Ref>(session, "CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject",
                                 "StrLen", args);
    Check(bool(length), "CallGlobalFunction(StrLen) failed with " + std::to_string(host_.get<int32_t>(session, "Error")));
    std::printf("StrLen(\"MessagePad\") on the device gives %d.\n", Number(length));
    // A function without parameters still gets an array, an empty one.
    Ref none = host_.call<Ref>(session, "NewArray() as NewtonDILObject");
    Ref seconds = host_.call<Ref>(session, "CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject",
                                  "TimeInSeconds", none);
    Check(bool(seconds), "CallGlobalFunction(TimeInSeconds) failed");
    std::printf("TimeInSeconds() on the device gives %d.\n", Number(seconds));
  }

  host::Host& host_;
  // A reference, like host_: both objects belong to main and must outlive the Demo.
  const Options& options_;
  int reports_ = 0;
  std::string printed_;
  std::vector<uint8_t> package_;
  // Never passes package_.size(), so the subtraction in the Read handler cannot wrap round.
  size_t package_pos_ = 0;
  int32_t objects_at_start_ = 0;
  int32_t memory_at_start_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    std::fprintf(stderr, "usage: newton-demo --port N [--package FILE] [--names N] [--timeout SECONDS] [--plugin FILE]\n"
                         "       newton-demo --serial N [--baud B] [--package FILE] [--names N] [--timeout SECONDS] [--plugin FILE]\n");
    return 2;
  }
  if (options.plugin.empty()) options.plugin = DefaultPlugin();
  // Declared outside the try blocks so that it outlives the Demo and can still be asked for its
  // live values afterwards.
  host::Host host;
  try {
    // Has a try block of its own because a plugin that does not load ends with status 2, while
    // later exceptions give 1.
    host.load(options.plugin);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "newton-demo: %s\n", e.what());
    return 2;
  }
  std::printf("Loaded %s.\n", options.plugin.c_str());
  try {
    Demo demo(host, options);
    demo.Run();
  } catch (const Failure& f) {
    std::fprintf(stderr, "newton-demo: %s\n", f.what.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "newton-demo: %s\n", e.what());
    return 1;
  }
  // By now the Demo and the references in its methods are gone, so a value still alive was leaked
  // by a missing release, in the plugin or in the host's handling of it.
  if (host.live().total() != 0) {
    std::fprintf(stderr, "newton-demo: host values left alive:\n%s", host.describeLive().c_str());
    return 1;
  }
  std::printf("Done: nothing left behind.\n");
  return 0;
}
