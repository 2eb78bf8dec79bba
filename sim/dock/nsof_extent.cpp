// A structural scan of NSOF: tags, xlongs and lengths only.
#include "dock/nsof_extent.h"

#include <vector>

namespace sim::dock {

namespace {

// The top object is at depth 0, so 64 levels may nest below it and the next one fails. This bounds
// the recursion of Object.
constexpr uint32_t kMaxDepth = 64;
constexpr uint32_t kMaxBytes = 16u << 20;    // one string or binary
constexpr uint64_t kMaxStream = 64u << 20;   // one whole stream
constexpr uint32_t kMaxObjects = 1u << 20;

// The first failure sticks in failure_. Each helper then returns false, the calls unwind, and Run
// reports what was recorded.
class Scanner {
 public:
  // Only a reference to the callback is kept, so the callback must outlive the scanner.
  explicit Scanner(const std::function<bool(uint8_t*)>& next) : next_(next) {}

  ExtentResult Run() {
    uint8_t version;
    if (!Byte(&version)) return failure_;
    if (version != 2) return ExtentResult::kMalformed;
    // The returned bool can be dropped, since failure_ stays kOk unless something failed.
    Object(0);
    return failure_;
  }

 private:
  bool Byte(uint8_t* b) {
    if (failure_ != ExtentResult::kOk) return false;
    // Counted before the read, version byte included, so next_ is not asked for a byte beyond the
    // limit.
    if (++consumed_ > kMaxStream) return Fail(ExtentResult::kMalformed);
    if (!next_(b)) return Fail(ExtentResult::kEnded);
    return true;
  }
  bool Fail(ExtentResult r) {
    if (failure_ == ExtentResult::kOk) failure_ = r;
    return false;
  }
  bool Skip(uint64_t n) {
    uint8_t b;
    for (uint64_t i = 0; i < n; ++i)
      if (!Byte(&b)) return false;
    return true;
  }
  bool XLong(int64_t* v) {
    uint8_t b;
    if (!Byte(&b)) return false;
    // 0 to 254 stand for themselves. 0xFF announces four bytes, high byte first and signed: FF 00
    // 00 01 00 gives 256, FF FF FF FF FF gives -1.
    if (b != 0xFF) {
      *v = b;
      return true;
    }
    uint32_t x = 0;
    for (int i = 0; i < 4; ++i) {
      if (!Byte(&b)) return false;
      x = (x << 8) | b;
    }
    *v = static_cast<int32_t>(x);
    return true;
  }
  bool Length(int64_t* n, uint64_t max) {
    if (!XLong(n)) return false;
    if (*n < 0 || static_cast<uint64_t>(*n) > max) return Fail(ExtentResult::kMalformed);
    return true;
  }
  // Runs before an object's class or elements are scanned, so a container is numbered ahead of its
  // contents. The precedent check depends on that order.
  bool Numbered() {
    if (++objects_ > kMaxObjects) return Fail(ExtentResult::kMalformed);
    return true;
  }
  bool Long32(uint32_t* v) {
    uint8_t b;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      if (!Byte(&b)) return false;
      *v = (*v << 8) | b;
    }
    return true;
  }

  bool Object(uint32_t depth) {
    if (depth > kMaxDepth) return Fail(ExtentResult::kMalformed);
    uint8_t tag;
    if (!Byte(&tag)) return false;
    int64_t n = 0;
    switch (tag) {
      case 0: return XLong(&n);           // immediate
      case 1: return Skip(1);             // character
      case 2: return Skip(2);             // unicode character
      case 3:                             // binary: length, class, bytes
        // The && chain follows the order of the stream. The class is itself a whole object and
        // lies between the length and the bytes.
        return Numbered() && Length(&n, kMaxBytes) && Object(depth + 1) && Skip(static_cast<uint64_t>(n));
      case 4:                             // array: count, class, elements
        if (!Numbered() || !Length(&n, kMaxObjects) || !Object(depth + 1)) return false;
        for (int64_t i = 0; i < n; ++i)
          if (!Object(depth + 1)) return false;
        return true;
      case 5:                             // plain array
        if (!Numbered() || !Length(&n, kMaxObjects)) return false;
        for (int64_t i = 0; i < n; ++i)
          if (!Object(depth + 1)) return false;
        return true;
      case 6:                             // frame: count, tags, values
        if (!Numbered() || !Length(&n, kMaxObjects)) return false;
        // Tags and values are all scanned as objects, so a frame of 3 slots reads 6. With n at
        // most 2^20 the product cannot overflow.
        for (int64_t i = 0; i < 2 * n; ++i)
          if (!Object(depth + 1)) return false;
        return true;
      case 7:                             // symbol
        return Numbered() && Length(&n, kMaxBytes) && Skip(static_cast<uint64_t>(n));
      case 8:                             // string
        return Numbered() && Length(&n, kMaxBytes) && Skip(static_cast<uint64_t>(n));
      case 9:                             // precedent
        if (!XLong(&n)) return false;
        // Numbers start at 0 and must already be given out. The bytes 5, 1, 9, 0 after the version
        // pass, as the array is object 0 by the time its element refers to it.
        if (n < 0 || static_cast<uint64_t>(n) >= objects_) return Fail(ExtentResult::kMalformed);
        return true;
      case 10: return true;               // nil
      case 11: return Numbered() && Skip(4);  // small rect
      case 12: {                          // large binary
        if (!Numbered() || !Object(depth + 1) || !Skip(1)) return false;
        uint32_t size, name, parms, reserved;
        if (!Long32(&size) || !Long32(&name) || !Long32(&parms) || !Long32(&reserved)) return false;
        // Each part is bounded alone, and the sum is taken in 64 bits so it cannot wrap. The
        // fourth long is read only to keep the position.
        if (size > kMaxBytes || name > kMaxBytes || parms > kMaxBytes) return Fail(ExtentResult::kMalformed);
        return Skip(uint64_t(name) + parms + size);
      }
      default: return Fail(ExtentResult::kMalformed);
    }
  }

  const std::function<bool(uint8_t*)>& next_;
  ExtentResult failure_ = ExtentResult::kOk;
  uint64_t consumed_ = 0;
  uint64_t objects_ = 0;
};

}  // namespace

ExtentResult ScanNsofStream(const std::function<bool(uint8_t*)>& next) { return Scanner(next).Run(); }

}  // namespace sim::dock
