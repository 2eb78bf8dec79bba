// Calls from C++ into plugin code: methods, global methods and properties, checked against their declarations.
#include <array>
#include <cstring>
#include <limits>

#include "host_impl.h"

namespace host {
namespace {

// Turns a word count known at compile time into a real function type: each index stands for one
// uint32_t parameter. Indices 0, 1, 2 give a function of three words, called with w[0], w[1],
// w[2].
template <size_t... I>
uint32_t CallN(const void* fn, const uint32_t* w, std::index_sequence<I...>) {
  using F = uint32_t(HOST_CDECL*)(decltype((void)I, uint32_t{})...);
  return reinterpret_cast<F>(const_cast<void*>(fn))(w[I]...);
}
// A double result needs its own function type, because the calling convention returns it in a
// different place from a 32-bit word. Calling through the word version would read the wrong
// register.
template <size_t... I>
double CallNDouble(const void* fn, const uint32_t* w, std::index_sequence<I...>) {
  using F = double(HOST_CDECL*)(decltype((void)I, uint32_t{})...);
  return reinterpret_cast<F>(const_cast<void*>(fn))(w[I]...);
}
template <size_t N>
uint32_t CallFixed(const void* fn, const uint32_t* w) { return CallN(fn, w, std::make_index_sequence<N>()); }
template <size_t N>
double CallFixedDouble(const void* fn, const uint32_t* w) { return CallNDouble(fn, w, std::make_index_sequence<N>()); }

using WordCaller = uint32_t (*)(const void*, const uint32_t*);
using DoubleCaller = double (*)(const void*, const uint32_t*);
// Builds a table whose entry N calls with exactly N words, so a count known only at run time can
// choose a caller by index.
template <size_t... N>
constexpr std::array<WordCaller, sizeof...(N)> WordCallers(std::index_sequence<N...>) { return {&CallFixed<N>...}; }
template <size_t... N>
constexpr std::array<DoubleCaller, sizeof...(N)> DoubleCallers(std::index_sequence<N...>) { return {&CallFixedDouble<N>...}; }

// One entry more than the maximum, since a call with no words at all uses entry 0.
constexpr auto kWordCallers = WordCallers(std::make_index_sequence<kMaxArgumentWords + 1>());
constexpr auto kDoubleCallers = DoubleCallers(std::make_index_sequence<kMaxArgumentWords + 1>());

// A pointer travels as a single argument word, so its value has to fit 32 bits; anything above
// that would be cut off here.
uint32_t WordOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
void* PtrOf(uint32_t w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

// Used for error messages only. A value is looked up through the host before its kind is read, so
// a stale one is reported by its address.
std::string DescribeArg(const Host::Impl& h, const Arg& a) {
  switch (a.is) {
    case Arg::Is::kInteger: return "the integer " + std::to_string(a.integer);
    case Arg::Is::kBoolean: return a.boolean ? "the Boolean true" : "the Boolean false";
    case Arg::Is::kDouble: return "the double " + std::to_string(a.real);
    case Arg::Is::kIntegerRef: return "an int32_t pointer";
    case Arg::Is::kText: return "the text " + Quote(a.text);
    case Arg::Is::kNil: return "nil";
    case Arg::Is::kValue: {
      const Value* v = h.find(a.value.raw());
      if (!v) return "a value that is not live (" + Hex(a.value.raw()) + ")";
      if (v->kind == Kind::kInstance) return "an instance of " + v->cls->info.name;
      return AKind(v->kind);
    }
  }
  return "?";
}

// Tells whether a result of the declared type can serve what the caller asked for. Void and any
// accept every type, a value accepts strings as well as objects, and an int32_t pointer is never a
// result.
bool Fits(Want want, const TypeRef& type) {
  switch (want) {
    case Want::kVoid:
    case Want::kAny: return true;
    case Want::kInteger: return type.kind == TypeKind::kInteger;
    case Want::kBoolean: return type.kind == TypeKind::kBoolean;
    case Want::kDouble: return type.kind == TypeKind::kDouble;
    case Want::kText: return type.kind == TypeKind::kString;
    case Want::kValue: return type.kind == TypeKind::kString || type.kind == TypeKind::kObject;
    case Want::kIntegerRef: return false;
  }
  return false;
}

const char* WantText(Want want) {
  switch (want) {
    case Want::kVoid: return "void";
    case Want::kInteger: return "an integer";
    case Want::kBoolean: return "bool";
    case Want::kDouble: return "double";
    case Want::kText: return "std::string";
    case Want::kValue: return "host::Ref";
    case Want::kIntegerRef: return "int32_t*";
    case Want::kAny: return "host::CallResult";
  }
  return "?";
}

using Describe = std::function<std::string()>;  // names a call in messages, built only when needed

// Argument words for one call, and the strings made for text arguments (released after the call).
struct Encoded {
  // One word per argument, except that a double takes two, so the size can exceed the number of
  // arguments. For methods and accessor functions the object itself comes first.
  std::vector<uint32_t> words;
  std::vector<Ref> temps;
};

// Encodes one value for a parameter of the given type; `what` names it in messages.
void Encode(Host::Impl& h, const TypeRef& type, const Arg& a, const Describe& what, Encoded& out) {
  // Always throws, so the code after each use can rely on the check having passed.
  auto mismatch = [&]() {
    throw HostError(what() + ": expected " + DescribeType(type) + ", given " + DescribeArg(h, a));
  };
  // Tested before the kind, because a ByRef parameter takes an address instead of a value. The
  // plugin gets the caller's own pointer, which must stay valid for the whole call.
  if (type.by_ref) {
    if (a.is != Arg::Is::kIntegerRef) mismatch();
    if (!a.int_ref) throw HostError(what() + ": the ByRef Integer pointer is null");
    out.words.push_back(WordOf(a.int_ref));
    return;
  }
  switch (type.kind) {
    case TypeKind::kInteger:
      if (a.is != Arg::Is::kInteger) mismatch();
      // Takes the signed and the unsigned 32-bit range together, -2147483648 to 4294967295. Both
      // -1 and 4294967295 become the word 0xFFFFFFFF; the plugin's declaration decides how it is
      // read.
      if (a.integer < std::numeric_limits<int32_t>::min() || a.integer > std::numeric_limits<uint32_t>::max()) {
        throw HostError(what() + ": " + std::to_string(a.integer) + " does not fit 32 bits");
      }
      out.words.push_back(static_cast<uint32_t>(a.integer));
      return;
    case TypeKind::kBoolean:
      if (a.is != Arg::Is::kBoolean) mismatch();
      out.words.push_back(a.boolean ? 1 : 0);
      return;
    case TypeKind::kDouble: {
      if (a.is != Arg::Is::kDouble) mismatch();
      // The eight bytes are split in memory order, so the two words side by side form the double
      // again for the callee.
      uint32_t w[2];
      std::memcpy(w, &a.real, sizeof w);
      out.words.push_back(w[0]);
      out.words.push_back(w[1]);
      return;
    }
    case TypeKind::kString:
      if (a.is == Arg::Is::kNil) {
        out.words.push_back(0);
      } else if (a.is == Arg::Is::kText) {
        // The new string's first lock passes to the temporary, which keeps it alive through the
        // call. If a later argument fails to encode, unwinding releases it too.
        Value* s = h.newString(a.text.data(), a.text.size());
        out.temps.push_back(Ref::Adopt(*h.self, s->raw()));
        out.words.push_back(WordOf(s->raw()));
      } else if (a.is == Arg::Is::kValue) {
        // An existing string goes in as it is, with no extra lock taken here; the caller's
        // reference has to keep it alive.
        const Value* v = h.find(a.value.raw());
        if (!v || v->kind != Kind::kString) mismatch();
        out.words.push_back(WordOf(a.value.raw()));
      } else {
        mismatch();
      }
      return;
    case TypeKind::kObject: {
      if (a.is == Arg::Is::kNil) {
        out.words.push_back(0);
        return;
      }
      if (a.is != Arg::Is::kValue) mismatch();
      const Value* v = h.find(a.value.raw());
      // The two built-in type names are matched by the value's kind. Any other name needs an
      // instance whose class passes isA for it, so an object of a derived class is accepted where
      // its parent is declared.
      bool fits = v && (type.name == "MemoryBlock" ? v->kind == Kind::kMemoryBlock
                        : type.name == "FolderItem" ? v->kind == Kind::kFolderItem
                                                    : v->kind == Kind::kInstance && h.isA(v->cls, type.name));
      if (!fits) mismatch();
      out.words.push_back(WordOf(a.value.raw()));
      return;
    }
    case TypeKind::kNone: mismatch();
  }
}

// Runs a function whose result has the given type, and decodes the result.
CallResult Run(Host::Impl& h, const void* fn, const Encoded& in, const TypeRef& result, const Describe& what) {
  CallResult r;
  r.kind = result.kind;
  int n = static_cast<int>(in.words.size());
  // Doubles leave early, since they need the other caller table and have no word to decode.
  if (result.kind == TypeKind::kDouble) {
    r.real = CallWordsDouble(fn, in.words.data(), n);
    return r;
  }
  uint32_t w = CallWords(fn, in.words.data(), n);
  switch (result.kind) {
    // Integers are read back as signed: the word 0xFFFFFFFF gives -1, even if 4294967295 was what
    // went in.
    case TypeKind::kInteger: r.integer = static_cast<int32_t>(w); break;
    // Only the low byte carries a Boolean result, and the rest of the word may hold leftovers:
    // 0x00000100 is false, 0x00000001 is true.
    case TypeKind::kBoolean: r.boolean = (w & 0xFF) != 0; break;
    case TypeKind::kString:
    case TypeKind::kObject: {
      void* raw = PtrOf(w);
      // A zero word is nil, which is a valid result for a string or object and leaves the value
      // empty.
      if (!raw) break;
      Value* v = h.find(raw);
      // The returned address is checked against the host's live values before it is adopted, as
      // adopting takes over a lock. A value already being destroyed does not count as live.
      bool fits = v && !v->dying &&
                  (result.kind == TypeKind::kString ? v->kind == Kind::kString
                   : result.name == "MemoryBlock"   ? v->kind == Kind::kMemoryBlock
                   : result.name == "FolderItem"    ? v->kind == Kind::kFolderItem
                                                    : v->kind == Kind::kInstance && h.isA(v->cls, result.name));
      if (!fits) {
        h.fault(what() + " returned " + Hex(raw) + ", not a live " + DescribeType(result));
        break;
      }
      r.value = Ref::Adopt(*h.self, raw);  // the lock the plugin gave with it
      break;
    }
    default: break;
  }
  return r;
}

// Runs before the arguments are encoded, so asking for the wrong type throws before any plugin
// code has run. Void may be asked of a method that has a result, but an integer may not be asked
// of one that has none.
void CheckWant(Want want, const TypeRef& type, const Describe& what) {
  if (type.kind == TypeKind::kNone && want != Want::kVoid && want != Want::kAny) {
    throw HostError(what() + " gives no result, but " + WantText(want) + " was asked for");
  }
  if (type.kind != TypeKind::kNone && !Fits(want, type)) {
    throw HostError(what() + " gives " + DescribeType(type) + ", but " + WantText(want) + " was asked for");
  }
}

// The count must match exactly, with no defaults filled in. Arguments are then encoded in declared
// order, and messages number them from 1.
void EncodeAll(Host::Impl& h, const Signature& sig, std::span<const Arg> args, const Describe& what, Encoded& out) {
  if (args.size() != sig.params.size()) {
    throw HostError(what() + " takes " + std::to_string(sig.params.size()) + " argument" + (sig.params.size() == 1 ? "" : "s") +
                    ", " + std::to_string(args.size()) + " given");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    Encode(h, sig.params[i].type, args[i],
           [&] { return what() + ", argument " + std::to_string(i + 1) + " (" + sig.params[i].name + ")"; }, out);
  }
}

int FieldWidth(TypeKind kind) { return kind == TypeKind::kBoolean ? 1 : kind == TypeKind::kDouble ? 8 : 4; }

}  // namespace

// The count is in words, not arguments, and includes the object's word. One outside the table
// makes at() throw std::out_of_range instead of calling through a bad entry.
uint32_t CallWords(const void* fn, const uint32_t* words, int count) { return kWordCallers.at(count)(fn, words); }
double CallWordsDouble(const void* fn, const uint32_t* words, int count) { return kDoubleCallers.at(count)(fn, words); }

// The checks go from nil to owner to liveness. The owner comes before the lookup because find
// searches this host, and a value of another host would otherwise be reported as not live.
Value& Host::Impl::requireValue(Borrowed b, const std::function<std::string()>& what) const {
  if (!b) throw HostError(what() + ": the value is nil");
  if (b.host() != self) throw HostError(what() + ": the value belongs to another host");
  Value* v = find(b.raw());
  if (!v) throw HostError(what() + ": " + Hex(b.raw()) + " is not a live host value");
  return *v;
}

// Adds to requireValue that the value is an instance and not in the middle of its destruction, so
// no method or property of a dying object is reached through here.
Value& Host::Impl::requireInstance(Borrowed b, const std::function<std::string()>& what) const {
  Value& v = requireValue(b, what);
  if (v.kind != Kind::kInstance) throw HostError(what() + ": " + AKind(v.kind) + " is not an instance");
  if (v.dying) throw HostError(what() + ": the instance is being destroyed");
  return v;
}

// Compares the whole declaration text, so overloads of one name stay apart and a difference in
// spelling is no match. The search climbs from the object's own class, so the nearest declaration
// wins over a parent's. The owner is written only on a match.
const MethodInfo* Host::Impl::findMethod(const ClassRec* cls, std::string_view declaration, const ClassRec** owner) const {
  for (const ClassRec* c = cls; c; c = c->parent) {
    for (const MethodInfo& m : c->info.methods) {
      if (m.declaration == declaration) {
        if (owner) *owner = c;
        return &m;
      }
    }
  }
  return nullptr;
}

// Properties have no overloads, so the name alone decides, and a class's own property hides one of
// the same name further up.
const PropertyInfo* Host::Impl::findProperty(const ClassRec* cls, std::string_view name) const {
  for (const ClassRec* c = cls; c; c = c->parent) {
    for (const PropertyInfo& p : c->info.properties) {
      if (p.name == name) return &p;
    }
  }
  return nullptr;
}

CallResult Host::callMethod(Borrowed obj, std::string_view declaration, std::span<const Arg> args, Want want) {
  Impl& h = *impl_;
  Value& v = h.requireInstance(obj, [&] { return "call of " + Quote(declaration); });
  const MethodInfo* m = h.findMethod(v.cls, declaration, nullptr);
  if (!m) {
    // Only to make the message more helpful: if the text parses, methods of the same name in the
    // class and its parents are listed. If it does not parse, the list stays empty.
    Signature sig;
    std::string error, similar;
    bool parsed = ParseDeclaration(declaration, &sig, &error);
    for (const ClassRec* c = v.cls; c; c = c->parent) {
      for (const MethodInfo& k : c->info.methods) {
        if (parsed && k.signature.name == sig.name) similar += "\n  " + Quote(k.declaration);
      }
    }
    throw HostError("class " + v.cls->info.name + " has no method " + Quote(declaration) +
                    (similar.empty() ? std::string() : "; methods of that name:" + similar));
  }
  Describe what = [&] { return "method " + Quote(declaration) + " of " + v.cls->info.name; };
  CheckWant(want, m->signature.result, what);
  Encoded in;
  // The object is the first word, ahead of the declared arguments: a method given the integer 5 is
  // called with the object's address, then 5.
  in.words.push_back(WordOf(v.raw()));
  EncodeAll(h, m->signature, args, what, in);
  // Opened after encoding, so a bad argument throws before the scope exists. The temporary strings
  // are let go after the call but before finish, which keeps their release inside the scope.
  Impl::Scope scope(h, what);
  CallResult r = Run(h, m->function, in, m->signature.result, what);
  in.temps.clear();
  scope.finish();
  return r;
}

CallResult Host::callGlobalMethod(std::string_view declaration, std::span<const Arg> args, Want want) {
  Impl& h = *impl_;
  const MethodInfo* m = nullptr;
  // The loops do not stop at a match, so if two plugins register the same declaration, the last
  // one in the list is called.
  for (const auto& p : h.plugins) {
    for (const MethodInfo& g : p->globals_) {
      if (g.declaration == declaration) m = &g;
    }
  }
  Describe what = [&] { return "global method " + Quote(declaration); };
  if (!m) {
    std::string similar;
    Signature sig;
    std::string error;
    bool parsed = ParseDeclaration(declaration, &sig, &error);
    for (const auto& p : h.plugins) {
      for (const MethodInfo& g : p->globals_) {
        if (parsed && g.signature.name == sig.name) similar += "\n  " + Quote(g.declaration);
      }
    }
    throw HostError("no " + what() + " is registered" + (similar.empty() ? std::string() : "; global methods of that name:" + similar));
  }
  CheckWant(want, m->signature.result, what);
  // Unlike a method call, no object word is put in front: the words are just the arguments.
  Encoded in;
  EncodeAll(h, m->signature, args, what, in);
  Impl::Scope scope(h, what);
  CallResult r = Run(h, m->function, in, m->signature.result, what);
  in.temps.clear();
  scope.finish();
  return r;
}

CallResult Host::getProperty(Borrowed obj, std::string_view property, Want want) {
  Impl& h = *impl_;
  Value& v = h.requireInstance(obj, [&] { return "read of property " + std::string(property); });
  const PropertyInfo* p = h.findProperty(v.cls, property);
  if (!p) throw HostError("class " + v.cls->info.name + " has no property " + std::string(property));
  Describe what = [&] { return "property " + std::string(property) + " of " + v.cls->info.name; };
  if (p->getter == Access::kNone) throw HostError(what() + " cannot be read");
  CheckWant(want, p->type, what);
  if (p->getter == Access::kFunction) {
    Encoded in;
    // A getter receives the object and then the property's param word, so one function can serve
    // several properties and tell them apart.
    in.words = {WordOf(v.raw()), p->param};
    Impl::Scope scope(h, [&] { return "read of " + what(); });
    CallResult r = Run(h, p->getter_fn, in, p->type, [&] { return "the getter of " + what(); });
    scope.finish();
    return r;
  }
  // Without a getter function the value is read straight from the instance's storage. The data
  // offset is taken from the root class, or from the class itself if it has no root, and param is
  // the byte offset within that data: an offset of 8 with a param of 4 reads at byte 12.
  const ClassRec& root = v.cls->root ? *v.cls->root : *v.cls;
  const uint8_t* field = v.storage.get() + root.info.data_offset + p->param;
  CallResult r;
  r.kind = p->type.kind;
  switch (p->type.kind) {
    case TypeKind::kInteger: std::memcpy(&r.integer, field, 4); break;
    // Any nonzero byte counts as true.
    case TypeKind::kBoolean: r.boolean = field[0] != 0; break;
    case TypeKind::kDouble: std::memcpy(&r.real, field, 8); break;
    case TypeKind::kString:
    case TypeKind::kObject: {
      void* raw = nullptr;
      std::memcpy(&raw, field, sizeof raw);
      if (!raw) break;
      Value* held = h.find(raw);
      // The field is plain memory that plugin code can write, so what it holds is looked up before
      // it is used.
      if (!held || held->dying) throw HostError(what() + " holds " + Hex(raw) + ", which is not a live host value");
      // The field keeps its own lock and the returned reference needs another. Without this one,
      // releasing the result would take away the field's.
      h.lock(*held);
      r.value = Ref::Adopt(*this, raw);
      break;
    }
    case TypeKind::kNone: break;
  }
  return r;
}

void Host::set(Borrowed obj, std::string_view property, const Arg& value) {
  Impl& h = *impl_;
  Value& v = h.requireInstance(obj, [&] { return "write of property " + std::string(property); });
  const PropertyInfo* p = h.findProperty(v.cls, property);
  if (!p) throw HostError("class " + v.cls->info.name + " has no property " + std::string(property));
  Describe what = [&] { return "write of property " + std::string(property) + " of " + v.cls->info.name; };
  if (p->setter == Access::kNone) throw HostError("property " + std::string(property) + " of " + v.cls->info.name + " is read-only");
  Encoded in;
  if (p->setter == Access::kFunction) {
    // The value follows the object and the param word. An integer makes three words in all, a
    // double four.
    in.words = {WordOf(v.raw()), p->param};
    Encode(h, p->type, value, what, in);
    Impl::Scope scope(h, what);
    CallWords(p->setter_fn, in.words.data(), static_cast<int>(in.words.size()));
    in.temps.clear();
    scope.finish();
    return;
  }
  // Uses the same checks and conversions as a call argument. For text, the new string is held by
  // the temporary until this method returns, by which time the field has a lock of its own.
  Encode(h, p->type, value, what, in);
  const ClassRec& root = v.cls->root ? *v.cls->root : *v.cls;
  uint8_t* field = v.storage.get() + root.info.data_offset + p->param;
  if (p->type.kind == TypeKind::kBoolean) {
    field[0] = static_cast<uint8_t>(in.words[0]);
  } else if (p->type.kind == TypeKind::kString || p->type.kind == TypeKind::kObject) {
    // The field holds one lock of the host's on what it names.
    void* old = nullptr;
    std::memcpy(&old, field, sizeof old);
    void* now = PtrOf(in.words[0]);
    // The new value is locked before the old one is unlocked. Were both the same object with a
    // single lock, the other order could destroy it while the field still names it. Nil has
    // nothing to lock.
    if (Value* n = h.find(now)) h.lock(*n);
    std::memcpy(field, &now, sizeof now);
    // The field already names the new value here, so whatever the release sets off does not find
    // the old one in it. A value no longer live or already being destroyed is left alone.
    if (Value* o = h.find(old); o && !o->dying) {
      Impl::Scope scope(h, what);
      h.unlock(*o);
      scope.finish();
    }
  } else {
    // Copies the encoded words as they are: one word for an integer, both words for a double.
    std::memcpy(field, in.words.data(), static_cast<size_t>(FieldWidth(p->type.kind)));
  }
}

}  // namespace host
