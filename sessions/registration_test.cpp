// What the plugin registers, as the host sees it: the eight classes in order with every record
// (sizes, constructors, properties, methods, events, each declaration byte for byte) and the ten
// global methods.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"

// Compares the plugin's registration, as the host recorded it, with a table written out by hand.
// Expected builds the table, with the NewtonInfo rows generated because their offsets follow a
// pattern. The main test first matches the class names and then walks both lists by index, so
// order counts as much as content. A change to a class record, a declaration or the layout of
// instance data has to be repeated here. Two smaller tests cover the getter shared by NewtonInfo
// and the list of global methods.
static_assert(sizeof(void*) == 4);

namespace {

using host::Access;
using varnel_testing::kGlobals;

// One expected property. The rows fill it by position, so the order of the fields matters: name,
// type, getter, setter, parameter.
struct Property {
  std::string name;
  std::string type;
  Access getter;
  Access setter;
  uint32_t param;  // the byte offset for direct access; the getter's parameter word otherwise
};

// One expected class, also filled by position. Empty braces stand for a class without properties,
// methods or events, and the main test then requires the host's list to be empty too.
struct Class {
  std::string name;
  // Size in bytes of the data block that the host keeps for each instance. It has to follow the
  // class's data struct: 12 for NewtonDILCursor, which is CursorData with its three 4-byte fields.
  int32_t data_size;
  bool constructor;
  bool destructor;
  std::vector<Property> properties;
  std::vector<std::string> methods;
  std::vector<std::string> events;
};

// Short names for the table. With kDirect the parameter is a place in the instance data, with
// kFunction it is a word handed to the getter, and kNone as the setter means that host code can
// only read the property.
constexpr Access kDirect = Access::kDirect;
constexpr Access kFunction = Access::kFunction;
constexpr Access kNone = Access::kNone;

// Builds the NewtonInfo rows from the names alone. The words lie next to each other, so the offset
// grows by 4 for each name: NewtonID 0, Manufacturer 4, and the 18th, TargetProtocol, 17 * 4 = 68.
std::vector<Property> NewtonInfoProperties() {
  // The order is that of the words in the record. Moving a name changes the offset expected for it
  // and for the names between its old and new place.
  const char* names[] = {"NewtonID",         "Manufacturer",      "MachineType",      "ROMVersion",
                         "ROMStage",         "RAMSize",           "ScreenHeight",     "ScreenWidth",
                         "PatchVersion",     "NOSVersion",        "InternalStoreSig", "ScreenResolutionV",
                         "ScreenResolutionH", "ScreenDepth",      "SystemFlags",      "SerialNumber0",
                         "SerialNumber1",    "TargetProtocol"};
  std::vector<Property> out;
  uint32_t offset = 0;
  for (const char* name : names) {
    // Read through a function although the parameter is an offset, because the offset points into
    // the library's record and not into the instance data, which holds just a pointer.
    out.push_back({name, "Integer", kFunction, kNone, offset});
    offset += 4;
  }
  return out;
}

// The expected registration, in the order of registration. Overloads are rows of their own, so
// NewArray appears three times with different parameters. Direct properties depend on the layout
// of the instance data: Error of NewtonDILSession lies at byte 12 of 20, DebugID of
// NewtonDILObject at byte 32 of 36. CD_Handle can be written directly, while ErrorHandler is set
// through a function. Spaces, ByRef and parameter names belong to the text that is compared.
const std::vector<Class>& Expected() {
  // Static, so the table is built at the first call and the reference returned stays valid for the
  // callers that keep references into it.
  static const std::vector<Class> classes = {
      {"NewtonInfo", 4, false, false, NewtonInfoProperties(), {}, {}},
      {"NewtonDILStringOutputHandler", 4, true, false, {}, {}, {"Write(chunk as String) as Integer"}},
      {"NewtonDILBinaryIOHandler", 8, true, false, {}, {},
       {"Read(data as MemoryBlock, byteCount as Integer) as Integer",
        "Write(data as MemoryBlock, byteCount as Integer) as Integer"}},
      {"NewtonDILErrorHandler", 4, true, false, {}, {},
       {"Error(session as NewtonDILSession, info as String, safeToRaiseExc as Boolean)"}},
      {"NewtonDILObject", 36, true, true,
       {{"ID", "Integer", kFunction, kNone, 0},
        {"DebugID", "Integer", kDirect, kNone, 32},
        {"Type", "Integer", kDirect, kNone, 24},
        {"Length", "Integer", kDirect, kNone, 28},
        {"IsPointerObject", "Boolean", kDirect, kNone, 9},
        {"IsBinaryObject", "Boolean", kDirect, kNone, 10},
        {"Session", "NewtonDILSession", kFunction, kNone, 0}},
       {"NewtonDILObject(session as NewtonDILSession)",
        "Dispose()",
        "PrintToMem(buf as MemoryBlock) as Integer",
        "Print(printHandler as NewtonDILStringOutputHandler)",
        "Slot(idx as Integer) as NewtonDILObject",
        "Slot(name as String) as NewtonDILObject",
        "SlotNameAsStr(idx as Integer) as String",
        "SlotName(idx as Integer) as NewtonDILObject",
        "IsFrame() as Boolean",
        "IsArray() as Boolean",
        "IsInt() as Boolean",
        "IsNIL() as Boolean",
        "IsTrue() as Boolean",
        "IsString() as Boolean",
        "IsSymbol() as Boolean",
        "IsChar() as Boolean",
        "IsMagicPointer() as Boolean",
        "IsReal() as Boolean",
        "IsLBO() as Boolean",
        "AsString() as String",
        "AsInteger() as Integer",
        "AsDouble() as Double",
        "MakeRef(ref as Integer)",
        "MakeInt(value as Integer)",
        "MakeChar(char as String)",
        "MakeString(text as String)",
        "MakeSymbol(name as String)",
        "MakeDouble(value as Double)",
        "MakeFrame()",
        "MakeArray(size as Integer, objClass as String)",
        "MakeArray(size as Integer)",
        "MakeArray()",
        "MakeTrue()",
        "MakeNIL()",
        "MakeBoolean(value as Boolean)",
        "Flatten(writer as NewtonDILBinaryIOHandler) as Boolean",
        "AppendArraySlot(slotItem as NewtonDILObject)",
        "InsertArraySlot(index as Integer, slotItem as NewtonDILObject)",
        "SetArraySlot(index as Integer, slotItem as NewtonDILObject)",
        "RemoveArraySlot(index as Integer)",
        "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)",
        "RemoveFrameSlot(slotName as String)",
        "HasFrameSlot(slotName as String) as Boolean",
        "ContainedIn(item as NewtonDILObject) as Boolean",
        "Contains(item as NewtonDILObject) as Boolean",
        "IsSubClassOf(className as String) as Boolean",
        "Class() as NewtonDILObject",
        "SetClass(symbol as NewtonDILObject)"},
       {}},
      {"NewtonDILCursor", 12, true, true, {},
       {"Close()",
        "EntryCount() as Integer",
        "GotoKey(key as NewtonDILObject) as NewtonDILObject",
        "Move(offset as Integer) as NewtonDILObject",
        "CurrentEntry() as NewtonDILObject",
        "NextEntry() as NewtonDILObject",
        "PrevEntry() as NewtonDILObject",
        "Reset() as NewtonDILObject",
        "ResetToEnd() as NewtonDILObject"},
       {}},
      {"NewtonDILSession", 20, true, true,
       {{"Error", "Integer", kDirect, kNone, 12},
        {"Pipe", "NewtonDILPipe", kFunction, kNone, 0},
        {"ErrorHandler", "NewtonDILErrorHandler", kFunction, kFunction, 0}},
       {"Connect(pipe as NewtonDILPipe, errHdl as NewtonDILErrorHandler) as Boolean",
        "Connect(pipe as NewtonDILPipe) as Boolean",
        "Idle() as Integer",
        "Disconnect()",
        "GetNewtonName() as NewtonDILObject",
        "SetStatusText(txt as String)",
        "GetStores() as NewtonDILObject",
        "GetSoups() as NewtonDILObject",
        "GetSoupIndexes() as NewtonDILObject",
        "SetCurrentStore(store as NewtonDILObject) as Boolean",
        "SetCurrentStore(store as NewtonDILObject, storeInfo as Integer) as Boolean",
        "SetCurrentSoup(soupName as NewtonDILObject) as Boolean",
        "GetEntryIDs() as NewtonDILObject",
        "GetEntry(id as Integer) as NewtonDILObject",
        "QuerySoup(soupName as NewtonDILObject, querySpec as NewtonDILObject) as NewtonDILCursor",
        "AddEntry(item as NewtonDILObject, ByRef id as Integer) as Boolean",
        "ChangeEntry(item as NewtonDILObject) as Boolean",
        "DeleteEntry(item as NewtonDILObject) as Boolean",
        "DeleteEntryID(id as NewtonDILObject) as Boolean",
        "DeleteEntryIDList(idList as NewtonDILObject) as Boolean",
        "DeleteEntryList(itemList as NewtonDILObject) as Boolean",
        "GetSoupInfo() as NewtonDILObject",
        "SetSoupInfo(info as NewtonDILObject) as Boolean",
        "CreateSoup(name as NewtonDILObject, index as NewtonDILObject) as Boolean",
        "DeleteSoup() as Boolean",
        "EmptySoup() as Boolean",
        "GetDefaultStore() as NewtonDILObject",
        "CallGlobalFunction(funcName as String, parmsArray as NewtonDILObject) as NewtonDILObject",
        "CallRootMethod(methodName as String, parmsArray as NewtonDILObject) as NewtonDILObject",
        "LoadPackage(length as Integer, chunkSize as Integer, reader as NewtonDILBinaryIOHandler) as Boolean",
        "LoadExtension(extensionID as Integer, extension as NewtonDILObject) as Boolean",
        "CallExtension(extensionID as Integer, parms as NewtonDILObject) as NewtonDILObject",
        "GetNewtonData() as NewtonDILObject",
        "RemoveExtension(extensionID as Integer)",
        "NewObject() as NewtonDILObject",
        "NewRef(ref as Integer) as NewtonDILObject",
        "NewInt(v as Integer) as NewtonDILObject",
        "NewChar(s as String) as NewtonDILObject",
        "NewString(s as String) as NewtonDILObject",
        "NewSymbol(s as String) as NewtonDILObject",
        "NewDouble(v as Double) as NewtonDILObject",
        "NewFrame() as NewtonDILObject",
        "NewTrue() as NewtonDILObject",
        "NewBoolean(value as Boolean) as NewtonDILObject",
        "NewNIL() as NewtonDILObject",
        "NewArray() as NewtonDILObject",
        "NewArray(size as Integer) as NewtonDILObject",
        "NewArray(size as Integer, objClass as String) as NewtonDILObject",
        "Unflatten(reader as NewtonDILBinaryIOHandler) as NewtonDILObject",
        "GetNewtonInfo() as NewtonInfo"},
       {}},
      {"NewtonDILPipe", 40, true, true,
       {{"Error", "Integer", kDirect, kNone, 8},
        {"IsOpen", "Boolean", kDirect, kNone, 13},
        {"ConnectionType", "Integer", kDirect, kNone, 16},
        {"ConnectionName", "String", kDirect, kNone, 20},
        {"CD_Handle", "Integer", kDirect, kDirect, 4}},
       {"OpenADSP(name as String, type as String) as Boolean",
        "OpenSerial(portNum as Integer, baud as Integer) as Boolean",
        "OpenTCP(portNum as Integer) as Boolean",
        "OpenCTB(toolName as String, config as String) as Boolean",
        "OpenCustom() as Boolean",
        "Listen() as Boolean",
        "ConnectionRequest() as Boolean",
        "NewSession(errorHandler as NewtonDILErrorHandler) as NewtonDILSession",
        "NewSession() as NewtonDILSession",
        "Idle()",
        "SetTimeout(seconds as Integer)",
        "BytesAvailable() as Integer",
        "ReadBytes(data as MemoryBlock, byteCount as Integer)",
        "WriteBytes(data as MemoryBlock, byteCount as Integer)",
        "FlushOutput()",
        "Close()"},
       {"BytesAvailable(ByRef byteCount as Integer) as Integer",
        "ReadBytes(data as MemoryBlock, byteCount as Integer) as Integer",
        "WriteBytes(data as MemoryBlock, byteCount as Integer) as Integer",
        "Flush() as Integer"}},
  };
  return classes;
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class RegistrationTest : public varnel_testing::VarnelTest {};

TEST_F(RegistrationTest, EightClassesInOrderWithEveryRecord) {
  const std::vector<const host::ClassInfo*>& classes = plugin().classes();
  std::vector<std::string> names;
  for (const host::ClassInfo* c : classes) names.push_back(c->name);
  std::vector<std::string> expected_names;
  // Names are compared before anything else. A missing, extra or moved class then shows as one
  // readable difference instead of a mismatch in each record after it.
  for (const Class& c : Expected()) expected_names.push_back(c.name);
  // Has to be fatal: the loop below uses one index for both lists, and Expected() would be read
  // past its end if the host had more classes.
  ASSERT_EQ(names, expected_names);
  // Checks what the host itself objected to during registration, which the comparison of the
  // records would not show.
  EXPECT_TRUE(plugin().problems().empty());

  for (size_t i = 0; i < classes.size(); ++i) {
    const host::ClassInfo& got = *classes[i];
    const Class& want = Expected()[i];
    // Puts the class name into the failure messages, since the checks below are the same lines for
    // all classes.
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.data_size, want.data_size);
    EXPECT_EQ(got.has_constructor, want.constructor);
    EXPECT_EQ(got.has_destructor, want.destructor);
    // Fatal for the same reason as the class names: the property loop indexes both lists by the
    // expected size.
    ASSERT_EQ(got.properties.size(), want.properties.size());
    for (size_t p = 0; p < want.properties.size(); ++p) {
      SCOPED_TRACE(want.properties[p].name);
      EXPECT_EQ(got.properties[p].name, want.properties[p].name);
      // Only the name of the type is compared, so a property that gives an object is checked by
      // its class name, such as NewtonDILPipe for Pipe.
      EXPECT_EQ(got.properties[p].type.name, want.properties[p].type);
      EXPECT_EQ(got.properties[p].getter, want.properties[p].getter);
      EXPECT_EQ(got.properties[p].setter, want.properties[p].setter);
      // For direct access a wrong number here means that the host would read another field:
      // IsPointerObject is byte 9 and IsBinaryObject the byte after it.
      EXPECT_EQ(got.properties[p].param, want.properties[p].param);
    }
    std::vector<std::string> methods;
    for (const host::MethodInfo& m : got.methods) methods.push_back(m.declaration);
    // Compares the whole lists, so a missing method, an extra one, a changed order or a single
    // different character fails, and the message shows both lists.
    EXPECT_EQ(methods, want.methods);
    std::vector<std::string> events;
    for (const host::EventInfo& e : got.events) events.push_back(e.declaration);
    // Events are compared in the same way, including their order, since a constructor can pick its
    // event by position in the table, as the error handler's does with index 0.
    EXPECT_EQ(events, want.events);
  }
}

TEST_F(RegistrationTest, NewtonInfoPropertiesShareOneGetter) {
  const host::ClassInfo& info = host().classInfo("NewtonInfo");
  // Fatal, because the loop takes the first property as its reference and needs it to exist.
  ASSERT_EQ(info.properties.size(), 18u);
  for (const host::PropertyInfo& p : info.properties) {
    // Comparing the function pointers shows that the parameter is all that tells one property from
    // another. A property with a getter of its own would pass the main test, which looks at the
    // kind of access, and fail here.
    EXPECT_EQ(p.getter_fn, info.properties[0].getter_fn) << p.name;
  }
}

TEST_F(RegistrationTest, TenGlobalMethodsInOrder) {
  std::vector<std::string> globals;
  for (const host::MethodInfo& m : plugin().globals()) globals.push_back(m.declaration);
  // kGlobals is the list from the shared declarations header, so the texts checked here are the
  // ones other tests can call by.
  EXPECT_EQ(globals, kGlobals);
}

}  // namespace
