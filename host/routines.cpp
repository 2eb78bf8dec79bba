// The routines plugins reach through the resolver: one cdecl function per entry name.
#include <cstring>
#include <iterator>
#include <string>

#include "host_impl.h"

namespace host {
namespace {

// Serves the calls a loaded plugin makes into the host. The plugin gets Resolve from
// Host::resolver, asks it for a routine by name, and later calls the returned pointer directly.
// Those plain functions have no host argument, so they read g_current, which SetCurrentHost must
// have set; while it is null they do nothing and return zero or null. A routine counts its call,
// checks its arguments, leaves the work to Host::Impl, and logs the call if logging is on. Misuse
// is recorded with fault rather than thrown at the plugin.
Host::Impl* g_current = nullptr;

// Registration records are arrays of 32-bit words, so an address in one is widened through
// uintptr_t before it becomes a pointer.
void* AsPtr(uint32_t w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

// A value the plugin handed in, checked: live, and of the kind the routine takes.
Value* Check(Host::Impl& h, const char* routine, void* raw, bool objects, bool strings) {
  // The lookup compares the address with the table and never reads through it, so a stale or
  // garbage pointer ends as a fault. Null fails here too, which is why routines that accept null
  // return before calling Check.
  Value* v = h.find(raw);
  if (!v) {
    h.fault(std::string(routine) + "(" + Hex(raw) + "): not a live host value");
    return nullptr;
  }
  bool is_string = v->kind == Kind::kString;
  // The objects flag admits every kind except strings. REALUnlockString passes false and true, so
  // a MemoryBlock is refused by the second half of the test.
  if ((is_string && !strings) || (!is_string && !objects)) {
    h.fault(std::string(routine) + "(" + Hex(raw) + "): " + AKind(v->kind) + " is not accepted here");
    return nullptr;
  }
  return v;
}

void HOST_CDECL RegisterPluginVersion(int32_t version) {
  Host::Impl* h = g_current;
  if (!h) return;
  if (h->logging()) h->logCall("RegisterPluginVersion", "(" + std::to_string(version) + ")");
  // The result is ignored: the routine returns nothing, so a requested failure could not be shown
  // to the plugin. The call still gets its number.
  h->countCall("RegisterPluginVersion");
  Plugin* p = h->registering;
  if (!p) {
    h->fault("RegisterPluginVersion called outside REALPluginMain");
    return;
  }
  h->registerVersion(*p, version);
}

void HOST_CDECL PluginRegisterClass(uint32_t* record) {
  Host::Impl* h = g_current;
  if (!h) return;
  if (h->logging()) {
    // A null record must be caught before it is indexed. Logging comes before registerClass, so
    // the entry precedes anything the registration itself adds to the log.
    const char* name = record ? static_cast<const char*>(AsPtr(record[record::kClassName])) : nullptr;
    h->logCall("PluginRegisterClass", "(" + (name ? Quote(name) : Hex(record)) + ")");
  }
  h->countCall("PluginRegisterClass");
  h->registerClass(record);
}

void HOST_CDECL PluginRegisterMethod(uint32_t* record) {
  Host::Impl* h = g_current;
  if (!h) return;
  if (h->logging()) {
    const char* decl = record ? static_cast<const char*>(AsPtr(record[record::kMethodDeclaration])) : nullptr;
    h->logCall("PluginRegisterMethod", "(" + (decl ? Quote(decl) : Hex(record)) + ")");
  }
  h->countCall("PluginRegisterMethod");
  h->registerMethod(record);
}

void* HOST_CDECL PluginNewInstance(const char* class_name) {
  Host::Impl* h = g_current;
  if (!h) return nullptr;
  void* result = nullptr;
  // False means a failure was requested for this call. The result stays null and no fault is
  // recorded, since the plugin did nothing wrong.
  if (!h->countCall("PluginNewInstance")) {
    // failing as told
  } else if (!class_name) {
    h->fault("PluginNewInstance(null): no class name");
  } else if (const ClassRec* cls = h->findClass(class_name); !cls) {
    h->fault(std::string("PluginNewInstance(") + Quote(class_name) + "): no such class");
  } else {
    // newInstance has entered the value in the table before constructInstance runs, so the new
    // reference already passes Check. The result is taken first, so nothing is read from v after
    // construction.
    Value* v = h->newInstance(*cls);
    result = v->raw();
    h->constructInstance(*v);
  }
  // Logged last because the entry carries the result, whereas routines without a result log on
  // entry.
  if (h->logging()) {
    h->logCall("PluginNewInstance", "(" + (class_name ? Quote(class_name) : std::string("null")) + ") -> " + Hex(result));
  }
  return result;
}

void* HOST_CDECL REALBuildString(const char* text, int32_t length) {
  Host::Impl* h = g_current;
  if (!h) return nullptr;
  void* result = nullptr;
  if (!h->countCall("REALBuildString")) {
  } else if (length < 0) {
    // This must come before the cast to size_t, where a length of -1 would turn into an enormous
    // size.
    h->fault("REALBuildString: negative length " + std::to_string(length));
  } else if (!text && length > 0) {
    // Null text is refused only with a positive length; null with length 0 goes on and makes an
    // empty string.
    h->fault("REALBuildString: null text with length " + std::to_string(length));
  } else {
    try {
      result = h->newString(text, static_cast<size_t>(length))->raw();
    } catch (const std::bad_alloc&) {
      result = nullptr;
    }
  }
  if (h->logging()) {
    std::string shown = text && length > 0 ? Quote(std::string_view(text, static_cast<size_t>(length))) : "null";
    h->logCall("REALBuildString", "(" + shown + ", " + std::to_string(length) + ") -> " + Hex(result));
  }
  return result;
}

void HOST_CDECL REALLockObject(void* object) {
  Host::Impl* h = g_current;
  if (!h) return;
  if (h->logging()) h->logCall("REALLockObject", "(" + Hex(object) + ")");
  h->countCall("REALLockObject");
  // Locking null is a permitted no-op, but it has already been counted and logged.
  if (!object) return;
  Value* v = Check(*h, "REALLockObject", object, true, false);
  if (!v) return;
  // A dying object can't be revived by a new lock. During teardown such calls are expected from
  // destructors, so they are dropped without a fault.
  if (v->dying) {
    if (!h->tearing_down) h->fault("REALLockObject(" + Hex(object) + "): the object is being destroyed");
    return;
  }
  h->lock(*v);
}

// Shared body of the two unlock routines; the flags select which kinds each accepts. The name
// passed as routine must be the entry name in kRoutines, because countCall looks it up there.
void Unlock(Host::Impl* h, const char* routine, void* raw, bool objects, bool strings) {
  if (h->logging()) h->logCall(routine, "(" + Hex(raw) + ")");
  h->countCall(routine);
  if (!raw) return;
  Value* v = Check(*h, routine, raw, objects, strings);
  if (!v) return;
  if (v->dying) {
    if (!h->tearing_down) h->fault(std::string(routine) + "(" + Hex(raw) + "): the object is being destroyed");
    return;
  }
  // If this was the last lock, the value is freed here and the plugin's pointer no longer names
  // anything live.
  h->unlock(*v);
}

void HOST_CDECL REALUnlockObject(void* object) {
  if (Host::Impl* h = g_current) Unlock(h, "REALUnlockObject", object, true, false);
}

void HOST_CDECL REALUnlockString(void* string) {
  if (Host::Impl* h = g_current) Unlock(h, "REALUnlockString", string, false, true);
}

void* HOST_CDECL GetEventInstance(void* instance, uint32_t id) {
  Host::Impl* h = g_current;
  if (!h) return nullptr;
  h->countCall("GetEventInstance");
  // The instance is handed on without Check, so any judgement about it is left to eventInstance.
  void* result = h->eventInstance(instance, id);
  if (h->logging()) h->logCall("GetEventInstance", "(" + Hex(instance) + ", " + std::to_string(id) + ") -> " + Hex(result));
  return result;
}

void* HOST_CDECL newMemoryBlock(int32_t size) {
  Host::Impl* h = g_current;
  if (!h) return nullptr;
  void* result = nullptr;
  if (!h->countCall("newMemoryBlock")) {
  } else if (size < 0) {
    // Only negative sizes are refused; a size of 0 makes a block that has no bytes of its own.
    h->fault("newMemoryBlock(" + std::to_string(size) + "): negative size");
  } else {
    try {
      result = h->newBlock(size)->raw();
    } catch (const std::bad_alloc&) {
      result = nullptr;
    }
  }
  if (h->logging()) h->logCall("newMemoryBlock", "(" + std::to_string(size) + ") -> " + Hex(result));
  return result;
}

void* HOST_CDECL memoryBlockGetPtr(void* block) {
  Host::Impl* h = g_current;
  if (!h) return nullptr;
  h->countCall("memoryBlockGetPtr");
  Value* v = Check(*h, "memoryBlockGetPtr", block, true, false);
  void* result = nullptr;
  // Check has only ruled out strings, so instances and folder items still have to be turned away
  // here. A null v has already been reported by Check and falls through to the null result.
  if (v && v->kind != Kind::kMemoryBlock) {
    h->fault("memoryBlockGetPtr(" + Hex(block) + "): " + AKind(v->kind) + " is not a MemoryBlock");
  } else if (v) {
    result = v->address;
  }
  if (h->logging()) h->logCall("memoryBlockGetPtr", "(" + Hex(block) + ") -> " + Hex(result));
  return result;
}

int32_t HOST_CDECL memoryBlockGetSize(void* block) {
  Host::Impl* h = g_current;
  if (!h) return 0;
  h->countCall("memoryBlockGetSize");
  Value* v = Check(*h, "memoryBlockGetSize", block, true, false);
  // Stays 0 when the block is refused, so a caller can't tell a refusal from an empty block by the
  // result alone.
  int32_t result = 0;
  if (v && v->kind != Kind::kMemoryBlock) {
    h->fault("memoryBlockGetSize(" + Hex(block) + "): " + AKind(v->kind) + " is not a MemoryBlock");
  } else if (v) {
    result = v->size;
  }
  if (h->logging()) h->logCall("memoryBlockGetSize", "(" + Hex(block) + ") -> " + std::to_string(result));
  return result;
}

void* HOST_CDECL PtrToMemoryBlock(void* address) {
  Host::Impl* h = g_current;
  if (!h) return nullptr;
  void* result = nullptr;
  // The address is taken as given, null included; the new block refers to that memory without
  // copying it.
  if (h->countCall("PtrToMemoryBlock")) result = h->newForeignBlock(address)->raw();
  if (h->logging()) h->logCall("PtrToMemoryBlock", "(" + Hex(address) + ") -> " + Hex(result));
  return result;
}

void* HOST_CDECL FolderItemFromPath(const char* path) {
  Host::Impl* h = g_current;
  if (!h) return nullptr;
  void* result = nullptr;
  if (!h->countCall("FolderItemFromPath")) {
  } else if (!path) {
    h->fault("FolderItemFromPath(null): no path");
  } else {
    result = h->newFolderItem(path)->raw();
  }
  if (h->logging()) h->logCall("FolderItemFromPath", "(" + (path ? Quote(path) : std::string("null")) + ") -> " + Hex(result));
  return result;
}

struct Entry {
  const char* name;
  void* fn;
};

// An entry's position is also its index into call_counts and failures, so the names must be
// unique.
const Entry kRoutines[] = {
    {"RegisterPluginVersion", reinterpret_cast<void*>(&RegisterPluginVersion)},
    {"PluginRegisterClass", reinterpret_cast<void*>(&PluginRegisterClass)},
    {"PluginRegisterMethod", reinterpret_cast<void*>(&PluginRegisterMethod)},
    {"PluginNewInstance", reinterpret_cast<void*>(&PluginNewInstance)},
    {"REALBuildString", reinterpret_cast<void*>(&REALBuildString)},
    {"REALLockObject", reinterpret_cast<void*>(&REALLockObject)},
    {"REALUnlockObject", reinterpret_cast<void*>(&REALUnlockObject)},
    {"REALUnlockString", reinterpret_cast<void*>(&REALUnlockString)},
    {"GetEventInstance", reinterpret_cast<void*>(&GetEventInstance)},
    {"newMemoryBlock", reinterpret_cast<void*>(&newMemoryBlock)},
    {"memoryBlockGetPtr", reinterpret_cast<void*>(&memoryBlockGetPtr)},
    {"memoryBlockGetSize", reinterpret_cast<void*>(&memoryBlockGetSize)},
    {"PtrToMemoryBlock", reinterpret_cast<void*>(&PtrToMemoryBlock)},
    {"FolderItemFromPath", reinterpret_cast<void*>(&FolderItemFromPath)},
};

// Stops the build when a routine is added or removed here without kRoutineCount being changed to
// match.
static_assert(std::size(kRoutines) == Host::Impl::kRoutineCount);

void* HOST_CDECL Resolve(const char* name) {
  Host::Impl* h = g_current;
  return h ? h->resolve(name) : nullptr;
}

}  // namespace

Host::Impl* CurrentHost() { return g_current; }
// Passing null detaches the host, after which the routines return at once.
void SetCurrentHost(Host::Impl* impl) { g_current = impl; }

// The returned pointer is not bound to this host: Resolve reads g_current at each call, so it
// answers for whichever host is current then.
Host::Resolver Host::resolver() { return &Resolve; }

void* Host::Impl::resolve(const char* name) {
  if (!name) {
    fault("resolver called with a null name");
    return nullptr;
  }
  void* fn = nullptr;
  const char* outcome = "unknown";
  // The plugin gets null for a withheld name just as for an unknown one; only the log tells the
  // two apart.
  if (options.withheld.contains(name)) {
    outcome = "withheld";
  } else {
    for (const Entry& e : kRoutines) {
      if (std::strcmp(e.name, name) == 0) {
        fn = e.fn;
        outcome = "found";
      }
    }
  }
  if (logging()) log.push_back({name, outcome, true});
  return fn;
}

int RoutineIndex(std::string_view name) {
  for (size_t i = 0; i < std::size(kRoutines); ++i) {
    if (name == kRoutines[i].name) return static_cast<int>(i);
  }
  return -1;
}

// Returns true when the call should proceed. The routine must be listed in kRoutines, since its
// index there selects the counter and the failure plan.
bool Host::Impl::countCall(const char* routine) {
  int i = RoutineIndex(routine);
  int n = ++call_counts[static_cast<size_t>(i)];
  const Failure& f = failures[static_cast<size_t>(i)];
  // Calls are numbered from 1, and at = 0 means no failure is planned. With at = 3 and count = 2,
  // calls 1 and 2 succeed, 3 and 4 fail, and 5 succeeds again; a negative count fails every call
  // from at onward.
  if (f.at == 0 || n < f.at) return true;
  return !(f.count < 0 || n < f.at + f.count);
}

void Host::Impl::logCall(const char* routine, std::string detail) { log.push_back({routine, std::move(detail), false}); }

void Host::Impl::registerVersion(Plugin& plugin, int32_t version) {
  // The checks are independent, so one call can add several problems. None stops the registration:
  // the version is stored regardless, and a second call overwrites the first.
  if (class_or_method_seen) plugin.problems_.push_back("RegisterPluginVersion was called after a class or method was registered");
  if (version_seen) plugin.problems_.push_back("RegisterPluginVersion was called twice");
  if (version != record::kVersion) {
    plugin.problems_.push_back("RegisterPluginVersion(" + std::to_string(version) + "): the host supports version 5");
  }
  version_seen = true;
  plugin.version_ = version;
}

}  // namespace host
