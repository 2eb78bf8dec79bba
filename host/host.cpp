// The Host: plugin loading and unloading, making values, options, faults and leak counts.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "host_impl.h"
#include "module.h"

namespace host {

// ---- small texts ----

std::string Quote(std::string_view text) {
  // The limit counts bytes of the input, not of the output: 80 newlines still come out as 160
  // characters. A text of exactly 80 bytes gets no dots, one of 81 shows 80 and then "...".
  constexpr size_t kShown = 80;
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    // Without the unsigned conversion, a byte such as 0xe9 would be negative where char is signed,
    // and %02x would print it as ffffffe9. With it the byte prints as \xe9.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7f) {
      // An escape takes four characters and the NUL, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

std::string Hex(const void* p) {
  char buf[16];
  // "0x", eight padded digits and the NUL make 11 bytes. Nothing is lost by the narrowing to 32
  // bits, since the StringRecord layout asserted in host_impl.h already requires 4-byte pointers.
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kInstance: return "instance";
    case Kind::kString: return "string";
    case Kind::kMemoryBlock: return "MemoryBlock";
    case Kind::kFolderItem: return "FolderItem";
  }
  // Reached when the value matches no enumerator. The switch has no default, so a compiler can
  // warn when a new Kind is left out of it.
  return "?";
}

std::string AKind(Kind kind) { return (kind == Kind::kInstance ? "an " : "a ") + std::string(KindName(kind)); }

const char* TypeKindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::kNone: return "nothing";
    case TypeKind::kInteger: return "Integer";
    case TypeKind::kBoolean: return "Boolean";
    case TypeKind::kDouble: return "Double";
    case TypeKind::kString: return "String";
    case TypeKind::kObject: return "object";
  }
  return "?";
}

std::string DescribeType(const TypeRef& type) {
  // Kind kNone is tested first, so the name and by_ref of such a type do not matter. A
  // by-reference Integer becomes "ByRef Integer".
  if (type.kind == TypeKind::kNone) return "nothing";
  return (type.by_ref ? "ByRef " : "") + type.name;
}

LoadError::LoadError(const std::string& path, std::vector<std::string> problems)
    : HostError([&] {
        // The base class is initialised before problems_, so this text is built while the vector
        // still holds its strings. The move into the member comes afterwards.
        std::string text = "plugin " + path + " was rejected:";
        for (const std::string& p : problems) text += "\n  " + p;
        return text;
      }()),
      problems_(std::move(problems)) {}

int LiveCounts::total() const {
  int n = strings + memory_blocks + folder_items;
  for (const auto& [name, count] : instances) n += count;
  return n;
}

std::ostream& operator<<(std::ostream& out, const LiveCounts& c) {
  out << "{";
  // The separator stays empty until one entry has been written, which gives "{2 Gadget, 1 string}"
  // and, with nothing alive, "{}". Class names get no plural.
  const char* sep = "";
  for (const auto& [name, count] : c.instances) {
    out << sep << count << " " << name;
    sep = ", ";
  }
  // The comma operator puts the change of sep under the same if, so a count of zero leaves the
  // separator as it was.
  if (c.strings) out << sep << c.strings << " string" << (c.strings == 1 ? "" : "s"), sep = ", ";
  if (c.memory_blocks) out << sep << c.memory_blocks << " MemoryBlock" << (c.memory_blocks == 1 ? "" : "s"), sep = ", ";
  if (c.folder_items) out << sep << c.folder_items << " FolderItem" << (c.folder_items == 1 ? "" : "s");
  return out << "}";
}

// ---- faults and scopes ----

void Host::Impl::fault(std::string text) {
  if (options.echo_debug_output) std::fprintf(stderr, "host fault: %s\n", text.c_str());
  // A fault is just recorded here and the caller carries on. Turning it into an exception is left
  // to Scope::finish(), once control is back out of plugin code.
  faults.push_back(std::move(text));
}

Host::Impl::Scope::Scope(Impl& impl, std::function<std::string()> what)
    : impl_(impl), what_(std::move(what)), faults_before_(impl.faults.size()) {
  ++impl_.depth;
}

