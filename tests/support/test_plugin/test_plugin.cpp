// A small plugin that exercises every part of the host interface, for the host runtime's own tests.
//
// Gadget: direct-access properties of each kind, a getter and setter, methods with each argument and
// result type, an event raised on itself. Sink: events that Gadget raises on another object
// (lent MemoryBlocks, ByRef Integer, Boolean and Double results). Global methods besides.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_output.h"
#include "plugin_abi.h"

using namespace plugin_abi;

namespace {

int32_t g_gadgets = 0;  // live Gadget instances

// Written at load and at unload, so that tests can see the module's own objects come and go.
struct ModuleWitness {
  ModuleWitness() { OutputDebugStringA("test_plugin: loaded\n"); }
  ~ModuleWitness() { OutputDebugStringA("test_plugin: unloaded\n"); }
} g_witness;

// ---- Gadget ----

struct GadgetData {
  Ref self;            // 0
  int32_t count;       // 4: Count, direct
  uint8_t enabled;     // 8: Enabled, direct
  uint8_t pad[3];
  Ref label;           // 12: Label, direct read; the plugin holds one lock on it
  Ref partner;         // 16: Partner, direct read and write; the host manages it
  void* changed;       // 20: the instance's Changed implementation, or null
  double level;        // 24: Level, through a getter and a setter
};
static_assert(offsetof(GadgetData, count) == 4 && offsetof(GadgetData, enabled) == 8);
static_assert(offsetof(GadgetData, label) == 12 && offsetof(GadgetData, partner) == 16);
static_assert(offsetof(GadgetData, changed) == 20 && offsetof(GadgetData, level) == 24);
static_assert(sizeof(GadgetData) == 32);

extern ClassRecord gGadgetClass;
extern ClassRecord gSinkClass;
EventRecord gGadgetEvents[] = {{"Changed(count as Integer, note as String) as Integer", 0}};

GadgetData& GadgetOf(Ref self) { return *reinterpret_cast<GadgetData*>(InstanceData(self, gGadgetClass)); }

Ref NewString(const std::string& text) {
  BuildStringFn build = REALBuildStringRoutine();
  return build ? build(text.data(), static_cast<int32_t>(text.size())) : nullptr;
}

void PLUGIN_CDECL GadgetConstructor(Ref self) {
  GadgetData& g = GadgetOf(self);
  g.self = self;
  if (EventInstanceFn get = GetEventInstanceRoutine()) g.changed = get(self, gGadgetEvents[0].id);
  ++g_gadgets;
}

void PLUGIN_CDECL GadgetDestructor(Ref self) {
  GadgetData& g = GadgetOf(self);
  if (g.label) {
    if (RefFn unlock = REALUnlockStringRoutine()) unlock(g.label);
    g.label = nullptr;
  }
  --g_gadgets;
}

double PLUGIN_CDECL GetLevel(Ref self, uint32_t param) { return GadgetOf(self).level; }
void PLUGIN_CDECL SetLevel(Ref self, uint32_t param, double value) { GadgetOf(self).level = value; }
// Read-only, through a getter that uses its parameter: Count times param.
int32_t PLUGIN_CDECL GetScaled(Ref self, uint32_t param) { return GadgetOf(self).count * static_cast<int32_t>(param); }

int32_t PLUGIN_CDECL Add(Ref self, int32_t amount) { return GadgetOf(self).count += amount; }

bool PLUGIN_CDECL Toggle(Ref self, bool on) {
  GadgetOf(self).enabled = on ? 1 : 0;
  return !on;
}

double PLUGIN_CDECL Scale(Ref self, double factor) { return GadgetOf(self).level *= factor; }

void PLUGIN_CDECL SetLabel(Ref self, Ref text) {
  GadgetData& g = GadgetOf(self);
  if (g.label) {
    if (RefFn unlock = REALUnlockStringRoutine()) unlock(g.label);
  }
  g.label = text ? NewString(StringText(text)) : nullptr;
}

Ref PLUGIN_CDECL Echo(Ref self, Ref text) { return NewString(std::string(StringText(text)) + "!"); }

int32_t PLUGIN_CDECL Swap(Ref self, int32_t* value) {
  int32_t old = *value;
  *value = GadgetOf(self).count;
  return old;
}

// Gives its argument back, with a lock for the caller.
Ref PLUGIN_CDECL Same(Ref self, Ref other) {
  if (other) {
    if (RefFn lock = REALLockObjectRoutine()) lock(other);
  }
  return other;
}

Ref PLUGIN_CDECL Clone(Ref self) {
  NewInstanceFn make = PluginNewInstanceRoutine();
  Ref copy = make ? make("Gadget") : nullptr;
  if (copy) GadgetOf(copy).count = GadgetOf(self).count;
  return copy;
}

using ChangedFn = int32_t(PLUGIN_CDECL*)(Ref, int32_t, Ref);

int32_t PLUGIN_CDECL Notify(Ref self, Ref note) {
  GadgetData& g = GadgetOf(self);
  if (!g.changed) return -1;
  return reinterpret_cast<ChangedFn>(g.changed)(self, g.count, note);
}

// A block of `size` bytes 0, 1, 2, ...; nil when the host could not make one.
Ref PLUGIN_CDECL MakeBlock(Ref self, int32_t size) {
  NewBlockFn make = newMemoryBlockRoutine();
  Ref block = make ? make(size) : nullptr;
  BlockPtrFn ptr = memoryBlockGetPtrRoutine();
  if (block && ptr) {
    uint8_t* bytes = static_cast<uint8_t*>(ptr(block));
    for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  }
  return block;
}

int32_t PLUGIN_CDECL BlockSum(Ref self, Ref block) {
  BlockPtrFn ptr = memoryBlockGetPtrRoutine();
  BlockSizeFn size = memoryBlockGetSizeRoutine();
  if (!block || !ptr || !size) return -1;
  const uint8_t* bytes = static_cast<const uint8_t*>(ptr(block));
  int32_t n = size(block), sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

Ref PLUGIN_CDECL Locate(Ref self, Ref path) {
  FolderItemFn make = FolderItemFromPathRoutine();
  return make ? make(StringText(path)) : nullptr;
}

void PLUGIN_CDECL Say(Ref self, Ref text) { OutputDebugStringA(StringText(text)); }

// Every argument kind in one call, with the Double between one-word arguments.
Ref PLUGIN_CDECL Mix(Ref self, int32_t a, bool b, double c, Ref d, Ref e) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "a=%d b=%s c=%.3f d=%s e=%s", a, b ? "true" : "false", c, StringText(d),
                e ? (e == self ? "self" : "other") : "nil");
  return NewString(buf);
}

