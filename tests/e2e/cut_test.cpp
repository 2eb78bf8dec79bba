// A hostile device over a custom pipe whose events carry the bytes over an in-memory link: one
// full session cut at every byte offset of what the device sends and of what it reads (an end of
// stream and a reset), stalled at every packet boundary and at a sample of other offsets, and
// damaged at every byte.
// Each call ends with a named error, nothing is left behind (host objects, registry records,
// library memory), and the next session works.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dil2.h"
#include "dil2_ext.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// What a broken link may give a call, by name; never a device code, a success or another number.
constexpr int32_t kNamedLinkErrors[] = {
    sim::MemoryLink::kTransferTimeout, sim::MemoryLink::kTransferClosed, kDILErrSessionClosed,
    kDILErrDeadline, kDILErrHandshake, kDILErrPacketHeader};

// Under Wine, where each session costs far more, the sweeps take a sample of the offsets.
#if defined(_WIN32)
constexpr uint64_t kSweepStep = 23;
#else
constexpr uint64_t kSweepStep = 1;
#endif

bool Named(int32_t code) {
  return std::find(std::begin(kNamedLinkErrors), std::end(kNamedLinkErrors), code) != std::end(kNamedLinkErrors);
}

class CutTest : public E2eTest {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    o.content.entries = 2;  // a short transcript: the sweeps run one session per byte
    o.content.card_entries = 1;
    return o;
  }

  void SetUp() override {
    E2eTest::SetUp();
    // The pipe's events move the bytes over the link of the run in progress.
    host().defineClass("CutPipe", "NewtonDILPipe")
        .on("BytesAvailable", [this](host::Borrowed, int32_t* count) -> int32_t {
          return sim::MemoryLink::AvailableProc(count, link_->CallbackUser());
        })
        .on("ReadBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          int32_t r = sim::MemoryLink::ReadProc(data.address(), count, link_->CallbackUser());
          if (r == 0) {
            std::span<uint8_t> bytes = data.bytes(static_cast<size_t>(count));
            from_device_.insert(from_device_.end(), bytes.begin(), bytes.end());
          }
          return r;
        })
        .on("WriteBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
          return sim::MemoryLink::WriteProc(data.address(), count, link_->CallbackUser());
        })
        .on("Flush", [](host::Borrowed) -> int32_t { return 0; });
    WithDevice([&](sim::Device& d) {
      for (const auto& [id, entry] : d.DefaultStore()->FindSoup("Names")->entries) names_ids_.push_back(id);
    });
  }

  struct Outcome {
    std::vector<int32_t> codes;  // NewSession's, then one per device call: 0 for success
    std::vector<bool> local;     // the call may also succeed on an ended session
    bool Clean() const { return std::all_of(codes.begin(), codes.end(), [](int32_t c) { return c == 0; }); }
  };

  // One session over a new link with the device committing `plan`: stores, soups, a cursor walk,
  // an entry added and deleted, a global function and a package, then Disconnect.
  Outcome Run(const sim::FaultPlan& plan) {
    auto link = std::make_unique<sim::MemoryLink>();
    link->SetCallbackTimeout(2s);
    link_ = link.get();
    from_device_.clear();
    sim().options().faults = plan;
    runner().ServeLink(*link);
    Outcome out;
    {
      host::Ref pipe = host().make("CutPipe");
      EXPECT_TRUE(Call<bool>(pipe, kOpenCustom));
      host::Ref session = Call(pipe, kNewSessionWith, handler());
      out.codes.push_back(session ? 0 : host().get<int32_t>(pipe, "Error"));
      out.local.push_back(false);
      if (session) Calls(session, &out);
    }
    link->desktop().Close(sim::CloseMode::kEnd);  // ends a device that stalls for good
    runner().Finish();
    desktop_bytes_ = link->BytesFromDesktop();
    link_ = nullptr;
    RestoreNames();
    return out;
  }

  void Calls(const host::Ref& session, Outcome* out) {
    auto step = [&](bool local = false) {
      out->codes.push_back(SessionError(session));
      out->local.push_back(local);
    };
    host::Ref stores = Call(session, kGetStores);
    step();
    host::Ref store = stores ? Elem(stores, 0) : Frame(session);
    Call<bool>(session, kSetCurrentStore, store);
    step();
    Call(session, kGetSoups);
    step();
    host::Ref names = Str(session, "Names");
    Call<bool>(session, kSetCurrentSoup, names);
    step();
    Call(session, kGetEntryIDs);
    step();
    host::Ref query = Frame(session);
    SetSlot(query, "indexPath", Sym(session, "sortOn"));
    host::Ref cursor = Call(session, kQuerySoup, names, query);
    step();
    if (cursor) {
      Call<int32_t>(cursor, kEntryCount);
      step();
      host::Ref e = Call(cursor, kCurrentEntry);
      for (int n = 0; e && !Call<bool>(e, "IsNIL() as Boolean") && n < 100; ++n) e = Call(cursor, kNextEntry);
      step();
      Call<void>(cursor, kCursorClose);
      step(true);  // freeing the cursor of an ended session is the library's own business
    }
    host::Ref entry = Frame(session);
    SetSlot(entry, "sortOn", Str(session, "Cut Test"));
    int32_t id = -1;
    Call<bool>(session, kAddEntry, entry, &id);
    step();
    Call<bool>(session, kDeleteEntryID, Int(session, id));
    step();
    host::Ref word = Str(session, "abc");
    Call(session, kCallGlobalFunction, "StrLen", Array(session, {&word}));
    step();
    std::vector<uint8_t> package = sim::MakePackage("e2e:cut", std::vector<uint8_t>(300, 7));
    host::Ref reader = Reader(package);
    Call<bool>(session, kLoadPackage, static_cast<int32_t>(package.size()), 256, reader);
    step();
    Call<void>(session, kDisconnect);
  }

  // An entry added by a session that was cut before it deleted it would lengthen later walks.
  void RestoreNames() {
    WithDevice([&](sim::Device& d) {
      sim::Soup& soup = *d.DefaultStore()->FindSoup("Names");
      std::vector<int32_t> extra;
      for (const auto& [id, entry] : soup.entries) {
        if (std::find(names_ids_.begin(), names_ids_.end(), id) == names_ids_.end()) extra.push_back(id);
      }
      if (!extra.empty()) {
        d.DeleteEntries(*d.DefaultStore(), soup, extra);
      }
    });
  }

  // Every call up to the fault succeeds; from the first that fails on, each fails with a named code.
  void ExpectNamedFailures(const Outcome& o, const std::string& what, int32_t first_code = 0) {
    auto first = std::find_if(o.codes.begin(), o.codes.end(), [](int32_t c) { return c != 0; });
    if (first == o.codes.end()) return;
    if (first_code != 0) {
      EXPECT_EQ(*first, first_code) << what;
    }
    for (auto c = first; c != o.codes.end(); ++c) {
      size_t i = static_cast<size_t>(c - o.codes.begin());
      if (*c == 0 && o.local[i]) continue;
      EXPECT_TRUE(Named(*c)) << what << ": step " << i << " gave " << *c;
    }
  }

  void ExpectNothingLeft(const std::string& what) {
    EXPECT_EQ(ObjCount(), 0) << what;
    EXPECT_EQ(AllocatedMemory(), memory_at_start()) << what;
    EXPECT_EQ(host().live(), live_at_start_) << what << "\n" << host().describeLive();
  }

  // Where each packet the device sent begins, and where the last one ends.
  static std::vector<uint64_t> PacketBoundaries(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> at{0};
    for (uint64_t p = 0; p + 16 <= bytes.size();) {
      uint32_t length = (uint32_t(bytes[p + 12]) << 24) | (uint32_t(bytes[p + 13]) << 16) |
                        (uint32_t(bytes[p + 14]) << 8) | bytes[p + 15];
      p += 16 + length + (4 - length % 4) % 4;
      at.push_back(p);
    }
    return at;
  }

  // A clean session first: its transcript, the figures the sweeps start from.
  void Measure() {
    live_at_start_ = host().live();
    Outcome clean = Run({});
    ASSERT_TRUE(clean.Clean()) << ::testing::PrintToString(clean.codes);
    transcript_ = from_device_;
    from_desktop_ = desktop_bytes_;
    ASSERT_GT(transcript_.size(), 1000u);
    ASSERT_GT(from_desktop_, 500u);
    ExpectNothingLeft("clean");
  }

  sim::MemoryLink* link_ = nullptr;
  std::vector<uint8_t> from_device_;  // what the desktop read, in order
  uint64_t desktop_bytes_ = 0;
  std::vector<int32_t> names_ids_;
  host::LiveCounts live_at_start_;
  std::vector<uint8_t> transcript_;
  uint64_t from_desktop_ = 0;
};

