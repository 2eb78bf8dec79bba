// Values to NSOF and back, by way of frame heaps of the device's own.
#include "dock/nsof_bridge.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "dock/dock_codes.h"
#include "frames/heap.h"
#include "frames/nsof.h"

namespace sim::dock {

namespace {

using frames::Heap;
using frames::Ref;
using frames::Status;

constexpr uint32_t kMaxNodes = 1u << 20;  // a shared structure is copied: bound how far it may expand
constexpr int kMaxDepth = 64;

// The heap of one conversion, taken from a pool and given back at its end, so that threads
// never share one and an entry costs no heap of its own; a conversion inside another, or on
// another thread at the same time, takes another. What a conversion made is gone when it ends.
class ScratchHeap {
 public:
  ScratchHeap() : heap_(Take()) { baseline_ = heap_->LiveObjects(); }
  ~ScratchHeap() {
    if (root_ != frames::kNil) heap_->Dispose(root_);
    if (heap_->LiveObjects() != baseline_) heap_->Clear();  // a conversion that failed half-way
    Pool& p = ThePool();
    std::lock_guard<std::mutex> lock(p.mutex);
    try {
      p.heaps.push_back(std::move(heap_));
    } catch (...) {
      // without room in the pool the heap just goes
    }
  }
  ScratchHeap(const ScratchHeap&) = delete;
  ScratchHeap& operator=(const ScratchHeap&) = delete;

  Heap& operator*() { return *heap_; }
  // The object the conversion made (or read), disposed at the end.
  void SetRoot(Ref root) { root_ = root; }

 private:
  struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Heap>> heaps;
  };
  static Pool& ThePool() {
    static Pool pool;
    return pool;
  }
  static std::unique_ptr<Heap> Take() {
    Pool& p = ThePool();
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      if (!p.heaps.empty()) {
        std::unique_ptr<Heap> h = std::move(p.heaps.back());
        p.heaps.pop_back();
        return h;
      }
    }
    return std::make_unique<Heap>();
  }

  std::unique_ptr<Heap> heap_;
  size_t baseline_ = 0;
  Ref root_ = frames::kNil;
};

std::vector<uint8_t> Utf16Bytes(const std::u16string& units) {
  std::vector<uint8_t> b;
  b.reserve(units.size() * 2 + 2);
  for (char16_t c : units) b.push_back(static_cast<uint8_t>(c >> 8)), b.push_back(static_cast<uint8_t>(c));
  b.push_back(0);
  b.push_back(0);
  return b;
}

bool ToRef(Heap& heap, const Value& v, int depth, Ref* out) {
  if (depth > kMaxDepth) return false;
  switch (v.kind()) {
    case Value::Kind::kNil: *out = frames::kNil; return true;
    case Value::Kind::kTrue: *out = frames::kTrue; return true;
    case Value::Kind::kInt:
      if (!frames::IntFits(v.number())) return false;
      *out = frames::IntRef(v.number());
      return true;
    case Value::Kind::kChar: *out = frames::CharRef(static_cast<uint16_t>(v.number())); return true;
    case Value::Kind::kImmediate: *out = static_cast<Ref>(v.number()); return true;
    case Value::Kind::kMagic: *out = frames::MagicRef(static_cast<uint32_t>(v.number())); return true;
    case Value::Kind::kSymbol: return heap.MakeSymbol(v.text(), out).ok();
    case Value::Kind::kString: {
      std::vector<uint8_t> b = Utf16Bytes(v.units());
      return heap.MakeBinary(v.klass().empty() ? "string" : v.klass(), b, out).ok();
    }
    case Value::Kind::kReal: return heap.MakeReal(v.real(), out).ok();
    case Value::Kind::kBinary: return heap.MakeBinary(v.klass(), v.bytes(), out).ok();
    case Value::Kind::kArray: {
      if (!heap.MakeArray(0, v.klass() == "array" ? "" : v.klass(), out).ok()) return false;
      for (const Value& item : v.items()) {
        Ref r;
        if (!ToRef(heap, item, depth + 1, &r) || !heap.AppendArraySlot(*out, r).ok()) return false;
      }
      return true;
    }
    case Value::Kind::kFrame: {
      if (!heap.MakeFrame(out).ok()) return false;
      for (const auto& [name, item] : v.slots()) {
        Ref r;
        if (!ToRef(heap, item, depth + 1, &r) || !heap.SetFrameSlot(*out, name, r, nullptr).ok()) return false;
      }
      return true;
    }
  }
  return false;
}

class FromHeap {
 public:
  explicit FromHeap(const Heap& heap) : heap_(heap) {}

