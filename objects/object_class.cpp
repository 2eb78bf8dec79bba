// NewtonDILObject's class record: its 7 properties and its 48 methods, in table order.
#include <cstddef>

#include "core/host_interface.h"
#include "objects/object.h"
#include "objects/object_methods.h"

// Describes NewtonDILObject to the host through tables that one class record ties together. A
// property read either goes straight to a field of the instance's ObjectData or calls a getter,
// while a method call goes to the function paired with its declaration text. The methods work on
// that same ObjectData, so whatever they leave in its fields is what the next direct read returns.
// The offsets in the property table come from the struct itself, whose asserted 36-byte layout
// holds only with 4-byte pointers.
static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

// ID and Session are worked out by getter functions; the other five are plain reads at an offset,
// so Length is the 32-bit value at byte 28 and IsPointerObject the single byte at 9. No plugin
// code runs on a direct read and `has_value` is not consulted, so code that changes an object must
// keep these fields current itself. After a failed ObjectSetValue, for instance, Type already
// shows the requested type although the object holds no value.
PropertyRecord object_properties[] = {
    {nullptr, "ID", "Integer", 0, HostFn(&ObjectGetID), nullptr, 0, {}},
    {nullptr, "DebugID", "Integer", 0, DirectAccess(), nullptr, offsetof(ObjectData, debug_id), {}},
    {nullptr, "Type", "Integer", 0, DirectAccess(), nullptr, offsetof(ObjectData, type), {}},
    {nullptr, "Length", "Integer", 0, DirectAccess(), nullptr, offsetof(ObjectData, length), {}},
    {nullptr, "IsPointerObject", "Boolean", 0, DirectAccess(), nullptr, offsetof(ObjectData, is_pointer), {}},
    {nullptr, "IsBinaryObject", "Boolean", 0, DirectAccess(), nullptr, offsetof(ObjectData, is_binary), {}},
    {nullptr, "Session", "NewtonDILSession", 0, HostFn(&ObjectGetSession), nullptr, 0, {}},
};
// Catches a row added or dropped by accident, but not two rows swapped or an offset paired with
// the wrong name.
static_assert(sizeof(object_properties) / sizeof(object_properties[0]) == 7);

