// The plugin host runtime: loads plugins, serves their routines, keeps host values, calls plugin code.
//
// Typical test:
//
//   host::Host host;
//   host.load(host::PluginFile("Varnel"));                 // throws host::LoadError on a bad record
//   host::Ref session = host.make("NewtonDILSession");     // constructed, one lock for us
//   int32_t err = host.get<int32_t>(session, "Error");
//   host.defineClass("MyErrors", "NewtonDILErrorHandler")
//       .on("Error", [&](host::Borrowed self, host::Borrowed s, std::string info, bool safe) {
//         ++reports;
//       });
//   host::Ref handler = host.make("MyErrors");
//   host.set(session, "ErrorHandler", handler);
//   bool ok = host.call<bool>(session, "Connect(pipe as NewtonDILPipe, errHdl as NewtonDILErrorHandler) as Boolean",
//                             pipe, handler);
//   ...
//   EXPECT_EQ(host.live(), host::LiveCounts{});             // nothing leaked, once our Refs are gone
//
// Ownership, the same for plugins and C++ code: every value a routine or a call makes carries one
// lock for whoever asked (a Ref in C++); a value handed to a method, a setter or an event as an
// argument is only lent; whoever keeps it takes a lock of its own. An instance's destructor runs,
// and any value's memory is freed, when its last lock goes.
//
// Errors of C++ callers (a declaration that was not registered, an argument or result type that
// does not match it, a read-only property written, ...) throw host::HostError with a precise text.
// Faults of a plugin (unlocking a value it has no lock on, an unknown reference, a wrong kind of
// value, ...) never crash the host: the routine does nothing and gives 0, and the fault is recorded
// (faults()); with Options::throw_on_fault the call from C++ during which it happened then throws.
// An exception thrown by a C++ event callable is caught at the plugin boundary (the event gives 0)
// and rethrown when the outermost C++ call into the plugin returns.
//
// One Host may exist at a time in a process (plugins keep the routine resolver, which serves the
// current Host). Every Ref must be dropped before its Host. Single-threaded, like the plugins.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/debug_capture.h"
#include "host/declaration.h"

