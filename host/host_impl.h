// The host runtime's inner state: host values with their locks, classes, plugins, options and faults.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host.h"

// Spelled with underscores: the Windows headers define `cdecl` as a macro.
#define HOST_CDECL __attribute__((__cdecl__))

namespace host {

// Words of the records a plugin registers.
namespace record {
constexpr int kClassWords = 18;
constexpr int kClassVersion = 0, kClassName = 1, kClassSuper = 2, kClassDataSize = 3, kClassDataOffset = 4,
              kClassConstructor = 5, kClassDestructor = 6, kClassProperties = 7, kClassPropertyCount = 8,
              kClassMethods = 9, kClassMethodCount = 10, kClassEvents = 11, kClassEventCount = 12,
              kClassEventInstances = 13, kClassEventInstanceCount = 14, kClassInterfaces = 15;
constexpr int kPropertyWords = 10;
constexpr int kPropertyGroup = 0, kPropertyName = 1, kPropertyType = 2, kPropertyFlags = 3, kPropertyGetter = 4,
              kPropertySetter = 5, kPropertyParam = 6;
constexpr int kMethodWords = 3;
constexpr int kMethodFunction = 0, kMethodFlags = 1, kMethodDeclaration = 2;
constexpr int kEventWords = 2;
constexpr int kEventDeclaration = 0, kEventId = 1;
constexpr uint32_t kDirectAccess = 0xFFFFFFFF;  // getter or setter: the host reads or writes the field itself
constexpr int32_t kVersion = 5;
}  // namespace record

struct ClassRec {
  ClassInfo info;
  uint32_t* record = nullptr;        // the plugin's class record (null for host-defined classes)
  void* constructor = nullptr;
  void* destructor = nullptr;
  const ClassRec* parent = nullptr;  // host-defined classes: the class they extend
  const ClassRec* root = nullptr;    // the plugin class whose record lays out the instance data
  Plugin* plugin = nullptr;
  std::map<uint32_t, int> bindings;  // host-defined classes: event id -> trampoline slot
  bool rejected = false;             // a record of this class was rejected
};

struct Value {
  Kind kind = Kind::kString;
  int32_t locks = 1;
  bool dying = false;  // its destructor is running, or the host is tearing down
  uint64_t serial = 0;
  const ClassRec* cls = nullptr;  // instances
  std::unique_ptr<uint8_t[]> storage;  // what the reference points at
  size_t storage_size = 0;
  std::string text;                    // strings
  std::unique_ptr<uint8_t[]> bytes;    // memory blocks with bytes of their own
  uint8_t* address = nullptr;          // memory blocks
  int32_t size = 0;
  bool foreign = false;
  std::string path;  // folder items
  void* raw() const { return storage.get(); }
};

// A host string as the plugin reads it: the second word points at a length byte, the text, a NUL.
struct StringRecord {
  uint32_t tag;
  uint8_t* data;
  int32_t length;  // the host's own: the full length (the length byte holds at most 255)
};
static_assert(sizeof(StringRecord) == 12 && offsetof(StringRecord, data) == 4, "plugins read the second word");

struct Host::Impl {
  explicit Impl(Host* host, Options opts) : self(host), options(std::move(opts)) {}

  Host* self;
  Options options;
  std::unordered_map<uintptr_t, std::unique_ptr<Value>> values;
  uint64_t next_serial = 1;
  std::map<std::string, std::unique_ptr<ClassRec>, std::less<>> classes;
  std::vector<std::string> class_order;  // names, in registration order
  int class_count = 0;                   // for instance-data offsets
  std::vector<std::unique_ptr<Plugin>> plugins;
  Plugin* registering = nullptr;  // the plugin inside its REALPluginMain
  bool version_seen = false;
  bool class_or_method_seen = false;
  bool tearing_down = false;  // the Host is going away: locks on values being torn down are ignored