// The compiler does not compare a function with the declaration text beside it, so parameters and
// result must be matched by hand when either changes. Overloads need a function and a row each,
// told apart by their parameters: Slot by index or by name, MakeArray with a class, a size or
// nothing.
MethodRecord object_methods[] = {
    {HostFn(&ObjectInitSession), 0, "NewtonDILObject(session as NewtonDILSession)"},
    {HostFn(&ObjectDispose), 0, "Dispose()"},
    {HostFn(&ObjectPrintToMem), 0, "PrintToMem(buf as MemoryBlock) as Integer"},
    {HostFn(&ObjectPrint), 0, "Print(printHandler as NewtonDILStringOutputHandler)"},
    {HostFn(&ObjectSlotAt), 0, "Slot(idx as Integer) as NewtonDILObject"},
    {HostFn(&ObjectSlotNamed), 0, "Slot(name as String) as NewtonDILObject"},
    {HostFn(&ObjectSlotNameAsStr), 0, "SlotNameAsStr(idx as Integer) as String"},
    {HostFn(&ObjectSlotName), 0, "SlotName(idx as Integer) as NewtonDILObject"},
    {HostFn(&ObjectIsFrame), 0, "IsFrame() as Boolean"},
    {HostFn(&ObjectIsArray), 0, "IsArray() as Boolean"},
    {HostFn(&ObjectIsInt), 0, "IsInt() as Boolean"},
    {HostFn(&ObjectIsNIL), 0, "IsNIL() as Boolean"},
    {HostFn(&ObjectIsTrue), 0, "IsTrue() as Boolean"},
    {HostFn(&ObjectIsString), 0, "IsString() as Boolean"},
    {HostFn(&ObjectIsSymbol), 0, "IsSymbol() as Boolean"},
    {HostFn(&ObjectIsChar), 0, "IsChar() as Boolean"},
    {HostFn(&ObjectIsMagicPointer), 0, "IsMagicPointer() as Boolean"},
    {HostFn(&ObjectIsReal), 0, "IsReal() as Boolean"},
    {HostFn(&ObjectIsLBO), 0, "IsLBO() as Boolean"},
    {HostFn(&ObjectAsString), 0, "AsString() as String"},
    {HostFn(&ObjectAsInteger), 0, "AsInteger() as Integer"},
    {HostFn(&ObjectAsDouble), 0, "AsDouble() as Double"},
    {HostFn(&ObjectMakeRef), 0, "MakeRef(ref as Integer)"},
    {HostFn(&ObjectMakeInt), 0, "MakeInt(value as Integer)"},
    {HostFn(&ObjectMakeChar), 0, "MakeChar(char as String)"},
    {HostFn(&ObjectMakeString), 0, "MakeString(text as String)"},
    {HostFn(&ObjectMakeSymbol), 0, "MakeSymbol(name as String)"},
    {HostFn(&ObjectMakeDouble), 0, "MakeDouble(value as Double)"},
    {HostFn(&ObjectMakeFrame), 0, "MakeFrame()"},
    {HostFn(&ObjectMakeArrayOfClass), 0, "MakeArray(size as Integer, objClass as String)"},
    {HostFn(&ObjectMakeArrayOfSize), 0, "MakeArray(size as Integer)"},
    {HostFn(&ObjectMakeArray), 0, "MakeArray()"},
    {HostFn(&ObjectMakeTrue), 0, "MakeTrue()"},
    {HostFn(&ObjectMakeNIL), 0, "MakeNIL()"},
    {HostFn(&ObjectMakeBoolean), 0, "MakeBoolean(value as Boolean)"},
    {HostFn(&ObjectFlatten), 0, "Flatten(writer as NewtonDILBinaryIOHandler) as Boolean"},
    {HostFn(&ObjectAppendArraySlot), 0, "AppendArraySlot(slotItem as NewtonDILObject)"},
    {HostFn(&ObjectInsertArraySlot), 0, "InsertArraySlot(index as Integer, slotItem as NewtonDILObject)"},
    {HostFn(&ObjectSetArraySlot), 0, "SetArraySlot(index as Integer, slotItem as NewtonDILObject)"},
    {HostFn(&ObjectRemoveArraySlot), 0, "RemoveArraySlot(index as Integer)"},
    {HostFn(&ObjectSetFrameSlot), 0, "SetFrameSlot(slotName as String, slotItem as NewtonDILObject)"},
    {HostFn(&ObjectRemoveFrameSlot), 0, "RemoveFrameSlot(slotName as String)"},
    {HostFn(&ObjectHasFrameSlot), 0, "HasFrameSlot(slotName as String) as Boolean"},
    {HostFn(&ObjectContainedIn), 0, "ContainedIn(item as NewtonDILObject) as Boolean"},
    {HostFn(&ObjectContains), 0, "Contains(item as NewtonDILObject) as Boolean"},
    {HostFn(&ObjectIsSubClassOf), 0, "IsSubClassOf(className as String) as Boolean"},
    {HostFn(&ObjectClass), 0, "Class() as NewtonDILObject"},
    {HostFn(&ObjectSetClass), 0, "SetClass(symbol as NewtonDILObject)"},
};
// Overloads count separately: Slot fills two rows and MakeArray three, so 48 rows carry 45
// different names.
static_assert(sizeof(object_methods) / sizeof(object_methods[0]) == 48);

}  // namespace

// The fields are filled by position, so an unused one still needs its null or 0. ObjectOf passes
// this same record to InstanceData to find an object's data. Unlike the handler classes it has a
// destructor and no events: an object holds a lock on its session, and other objects' `container`
// links may name it.
ClassRecord newton_dil_object_class = {
    kPluginVersion,
    "NewtonDILObject",
    nullptr,
    sizeof(ObjectData),
    0,
    HostFn(&ObjectConstructor),
    HostFn(&ObjectDestructor),
    object_properties,
    TableSize(object_properties),
    object_methods,
    TableSize(object_methods),
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    {0, 0},
};

}  // namespace varnel
