// Reading and checking the class and method records a plugin registers.
#include <cstring>

#include "host_impl.h"

namespace host {
namespace {

// Turns the raw word records that a plugin passes in during REALPluginMain into the host's own
// class and method descriptions. Problems are collected on the plugin instead of stopping at the
// first, and a flawed class with a usable name is still listed, so one run reports as much as
// possible. Registration also writes back into the record: event identifiers and the offset of the
// instance data. Type names are checked in finishRegistration, after the entry point has returned,
// and removeClassesOf undoes the listing.
constexpr int32_t kMaxDataSize = 1 << 20;  // a record cannot make every instance allocate more than this
constexpr int32_t kMaxEntries = 4096;      // per table; a larger count is a garbled record

// A record is an array of 32-bit words, and a pointer in it is widened with zeros, so it can name
// addresses in the low 4 GiB alone.
void* Word(const uint32_t* rec, int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(rec[i])); }
const char* Text(const uint32_t* rec, int i) { return static_cast<const char*>(Word(rec, i)); }

// Runs the declaration parser and demands that the parsed name is the whole text. \"Ring(times as
// Integer)\" parses, but its name is just Ring, so it does not count as an identifier.
bool IsIdentifier(const char* s) {
  if (!s || !*s) return false;
  Signature sig;
  std::string error;
  return ParseDeclaration(s, &sig, &error) && sig.name == s;
}

// Gives the bytes that a direct-access field takes up in the instance data; kinds not listed here
// occupy one 32-bit word.
int FieldWidth(TypeKind kind) {
  switch (kind) {
    case TypeKind::kBoolean: return 1;
    case TypeKind::kDouble: return 8;
    default: return 4;
  }
}

}  // namespace

const ClassRec* Host::Impl::findClass(std::string_view name) const {
  auto it = classes.find(name);
  return it == classes.end() ? nullptr : it->second.get();
}

// For callers that cannot go on without the class: a missing one becomes a HostError instead of
// the null from findClass.
const ClassRec& Host::Impl::requireClass(std::string_view name) const {
  const ClassRec* c = findClass(name);
  if (!c) throw HostError("no class named " + std::string(name) + " is registered");
  return *c;
}

// The walk begins at the class itself, so a class counts as its own kind; a null class gives
// false.
bool Host::Impl::isA(const ClassRec* cls, std::string_view name) const {
  for (const ClassRec* c = cls; c; c = c->parent) {
    if (c->info.name == name) return true;
  }
  return false;
}

