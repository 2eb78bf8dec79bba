// Host values: allocation, locks, destruction, and teardown at shutdown.
#include <cstdio>
#include <cstring>
#include <new>

#include "host_impl.h"

namespace host {
namespace {

// What a reference points at for values whose layout plugins never read.
struct OpaqueRecord {
  // Holds kTagBlock or kTagFolder; strings carry their tag in a StringRecord instead.
  uint32_t tag;
  // Low 32 bits of the serial that add assigned to the value.
  uint32_t serial;
};

constexpr uint32_t kTagString = 0x53545221;  // 'STR!'
constexpr uint32_t kTagBlock = 0x424c4b21;
constexpr uint32_t kTagFolder = 0x464f4c21;

std::unique_ptr<uint8_t[]> Zeroed(size_t size) {
  // A failed allocation throws std::bad_alloc, which REALBuildString and newMemoryBlock turn into
  // a null result.
  auto p = std::unique_ptr<uint8_t[]>(new uint8_t[size]);
  std::memset(p.get(), 0, size);
  return p;
}

}  // namespace

Value* Host::Impl::find(const void* raw) const {
  if (!raw) return nullptr;
  auto it = values.find(reinterpret_cast<uintptr_t>(raw));
  return it == values.end() ? nullptr : it->second.get();
}

Value& Host::Impl::add(std::unique_ptr<Value> v) {
  // Serials follow creation order. Callers that write one into a record must therefore do so after
  // add returns.
  v->serial = next_serial++;
  Value& ref = *v;
  // The key is the address the plugin receives, which lets find recognise it later. The Value
  // stays where it is on the heap when its owner moves into the map, so ref remains valid.
  values.emplace(reinterpret_cast<uintptr_t>(v->raw()), std::move(v));
  return ref;
}

Value* Host::Impl::newInstance(const ClassRec& cls) {
  auto v = std::make_unique<Value>();
  v->kind = Kind::kInstance;
  v->cls = &cls;
  // Layout comes from the root class, so an instance of a derived class has the root's data area.
  // With an offset of 16 and a data size of 24, the storage is 40 bytes.
  const ClassRec& root = cls.root ? *cls.root : cls;
  v->storage_size = static_cast<size_t>(root.info.data_offset) + static_cast<size_t>(root.info.data_size);
  v->storage = Zeroed(v->storage_size);
  return &add(std::move(v));
}

Value* Host::Impl::newString(const char* text, size_t length) {
  auto v = std::make_unique<Value>();
  v->kind = Kind::kString;
  // Null text gives an empty string whatever the length; embedded NULs are kept because the length
  // is explicit.
  v->text.assign(text ? text : "", text ? length : 0);
  // The record, then the length byte, the text and a NUL, in one block sized exactly.
  v->storage_size = sizeof(StringRecord) + 1 + v->text.size() + 1;
  v->storage = Zeroed(v->storage_size);
  uint8_t* data = v->storage.get() + sizeof(StringRecord);
  // The length byte saturates: 300 characters store 255 here, while the record's own size field
  // still says 300. The closing NUL is already there from Zeroed.
  data[0] = static_cast<uint8_t>(v->text.size() > 255 ? 255 : v->text.size());
  if (!v->text.empty()) std::memcpy(data + 1, v->text.data(), v->text.size());
  StringRecord rec{kTagString, data, static_cast<int32_t>(v->text.size())};
  std::memcpy(v->storage.get(), &rec, sizeof rec);
  return &add(std::move(v));
}

Value* Host::Impl::newBlock(int32_t size) {
  auto v = std::make_unique<Value>();
  v->kind = Kind::kMemoryBlock;
  v->storage_size = sizeof(OpaqueRecord);
  v->storage = Zeroed(v->storage_size);
  v->size = size;
  // An empty block allocates no bytes and leaves address as it was initialised.
  if (size > 0) {
    v->bytes = Zeroed(static_cast<size_t>(size));
    v->address = v->bytes.get();
  }
  Value& ref = add(std::move(v));
  // Written after add because the serial does not exist before then.
  OpaqueRecord rec{kTagBlock, static_cast<uint32_t>(ref.serial)};
  std::memcpy(ref.storage.get(), &rec, sizeof rec);
  return &ref;
}

Value* Host::Impl::newForeignBlock(void* address) {
  auto v = std::make_unique<Value>();
  v->kind = Kind::kMemoryBlock;
  v->storage_size = sizeof(OpaqueRecord);
  v->storage = Zeroed(v->storage_size);
  v->address = static_cast<uint8_t*>(address);
  // Marks memory the host does not own: bytes stays empty, so freeing the value leaves the
  // plugin's memory alone. No size is recorded.
  v->foreign = true;
  Value& ref = add(std::move(v));
  OpaqueRecord rec{kTagBlock, static_cast<uint32_t>(ref.serial)};
  std::memcpy(ref.storage.get(), &rec, sizeof rec);
  return &ref;
}

Value* Host::Impl::newFolderItem(std::string path) {
  auto v = std::make_unique<Value>();
  v->kind = Kind::kFolderItem;
  v->storage_size = sizeof(OpaqueRecord);
  v->storage = Zeroed(v->storage_size);
  v->path = std::move(path);
  Value& ref = add(std::move(v));
  OpaqueRecord rec{kTagFolder, static_cast<uint32_t>(ref.serial)};
  std::memcpy(ref.storage.get(), &rec, sizeof rec);
  return &ref;
}

void Host::Impl::lock(Value& v) { ++v.locks; }

void Host::Impl::unlock(Value& v) {
  // After the last lock goes, v is destroyed before this returns, so callers must not use it
  // again. Instances take the longer way through destroy, which runs the plugin's destructor.
  if (--v.locks > 0) return;
  if (v.kind == Kind::kInstance) {
    destroy(v);
  } else {
    freeValue(v);
  }
}

void Host::Impl::destroy(Value& v) {
  // Set before the destructor runs, so a lock or unlock of this object from inside it is turned
  // away instead of starting a second destruction.
  v.dying = true;
  void* instance = v.raw();
  const ClassRec& root = v.cls->root ? *v.cls->root : *v.cls;
  if (root.destructor) {
    uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(instance));
    CallWords(root.destructor, &word, 1);
  }
  // Reference fields that the host writes directly hold a lock of the host's.
  uint8_t* data = v.storage.get() + root.info.data_offset;
  for (const PropertyInfo& p : root.info.properties) {
    if (p.setter != Access::kDirect) continue;
    if (p.type.kind != TypeKind::kString && p.type.kind != TypeKind::kObject) continue;
    void* held = nullptr;
    // The field is cleared before its lock is dropped, so nothing that runs during the unlock
    // finds a stale reference. This follows the destructor, which can still read its fields.
    std::memcpy(&held, data + p.param, sizeof held);
    std::memset(data + p.param, 0, sizeof held);
    // Skipping dying values ends cycles: if A holds B and B holds A, destroying A unlocks B, and
    // B's destruction then passes over A. A null or no longer live reference is skipped by find.
    if (Value* h = find(held); h && !h->dying) unlock(*h);
  }
  freeValue(v);
}

