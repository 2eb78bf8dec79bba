// Events of host-defined classes: C++ callables behind real cdecl function pointers.
//
// GetEventInstance hands the plugin one of a fixed pool of static trampolines. Each trampoline is
// variadic (on i386 cdecl a caller passes arguments to it exactly as to a function with fixed
// parameters), knows its slot number, and reads the instance and the words of the declared
// parameters from its argument list.
#include <array>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "host_impl.h"

namespace host {
namespace {

constexpr int kWordSlots = 192;  // events that give a word (Integer, Boolean, reference) or nothing
constexpr int kRealSlots = 32;   // events that give a Double

struct Binding {
  Host::Impl* impl = nullptr;
  const ClassRec* cls = nullptr;
  std::string class_name;
  EventInfo event;
  std::vector<Want> params;
  Want result = Want::kVoid;
  EventHandler handler;
};

std::unique_ptr<Binding> g_word_slots[kWordSlots];
std::unique_ptr<Binding> g_real_slots[kRealSlots];

bool Accepts(Want want, const TypeRef& type) {
  switch (want) {
    case Want::kInteger: return type.kind == TypeKind::kInteger && !type.by_ref;
    case Want::kIntegerRef: return type.kind == TypeKind::kInteger && type.by_ref;
    case Want::kBoolean: return type.kind == TypeKind::kBoolean;
    case Want::kDouble: return type.kind == TypeKind::kDouble;
    case Want::kText: return type.kind == TypeKind::kString;
    case Want::kValue: return type.kind == TypeKind::kString || type.kind == TypeKind::kObject;
    default: return false;
  }
}

const char* WantName(Want want) {
  switch (want) {
    case Want::kVoid: return "void";
    case Want::kInteger: return "int32_t";
    case Want::kBoolean: return "bool";
    case Want::kDouble: return "double";
    case Want::kIntegerRef: return "int32_t*";
    case Want::kText: return "std::string";
    case Want::kValue: return "host::Borrowed/host::Ref";
    case Want::kAny: return "host::CallResult";
  }
  return "?";
}

// Decodes the arguments, runs the callable, and gives its result as the declaration says.
EventResult Dispatch(Binding* b, void* self, va_list ap) {
  EventResult none;
  Host::Impl* h = b ? b->impl : nullptr;
  if (!h || h != CurrentHost()) return none;  // a binding of a Host that is gone
  auto where = [&] { return "event " + Quote(b->event.declaration) + " of " + b->class_name; };
  Value* sv = h->find(self);
  if (!sv || sv->kind != Kind::kInstance || !h->isA(sv->cls, b->class_name)) {
    h->fault(where() + ": raised with " + Hex(self) + ", not an instance of " + b->class_name);
    return none;
  }
  std::array<EventArg, kMaxArgumentWords> storage;  // declarations have at most this many parameters
  std::span<EventArg> args(storage.data(), b->event.signature.params.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const TypeRef& t = b->event.signature.params[i].type;
    EventArg& a = args[i];
    a.kind = t.kind;
    if (t.by_ref) {
      a.int_ref = reinterpret_cast<int32_t*>(static_cast<uintptr_t>(va_arg(ap, uint32_t)));
      continue;
    }
    switch (t.kind) {
      case TypeKind::kInteger: a.integer = static_cast<int32_t>(va_arg(ap, uint32_t)); break;
      case TypeKind::kBoolean: a.boolean = (va_arg(ap, uint32_t) & 0xFF) != 0; break;
      case TypeKind::kDouble: a.real = va_arg(ap, double); break;
      case TypeKind::kString:
      case TypeKind::kObject: {
        void* raw = reinterpret_cast<void*>(static_cast<uintptr_t>(va_arg(ap, uint32_t)));
        if (!raw) break;
        Value* v = h->find(raw);
        bool fits = v && !v->dying &&
                    (t.kind == TypeKind::kString ? v->kind == Kind::kString
                     : t.name == "MemoryBlock"   ? v->kind == Kind::kMemoryBlock
                     : t.name == "FolderItem"    ? v->kind == Kind::kFolderItem
                                                 : v->kind == Kind::kInstance && h->isA(v->cls, t.name));
        if (!fits) {
          h->fault(where() + ": argument '" + b->event.signature.params[i].name + "' is " + Hex(raw) +
                   ", not a live " + t.name);
          break;
        }
        a.value = Borrowed(h->self, raw);
        break;
      }
      case TypeKind::kNone: break;
    }
  }
  EventResult r;
  try {
    r = b->handler(Borrowed(h->self, self), std::span<const EventArg>(args.data(), args.size()));
  } catch (...) {
    if (h->depth > 0 && !h->pending) {
      h->pending = std::current_exception();
    } else {
      try {
        throw;
      } catch (const std::exception& e) {
        h->fault(where() + " threw: " + e.what());
      } catch (...) {
        h->fault(where() + " threw");
      }
    }
    return none;
  }
  if (r.kind == TypeKind::kString) {
    r.value = h->newString(r.text.data(), r.text.size())->raw();
    r.kind = TypeKind::kObject;
  }
  return r;
}

uint32_t WordOf(const EventResult& r, const TypeRef& type) {
  switch (type.kind) {
    case TypeKind::kInteger: return static_cast<uint32_t>(r.integer);
    case TypeKind::kBoolean: return r.integer ? 1u : 0u;
    case TypeKind::kString:
    case TypeKind::kObject: return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r.value));
    default: return 0;
  }
}

template <int I>
uint32_t HOST_CDECL WordTrampoline(void* self, ...) {
  va_list ap;
  va_start(ap, self);
  Binding* b = g_word_slots[I].get();
  EventResult r = Dispatch(b, self, ap);
  va_end(ap);
  return b ? WordOf(r, b->event.signature.result) : 0;
}