void Host::Impl::registerClass(uint32_t* rec) {
  Plugin* plugin = registering;
  // registering is null unless a plugin is being registered, and then there is no plugin to hold
  // the problem, so it becomes a fault.
  if (!plugin) {
    fault("PluginRegisterClass called outside REALPluginMain");
    return;
  }
  class_or_method_seen = true;
  if (!rec) {
    plugin->problems_.push_back("PluginRegisterClass: the class record is null");
    return;
  }
  const char* name = Text(rec, record::kClassName);
  std::string label = name ? std::string("class ") + name : std::string("class (unnamed)");
  auto problem = [&](const std::string& text) { plugin->problems_.push_back(label + ": " + text); };

  auto cls = std::make_unique<ClassRec>();
  cls->record = rec;
  cls->plugin = plugin;
  cls->info.plugin = plugin;
  bool ok = true;
  // Unlike problem alone, reject also clears ok, which later marks the class as rejected while the
  // checks carry on.
  auto reject = [&](const std::string& text) {
    problem(text);
    ok = false;
  };

  if (!IsIdentifier(name)) {
    reject(name ? "the name " + Quote(name) + " is not a name" : "the name is null");
  } else if (findClass(name)) {
    reject("a class of this name is already registered");
  }
  cls->info.name = name ? name : "";
  int32_t version = static_cast<int32_t>(rec[record::kClassVersion]);
  if (version != record::kVersion) reject("record version " + std::to_string(version) + ", expected 5");
  if (rec[record::kClassSuper] != 0) reject("a superclass name is not supported (word 2 must be 0)");
  int32_t size = static_cast<int32_t>(rec[record::kClassDataSize]);
  if (size < 0 || size > kMaxDataSize) {
    reject("instance data size " + std::to_string(size) + " is out of range");
    // With the size set to 0 the remaining checks can still run; each direct-access property is
    // then reported as lying outside the data too.
    size = 0;
  }
  cls->info.data_size = size;
  cls->constructor = Word(rec, record::kClassConstructor);
  cls->destructor = Word(rec, record::kClassDestructor);
  cls->info.has_constructor = cls->constructor != nullptr;
  cls->info.has_destructor = cls->destructor != nullptr;

  // A table pointer with its count: the count must be sane, and a non-empty table must exist.
  auto table = [&](int ptr_word, int count_word, const char* what) -> int32_t {
    // Returning 0 after a problem makes the caller's loop skip the table, so a bad pointer or
    // count is never followed. A null table with a count of 0 is fine.
    int32_t count = static_cast<int32_t>(rec[count_word]);
    if (count < 0 || count > kMaxEntries) {
      reject(std::string(what) + " count " + std::to_string(count) + " is out of range");
      return 0;
    }
    if (count > 0 && rec[ptr_word] == 0) {
      reject(std::string(what) + " count is " + std::to_string(count) + " but the table is null");
      return 0;
    }
    return count;
  };

  int32_t nprops = table(record::kClassProperties, record::kClassPropertyCount, "property");
  const uint32_t* props = static_cast<const uint32_t*>(Word(rec, record::kClassProperties));
  for (int32_t i = 0; i < nprops; ++i) {
    const uint32_t* p = props + i * record::kPropertyWords;
    const char* pname = Text(p, record::kPropertyName);
    const char* ptype = Text(p, record::kPropertyType);
    std::string plabel = "property " + std::to_string(i + 1) + (pname ? " (" + std::string(pname) + ")" : "");
    if (!IsIdentifier(pname)) {
      reject(plabel + ": the name is " + (pname ? "not a name" : "null"));
      // A property without a readable name or type is dropped here. Problems found further down
      // are reported, but the property stays listed.
      continue;
    }
    if (!IsIdentifier(ptype)) {
      reject(plabel + ": the type is " + (ptype ? Quote(ptype) + ", not a type name" : "null"));
      continue;
    }
    PropertyInfo info;
    info.name = pname;
    info.type.name = ptype;
    info.type.kind = KindOfTypeName(ptype);
    info.param = p[record::kPropertyParam];
    uint32_t getter = p[record::kPropertyGetter];
    uint32_t setter = p[record::kPropertySetter];
    // The direct-access marker is tested first, since as a nonzero word it would otherwise pass
    // for a function address. Zero means no accessor, which is allowed for a setter but rejected
    // for a getter.
    info.getter = getter == record::kDirectAccess ? Access::kDirect : getter ? Access::kFunction : Access::kNone;
    info.setter = setter == record::kDirectAccess ? Access::kDirect : setter ? Access::kFunction : Access::kNone;
    if (info.getter == Access::kFunction) info.getter_fn = Word(p, record::kPropertyGetter);
    if (info.setter == Access::kFunction) info.setter_fn = Word(p, record::kPropertySetter);
    if (info.getter == Access::kNone) reject(plabel + ": the getter is null");
    if (info.getter == Access::kDirect || info.setter == Access::kDirect) {
      int width = FieldWidth(info.type.kind);
      // The sum is made in 64 bits because the offset comes from the plugin: 0xFFFFFFFF plus 4
      // would wrap to 3 in 32 bits and seem to fit. With 8 bytes of data, offset 6 and width 4
      // give 10 and are rejected, while offset 4 just fits.
      if (static_cast<uint64_t>(info.param) + static_cast<uint64_t>(width) > static_cast<uint64_t>(size)) {
        reject(plabel + ": the direct-access field at offset " + std::to_string(info.param) + " (" +
               std::to_string(width) + " bytes) lies outside the " + std::to_string(size) + "-byte instance data");
      }
    }
    for (const PropertyInfo& q : cls->info.properties) {
      if (q.name == info.name) reject(plabel + ": a property of this name is already registered");
    }
    cls->info.properties.push_back(std::move(info));
  }

  int32_t nmethods = table(record::kClassMethods, record::kClassMethodCount, "method");
  const uint32_t* methods = static_cast<const uint32_t*>(Word(rec, record::kClassMethods));
  for (int32_t i = 0; i < nmethods; ++i) {
    const uint32_t* m = methods + i * record::kMethodWords;
    const char* decl = Text(m, record::kMethodDeclaration);
    std::string mlabel = "method " + std::to_string(i + 1) + (decl ? " " + Quote(decl) : "");
    MethodInfo info;
    std::string error;
    if (!decl) {
      reject(mlabel + ": the declaration is null");
      continue;
    }
    if (!ParseDeclaration(decl, &info.signature, &error)) {
      reject(mlabel + ": " + error);
      continue;
    }
    // The added word is for the instance, which is passed along with the declared parameters;
    // registerMethod has no such addition.
    if (info.signature.ArgumentWords() + 1 > kMaxArgumentWords) reject(mlabel + ": too many parameters");
    info.declaration = decl;
    info.function = Word(m, record::kMethodFunction);
    if (!info.function) reject(mlabel + ": the function is null");
    if (m[record::kMethodFlags] != 0) reject(mlabel + ": word 1 must be 0");
    for (const MethodInfo& q : cls->info.methods) {
      // Methods are compared by their full declaration, so two of the same name with different
      // parameters can both be registered. Events below are compared by name alone.
      if (q.declaration == info.declaration) reject(mlabel + ": registered twice");
    }
    cls->info.methods.push_back(std::move(info));
  }

  int32_t nevents = table(record::kClassEvents, record::kClassEventCount, "event");
  // This table is not const, unlike the other two, because the loop writes into it.
  uint32_t* events = static_cast<uint32_t*>(Word(rec, record::kClassEvents));
  for (int32_t i = 0; i < nevents; ++i) {
    uint32_t* e = events + i * record::kEventWords;
    const char* decl = Text(e, record::kEventDeclaration);
    std::string elabel = "event " + std::to_string(i + 1) + (decl ? " " + Quote(decl) : "");
    EventInfo info;
    std::string error;
    if (!decl) {
      reject(elabel + ": the declaration is null");
      continue;
    }
    if (!ParseDeclaration(decl, &info.signature, &error)) {
      reject(elabel + ": " + error);
      continue;
    }
    if (info.signature.ArgumentWords() + 1 > kMaxArgumentWords) reject(elabel + ": too many parameters");
    for (const EventInfo& q : cls->info.events) {
      if (q.signature.name == info.signature.name) reject(elabel + ": an event of this name is already registered");
    }
    info.declaration = decl;
    // The counter belongs to the host, not to the class, so identifiers differ between classes as
    // well. Writing the number into the plugin's table is how the plugin learns what to pass to
    // GetEventInstance. An event skipped above uses up no number.
    info.id = next_event_id++;
    e[record::kEventId] = info.id;
    cls->info.events.push_back(std::move(info));
  }

  if (rec[record::kClassEventInstanceCount] != 0 || rec[record::kClassEventInstances] != 0) {
    reject("event instances are not supported (words 13 and 14 must be 0)");
  }
  if (rec[record::kClassInterfaces] != 0) reject("interfaces are not supported (word 15 must be 0)");

  // Offsets differ from class to class, so that InstanceData with another class's record shows.
  cls->info.data_offset = 16 + 8 * (class_count++ % 16);
  // The offsets run 16, 24, 32 up to 136 and start again at 16 with the seventeenth class. The
  // plugin reads its value from this word to find the instance data, so it is filled in even for a
  // rejected class.
  rec[record::kClassDataOffset] = static_cast<uint32_t>(cls->info.data_offset);
  cls->rejected = !ok;

  // The problem was recorded above. Returning destroys the new ClassRec, and with a duplicate name
  // the first class stays as it was.
  if (!IsIdentifier(name) || findClass(name)) return;  // cannot be listed under its name
  // The raw pointer is taken before cls is moved from. The map owns the ClassRec through a
  // unique_ptr, so the address stays valid until removeClassesOf erases the entry, and
  // plugin->classes_ relies on that.
  ClassRec* raw = cls.get();
  classes.emplace(raw->info.name, std::move(cls));
  class_order.push_back(raw->info.name);
  plugin->classes_.push_back(&raw->info);
}