  DeviceResult Convert(Ref ref, int depth, Value* out) {
    if (depth > kMaxDepth || ++nodes_ > kMaxNodes) return kInvalidStreamItem;
    std::string_view cls;
    switch (heap_.KindOf(ref)) {
      case frames::Kind::kInvalid: return kInvalidStreamItem;
      case frames::Kind::kInt: *out = Value::Int(frames::IntOf(ref)); return kOk;
      case frames::Kind::kChar: *out = Value::Char(frames::CharOf(ref)); return kOk;
      case frames::Kind::kNilValue: *out = Value::Nil(); return kOk;
      case frames::Kind::kTrueValue: *out = Value::True(); return kOk;
      case frames::Kind::kImmediate: *out = Value::Immediate(ref); return kOk;
      case frames::Kind::kMagic: *out = Value::Magic(static_cast<int32_t>(frames::MagicOf(ref))); return kOk;
      case frames::Kind::kSymbol: {
        const char* name = nullptr;
        if (!heap_.GetSymbol(ref, &name).ok()) return kInvalidStreamItem;
        *out = Value::Symbol(name);
        return kOk;
      }
      case frames::Kind::kReal: {
        double d = 0;
        if (!heap_.GetReal(ref, &d).ok()) return kInvalidStreamItem;
        *out = Value::Real(d);
        return kOk;
      }
      case frames::Kind::kString: {
        std::span<const uint8_t> b;
        if (!heap_.GetBytes(ref, &b).ok()) return kInvalidStreamItem;
        std::u16string units;
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
          char16_t c = static_cast<char16_t>((b[i] << 8) | b[i + 1]);
          if (c == 0) break;
          units.push_back(c);
        }
        *out = Value::String16(std::move(units));
        if (heap_.ClassName(ref, &cls)) out->set_klass(std::string(cls));
        return kOk;
      }
      case frames::Kind::kBinary:
      case frames::Kind::kLargeBinary: {
        std::span<const uint8_t> b;
        if (!heap_.GetBytes(ref, &b).ok()) return kInvalidStreamItem;
        if (!heap_.ClassName(ref, &cls)) cls = "binary";
        *out = Value::Binary(std::string(cls), std::vector<uint8_t>(b.begin(), b.end()));
        return kOk;
      }
      case frames::Kind::kArray: {
        if (!Enter(ref)) return kInvalidStreamItem;
        int32_t n = 0;
        heap_.GetLength(ref, &n);
        std::string klass = heap_.ClassName(ref, &cls) ? std::string(cls) : "array";
        *out = Value::Array({}, klass);
        for (int32_t i = 0; i < n; ++i) {
          Ref item;
          Value v;
          if (!heap_.GetArraySlot(ref, i, &item).ok()) return kInvalidStreamItem;
          if (DeviceResult r = Convert(item, depth + 1, &v)) return r;
          out->items().push_back(std::move(v));
        }
        Leave(ref);
        return kOk;
      }
      case frames::Kind::kFrame: {
        if (!Enter(ref)) return kInvalidStreamItem;
        int32_t n = 0;
        heap_.GetLength(ref, &n);
        *out = Value::Frame();
        for (int32_t i = 0; i < n; ++i) {
          Ref name, item;
          const char* text = nullptr;
          Value v;
          if (!heap_.GetIndFrameSlotName(ref, i, &name).ok() || !heap_.GetSymbol(name, &text).ok() ||
              !heap_.GetIndFrameSlot(ref, i, &item).ok())
            return kInvalidStreamItem;
          if (DeviceResult r = Convert(item, depth + 1, &v)) return r;
          out->slots().emplace_back(text, std::move(v));
        }
        Leave(ref);
        return kOk;
      }
    }
    return kInvalidStreamItem;
  }

 private:
  // The device keeps entries as trees: an object that contains itself is refused.
  bool Enter(Ref ref) { return path_.insert(ref).second; }
  void Leave(Ref ref) { path_.erase(ref); }

  const Heap& heap_;
  std::unordered_set<Ref> path_;
  uint32_t nodes_ = 0;
};

}  // namespace

DeviceResult DecodeNsof(const uint8_t* data, size_t size, Value* out, size_t* used) {
  if (size == 0) return kBadCommandLength;
  ScratchHeap heap;
  Ref root = frames::kNil;
  size_t consumed = 0;
  Status s = frames::Unflatten(*heap, std::span<const uint8_t>(data, size), &root, &consumed);
  if (s.ok()) heap.SetRoot(root);
  if (!s.ok()) {
    switch (s.error()) {
      case frames::Error::kNsofVersion: return kUnknownStreamVersion;
      case frames::Error::kMemory: return kOutOfMemory;
      default: return kInvalidStreamItem;
    }
  }
  if (used) *used = consumed;
  return FromHeap(*heap).Convert(root, 0, out);
}

bool EncodeNsof(const Value& value, std::vector<uint8_t>* out) {
  return EncodeNsofDirect(value, out) || EncodeNsofThroughHeap(value, out);
}

bool EncodeNsofThroughHeap(const Value& value, std::vector<uint8_t>* out) {
  ScratchHeap heap;
  Ref root = frames::kNil;
  bool made = ToRef(*heap, value, 0, &root);
  if (made) heap.SetRoot(root);
  return made && frames::Flatten(*heap, root, out).ok();
}

}  // namespace sim::dock