Host::Impl::Scope::~Scope() {
  // Restores the depth when an exception leaves the block before finish() was called. It reports
  // nothing, because throwing from a destructor during unwinding would end the program.
  if (!finished_) --impl_.depth;
}

void Host::Impl::Scope::finish() {
  // Set before the throws below, so that the destructor does not lower the depth a second time
  // while one of them unwinds.
  finished_ = true;
  // With calls nested two deep, the inner finish() takes depth from 2 to 1 and returns. The
  // pending exception and the faults wait for the outer scope, so no exception is thrown through
  // the plugin frames between them.
  if (--impl_.depth > 0) return;
  if (impl_.pending) {
    // Emptied before the rethrow, or the next outermost call would throw the same exception again.
    // An exception takes precedence over faults, which remain in the list.
    std::exception_ptr e = std::exchange(impl_.pending, nullptr);
    std::rethrow_exception(e);
  }
  // With two faults on entry and three now, the message holds the third alone. The list is not
  // cleared, so faults() still shows it after the throw.
  if (impl_.options.throw_on_fault && impl_.faults.size() > faults_before_) {
    std::string text = "plugin fault during " + what_() + ":";
    for (size_t i = faults_before_; i < impl_.faults.size(); ++i) text += "\n  " + impl_.faults[i];
    throw HostError(text);
  }
}

// ---- the Host ----

Host::Host(Options options) : impl_(std::make_unique<Impl>(this, std::move(options))) {
  // Checked before SetCurrentHost(), so a refused second Host leaves the first one in place. The
  // destructor does not run for an object whose constructor threw.
  if (CurrentHost()) throw HostError("another host::Host exists; only one may exist at a time");
  SetCurrentHost(impl_.get());
  DebugOutputMark();  // installs the capture where it needs installing
  SetDebugEcho(impl_->options.echo_debug_output);
}

Host::~Host() {
  Impl& h = *impl_;
  h.tearing_down = false;
  // Counted before the teardown below empties the table, so the message shows what the program
  // left behind.
  LiveCounts left = live();
  if (left.total() > 0) {
    std::ostringstream text;
    text << left;
    std::fprintf(stderr, "host: %d host values still alive at shutdown %s\n", left.total(), text.str().c_str());
  }
  // Plugins go in the reverse of their load order. Within one, instances go first because their
  // destructors are code in the module and their cls points to a class record; then the classes,
  // and last the module itself.
  while (!h.plugins.empty()) {
    Plugin& p = *h.plugins.back();
    h.tearing_down = true;
    h.teardownInstancesOf(p);
    h.tearing_down = false;
    h.removeClassesOf(p);
    CloseModule(p.module_);
    h.plugins.pop_back();
  }
  h.tearing_down = true;
  h.teardownValues();
  for (auto& [name, cls] : h.classes) h.releaseBindings(*cls);
  SetDebugEcho(false);  // the echo follows the Host's option while it lives, and ends with it
  // Comes last because instance destructors and module unloading above run plugin code, which may
  // still call routines that look for the current Impl.
  SetCurrentHost(nullptr);
}