// Follows the pattern of the method loop in registerClass, with the problems going straight to the
// plugin. A declaration that cannot be read ends the work, while a null function or a nonzero flag
// word is noted and the method is listed anyway.
void Host::Impl::registerMethod(uint32_t* rec) {
  Plugin* plugin = registering;
  if (!plugin) {
    fault("PluginRegisterMethod called outside REALPluginMain");
    return;
  }
  class_or_method_seen = true;
  if (!rec) {
    plugin->problems_.push_back("PluginRegisterMethod: the method record is null");
    return;
  }
  const char* decl = Text(rec, record::kMethodDeclaration);
  std::string label = "global method " + (decl ? Quote(decl) : std::string("(null declaration)"));
  MethodInfo info;
  std::string error;
  if (!decl) {
    plugin->problems_.push_back(label + ": the declaration is null");
    return;
  }
  if (!ParseDeclaration(decl, &info.signature, &error)) {
    plugin->problems_.push_back(label + ": " + error);
    return;
  }
  if (info.signature.ArgumentWords() > kMaxArgumentWords) plugin->problems_.push_back(label + ": too many parameters");
  info.declaration = decl;
  info.function = Word(rec, record::kMethodFunction);
  if (!info.function) plugin->problems_.push_back(label + ": the function is null");
  if (rec[record::kMethodFlags] != 0) plugin->problems_.push_back(label + ": word 1 must be 0");
  // The search covers the globals of the plugins in the host's list, so a clash with another
  // plugin is blamed on the one registering now.
  for (const auto& p : plugins) {
    for (const MethodInfo& q : p->globals_) {
      if (q.declaration == info.declaration) plugin->problems_.push_back(label + ": registered twice");
    }
  }
  plugin->globals_.push_back(std::move(info));
}

