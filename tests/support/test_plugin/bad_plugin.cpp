// A plugin whose records are wrong in every way the host checks, one fault per record or entry.
#include "plugin_abi.h"

using namespace plugin_abi;

namespace {

void PLUGIN_CDECL Nothing(Ref self) {}
void PLUGIN_CDECL NothingGlobal() {}

#define METHOD(decl) {reinterpret_cast<const void*>(&Nothing), 0, decl}

MethodRecord gDeclMethods[] = {
    METHOD("Broken(x as Integer"),
    METHOD("Take(x as Widget)"),
    METHOD("Give() as Widget"),
    METHOD("Point(ByRef s as String)"),
    {nullptr, 0, "NoFunction()"},
    {reinterpret_cast<const void*>(&Nothing), 7, "Flagged()"},
    METHOD("Twice()"),
    METHOD("Twice()"),
    METHOD("Fine(later as Later) as Later"),  // a class registered further on: accepted
};

PropertyRecord gProps[] = {
    {nullptr, "Beyond", "Integer", 0, kDirect, 0, 6, {}},
    {nullptr, "Edge", "Boolean", 0, kDirect, kDirect, 8, {}},
    {nullptr, "Fits", "Integer", 0, kDirect, kDirect, 4, {}},
    {nullptr, "Strange", "Widget", 0, kDirect, 0, 0, {}},
    {nullptr, "Unreadable", "Integer", 0, 0, kDirect, 0, {}},
    {nullptr, "Fits", "Integer", 0, kDirect, 0, 0, {}},
};

EventRecord gEvents[] = {
    {"Fire(x as Widget)", 0},
    {"Ring()", 0},
    {"Ring(times as Integer)", 0},
};

void* const kSomething = reinterpret_cast<void*>(0x1234);

ClassRecord gClasses[] = {
    // version, name, super, size, offset, ctor, dtor, props, n, methods, n, events, n, instances, n, interfaces
    {4, "OldVersion", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, {}},
    {5, "BadDeclarations", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, gDeclMethods,
     sizeof gDeclMethods / sizeof gDeclMethods[0], nullptr, 0, nullptr, 0, nullptr, {}},
    {5, "BadProperties", nullptr, 8, 0, nullptr, nullptr, gProps, sizeof gProps / sizeof gProps[0], nullptr, 0, nullptr, 0,
     nullptr, 0, nullptr, {}},
    {5, "BadCounts", nullptr, 0, 0, nullptr, nullptr, nullptr, 2, nullptr, 0, nullptr, static_cast<uint32_t>(-1), nullptr, 0,
     nullptr, {}},
    {5, "BadEvents", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, gEvents, 3, nullptr, 0, nullptr, {}},
    {5, "Extras", "Gadget", 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, kSomething, 1, "Printable", {}},
    {5, "BadDeclarations", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, {}},
    {5, "Not a name", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, {}},
    {5, "Later", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, {}},
};

MethodRecord gGlobals[] = {
    {reinterpret_cast<const void*>(&NothingGlobal), 0, nullptr},
    {reinterpret_cast<const void*>(&NothingGlobal), 0, "Two Words()"},
    {reinterpret_cast<const void*>(&NothingGlobal), 0, "Lost() as Nowhere"},
    {reinterpret_cast<const void*>(&NothingGlobal), 0, "Good() as Integer"},
};

}  // namespace

PLUGIN_EXPORT void PLUGIN_CDECL REALPluginMain(Resolver resolver) {
  SetResolver(resolver);
  if (VersionFn version = RegisterPluginVersionRoutine()) version(4);
  if (RegisterFn reg = PluginRegisterClassRoutine()) {
    for (ClassRecord& c : gClasses) reg(&c);
  }
  if (RegisterFn reg = PluginRegisterMethodRoutine()) {
    for (MethodRecord& m : gGlobals) reg(&m);
  }
}