// Returns null when the file cannot be opened or is loaded already. A plugin with problems is
// still returned and stays in the list, so that it can be looked at; load() is the stricter way
// in.
Plugin* Host::inspect(const std::string& path, std::vector<std::string>* problems) {
  Impl& h = *impl_;
  std::string error;
  void* module = OpenModule(path, &error);
  if (!module) {
    if (problems) *problems = {"cannot load " + path + ": " + error};
    return nullptr;
  }
  for (const auto& p : h.plugins) {
    // Compares module handles, not paths, so a second spelling of the same file is caught as well.
    // The CloseModule() call balances the OpenModule() above and leaves the first load in place.
    if (p->module_ == module) {
      CloseModule(module);
      if (problems) *problems = {path + " is loaded already"};
      return nullptr;
    }
  }
  auto plugin = std::make_unique<Plugin>();
  plugin->path_ = path;
  plugin->module_ = module;
  Plugin* p = plugin.get();
  // The list owns the plugin from here on, and p stays valid when the list grows because the list
  // holds pointers.
  h.plugins.push_back(std::move(plugin));

  using Main = void(HOST_CDECL*)(Resolver);
  auto main = reinterpret_cast<Main>(ModuleSymbol(module, "REALPluginMain"));
  if (!main) {
    p->problems_.push_back("the file exports no REALPluginMain");
  } else {
    h.registering = p;
    // Both flags belong to one run of REALPluginMain, so they start afresh for each plugin.
    h.version_seen = false;
    h.class_or_method_seen = false;
    Impl::Scope scope(h, [&] { return "REALPluginMain of " + path; });
    main(&*resolver());
    // Cleared before finish(), which may throw, so that no later registration is credited to this
    // plugin.
    h.registering = nullptr;
    try {
      scope.finish();
    } catch (const std::exception& e) {
      // With throw_on_fault set, faults during REALPluginMain become an entry in the problem list
      // here instead of an exception for the caller.
      p->problems_.push_back(e.what());
    }
    h.finishRegistration(*p);
  }
  if (problems) *problems = p->problems_;
  return p;
}

Plugin& Host::load(const std::string& path) {
  std::vector<std::string> problems;
  Plugin* p = inspect(path, &problems);
  if (!p) throw LoadError(path, problems);
  // Unlike inspect(), a plugin with problems does not stay: it is unloaded and the texts travel in
  // the LoadError. They were copied into the local vector, so they outlast the plugin.
  if (!problems.empty()) {
    unload(*p);
    throw LoadError(path, problems);
  }
  return *p;
}

bool Host::unload(Plugin& plugin) {
  Impl& h = *impl_;
  auto it = std::find_if(h.plugins.begin(), h.plugins.end(), [&](const auto& p) { return p.get() == &plugin; });
  if (it == h.plugins.end()) throw HostError("unload: the plugin is not loaded");
  int alive = 0;
  // Classes made by defineClass() take over their parent's plugin, so instances of host-defined
  // subclasses block the unload too. The check precedes all changes, which leaves the plugin
  // usable after a refusal.
  for (const auto& [raw, v] : h.values) {
    if (v->kind == Kind::kInstance && v->cls->plugin == &plugin) ++alive;
  }
  if (alive > 0) {
    throw HostError("unload of " + plugin.path_ + ": " + std::to_string(alive) + " instance" + (alive == 1 ? " is" : "s are") +
                    " of its classes still alive");
  }
  h.removeClassesOf(plugin);
  // The scope's text is built in finish(), after the erase below has destroyed the plugin, so it
  // needs its own copy of the path.
  std::string path = plugin.path_;
  Impl::Scope scope(h, [&] { return "unload of " + path; });
  void* module = plugin.module_;
  bool gone = CloseModule(module);
  // Erased before finish(), so the plugin is gone from the list even when a fault during unloading
  // makes finish() throw.
  h.plugins.erase(it);
  scope.finish();
  return gone;
}

std::vector<Plugin*> Host::plugins() const {
  std::vector<Plugin*> out;
  for (const auto& p : impl_->plugins) out.push_back(p.get());
  return out;
}

const ClassInfo* Host::findClass(std::string_view name) const {
  const ClassRec* c = impl_->findClass(name);
  return c ? &c->info : nullptr;
}

const ClassInfo& Host::classInfo(std::string_view name) const { return impl_->requireClass(name).info; }

std::vector<const ClassInfo*> Host::classes() const {
  std::vector<const ClassInfo*> out;
  // Goes through class_order because the map itself is sorted by name, not by registration.
  for (const std::string& name : impl_->class_order) out.push_back(&impl_->requireClass(name).info);
  return out;
}

std::vector<const MethodInfo*> Host::globals() const {
  std::vector<const MethodInfo*> out;
  for (const auto& p : impl_->plugins) {
    for (const MethodInfo& m : p->globals_) out.push_back(&m);
  }
  return out;
}