// Once REALPluginMain has returned: every type named must exist, since earlier classes may name
// later ones.
void Host::Impl::finishRegistration(Plugin& plugin) {
  // Object types alone can be unknown. A class with problems of its own still counts as known if
  // it was listed, which avoids follow-up complaints about its users.
  auto known = [&](const TypeRef& t) {
    return t.kind != TypeKind::kObject || IsHostClassName(t.name) || findClass(t.name) != nullptr;
  };
  auto check = [&](const std::string& label, const Signature& sig) {
    for (const Param& p : sig.params) {
      if (!known(p.type)) plugin.problems_.push_back(label + ": parameter '" + p.name + "' names the unknown type " + p.type.name);
    }
    if (!known(sig.result)) plugin.problems_.push_back(label + ": the result names the unknown type " + sig.result.name);
  };
  for (const ClassInfo* c : plugin.classes_) {
    std::string label = "class " + c->name;
    for (const PropertyInfo& p : c->properties) {
      if (!known(p.type)) plugin.problems_.push_back(label + ": property " + p.name + " names the unknown type " + p.type.name);
    }
    for (const MethodInfo& m : c->methods) check(label + ": method " + Quote(m.declaration), m.signature);
    for (const EventInfo& e : c->events) check(label + ": event " + Quote(e.declaration), e.signature);
  }
  for (const MethodInfo& m : plugin.globals_) check("global method " + Quote(m.declaration), m.signature);
  // A version of 0 means that none was recorded. If the routine is withheld, the plugin had no way
  // to call it, so that is no problem.
  if (plugin.version_ == 0 && !options.withheld.contains("RegisterPluginVersion")) {
    plugin.problems_.push_back("RegisterPluginVersion was not called");
  }
}

void Host::Impl::removeClassesOf(const Plugin& plugin) {
  for (auto it = classes.begin(); it != classes.end();) {
    if (it->second->plugin == &plugin) {
      // Bindings are released and the name is removed from class_order while the entry still
      // exists, since both need its contents. erase then returns the next valid iterator, which is
      // why the loop has no increment of its own.
      releaseBindings(*it->second);
      std::erase(class_order, it->first);
      it = classes.erase(it);
    } else {
      ++it;
    }
  }
}

int32_t Host::Impl::constructInstance(Value& v) {
  // A class derived in the host has no constructor record of its own to run, so the one of its
  // root class is used; a class without a root is its own root.
  const ClassRec& root = v.cls->root ? *v.cls->root : *v.cls;
  if (root.constructor) {
    // The constructor receives a single argument word, the instance's address narrowed to 32 bits.
    uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v.raw()));
    CallWords(root.constructor, &word, 1);
  }
  return 0;
}

}  // namespace host