TEST_F(CutTest, SessionCutAtEveryByte) {
  Measure();
  if (HasFatalFailure()) return;
  struct Sweep {
    const char* name;
    bool device_writes;  // cut what the device sends, else what it reads
    sim::CloseMode mode;
  } sweeps[] = {{"drop", true, sim::CloseMode::kEnd},
                {"drop:reset", true, sim::CloseMode::kReset},
                {"drop-read", false, sim::CloseMode::kEnd},
                {"drop-read:reset", false, sim::CloseMode::kReset}};
  for (const Sweep& s : sweeps) {
    uint64_t total = s.device_writes ? transcript_.size() : from_desktop_;
    // Every cut is seen, except perhaps one after the device has read all but the final `disc`.
    uint64_t seen = s.device_writes ? total : total - 16;
    for (uint64_t n = 0; n < total; n += kSweepStep) {
      sim::FaultPlan plan;
      (s.device_writes ? plan.drop_after_written : plan.drop_after_read) = n;
      plan.drop_mode = s.mode;
      std::string what = std::string(s.name) + ":" + std::to_string(n);
      Outcome o = Run(plan);
      if (n < seen) {
        EXPECT_FALSE(o.Clean()) << what;
      }
      ExpectNamedFailures(o, what);
      ExpectNothingLeft(what);
      if (HasFailure()) return;  // one broken offset says enough
    }
    EXPECT_TRUE(Run({}).Clean()) << "the next session after " << s.name;
    ExpectNothingLeft(std::string(s.name) + " then clean");
  }
}