namespace host {

static_assert(sizeof(void*) == 4, "the plugin host runtime is 32-bit: references are addresses");

class Host;
class Plugin;
class Ref;

// A failure of the C++ caller: unknown declaration, mismatched types, unknown class, ...
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A plugin that could not be loaded, or whose records the host rejected. what() lists every problem.
class LoadError : public HostError {
 public:
  LoadError(const std::string& path, std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

enum class Kind { kInstance, kString, kMemoryBlock, kFolderItem };
const char* KindName(Kind kind);  // "instance", "string", "MemoryBlock", "FolderItem"

// Passes nil for a String or object argument: host.call<bool>(obj, "Use(x as Foo) as Boolean", host::nil)
struct Nil {};
inline constexpr Nil nil{};

// A non-owning view of a host value (or nil): what events receive, and what every Ref converts to.
// Valid while someone holds a lock on the value. The accessors throw HostError when the value is
// nil or of another kind.
class Borrowed {
 public:
  Borrowed() = default;
  Borrowed(Nil) {}
  Borrowed(Host* host, void* raw) : host_(raw ? host : nullptr), raw_(raw) {}

  explicit operator bool() const { return raw_ != nullptr; }
  bool isNil() const { return raw_ == nullptr; }
  void* raw() const { return raw_; }  // the reference as the plugin sees it
  Host* host() const { return host_; }
  const Borrowed* operator->() const { return this; }  // b->text() reads like ref->text()

  Kind kind() const;
  int32_t lockCount() const;
  Ref lock() const;  // takes one more lock, owned by the returned Ref; nil gives a nil Ref

  // Strings: the text (every byte, NULs included); nil gives "".
  std::string text() const;

  // Instances: the class (a host-defined subclass or a plugin class), and its instance data (the
  // block the plugin reaches through InstanceData) for reading fields: field<int32_t>(24).
  std::string className() const;
  bool isA(std::string_view class_name) const;  // that class or a subclass of it
  uint8_t* instanceData() const;
  template <class T>
  T field(size_t offset) const;

  // MemoryBlocks: address and size as memoryBlockGetPtr / memoryBlockGetSize give them. A block made
  // by PtrToMemoryBlock has size 0 and foreign() true; bytes(n) reads n bytes at its address.
  uint8_t* address() const;
  int32_t size() const;
  bool foreign() const;
  std::span<uint8_t> bytes() const;          // the block's own bytes (empty for a foreign block)
  std::span<uint8_t> bytes(size_t n) const;  // n bytes at its address, for foreign blocks

  // FolderItems: the path given to FolderItemFromPath.
  std::string path() const;

  friend bool operator==(const Borrowed& a, const Borrowed& b) { return a.raw_ == b.raw_; }

 private:
  Host* host_ = nullptr;
  void* raw_ = nullptr;
};

// One lock on a host value, released on destruction. Move-only. A default Ref is nil.
class Ref {
 public:
  Ref() = default;
  Ref(Nil) {}
  Ref(Ref&& other) noexcept : value_(std::exchange(other.value_, Borrowed())) {}
  Ref& operator=(Ref&& other) noexcept;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  // Takes over a lock that the caller already owns (for example a value a plugin returned raw).
  static Ref Adopt(Host& host, void* raw);

  explicit operator bool() const { return bool(value_); }
  bool isNil() const { return value_.isNil(); }
  operator Borrowed() const { return value_; }
  const Borrowed* operator->() const { return &value_; }
  const Borrowed& get() const { return value_; }
  void* raw() const { return value_.raw(); }

  void reset();           // drops the lock now (may run a destructor); the Ref becomes nil
  void* release();        // gives the lock up to the caller without dropping it

 private:
  Borrowed value_;
};

// ---- What plugins registered (read-only descriptions, for tests and the inspector) ----

enum class Access { kNone, kDirect, kFunction };  // a property's getter or setter

struct PropertyInfo {
  std::string name;
  TypeRef type;
  Access getter = Access::kNone;
  Access setter = Access::kNone;
  uint32_t param = 0;  // byte offset in the instance data for direct access
  const void* getter_fn = nullptr;
  const void* setter_fn = nullptr;
};

struct MethodInfo {
  std::string declaration;  // exactly as registered
  Signature signature;
  const void* function = nullptr;
};

struct EventInfo {
  std::string declaration;
  Signature signature;
  uint32_t id = 0;  // the identifier the host wrote into the event record
};

struct ClassInfo {
  std::string name;
  std::string superclass;  // host-defined subclasses only
  bool host_defined = false;
  const Plugin* plugin = nullptr;  // the plugin that registered it (or whose class it extends)
  int32_t data_size = 0;
  int32_t data_offset = 0;  // written into the class record by the host
  bool has_constructor = false;
  bool has_destructor = false;
  std::vector<PropertyInfo> properties;  // in table order
  std::vector<MethodInfo> methods;
  std::vector<EventInfo> events;
};

// ---- Live values, for leak checks ----

struct LiveCounts {
  std::map<std::string, int> instances;  // per class name; classes with none are absent
  int strings = 0;
  int memory_blocks = 0;
  int folder_items = 0;
  int total() const;
  bool operator==(const LiveCounts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const LiveCounts& counts);

// ---- Options ----

// Routines whose calls can be made to fail (they then give 0, as a host out of memory would):
// "PluginNewInstance", "newMemoryBlock", "REALBuildString", "PtrToMemoryBlock", "FolderItemFromPath".
struct Options {
  std::set<std::string> withheld;  // the resolver gives 0 for these entry names
  bool log_calls = false;          // keep a log of every routine call (log())
  bool echo_debug_output = false;  // copy debugger output to standard error while this Host lives
  bool throw_on_fault = true;      // a plugin fault makes the C++ call during which it happened throw
};

struct LogEntry {
  std::string routine;  // entry name, e.g. "REALBuildString"
  std::string detail;   // arguments and result, e.g. "(\"abc\", 3) -> string 0x0812a0c0"
  bool lookup = false;  // true: a resolver lookup of the name (detail "found" or "withheld"/"unknown")
};

// ---- Event callables ----

// One argument of an event call, decoded by the host.
struct EventArg {
  TypeKind kind = TypeKind::kNone;
  int32_t integer = 0;
  bool boolean = false;
  double real = 0;
  int32_t* int_ref = nullptr;  // ByRef Integer
  Borrowed value;              // String and object arguments (lent for the call)
};

struct EventResult {
  TypeKind kind = TypeKind::kNone;
  int32_t integer = 0;
  double real = 0;
  void* value = nullptr;  // kObject: a String or object result; carries one lock, which goes to the plugin
  std::string text;       // kString: the host makes a string of it, whose lock goes to the plugin
};

// What a lambda parameter or result asks for, checked against the event declaration at on().
// kAny (results only) takes whatever the declaration gives, as a CallResult.
enum class Want { kVoid, kInteger, kBoolean, kDouble, kIntegerRef, kText, kValue, kAny };

namespace detail {
template <class T> struct WantOf;
template <> struct WantOf<void> { static constexpr Want value = Want::kVoid; };
template <> struct WantOf<int32_t> { static constexpr Want value = Want::kInteger; };
template <> struct WantOf<bool> { static constexpr Want value = Want::kBoolean; };
template <> struct WantOf<double> { static constexpr Want value = Want::kDouble; };
template <> struct WantOf<int32_t*> { static constexpr Want value = Want::kIntegerRef; };
template <> struct WantOf<std::string> { static constexpr Want value = Want::kText; };
template <> struct WantOf<Borrowed> { static constexpr Want value = Want::kValue; };
template <> struct WantOf<Ref> { static constexpr Want value = Want::kValue; };

template <class R, class... A> struct CallableBase {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class F> struct Callable : Callable<decltype(&F::operator())> {};
template <class C, class R, class... A> struct Callable<R (C::*)(A...) const> : CallableBase<R, A...> {};
template <class C, class R, class... A> struct Callable<R (C::*)(A...)> : CallableBase<R, A...> {};
template <class R, class... A> struct Callable<R (*)(A...)> : CallableBase<R, A...> {};

template <class T> T FromEventArg(const EventArg& a);
template <> inline int32_t FromEventArg<int32_t>(const EventArg& a) { return a.integer; }
template <> inline bool FromEventArg<bool>(const EventArg& a) { return a.boolean; }
template <> inline double FromEventArg<double>(const EventArg& a) { return a.real; }
template <> inline int32_t* FromEventArg<int32_t*>(const EventArg& a) { return a.int_ref; }
template <> inline std::string FromEventArg<std::string>(const EventArg& a) { return a.value.text(); }
template <> inline Borrowed FromEventArg<Borrowed>(const EventArg& a) { return a.value; }

template <class R> EventResult ToEventResult(R&& r);
}  // namespace detail

using EventHandler = std::function<EventResult(Borrowed self, std::span<const EventArg> args)>;

// A class defined by C++ code as a subclass of a plugin class (or of another such class); its
// events run C++ callables. Returned by Host::defineClass; on() calls chain.
class ClassBuilder {
 public:
  // Implements the event named by `event` (its exact declaration, or just its name when no other
  // event of the class chain has that name) with `f`. f takes the instance first (Borrowed), then one
  // parameter per declared parameter: int32_t for Integer, bool for Boolean, double for Double,
  // int32_t* for ByRef Integer, std::string (the text) or Borrowed for String, Borrowed for objects.
  // It returns void for no result, int32_t, bool or double, std::string for a String result, or a
  // Ref for a String or object result (its lock goes to the plugin). A mismatch with the declaration throws HostError here.
  template <class F>
  ClassBuilder& on(std::string_view event, F f);

  // Type-erased form: `params` and `result` describe the handler's parameters after self.
  ClassBuilder& onRaw(std::string_view event, std::vector<Want> params, Want result, EventHandler handler);

  const std::string& name() const { return name_; }

 private:
  friend class Host;
  ClassBuilder(Host* host, std::string name) : host_(host), name_(std::move(name)) {}
  Host* host_;
  std::string name_;
};

// ---- Arguments of calls from C++ ----

struct Arg {
  enum class Is { kInteger, kBoolean, kDouble, kIntegerRef, kText, kValue, kNil } is = Is::kNil;
  int64_t integer = 0;
  bool boolean = false;
  double real = 0;
  int32_t* int_ref = nullptr;
  std::string_view text;
  Borrowed value;

  Arg(Nil) {}
  Arg(std::nullptr_t) {}
  Arg(bool b) : is(Is::kBoolean), boolean(b) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Arg(T i) : is(Is::kInteger), integer(static_cast<int64_t>(i)) {}
  template <class T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Arg(T d) : is(Is::kDouble), real(static_cast<double>(d)) {}
  Arg(int32_t* p) : is(Is::kIntegerRef), int_ref(p) {}
  Arg(const char* s) : is(Is::kText), text(s) {}
  Arg(std::string_view s) : is(Is::kText), text(s) {}
  Arg(const std::string& s) : is(Is::kText), text(s) {}
  Arg(const Borrowed& b) : is(b ? Is::kValue : Is::kNil), value(b) {}
  Arg(const Ref& r) : Arg(r.get()) {}
};

// The raw result of a call: the words the plugin returned, decoded by the declared type.
struct CallResult {
  TypeKind kind = TypeKind::kNone;
  int32_t integer = 0;
  bool boolean = false;
  double real = 0;
  Ref value;  // String or object result, owning the lock it came with
};

// ---- The host ----

class Host {
 public:
  explicit Host(Options options = {});
  ~Host();  // unloads every plugin; values still alive are reported on standard error and freed
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads a plugin file and runs its REALPluginMain. Throws LoadError, with every problem, when the
  // file cannot be loaded, has no REALPluginMain, or registered a record the host rejects (the
  // plugin is then unloaded again).
  Plugin& load(const std::string& path);
  // Loads as load() does but keeps the plugin loaded whatever its records hold, for inspection;
  // gives null (with *problems set) only when the file could not be loaded at all.
  Plugin* inspect(const std::string& path, std::vector<std::string>* problems);
  // Unloads (dlclose / FreeLibrary, so the plugin's module destructors run, calling host routines
  // if they like). Throws HostError while instances of its classes are alive. Returns true when
  // the module really left the process.
  bool unload(Plugin& plugin);
  std::vector<Plugin*> plugins() const;

  // Classes and global methods of all loaded plugins, plus host-defined classes.
  const ClassInfo* findClass(std::string_view name) const;  // null when unknown
  const ClassInfo& classInfo(std::string_view name) const;  // throws when unknown
  std::vector<const ClassInfo*> classes() const;
  std::vector<const MethodInfo*> globals() const;

  // A new instance of a plugin class or host-defined class, constructed, with one lock for the Ref.
  Ref make(std::string_view class_name);

  // Defines a subclass of a registered class; its events are implemented with on().
  ClassBuilder defineClass(std::string name, std::string_view superclass);

  // Calls a method of obj's class (or of a class it extends) by exact declaration.
  // R: void (any result dropped), int32_t, bool, double, std::string (a String result's text; the
  // string is released), Ref (String or object result, with its lock), or CallResult.
  template <class R = void, class... A>
  R call(Borrowed obj, std::string_view declaration, const A&... args) {
    Arg list[] = {Arg(args)..., Arg(nil)};
    return Convert<R>(callMethod(obj, declaration, std::span<const Arg>(list, sizeof...(A)), WantFor<R>()));
  }
  template <class R = void, class... A>
  R callGlobal(std::string_view declaration, const A&... args) {
    Arg list[] = {Arg(args)..., Arg(nil)};
    return Convert<R>(callGlobalMethod(declaration, std::span<const Arg>(list, sizeof...(A)), WantFor<R>()));
  }

  // Reads or writes a property by name, through its getter or setter or directly in the instance
  // data. R as for call(). Writing a read-only property throws.
  template <class R>
  R get(Borrowed obj, std::string_view property) {
    return Convert<R>(getProperty(obj, property, WantFor<R>()));
  }
  void set(Borrowed obj, std::string_view property, const Arg& value);

  // Non-template forms of the above.
  CallResult callMethod(Borrowed obj, std::string_view declaration, std::span<const Arg> args, Want want);
  CallResult callGlobalMethod(std::string_view declaration, std::span<const Arg> args, Want want);
  CallResult getProperty(Borrowed obj, std::string_view property, Want want);

  // Host values made from C++, each with one lock for the Ref (not counted as routine calls).
  Ref newString(std::string_view text);
  Ref newMemoryBlock(int32_t size);                     // zeroed; size 0 gives address 0
  Ref newMemoryBlock(std::span<const uint8_t> bytes);   // a copy
  Ref memoryBlockOver(void* address);                   // as PtrToMemoryBlock: no copy, size 0
  Ref newFolderItem(std::string_view path);

  // Leak checks.
  LiveCounts live() const;
  int liveInstances(std::string_view class_name) const;
  std::string describeLive() const;  // one line per live value, with kind, class or text and locks

  // Options that can change at any time.
  void withhold(std::string_view routine);      // takes effect at the plugin's next lookup
  void unwithhold(std::string_view routine);
  // The n-th call (1 = the next one) of a routine from now on fails, and the `count - 1` calls after
  // it (count < 0: every call from then on). n = 0 clears the failure.
  void failOnCall(std::string_view routine, int n, int count = 1);
  int callCount(std::string_view routine) const;  // calls by plugins since this Host was made
  const std::vector<LogEntry>& log() const;
  void clearLog();
  void setLogCalls(bool on);

  // Faults of plugins (see the top of this file).
  const std::vector<std::string>& faults() const;
  void clearFaults();
  void setThrowOnFault(bool on);

  // Debugger output, as in debug_capture.h.
  DebugMark debugMark() const { return DebugOutputMark(); }
  std::vector<std::string> debugTextsSince(DebugMark m) const { return DebugTextsSince(m); }
  std::string debugOutputSince(DebugMark m) const { return DebugOutputSince(m); }
  std::vector<std::string> debugLinesSince(DebugMark m) const { return DebugLinesSince(m); }

  // The routine table as a plugin sees it: the resolver handed to REALPluginMain, and its answer.
  using Resolver = void* (*)(const char* name);
  static Resolver resolver();
  void* resolve(const char* name);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class ClassBuilder;
  template <class R>
  static constexpr Want WantFor() {
    if constexpr (std::is_void_v<R>) return Want::kVoid;
    else if constexpr (std::is_same_v<R, bool>) return Want::kBoolean;
    else if constexpr (std::is_integral_v<R>) return Want::kInteger;
    else if constexpr (std::is_floating_point_v<R>) return Want::kDouble;
    else if constexpr (std::is_same_v<R, std::string>) return Want::kText;
    else if constexpr (std::is_same_v<R, Ref>) return Want::kValue;
    else if constexpr (std::is_same_v<R, CallResult>) return Want::kAny;
    else static_assert(!sizeof(R), "result type: void, int32_t, bool, double, std::string, Ref or CallResult");
  }
  template <class R>
  static R Convert(CallResult&& r) {
    if constexpr (std::is_void_v<R>) return;
    else if constexpr (std::is_same_v<R, CallResult>) return std::move(r);
    else if constexpr (std::is_same_v<R, bool>) return r.boolean;
    else if constexpr (std::is_integral_v<R>) return static_cast<R>(r.integer);
    else if constexpr (std::is_floating_point_v<R>) return static_cast<R>(r.real);
    else if constexpr (std::is_same_v<R, std::string>) return r.value.get().text();
    else return std::move(r.value);
  }
  std::unique_ptr<Impl> impl_;
};

// A loaded plugin file and what it registered.
class Plugin {
 public:
  const std::string& path() const { return path_; }
  int32_t version() const { return version_; }  // given to RegisterPluginVersion, 0 if never called
  const std::vector<const ClassInfo*>& classes() const { return classes_; }  // registration order
  const std::vector<MethodInfo>& globals() const { return globals_; }
  const std::vector<std::string>& problems() const { return problems_; }  // rejected records

 private:
  friend class Host;
  friend struct Host::Impl;
  std::string path_;
  int32_t version_ = 0;
  std::vector<const ClassInfo*> classes_;
  std::vector<MethodInfo> globals_;
  std::vector<std::string> problems_;
  void* module_ = nullptr;
};

// The path of a plugin built by this project: "<folder of the running program>/<name>.so" on Linux,
// ".dll" on Windows.
std::string PluginFile(std::string_view name);

// ---- Template definitions ----

template <class T>
T Borrowed::field(size_t offset) const {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, instanceData() + offset, sizeof(T));
  return value;
}

namespace detail {
template <class R> EventResult ToEventResult(R&& r) {
  using T = std::decay_t<R>;
  EventResult out;
  if constexpr (std::is_same_v<T, bool>) { out.kind = TypeKind::kBoolean; out.integer = r ? 1 : 0; }
  else if constexpr (std::is_same_v<T, int32_t>) { out.kind = TypeKind::kInteger; out.integer = r; }
  else if constexpr (std::is_same_v<T, double>) { out.kind = TypeKind::kDouble; out.real = r; }
  else if constexpr (std::is_same_v<T, Ref>) { out.kind = TypeKind::kObject; out.value = r.release(); }
  else if constexpr (std::is_same_v<T, std::string>) { out.kind = TypeKind::kString; out.text = std::move(r); }
  else static_assert(!sizeof(T), "event result: void, int32_t, bool, double, std::string or Ref");
  return out;
}

template <class F, class Tuple, size_t... I>
EventResult InvokeEvent(F& f, Borrowed self, std::span<const EventArg> args, std::index_sequence<I...>) {
  using R = typename Callable<F>::Result;
  if constexpr (std::is_void_v<R>) {
    f(self, FromEventArg<std::tuple_element_t<I + 1, Tuple>>(args[I])...);
    return EventResult{};
  } else {
    return ToEventResult(f(self, FromEventArg<std::tuple_element_t<I + 1, Tuple>>(args[I])...));
  }
}
}  // namespace detail

template <class F>
ClassBuilder& ClassBuilder::on(std::string_view event, F f) {
  using Traits = detail::Callable<F>;
  using Args = typename Traits::Args;
  constexpr size_t n = std::tuple_size_v<Args>;
  static_assert(n >= 1, "an event callable takes the instance (host::Borrowed) first");
  static_assert(std::is_same_v<std::tuple_element_t<0, Args>, Borrowed>,
                "an event callable takes the instance (host::Borrowed) first");
  std::vector<Want> params;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (params.push_back(detail::WantOf<std::tuple_element_t<I + 1, Args>>::value), ...);
  }(std::make_index_sequence<n - 1>());
  using R = std::decay_t<typename Traits::Result>;
  Want result = detail::WantOf<R>::value;
  return onRaw(event, std::move(params), result,
               [f = std::move(f)](Borrowed self, std::span<const EventArg> args) mutable {
                 return detail::InvokeEvent<F, Args>(f, self, args, std::make_index_sequence<n - 1>());
               });
}

}  // namespace host
