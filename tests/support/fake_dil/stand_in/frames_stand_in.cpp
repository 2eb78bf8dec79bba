// A small frame model that the double runs on while the library's own model is not built:
// generation-checked references, frames, arrays, strings, symbols and reals, owned or held.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "fd_impl.h"

namespace fdimpl {
namespace {

enum class Kind { kFree, kFrame, kArray, kString, kSymbol, kReal };

struct Obj {
  Kind kind = Kind::kFree;
  uint32_t generation = 0;
  bool owned = false;
  int holders = 0;               // containers that hold it
  std::string bytes;             // string text, symbol name, real bytes
  std::vector<DILRef> items;     // array elements or frame slot values
  std::vector<DILRef> names;     // frame slot names (symbols)
  DILRef cls = kDILRefNil;
};

struct Model {
  bool started = false;
  std::vector<Obj> objects;
  int32_t error = 0;
  int32_t allocated = 0;
};

Model& M() {
  static Model* model = new Model;
  return *model;
}

int32_t Fail(int32_t code) { return M().error = code; }
void Ok() { M().error = 0; }

bool IsPtr(DILRef ref) { return (ref & 3) == 1; }

Obj* Find(DILRef ref) {
  if (!IsPtr(ref)) return nullptr;
  uint32_t index = (ref >> 8) - 1;
  if (index >= M().objects.size()) return nullptr;
  Obj& obj = M().objects[index];
  if (obj.kind == Kind::kFree || ((obj.generation & 0x3F) << 2) != (ref & 0xFC)) return nullptr;
  return &obj;
}

Obj* Need(DILRef ref, Kind kind) {
  Obj* obj = Find(ref);
  if (!obj) return Fail(M().started ? kDILErrBadRef : kDILErrNotStarted), nullptr;
  if (kind != Kind::kFree && obj->kind != kind) return Fail(kDILErrWrongKind), nullptr;
  return obj;
}

int32_t Size(const Obj& obj) {
  return static_cast<int32_t>(16 + obj.bytes.size() + 4 * (obj.items.size() + obj.names.size()));
}

DILRef New(Kind kind, std::string bytes, bool owned = true) {
  Model& m = M();
  if (!m.started) return Fail(kDILErrNotStarted), kDILRefNil;
  size_t index = 0;
  while (index < m.objects.size() && m.objects[index].kind != Kind::kFree) ++index;
  if (index == m.objects.size()) m.objects.emplace_back();
  Obj& obj = m.objects[index];
  uint32_t generation = obj.generation + 1;
  obj = Obj{};
  obj.kind = kind;
  obj.generation = generation;
  obj.owned = owned;
  obj.bytes = std::move(bytes);
  m.allocated += Size(obj);
  Ok();
  return static_cast<DILRef>(((index + 1) << 8) | ((generation & 0x3F) << 2) | 1);
}

void MaybeFree(DILRef ref);

void Hold(DILRef ref) {
  if (Obj* obj = Find(ref)) ++obj->holders;
}

void Unhold(DILRef ref) {
  if (Obj* obj = Find(ref)) {
    --obj->holders;
    MaybeFree(ref);
  }
}

void MaybeFree(DILRef ref) {
  Obj* obj = Find(ref);
  if (!obj || obj->owned || obj->holders > 0) return;
  M().allocated -= Size(*obj);
  std::vector<DILRef> held = obj->items;
  held.insert(held.end(), obj->names.begin(), obj->names.end());
  held.push_back(obj->cls);
  obj->kind = Kind::kFree;
  obj->items.clear();
  obj->names.clear();
  for (DILRef child : held) Unhold(child);
}

// Resizes the accounting of `obj` around a change.
template <class F>
void Change(Obj& obj, F change) {
  M().allocated -= Size(obj);
  change();
  M().allocated += Size(obj);
}

// Takes the caller's ownership of `item` into a container.
void Adopt(DILRef item) {
  if (Obj* obj = Find(item)) {
    obj->owned = false;
    ++obj->holders;
  }
}

// Hands a value that left a container back to the caller.
DILRef Release(DILRef item) {
  if (Obj* obj = Find(item)) {
    obj->owned = true;
    --obj->holders;
  }
  return item;
}

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int SlotIndex(const Obj& frame, const char* name) {
  for (size_t i = 0; i < frame.names.size(); ++i) {
    const Obj* symbol = Find(frame.names[i]);
    if (symbol && SameName(symbol->bytes, name)) return static_cast<int>(i);
  }
  return -1;
}

int32_t Test(DILRef ref, bool answer) {
  Ok();
  return answer ? 1 : 0;
}

int32_t PointerTest(DILRef ref, Kind kind) {
  if (!IsPtr(ref)) return Test(ref, false);
  Obj* obj = Need(ref, Kind::kFree);
  if (!obj) return 0;
  return Test(ref, obj->kind == kind);
}

void Print(DILRef ref, std::string& out, int depth) {
  if ((ref & 3) == 0) {
    out += std::to_string(static_cast<int32_t>(ref) >> 2);
  } else if (ref == kDILRefNil) {
    out += "nil";
  } else if (ref == kDILRefTrue) {
    out += "true";
  } else if ((ref & 0xF) == 6) {
    out += "$";
    out += static_cast<char>(ref >> 4);
  } else if (const Obj* obj = Find(ref); obj && depth < 16) {
    switch (obj->kind) {
      case Kind::kString: out += "\"" + obj->bytes + "\""; break;
      case Kind::kSymbol: out += "'" + obj->bytes; break;
      case Kind::kReal: {
        double value;
        std::memcpy(&value, obj->bytes.data(), sizeof value);
        out += std::to_string(value);
        break;
      }
      case Kind::kArray:
      case Kind::kFrame:
        out += obj->kind == Kind::kArray ? "[" : "{";
        for (size_t i = 0; i < obj->items.size(); ++i) {
          if (i) out += ", ";
          if (obj->kind == Kind::kFrame) {
            if (const Obj* name = Find(obj->names[i])) out += name->bytes + ": ";
          }
          Print(obj->items[i], out, depth + 1);
        }
        out += obj->kind == Kind::kArray ? "]" : "}";
        break;
      case Kind::kFree: break;
    }
  } else {
    out += "@" + std::to_string(ref);
  }
}

}  // namespace

int32_t RealStartup(int32_t, int32_t) {
  M().started = true;
  return 0;
}

int32_t Shutdown() {
  Model& m = M();
  m.objects.clear();
  m.allocated = 0;
  m.started = false;
  return 0;
}

int32_t AllocatedMemory() { return M().allocated; }
int32_t GetError() { return M().error; }

int32_t IsPointerObject(DILRef ref) { return IsPtr(ref) ? (Need(ref, Kind::kFree) ? Test(ref, true) : 0) : Test(ref, false); }
int32_t IsImmediate(DILRef ref) { return Test(ref, (ref & 3) == 2); }
int32_t IsMagicPointer(DILRef ref) { return Test(ref, (ref & 3) == 3); }
int32_t IsInt(DILRef ref) { return Test(ref, (ref & 3) == 0); }
int32_t IsChar(DILRef ref) { return Test(ref, (ref & 0xF) == 6); }
int32_t IsNIL(DILRef ref) { return Test(ref, ref == kDILRefNil); }
int32_t IsBoolean(DILRef ref) { return Test(ref, ref == kDILRefTrue); }
int32_t IsFrame(DILRef ref) { return PointerTest(ref, Kind::kFrame); }
int32_t IsArray(DILRef ref) { return PointerTest(ref, Kind::kArray); }
int32_t IsBinary(DILRef ref) {
  return PointerTest(ref, Kind::kString) || PointerTest(ref, Kind::kSymbol) || PointerTest(ref, Kind::kReal);
}
int32_t IsString(DILRef ref) { return PointerTest(ref, Kind::kString); }
int32_t IsSymbol(DILRef ref) { return PointerTest(ref, Kind::kSymbol); }
int32_t IsReal(DILRef ref) { return PointerTest(ref, Kind::kReal); }
int32_t IsLargeBinary(DILRef ref) { return Test(ref, false); }

int32_t IsSubClass(DILRef ref, const char* className) {
  Obj* obj = Need(ref, Kind::kFree);
  if (!obj || !className) return 0;
  const Obj* cls = Find(obj->cls);
  return Test(ref, cls && SameName(cls->bytes, className));
}

int32_t GetLength(DILRef ref) {
  if (!IsPtr(ref)) return Test(ref, false);
  Obj* obj = Need(ref, Kind::kFree);
  if (!obj) return 0;
  Ok();
  if (obj->kind == Kind::kString) return static_cast<int32_t>(2 * obj->bytes.size() + 2);
  if (obj->kind == Kind::kArray || obj->kind == Kind::kFrame) return static_cast<int32_t>(obj->items.size());
  return static_cast<int32_t>(obj->bytes.size());
}

int32_t GetString(DILRef ref, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return Fail(kDILErrParam);
  Obj* obj = Need(ref, Kind::kString);
  if (!obj) return M().error;
  size_t length = std::min(obj->bytes.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, obj->bytes.data(), length);
  buffer[length] = 0;
  if (length < obj->bytes.size()) return Fail(kDILErrBufferTooSmall);
  Ok();
  return 0;
}

const char* GetSymbol(DILRef ref) {
  Obj* obj = Need(ref, Kind::kSymbol);
  if (!obj) return "";
  Ok();
  return obj->bytes.c_str();
}

int32_t GetChar(DILRef ref) {
  if ((ref & 0xF) != 6) return Fail(kDILErrWrongKind), 0;
  Ok();
  return static_cast<int32_t>(ref >> 4);
}

int32_t GetInt(DILRef ref) {
  if ((ref & 3) != 0) return Fail(kDILErrWrongKind), 0;
  Ok();
  return static_cast<int32_t>(ref) >> 2;
}

double GetReal(DILRef ref) {
  Obj* obj = Need(ref, Kind::kReal);
  if (!obj) return 0;
  double value;
  std::memcpy(&value, obj->bytes.data(), sizeof value);
  Ok();
  return value;
}

DILRef MakeInt(int32_t value) {
  if (value < -(1 << 29) || value >= (1 << 29)) return Fail(kDILErrIntRange), kDILRefNil;
  Ok();
  return static_cast<DILRef>(value) << 2;
}

DILRef MakeReal(double value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  return New(Kind::kReal, bytes);
}

DILRef MakeChar(uint32_t code) {
  if (code > 0xFFFF) return Fail(kDILErrParam), kDILRefNil;
  Ok();
  return (code << 4) | 6;
}

DILRef MakeString(const char* text) {
  if (!text) return Fail(kDILErrParam), kDILRefNil;
  return New(Kind::kString, text);
}

DILRef MakeSymbol(const char* name) {
  if (!name || !*name) return Fail(kDILErrParam), kDILRefNil;
  return New(Kind::kSymbol, name);
}

DILRef MakeFrame() { return New(Kind::kFrame, {}); }

DILRef MakeArray(int32_t size, const char* className) {
  if (size < 0) return Fail(kDILErrParam), kDILRefNil;
  DILRef array = New(Kind::kArray, {});
  if (Obj* obj = Find(array)) {
    Change(*obj, [&] { obj->items.assign(static_cast<size_t>(size), kDILRefNil); });
    if (className && *className) {
      DILRef cls = New(Kind::kSymbol, className, false);
      Hold(cls);
      Find(array)->cls = cls;
    }
    Ok();
  }
  return array;
}

int32_t Dispose(DILRef ref) {
  if (!IsPtr(ref)) return 0;
  Obj* obj = Need(ref, Kind::kFree);
  if (!obj) return M().error;
  obj->owned = false;
  MaybeFree(ref);
  Ok();
  return 0;
}

int32_t DeepDispose(DILRef ref) { return Dispose(ref); }

int32_t InsertArraySlot(DILRef array, int32_t index, DILRef item) {
  Obj* obj = Need(array, Kind::kArray);
  if (!obj) return M().error;
  if (index < 0 || static_cast<size_t>(index) > obj->items.size()) return Fail(kDILErrIndexRange);
  Change(*obj, [&] { obj->items.insert(obj->items.begin() + index, item); });
  Adopt(item);
  Ok();
  return 0;
}

int32_t AppendArraySlot(DILRef array, DILRef item) {
  Obj* obj = Need(array, Kind::kArray);
  if (!obj) return M().error;
  return InsertArraySlot(array, static_cast<int32_t>(obj->items.size()), item);
}

DILRef SetArraySlot(DILRef array, int32_t index, DILRef item) {
  Obj* obj = Need(array, Kind::kArray);
  if (!obj) return kDILRefNil;
  if (index < 0 || static_cast<size_t>(index) >= obj->items.size()) return Fail(kDILErrIndexRange), kDILRefNil;
  DILRef old = obj->items[static_cast<size_t>(index)];
  obj->items[static_cast<size_t>(index)] = item;
  Adopt(item);
  Ok();
  return Release(old);
}

DILRef RemoveArraySlot(DILRef array, int32_t index) {
  Obj* obj = Need(array, Kind::kArray);
  if (!obj) return kDILRefNil;
  if (index < 0 || static_cast<size_t>(index) >= obj->items.size()) return Fail(kDILErrIndexRange), kDILRefNil;
  DILRef old = obj->items[static_cast<size_t>(index)];
  Change(*obj, [&] { obj->items.erase(obj->items.begin() + index); });
  Ok();
  return Release(old);
}

DILRef GetArraySlot(DILRef array, int32_t index) {
  Obj* obj = Need(array, Kind::kArray);
  if (!obj) return kDILRefNil;
  if (index < 0 || static_cast<size_t>(index) >= obj->items.size()) return Fail(kDILErrIndexRange), kDILRefNil;
  Ok();
  return obj->items[static_cast<size_t>(index)];
}

DILRef SetFrameSlot(DILRef frame, const char* slotName, DILRef item) {
  if (!slotName || !*slotName) return Fail(kDILErrParam), kDILRefNil;
  Obj* obj = Need(frame, Kind::kFrame);
  if (!obj) return kDILRefNil;
  int index = SlotIndex(*obj, slotName);
  if (index >= 0) {
    DILRef old = obj->items[static_cast<size_t>(index)];
    obj->items[static_cast<size_t>(index)] = item;
    Adopt(item);
    Ok();
    return Release(old);
  }
  DILRef name = New(Kind::kSymbol, slotName, false);
  obj = Find(frame);
  Hold(name);
  Change(*obj, [&] {
    obj->names.push_back(name);
    obj->items.push_back(item);
  });
  Adopt(item);
  Ok();
  return kDILRefNil;
}

DILRef RemoveFrameSlot(DILRef frame, const char* slotName) {
  if (!slotName) return Fail(kDILErrParam), kDILRefNil;
  Obj* obj = Need(frame, Kind::kFrame);
  if (!obj) return kDILRefNil;
  int index = SlotIndex(*obj, slotName);
  Ok();
  if (index < 0) return kDILRefNil;
  DILRef old = obj->items[static_cast<size_t>(index)];
  DILRef name = obj->names[static_cast<size_t>(index)];
  Change(*obj, [&] {
    obj->items.erase(obj->items.begin() + index);
    obj->names.erase(obj->names.begin() + index);
  });
  Unhold(name);
  Ok();
  return Release(old);
}

int32_t FrameHasSlot(DILRef frame, const char* slotName) {
  if (!slotName) return Fail(kDILErrParam), 0;
  Obj* obj = Need(frame, Kind::kFrame);
  if (!obj) return 0;
  return Test(frame, SlotIndex(*obj, slotName) >= 0);
}

DILRef GetFrameSlot(DILRef frame, const char* slotName) {
  if (!slotName) return Fail(kDILErrParam), kDILRefNil;
  Obj* obj = Need(frame, Kind::kFrame);
  if (!obj) return kDILRefNil;
  int index = SlotIndex(*obj, slotName);
  if (index < 0) return Fail(kDILErrNoSlot), kDILRefNil;
  Ok();
  return obj->items[static_cast<size_t>(index)];
}

DILRef GetIndFrameSlot(DILRef frame, int32_t index) {
  Obj* obj = Need(frame, Kind::kFrame);
  if (!obj) return kDILRefNil;
  if (index < 0 || static_cast<size_t>(index) >= obj->items.size()) return Fail(kDILErrIndexRange), kDILRefNil;
  Ok();
  return obj->items[static_cast<size_t>(index)];
}

DILRef GetIndFrameSlotName(DILRef frame, int32_t index) {
  Obj* obj = Need(frame, Kind::kFrame);
  if (!obj) return kDILRefNil;
  if (index < 0 || static_cast<size_t>(index) >= obj->names.size()) return Fail(kDILErrIndexRange), kDILRefNil;
  Ok();
  return obj->names[static_cast<size_t>(index)];
}

DILRef GetClass(DILRef ref) {
  Obj* obj = Need(ref, Kind::kFree);
  if (!obj) return kDILRefNil;
  Ok();
  return obj->cls;
}

int32_t SetClass(DILRef ref, DILRef classRef) {
  Obj* obj = Need(ref, Kind::kFree);
  if (!obj) return M().error;
  if (!Need(classRef, Kind::kSymbol)) return M().error;
  DILRef old = obj->cls;
  obj->cls = classRef;
  Adopt(classRef);
  Unhold(old);
  Ok();
  return 0;
}

int32_t PrintObject(DILRef ref, const char* lineEnd, DILPrintProc proc, void* user) {
  if (!proc) return Fail(kDILErrParam);
  std::string text;
  Print(ref, text, 0);
  proc(text.c_str(), 0, user);
  proc(lineEnd ? lineEnd : "\n", 0, user);
  Ok();
  return 0;
}

int32_t Flatten(DILRef, DILWriteProc, void*) { return Fail(kDILErrNotAvailable); }
DILRef Unflatten(DILReadProc, void*) { return Fail(kDILErrNotAvailable), kDILRefNil; }

}  // namespace fdimpl
