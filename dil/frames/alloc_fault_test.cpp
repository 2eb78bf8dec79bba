// Fails every allocation of NSOF reading, writing and printing and of making objects, one at a
// time and from each on: the call that meets it reports kDILErrMemory, the heap's memory returns
// to where it was, and the same call works once allocation works again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fd_impl.h"
#include "frames/alloc.h"

namespace {

using namespace fdimpl;

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int32_t DIL2_CALL Read(void* buffer, int32_t count, void* user) {
  auto* r = static_cast<Reader*>(user);
  size_t n = std::min(static_cast<size_t>(count), r->bytes->size() - r->at);
  std::memcpy(buffer, r->bytes->data() + r->at, n);
  r->at += n;
  return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
}

int32_t DIL2_CALL Write(const void* bytes, int32_t count, void* user) {
  auto* out = static_cast<std::vector<uint8_t>*>(user);
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), b, b + count);
  return 0;
}

int32_t DIL2_CALL PrintTo(const char* text, int32_t, void* user) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

// A large binary of class 'blob: 3 bytes of data, compander "z", 2 bytes of parameters.
const uint8_t kLargeBinary[] = {0x02, 0x0C, 0x07, 0x04, 'b', 'l', 'o', 'b', 0x00, 0, 0, 0, 3, 0, 0, 0, 1,
                                0,    0,    0,    2,    0,   0,   0,   0,   'z',  7, 8, 1, 2, 3};

class AllocFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, RealStartup(0, 8));
    ASSERT_EQ(0, Build(&fixture_));
    ASSERT_EQ(0, Flatten(fixture_, &Write, &stream_));
    ASSERT_EQ(0, PrintObject(fixture_, "\n", &PrintTo, &text_));
    start_ = AllocatedMemory();
  }
  void TearDown() override {
    frames::SetAllocationFailure(0, 0);
    DeepDispose(fixture_);
    Shutdown();
  }

  // A frame of every kind the model has, with shared and cyclic structure; 0 or the code of
  // the first call that failed, with nothing it made left behind.
  static int32_t Build(DILRef* out) {
    *out = kDILRefNil;
    std::vector<DILRef> loose;  // made and not yet stored
    int32_t first = 0;          // the code of the first call that failed
    auto fine = [&] {
      if (GetError() != 0 && first == 0) first = GetError();
      return GetError() == 0;
    };
    auto made = [&](DILRef r) {
      if (!fine()) return false;
      loose.push_back(r);
      return true;
    };
    DILRef f = MakeFrame();
    if (!made(f)) return GetError();
    auto store = [&](const char* slot, DILRef value) {
      if (!made(value)) return false;
      SetFrameSlot(f, slot, value);
      if (!fine()) return false;
      loose.pop_back();
      return true;
    };
    DILRef shared = kDILRefNil;
    Reader large{nullptr};
    std::vector<uint8_t> large_bytes(std::begin(kLargeBinary), std::end(kLargeBinary));
    large.bytes = &large_bytes;
    bool ok = store("name", MakeString("Walter Smith \xE2\x80\xA2")) && store("sym", MakeSymbol("two words")) &&
              store("real", MakeReal(3.5)) && store("int", MakeInt(-7)) && store("char", MakeChar(0x2022)) &&
              store("phones", MakeArray(2, "phones")) && store("bounds", MakeFrame()) &&
              store("blob", Unflatten(&Read, &large)) && made(shared = MakeArray(0, nullptr));
    if (ok) {
      DILRef phones = GetFrameSlot(f, "phones");
      DILRef bounds = GetFrameSlot(f, "bounds");
      // Each step makes one value (checked) and stores it; a value that was stored is no longer loose.
      auto put = [&](const std::function<DILRef()>& make, const std::function<void(DILRef)>& into) {
        if (!ok) return false;
        DILRef value = make();
        if (!made(value)) return ok = false;
        into(value);
        if (!fine()) return ok = false;
        loose.pop_back();
        return true;
      };
      put([] { return MakeString("408-996-1010"); }, [&](DILRef v) { SetArraySlot(phones, 0, v); });
      for (const char* side : {"top", "left", "bottom", "right"}) {
        put([] { return MakeInt(10); }, [&](DILRef v) { SetFrameSlot(bounds, side, v); });
      }
      put([] { return MakeString("x"); }, [&](DILRef v) { AppendArraySlot(shared, v); });
      DILRef inner = kDILRefNil;
      put([&] { return inner = MakeFrame(); }, [&](DILRef v) { AppendArraySlot(shared, v); });
      if (ok) {
        SetFrameSlot(inner, "up", shared);  // a cycle: the claim on shared stays with us
        ok = fine();
      }
      if (ok) {
        SetFrameSlot(f, "a", shared);
        ok = fine();
        if (ok) loose.erase(std::find(loose.begin(), loose.end(), shared));
      }
      if (ok) {
        SetFrameSlot(f, "b", shared);  // and shared
        ok = fine();
      }
      put([] { return MakeSymbol("phoneList"); }, [&](DILRef v) { SetClass(phones, v); });
    }
    if (!ok) {
      for (DILRef r : loose) DeepDispose(r);
      return first;
    }
    *out = f;
    return 0;
  }

  // Runs `call` with the nth allocation failing (mode 1) or every one from the nth on (mode 2),
  // for n = 1, 2, ... until the call meets no failure; checks each failure as the header says.
  // `call` gives the call's code; `check` (run with allocation working) checks a success and
  // undoes what it made. The number of points failed.
  using Call = std::function<int32_t()>;
  using Check = std::function<void()>;
  int FailEach(int32_t mode, const Call& call, const Check& check, std::map<int32_t, int>* codes) {
    for (int32_t n = 1;; ++n) {
      frames::SetAllocationFailure(mode, n);
      int32_t code = call();
      int32_t count = frames::AllocationCount();
      frames::SetAllocationFailure(0, 0);
      if (count < n) {
        EXPECT_EQ(0, code) << "mode " << mode << ": the call that met no failure works";
        if (code == 0) check();
        return n - 1;
      }
      (*codes)[code]++;
      EXPECT_EQ(kDILErrMemory, code) << "mode " << mode << ", allocation " << n;
      if (code == 0) check();
      EXPECT_EQ(start_, AllocatedMemory()) << "mode " << mode << ", allocation " << n;
      EXPECT_EQ(0, call()) << "mode " << mode << ", allocation " << n << ": the next call works";
      check();
      EXPECT_EQ(start_, AllocatedMemory());
      if (::testing::Test::HasFailure()) return n;
    }
  }

  void Loop(const char* what, const Call& call, const Check& check) {
    for (int32_t mode : {1, 2}) {
      std::map<int32_t, int> codes;
      int points = FailEach(mode, call, check, &codes);
      EXPECT_GT(points, 0) << what;
      std::string seen;
      for (auto [code, times] : codes) seen += std::to_string(code) + " x" + std::to_string(times) + " ";
      RecordProperty(std::string(what) + "_mode" + std::to_string(mode), std::to_string(points) + " points: " + seen);
    }
  }

  DILRef fixture_ = kDILRefNil;
  std::vector<uint8_t> stream_;
  std::string text_;
  int32_t start_ = 0;
};

TEST_F(AllocFaultTest, Unflatten) {
  DILRef ref = kDILRefNil;
  Loop(
      "unflatten",
      [&] {
        Reader r{&stream_};
        ref = Unflatten(&Read, &r);
        return GetError();
      },
      [&] {
        std::vector<uint8_t> again;
        EXPECT_EQ(0, Flatten(ref, &Write, &again));
        EXPECT_EQ(stream_, again);
        EXPECT_EQ(0, DeepDispose(ref));
      });
}

TEST_F(AllocFaultTest, Flatten) {
  std::vector<uint8_t> out;
  Loop(
      "flatten",
      [&] {
        out.clear();
        int32_t code = Flatten(fixture_, &Write, &out);
        EXPECT_TRUE(code == 0 || out.empty()) << "a failed flatten writes nothing";
        return code;
      },
      [&] { EXPECT_EQ(stream_, out); });
}

TEST_F(AllocFaultTest, Print) {
  std::string text;
  Loop(
      "print",
      [&] {
        text.clear();
        return PrintObject(fixture_, "\n", &PrintTo, &text);
      },
      [&] { EXPECT_EQ(text_, text); });
}

TEST_F(AllocFaultTest, MakeAndStore) {
  DILRef f = kDILRefNil;
  Loop(
      "make", [&] { return Build(&f); }, [&] { EXPECT_EQ(0, DeepDispose(f)); });
}

}  // namespace