Ref Host::make(std::string_view class_name) {
  Impl& h = *impl_;
  const ClassRec& cls = h.requireClass(class_name);
  if (cls.rejected) throw HostError("class " + cls.info.name + " was rejected at registration");
  Value* v = h.newInstance(cls);
  // The new value starts with one lock, and the Ref takes it over before the constructor runs. If
  // finish() throws, the Ref releases the half-made instance on the way out.
  Ref ref = Ref::Adopt(*this, v->raw());
  Impl::Scope scope(h, [&] { return "construction of " + cls.info.name; });
  h.constructInstance(*v);
  scope.finish();
  return ref;
}

ClassBuilder Host::defineClass(std::string name, std::string_view superclass) {
  Impl& h = *impl_;
  const ClassRec& parent = h.requireClass(superclass);
  Signature sig;
  std::string error;
  // The name must come back from the parser unchanged, so text that parses as a longer declaration
  // than a bare name is refused.
  if (!ParseDeclaration(name, &sig, &error) || sig.name != name) throw HostError(Quote(name) + " is not a class name");
  if (h.findClass(name)) throw HostError("a class named " + name + " exists already");
  auto cls = std::make_unique<ClassRec>();
  cls->info.name = name;
  cls->info.superclass = std::string(superclass);
  cls->info.host_defined = true;
  cls->info.plugin = parent.info.plugin;
  cls->plugin = parent.plugin;
  cls->parent = &parent;
  // The root is the plugin class that lays out the data. If B extends plugin class A, and C
  // extends B, then B gets A itself and C copies A from B, so a deeper chain needs no walking.
  cls->root = parent.root ? parent.root : &parent;
  cls->info.data_size = cls->root->info.data_size;
  cls->info.data_offset = cls->root->info.data_offset;
  cls->info.has_constructor = cls->root->info.has_constructor;
  cls->info.has_destructor = cls->root->info.has_destructor;
  h.classes.emplace(name, std::move(cls));
  h.class_order.push_back(name);
  return ClassBuilder(this, std::move(name));
}

ClassBuilder& ClassBuilder::onRaw(std::string_view event, std::vector<Want> params, Want result, EventHandler handler) {
  Host::Impl& h = host_->impl();
  // The class is looked up by name on each call, as the builder holds the name and no pointer.
  // requireClass() returns a const record, but binding an event changes it.
  ClassRec& cls = const_cast<ClassRec&>(h.requireClass(name_));
  h.bindEvent(cls, event, std::move(params), result, std::move(handler));
  return *this;
}

Ref Host::newString(std::string_view text) { return Ref::Adopt(*this, impl_->newString(text.data(), text.size())->raw()); }

Ref Host::newMemoryBlock(int32_t size) {
  if (size < 0) throw HostError("newMemoryBlock: negative size");
  return Ref::Adopt(*this, impl_->newBlock(size)->raw());
}

Ref Host::newMemoryBlock(std::span<const uint8_t> bytes) {
  Value* v = impl_->newBlock(static_cast<int32_t>(bytes.size()));
  // The guard keeps memcpy from getting a null pointer: an empty span may have one, and so does a
  // block of size 0.
  if (!bytes.empty()) std::memcpy(v->address, bytes.data(), bytes.size());
  return Ref::Adopt(*this, v->raw());
}

Ref Host::memoryBlockOver(void* address) { return Ref::Adopt(*this, impl_->newForeignBlock(address)->raw()); }

Ref Host::newFolderItem(std::string_view path) { return Ref::Adopt(*this, impl_->newFolderItem(std::string(path))->raw()); }

LiveCounts Host::live() const {
  LiveCounts c;
  for (const auto& [raw, v] : impl_->values) {
    switch (v->kind) {
      case Kind::kInstance: ++c.instances[v->cls->info.name]; break;
      case Kind::kString: ++c.strings; break;
      case Kind::kMemoryBlock: ++c.memory_blocks; break;
      case Kind::kFolderItem: ++c.folder_items; break;
    }
  }
  return c;
}

int Host::liveInstances(std::string_view class_name) const {
  int n = 0;
  // Matches the exact class name, so instances of a subclass are not counted. The comparison adds
  // 0 or 1.
  for (const auto& [raw, v] : impl_->values) n += v->kind == Kind::kInstance && v->cls->info.name == class_name;
  return n;
}