template <int I>
double HOST_CDECL RealTrampoline(void* self, ...) {
  va_list ap;
  va_start(ap, self);
  EventResult r = Dispatch(g_real_slots[I].get(), self, ap);
  va_end(ap);
  return r.real;
}

template <size_t... I>
constexpr std::array<void*, sizeof...(I)> WordTable(std::index_sequence<I...>) {
  return {reinterpret_cast<void*>(&WordTrampoline<I>)...};
}
template <size_t... I>
constexpr std::array<void*, sizeof...(I)> RealTable(std::index_sequence<I...>) {
  return {reinterpret_cast<void*>(&RealTrampoline<I>)...};
}

const std::array<void*, kWordSlots> kWordTrampolines = WordTable(std::make_index_sequence<kWordSlots>());
const std::array<void*, kRealSlots> kRealTrampolines = RealTable(std::make_index_sequence<kRealSlots>());

// Slot numbers: word slots 0..kWordSlots-1, real slots from kWordSlots on.
void* TrampolineOf(int slot) {
  return slot < kWordSlots ? kWordTrampolines[slot] : kRealTrampolines[slot - kWordSlots];
}
std::unique_ptr<Binding>& SlotOf(int slot) {
  return slot < kWordSlots ? g_word_slots[slot] : g_real_slots[slot - kWordSlots];
}

}  // namespace

void Host::Impl::bindEvent(ClassRec& cls, std::string_view event, std::vector<Want> params, Want result,
                           EventHandler handler) {
  // The event: by exact declaration, or by name when the name is unique in the class chain.
  const EventInfo* found = nullptr;
  for (const ClassRec* c = &cls; c && !found; c = c->parent) {
    for (const EventInfo& e : c->info.events) {
      if (e.declaration == event) found = &e;
    }
  }
  if (!found) {
    int by_name = 0;
    for (const ClassRec* c = &cls; c; c = c->parent) {
      for (const EventInfo& e : c->info.events) {
        if (e.signature.name == event) {
          found = &e;
          ++by_name;
        }
      }
    }
    if (by_name > 1) throw HostError("class " + cls.info.name + ": more than one event is named " + std::string(event) + "; give its declaration");
  }
  if (!found) {
    std::string known;
    for (const ClassRec* c = &cls; c; c = c->parent) {
      for (const EventInfo& e : c->info.events) known += (known.empty() ? "" : ", ") + Quote(e.declaration);
    }
    throw HostError("class " + cls.info.name + " has no event " + Quote(event) +
                    (known.empty() ? "; it has no events" : "; its events: " + known));
  }

  const Signature& sig = found->signature;
  std::string where = "event " + Quote(found->declaration) + " of " + cls.info.name;
  if (params.size() != sig.params.size()) {
    throw HostError(where + ": the callable takes " + std::to_string(params.size()) + " parameters after the instance, the event has " +
                    std::to_string(sig.params.size()));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    if (!Accepts(params[i], sig.params[i].type)) {
      throw HostError(where + ": parameter '" + sig.params[i].name + "' is " + DescribeType(sig.params[i].type) +
                      ", the callable takes " + WantName(params[i]));
    }
  }
  bool result_ok = sig.result.kind == TypeKind::kNone ? result == Want::kVoid : Accepts(result, sig.result);
  if (!result_ok) {
    throw HostError(where + ": the result is " +
                    (sig.result.kind == TypeKind::kNone ? std::string("nothing") : DescribeType(sig.result)) +
                    ", the callable gives " + WantName(result));
  }

  bool real = sig.result.kind == TypeKind::kDouble;
  auto binding = std::make_unique<Binding>();
  binding->impl = this;
  binding->cls = &cls;
  binding->class_name = cls.info.name;
  binding->event = *found;
  binding->params = std::move(params);
  binding->result = result;
  binding->handler = std::move(handler);

  auto existing = cls.bindings.find(found->id);
  if (existing != cls.bindings.end()) {
    SlotOf(existing->second) = std::move(binding);
    return;
  }
  int first = real ? kWordSlots : 0;
  int last = real ? kWordSlots + kRealSlots : kWordSlots;
  for (int s = first; s < last; ++s) {
    if (!SlotOf(s)) {
      SlotOf(s) = std::move(binding);
      cls.bindings[found->id] = s;
      return;
    }
  }
  throw HostError(where + ": all " + std::to_string(last - first) + " event trampolines are in use");
}

void Host::Impl::releaseBindings(const ClassRec& cls) {
  for (auto& [id, slot] : cls.bindings) SlotOf(slot).reset();
}

void* Host::Impl::eventInstance(void* instance, uint32_t id) {
  Value* v = find(instance);
  if (!v || v->kind != Kind::kInstance) {
    fault("GetEventInstance(" + Hex(instance) + ", " + std::to_string(id) + "): not a live instance");
    return nullptr;
  }
  bool belongs = false;
  for (const ClassRec* c = v->cls; c && !belongs; c = c->parent) {
    for (const EventInfo& e : c->info.events) belongs = belongs || e.id == id;
  }
  if (!belongs) {
    fault("GetEventInstance(" + Hex(instance) + ", " + std::to_string(id) + "): no event of class " + v->cls->info.name +
          " has this identifier");
    return nullptr;
  }
  for (const ClassRec* c = v->cls; c; c = c->parent) {
    auto it = c->bindings.find(id);
    if (it != c->bindings.end()) return TrampolineOf(it->second);
  }
  return nullptr;
}

}  // namespace host