  // Routine options and bookkeeping.
  // Per routine, in the order of the routine table (RoutineIndex).
  static constexpr size_t kRoutineCount = 14;
  std::array<int, kRoutineCount> call_counts{};
  struct Failure {
    int at = 0;     // fails when the call count reaches this; 0: never
    int count = 0;  // how many calls fail from there (-1: all)
  };
  std::array<Failure, kRoutineCount> failures{};
  std::vector<LogEntry> log;

  // Faults and exceptions from event callables.
  std::vector<std::string> faults;
  std::exception_ptr pending;
  int depth = 0;  // nesting of C++ calls into plugin code

  // ---- values (values.cpp) ----
  Value* find(const void* raw) const;
  Value& add(std::unique_ptr<Value> v);
  Value* newInstance(const ClassRec& cls);  // allocated and zeroed, not constructed
  Value* newString(const char* text, size_t length);
  Value* newBlock(int32_t size);
  Value* newForeignBlock(void* address);
  Value* newFolderItem(std::string path);
  void lock(Value& v);
  void unlock(Value& v);  // drops one lock; the last runs the destructor and frees
  void destroy(Value& v);
  void freeValue(Value& v);
  void teardownValues();  // at shutdown: destructors of every live instance, then everything freed
  void teardownInstancesOf(const Plugin& plugin);

  // ---- faults and scopes ----
  void fault(std::string text);
  // Brackets a C++ call into plugin code: on leaving the outermost one, a pending exception from an
  // event callable is rethrown, and faults recorded meanwhile throw when throw_on_fault is set.
  class Scope {
   public:
    Scope(Impl& impl, std::function<std::string()> what);  // `what` names the call in messages
    ~Scope();
    void finish();

   private:
    Impl& impl_;
    std::function<std::string()> what_;
    size_t faults_before_;
    bool finished_ = false;
  };

  // ---- routines (routines.cpp) ----
  void* resolve(const char* name);
  bool countCall(const char* routine);  // counts a call; false when the call is to fail
  bool logging() const { return options.log_calls; }
  void logCall(const char* routine, std::string detail);
  void registerVersion(Plugin& plugin, int32_t version);

  // ---- classes (registration.cpp) ----
  const ClassRec* findClass(std::string_view name) const;
  const ClassRec& requireClass(std::string_view name) const;
  bool isA(const ClassRec* cls, std::string_view name) const;
  void registerClass(uint32_t* record);
  void registerMethod(uint32_t* record);
  void finishRegistration(Plugin& plugin);
  void removeClassesOf(const Plugin& plugin);
  int32_t constructInstance(Value& v);  // runs the plugin constructor

  // ---- calls (calls.cpp) ----
  const MethodInfo* findMethod(const ClassRec* cls, std::string_view declaration, const ClassRec** owner) const;
  const PropertyInfo* findProperty(const ClassRec* cls, std::string_view name) const;
  Value& requireInstance(Borrowed obj, const std::function<std::string()>& what) const;
  Value& requireValue(Borrowed v, const std::function<std::string()>& what) const;

  // ---- events (events.cpp) ----
  void bindEvent(ClassRec& cls, std::string_view event, std::vector<Want> params, Want result, EventHandler handler);
  void* eventInstance(void* instance, uint32_t id);
  void releaseBindings(const ClassRec& cls);
  uint32_t next_event_id = 0x1000;
};

// The Impl serving the plugins' routine calls, or null when no Host exists.
Host::Impl* CurrentHost();
void SetCurrentHost(Host::Impl* impl);
// Index of a routine in the routine table, or -1 for a name the host does not offer.
int RoutineIndex(std::string_view name);

// Calls a cdecl function with the given 32-bit argument words (at most kMaxArgumentWords).
constexpr int kMaxArgumentWords = 16;
uint32_t CallWords(const void* fn, const uint32_t* words, int count);
double CallWordsDouble(const void* fn, const uint32_t* words, int count);

// Text for logs and messages: a quoted, shortened text.
std::string Quote(std::string_view text);
std::string Hex(const void* p);
const char* TypeKindName(TypeKind kind);
std::string AKind(Kind kind);  // "an instance", "a string", "a MemoryBlock", "a FolderItem"
std::string DescribeType(const TypeRef& type);

}  // namespace host