std::string Host::describeLive() const {
  std::vector<const Value*> all;
  for (const auto& [raw, v] : impl_->values) all.push_back(v.get());
  // The table is hashed, so its own order means nothing. Sorting by serial gives a listing that
  // does not depend on addresses.
  std::sort(all.begin(), all.end(), [](const Value* a, const Value* b) { return a->serial < b->serial; });
  std::string out;
  for (const Value* v : all) {
    out += Hex(v->raw()) + " ";
    switch (v->kind) {
      case Kind::kInstance: out += v->cls->info.name; break;
      case Kind::kString: out += "string " + Quote(v->text); break;
      case Kind::kMemoryBlock:
        // A foreign block has no size known to the host, so its address is shown instead.
        out += v->foreign ? "MemoryBlock over " + Hex(v->address) : "MemoryBlock of " + std::to_string(v->size) + " bytes";
        break;
      case Kind::kFolderItem: out += "FolderItem " + Quote(v->path); break;
    }
    out += ", " + std::to_string(v->locks) + (v->locks == 1 ? " lock\n" : " locks\n");
  }
  return out;
}

void Host::withhold(std::string_view routine) { impl_->options.withheld.emplace(routine); }
void Host::unwithhold(std::string_view routine) { impl_->options.withheld.erase(std::string(routine)); }

void Host::failOnCall(std::string_view routine, int n, int count) {
  static const char* const kFailable[] = {"PluginNewInstance", "newMemoryBlock", "REALBuildString", "PtrToMemoryBlock",
                                          "FolderItemFromPath"};
  bool known = false;
  // The list is checked first, so RoutineIndex() below is asked for one of these five names and
  // not for free text.
  for (const char* k : kFailable) known = known || routine == k;
  if (!known) throw HostError("failOnCall: " + std::string(routine) + " is not a routine that can be made to fail");
  Impl& h = *impl_;
  size_t i = static_cast<size_t>(RoutineIndex(routine));
  // The count is relative to now. After three calls, n = 2 and count = 1 set the failure at call 5
  // and for that call alone. With n at 0 or below, a default Failure switches it off.
  h.failures[i] = n <= 0 ? Impl::Failure{} : Impl::Failure{h.call_counts[i] + n, count};
}

int Host::callCount(std::string_view routine) const {
  int i = RoutineIndex(routine);
  // A name that is not in the routine table counts as 0 calls and does not throw.
  return i < 0 ? 0 : impl_->call_counts[static_cast<size_t>(i)];
}

const std::vector<LogEntry>& Host::log() const { return impl_->log; }
void Host::clearLog() { impl_->log.clear(); }
void Host::setLogCalls(bool on) { impl_->options.log_calls = on; }
const std::vector<std::string>& Host::faults() const { return impl_->faults; }
void Host::clearFaults() { impl_->faults.clear(); }
void Host::setThrowOnFault(bool on) { impl_->options.throw_on_fault = on; }
void* Host::resolve(const char* name) { return impl_->resolve(name); }

std::string PluginFile(std::string_view name) {
  std::string file(name);
#if defined(_WIN32)
  const char* suffix = ".dll";
#else
  const char* suffix = ".so";
#endif
  // A name that already has the platform's suffix keeps it, so "x" and "x.so" lead to the same
  // file where the suffix is .so.
  if (!file.ends_with(suffix)) file += suffix;
  return ProgramFolder() + "/" + file;
}

// ---- Borrowed and Ref ----

namespace {
Value& Need(const Borrowed& b, const char* what) {
  // The nil check comes first and gives a message such as "lock: the value is nil". Accessors that
  // accept nil test raw_ before they come here.
  if (!b) throw HostError(std::string(what) + ": the value is nil");
  return b.host()->impl().requireValue(b, [what] { return std::string(what); });
}
Value& NeedKind(const Borrowed& b, Kind kind, const char* what) {
  Value& v = Need(b, what);
  // Reading the text of an instance, for example, gives "text: an instance is not a string".
  if (v.kind != kind) throw HostError(std::string(what) + ": " + AKind(v.kind) + " is not " + AKind(kind));
  return v;
}
}  // namespace