void Host::Impl::freeValue(Value& v) { values.erase(reinterpret_cast<uintptr_t>(v.raw())); }

void Host::Impl::teardownInstancesOf(const Plugin& plugin) {
  // Destructors of every live instance of the plugin's classes run once, while all of their memory
  // stays valid; locks dropped meanwhile on values being torn down change nothing. Then all are freed.
  std::vector<Value*> doomed;
  // Collected first because destructors can call routines that add or erase entries, which must
  // not happen while the map is being walked.
  for (auto& [raw, v] : values) {
    if (v->kind == Kind::kInstance && v->cls->plugin == &plugin && !v->dying) doomed.push_back(v.get());
  }
  // All are marked before any destructor runs, since one instance may unlock another; Unlock
  // returns early for a dying value, which keeps the pointers in doomed valid.
  for (Value* v : doomed) v->dying = true;
  for (Value* v : doomed) {
    const ClassRec& root = v->cls->root ? *v->cls->root : *v->cls;
    if (root.destructor) {
      uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->raw()));
      CallWords(root.destructor, &word, 1);
    }
  }
  for (Value* v : doomed) freeValue(*v);
}

void Host::Impl::teardownValues() {
  // Drops whatever is left without calling class destructors, so instances that need theirs must
  // go through teardownInstancesOf first.
  for (auto& [raw, v] : values) v->dying = true;
  values.clear();
}

}  // namespace host