// Declared to give a Boolean, returns the whole word it was given: only the low byte may count.
int32_t PLUGIN_CDECL AsFlag(Ref self, int32_t word) { return word; }

// ---- Sink: events raised by Gadget on another instance ----

struct SinkData {
  void* take;      // 0: Take implementation
  void* progress;  // 4: Progress implementation
  void* ratio;     // 8: Ratio implementation
};
static_assert(sizeof(SinkData) == 12);

EventRecord gSinkEvents[] = {
    {"Take(data as MemoryBlock, byteCount as Integer) as Integer", 0},
    {"Progress(ByRef done as Integer) as Boolean", 0},
    {"Ratio(scale as Double) as Double", 0},
};

SinkData& SinkOf(Ref self) { return *reinterpret_cast<SinkData*>(InstanceData(self, gSinkClass)); }

void PLUGIN_CDECL SinkConstructor(Ref self) {
  SinkData& s = SinkOf(self);
  if (EventInstanceFn get = GetEventInstanceRoutine()) {
    s.take = get(self, gSinkEvents[0].id);
    s.progress = get(self, gSinkEvents[1].id);
    s.ratio = get(self, gSinkEvents[2].id);
  }
}

using TakeFn = int32_t(PLUGIN_CDECL*)(Ref, Ref, int32_t);
using ProgressFn = bool(PLUGIN_CDECL*)(Ref, int32_t*);
using RatioFn = double(PLUGIN_CDECL*)(Ref, double);

// Lends the sink a MemoryBlock over the text's bytes (no copy) and gives back what Take gives.
int32_t PLUGIN_CDECL Send(Ref self, Ref sink, Ref text) {
  if (!sink || !SinkOf(sink).take) return -1;
  PtrBlockFn over = PtrToMemoryBlockRoutine();
  const char* bytes = StringText(text);
  Ref block = over ? over(const_cast<char*>(bytes)) : nullptr;
  int32_t result = reinterpret_cast<TakeFn>(SinkOf(sink).take)(sink, block, static_cast<int32_t>(std::strlen(bytes)));
  if (block) {
    if (RefFn unlock = REALUnlockObjectRoutine()) unlock(block);
  }
  return result;
}

// Progress's count, negated when Progress gives False.
int32_t PLUGIN_CDECL Poll(Ref self, Ref sink) {
  if (!sink || !SinkOf(sink).progress) return -1000;
  int32_t done = GadgetOf(self).count;
  bool more = reinterpret_cast<ProgressFn>(SinkOf(sink).progress)(sink, &done);
  return more ? done : -done;
}

double PLUGIN_CDECL Rate(Ref self, Ref sink) {
  if (!sink || !SinkOf(sink).ratio) return -1;
  return reinterpret_cast<RatioFn>(SinkOf(sink).ratio)(sink, GadgetOf(self).level);
}

// ---- Tables ----