Kind Borrowed::kind() const { return Need(*this, "kind").kind; }
int32_t Borrowed::lockCount() const { return Need(*this, "lockCount").locks; }

Ref Borrowed::lock() const {
  if (!raw_) return Ref();
  Value& v = Need(*this, "lock");
  host_->impl().lock(v);
  // Adopt() adds no lock of its own, so the one taken on the line before is the one the new Ref
  // will release.
  return Ref::Adopt(*host_, raw_);
}

std::string Borrowed::text() const {
  // A nil string reads as empty, while className() and size() throw on nil.
  if (!raw_) return "";
  return NeedKind(*this, Kind::kString, "text").text;
}

std::string Borrowed::className() const { return NeedKind(*this, Kind::kInstance, "className").cls->info.name; }

bool Borrowed::isA(std::string_view class_name) const {
  Value& v = NeedKind(*this, Kind::kInstance, "isA");
  return host_->impl().isA(v.cls, class_name);
}

uint8_t* Borrowed::instanceData() const {
  Value& v = NeedKind(*this, Kind::kInstance, "instanceData");
  // A plugin class has no root and is its own layout; a host-defined class uses the data of the
  // plugin class it descends from.
  const ClassRec& root = v.cls->root ? *v.cls->root : *v.cls;
  return v.storage.get() + root.info.data_offset;
}

uint8_t* Borrowed::address() const { return NeedKind(*this, Kind::kMemoryBlock, "address").address; }
int32_t Borrowed::size() const { return NeedKind(*this, Kind::kMemoryBlock, "size").size; }
bool Borrowed::foreign() const { return NeedKind(*this, Kind::kMemoryBlock, "foreign").foreign; }

std::span<uint8_t> Borrowed::bytes() const {
  Value& v = NeedKind(*this, Kind::kMemoryBlock, "bytes");
  // For a foreign block the span is empty, since its length is unknown. bytes(n) is the way to
  // read such a block.
  return {v.address, v.foreign ? 0u : static_cast<size_t>(v.size)};
}

std::span<uint8_t> Borrowed::bytes(size_t n) const {
  Value& v = NeedKind(*this, Kind::kMemoryBlock, "bytes");
  // For a block of the host's own, n is checked against its size; for a foreign one the caller's n
  // is taken as it is. Asking for 0 bytes passes even when the address is null.
  if (!v.foreign && n > static_cast<size_t>(v.size)) throw HostError("bytes: " + std::to_string(n) + " bytes asked of a block of " + std::to_string(v.size));
  if (!v.address && n > 0) throw HostError("bytes: the block's address is 0");
  return {v.address, n};
}

std::string Borrowed::path() const { return NeedKind(*this, Kind::kFolderItem, "path").path; }

Ref& Ref::operator=(Ref&& other) noexcept {
  // Without this test, moving a Ref onto itself would release the value and leave the Ref nil.
  if (this != &other) {
    reset();
    value_ = std::exchange(other.value_, Borrowed());
  }
  return *this;
}

// Takes over a lock that the caller already holds and adds none. Passing a pointer without a lock
// to spare would later release one lock too many.
Ref Ref::Adopt(Host& host, void* raw) {
  Ref r;
  r.value_ = Borrowed(&host, raw);
  return r;
}

void Ref::reset() {
  // The Ref is emptied before the unlock, because the last unlock runs the plugin's destructor and
  // this Ref must no longer name the value by then.
  Borrowed b = std::exchange(value_, Borrowed());
  if (!b) return;
  Host::Impl& h = b.host()->impl();
  Value* v = h.find(b.raw());
  if (!v) {
    h.fault("a Ref released " + Hex(b.raw()) + ", which is no longer a live host value");
    return;
  }
  // A value whose destructor is running, or that the host is tearing down, is already on its way
  // out, so its lock count is left alone.
  if (v->dying) return;
  h.unlock(*v);
}

// Hands the lock to the caller: the Ref becomes nil without unlocking, and the value lives until
// someone else drops that lock.
void* Ref::release() { return std::exchange(value_, Borrowed()).raw(); }

}  // namespace host