TEST_F(CutTest, StallsAtEveryPacketBoundaryEndAtTheDeadline) {
  Measure();
  if (HasFatalFailure()) return;
  std::vector<uint64_t> offsets = PacketBoundaries(transcript_);
  ASSERT_EQ(offsets.back(), transcript_.size()) << "the transcript is whole packets";
  ASSERT_GT(offsets.size(), 20u);
  offsets.pop_back();  // nothing more is awaited once the last answer is in
  for (uint64_t n = 5; n < transcript_.size(); n += 97) offsets.push_back(n);  // inside packets
  DILX_SetPacketDeadline(25);
  for (uint64_t n : offsets) {
    sim::FaultPlan plan;
    plan.stall_after_written = n;  // for good, until the link closes
    std::string what = "stall:" + std::to_string(n);
    Outcome o = Run(plan);
    EXPECT_FALSE(o.Clean()) << what;
    ExpectNamedFailures(o, what, kDILErrDeadline);
    ExpectNothingLeft(what);
    if (HasFailure()) return;
  }
  DILX_SetPacketDeadline(0);
  EXPECT_TRUE(Run({}).Clean()) << "the next session works";
  ExpectNothingLeft("after the stalls");
}

// One byte of the device's answers damaged, at every offset: whatever the call makes of it (a
// wrong value, the device's code, a named error), nothing hangs, nothing is left behind, and the
// next session works.
TEST_F(CutTest, EveryByteDamaged) {
  Measure();
  if (HasFatalFailure()) return;
  DILX_SetPacketDeadline(20);  // a damaged length leaves the call waiting for bytes that never come
  for (uint64_t n = 0; n < transcript_.size(); n += kSweepStep) {
    sim::FaultPlan plan;
    plan.corrupt_at = n;
    std::string what = "corrupt:" + std::to_string(n);
    Run(plan);
    ExpectNothingLeft(what);
    if (HasFailure()) return;
  }
  DILX_SetPacketDeadline(0);
  EXPECT_TRUE(Run({}).Clean()) << "the next session works";
  ExpectNothingLeft("after the damage");
}

}  // namespace
}  // namespace e2e