PropertyRecord gGadgetProperties[] = {
    {nullptr, "Count", "Integer", 0, kDirect, kDirect, 4, {}},
    {nullptr, "Enabled", "Boolean", 0, kDirect, kDirect, 8, {}},
    {nullptr, "Label", "String", 0, kDirect, 0, 12, {}},
    {nullptr, "Partner", "Gadget", 0, kDirect, kDirect, 16, {}},
    {nullptr, "Level", "Double", 0, Fn(reinterpret_cast<const void*>(&GetLevel)), Fn(reinterpret_cast<const void*>(&SetLevel)), 0, {}},
    {nullptr, "Tripled", "Integer", 0, Fn(reinterpret_cast<const void*>(&GetScaled)), 0, 3, {}},
};

#define METHOD(f, decl) {reinterpret_cast<const void*>(&f), 0, decl}

MethodRecord gGadgetMethods[] = {
    METHOD(Add, "Add(amount as Integer) as Integer"),
    METHOD(Toggle, "Toggle(on as Boolean) as Boolean"),
    METHOD(Scale, "Scale(factor as Double) as Double"),
    METHOD(SetLabel, "SetLabel(text as String)"),
    METHOD(Echo, "Echo(text as String) as String"),
    METHOD(Swap, "Swap(ByRef value as Integer) as Integer"),
    METHOD(Same, "Same(other as Gadget) as Gadget"),
    METHOD(Clone, "Clone() as Gadget"),
    METHOD(Notify, "Notify(note as String) as Integer"),
    METHOD(MakeBlock, "MakeBlock(size as Integer) as MemoryBlock"),
    METHOD(BlockSum, "BlockSum(block as MemoryBlock) as Integer"),
    METHOD(Locate, "Locate(path as String) as FolderItem"),
    METHOD(Say, "Say(text as String)"),
    METHOD(Mix, "Mix(a as Integer, b as Boolean, c as Double, d as String, e as Gadget) as String"),
    // Sink is registered after Gadget: the host checks the type once registration is over.
    METHOD(Send, "Send(sink as Sink, text as String) as Integer"),
    METHOD(Poll, "Poll(sink as Sink) as Integer"),
    METHOD(Rate, "Rate(sink as Sink) as Double"),
    METHOD(AsFlag, "AsFlag(word as Integer) as Boolean"),
};

ClassRecord gGadgetClass = {
    5, "Gadget", nullptr, sizeof(GadgetData), 0,
    reinterpret_cast<const void*>(&GadgetConstructor), reinterpret_cast<const void*>(&GadgetDestructor),
    gGadgetProperties, sizeof gGadgetProperties / sizeof gGadgetProperties[0],
    gGadgetMethods, sizeof gGadgetMethods / sizeof gGadgetMethods[0],
    gGadgetEvents, 1,
    nullptr, 0, nullptr, {0, 0}};

ClassRecord gSinkClass = {
    5, "Sink", nullptr, sizeof(SinkData), 0,
    reinterpret_cast<const void*>(&SinkConstructor), nullptr,
    nullptr, 0, nullptr, 0,
    gSinkEvents, 3,
    nullptr, 0, nullptr, {0, 0}};

// ---- Global methods ----

int32_t PLUGIN_CDECL GadgetCount() { return g_gadgets; }
int32_t PLUGIN_CDECL Triple(int32_t x) { return 3 * x; }
int32_t PLUGIN_CDECL Answer() { return 42; }
double PLUGIN_CDECL Average(double a, double b) { return (a + b) / 2; }
Ref PLUGIN_CDECL Greet(Ref name) { return NewString("Hello, " + std::string(StringText(name))); }
// A copy of the text that nobody releases: the leak that the host's live counts must show.
void PLUGIN_CDECL LeakString(Ref text) { NewString(StringText(text)); }

Ref PLUGIN_CDECL NewGadget(int32_t count) {
  NewInstanceFn make = PluginNewInstanceRoutine();
  Ref g = make ? make("Gadget") : nullptr;
  if (g) GadgetOf(g).count = count;
  return g;
}

MethodRecord gGlobals[] = {
    METHOD(GadgetCount, "GadgetCount() as Integer"),
    METHOD(Triple, "Triple(x as Integer) as Integer"),
    METHOD(Answer, "Answer as Integer"),
    METHOD(Average, "Average(a as Double, b as Double) as Double"),
    METHOD(Greet, "Greet(name as String) as String"),
    METHOD(LeakString, "LeakString(text as String)"),
    METHOD(NewGadget, "NewGadget(count as Integer) as Gadget"),
};

}  // namespace

PLUGIN_EXPORT void PLUGIN_CDECL REALPluginMain(Resolver resolver) {
  SetResolver(resolver);
  if (VersionFn version = RegisterPluginVersionRoutine()) version(5);
  if (RegisterFn reg = PluginRegisterClassRoutine()) {
    reg(&gGadgetClass);
    reg(&gSinkClass);
  }
  if (RegisterFn reg = PluginRegisterMethodRoutine()) {
    for (MethodRecord& m : gGlobals) reg(&m);
  }
}
