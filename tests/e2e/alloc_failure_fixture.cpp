// The allocation-failure fixture: runs of a program of plugin calls, each with one point failing.
#include "alloc_failure_fixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "dil2.h"
#include "dil2_ext.h"

namespace e2e {

namespace {

int32_t LibraryAllocations() {
  int32_t count = 0;
  DILX_AllocationCount(&count);
  return count;
}

}  // namespace

void AllocFailureTest::SetUp() {
  host_ = std::make_unique<host::Host>();
  plugin_ = &host_->load(RealPluginFile());
  ASSERT_EQ(host_->callGlobal<int32_t>(kStartup), 0);
  // Taken with the plugin started and no run begun; End holds a run to this same figure.
  memory_at_start_ = AllocatedMemory();
  host_->defineClass("FaultErrors", "NewtonDILErrorHandler")
      .on("Error", [](host::Borrowed, host::Borrowed, std::string, bool) {});
  host_->defineClass("FaultStream", "NewtonDILBinaryIOHandler")
      .on("Read", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        // reader_pos_ never passes the end, so the subtraction cannot wrap, and a negative count
        // is taken as 0. With 10 bytes left, a count of 4 copies 4 and returns 0, while a count of
        // 16 copies 10 and returns 10.
        size_t n = std::min(reader_bytes_.size() - reader_pos_, static_cast<size_t>(std::max(count, 0)));
        if (n > 0) std::memcpy(data.address(), reader_bytes_.data() + reader_pos_, n);
        reader_pos_ += n;
        return n == static_cast<size_t>(count) ? 0 : static_cast<int32_t>(n);
      })
      .on("Write", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        std::span<uint8_t> bytes = data.bytes(static_cast<size_t>(count));
        written_.insert(written_.end(), bytes.begin(), bytes.end());
        return 0;
      });
  host_->defineClass("FaultPrinter", "NewtonDILStringOutputHandler")
      .on("Write", [this](host::Borrowed, std::string chunk) -> int32_t {
        printed_ += chunk;
        return 0;
      });
  // The events look up the link through current_ at each call, so one class serves successive
  // runs, but a pipe may carry bytes only between Begin and End.
  host_->defineClass("FaultPipe", "NewtonDILPipe")
      .on("BytesAvailable", [this](host::Borrowed, int32_t* count) -> int32_t {
        return sim::MemoryLink::AvailableProc(count, current_->link->CallbackUser());
      })
      .on("ReadBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        return sim::MemoryLink::ReadProc(data.address(), count, current_->link->CallbackUser());
      })
      .on("WriteBytes", [this](host::Borrowed, host::Borrowed data, int32_t count) -> int32_t {
        return sim::MemoryLink::WriteProc(data.address(), count, current_->link->CallbackUser());
      })
      .on("Flush", [](host::Borrowed) -> int32_t { return 0; });
}

void AllocFailureTest::TearDown() {
  // Cleared first, so that a failure still armed by a test that broke off cannot strike while the
  // plugin unloads.
  DILX_FailAllocation(0, 0);
  if (plugin_ != nullptr) host_->unload(*plugin_);
  plugin_ = nullptr;
  host_.reset();
}

void AllocFailureTest::Begin(FaultRun& run, bool with_device) {
  current_ = &run;
  reader_pos_ = 0;
  written_.clear();
  printed_.clear();
  run.link = std::make_unique<sim::MemoryLink>();
  run.link->SetCallbackTimeout(std::chrono::seconds(10));
  if (with_device) {
    run.device = std::make_unique<DeviceRunner>(SmallDevice());
    run.device->ServeLink(*run.link);
  }
}

// The order matters: the values go while the link is open and current_ is still set, since a pipe
// being let go may yet call its events. The link is closed before Finish waits for the device, and
// the counts are compared only when both are done.
void AllocFailureTest::End(FaultRun& run) {
  run.values.clear();
  run.link->desktop().Close(sim::CloseMode::kEnd);
  if (run.device) run.device->Finish();
  run.device.reset();
  current_ = nullptr;
  EXPECT_EQ(ObjCount(), 0) << "registry records left";
  EXPECT_EQ(AllocatedMemory(), memory_at_start_) << "library memory not released";
  EXPECT_EQ(host_->live(), host::LiveCounts{}) << host_->describeLive();
}

host::Ref AllocFailureTest::Reader(std::vector<uint8_t> bytes) {
  // The bytes and the position belong to the fixture, not to the object returned, so a new Reader
  // takes over from an earlier one.
  reader_bytes_ = std::move(bytes);
  reader_pos_ = 0;
  return host_->make("FaultStream");
}

host::Ref AllocFailureTest::Writer() { return host_->make("FaultStream"); }

host::Ref AllocFailureTest::LinkPipe() { return host_->make("FaultPipe"); }

host::Ref AllocFailureTest::Printer() { return host_->make("FaultPrinter"); }

bool AllocFailureTest::CleanRun(const std::vector<FaultStep>& steps, bool with_device) {
  FaultRun run;
  Begin(run, with_device);
  bool all = true;
  for (const FaultStep& step : steps) {
    const bool ok = step.run(run);
    EXPECT_TRUE(ok) << step.name << " failed without a failure (" << step.code(run) << ")";
    all = all && ok;
  }
  End(run);
  // HasFailure also takes in what End found, so a run that leaves something behind is not clean
  // even if each step worked.
  return all && !::testing::Test::HasFailure();
}

bool AllocFailureTest::FailOne(const std::vector<FaultStep>& steps, size_t index, Point point, int n,
                               bool with_device, FaultSummary* summary) {
  const FaultStep& step = steps[index];
  // Both tables are indexed by Point's value and must keep its order; kLibrary has no host
  // routine, hence the null.
  static const char* const kPointNames[] = {"library allocation", "PluginNewInstance call", "newMemoryBlock call",
                                            "PtrToMemoryBlock call", "REALBuildString call"};
  static const char* const kRoutines[] = {nullptr, "PluginNewInstance", "newMemoryBlock", "PtrToMemoryBlock",
                                          "REALBuildString"};
  const std::string where = step.name + ", " + kPointNames[static_cast<int>(point)] + " " + std::to_string(n);
  FaultRun run;
  Begin(run, with_device);
  for (size_t j = 0; j < index; ++j) {
    if (!steps[j].run(run)) {
      ADD_FAILURE() << where << ": step " << steps[j].name << " failed before the point";
      End(run);
      return false;
    }
  }
  const char* routine = kRoutines[static_cast<int>(point)];
  // The calls made by this step are the difference from this figure: 12 before and 15 after are 3,
  // which reaches n = 3 but not n = 4.
  const int calls_before = point == Point::kLibrary ? 0 : host_->callCount(routine);
  if (point == Point::kLibrary) {
    DILX_FailAllocation(1, n);
  } else {
    host_->failOnCall(routine, n);
  }
  const bool ok = step.run(run);
  // Read before step.code and the repeat below, which could add calls of their own.
  const bool reached = point == Point::kLibrary ? LibraryAllocations() >= n
                                                : host_->callCount(routine) - calls_before >= n;
  DILX_FailAllocation(0, 0);
  if (point != Point::kLibrary) host_->failOnCall(routine, 0);
  // Asked for only now that allocation works again, so the armed failure cannot hit the query
  // itself.
  const int32_t code = step.code(run);
  if (!reached) {  // the step has fewer points than n in this run
    EXPECT_TRUE(ok) << where << ": failed with allocation working (" << code << ")";
    End(run);
    return false;
  }
  EXPECT_FALSE(ok) << where << ": reported success";
  EXPECT_NE(code, 0) << where << ": recorded no code";
  // A "stores" step failed in the library counts under "stores (library allocation)"; a code not
  // seen before starts from 0.
  ++(*summary)[step.kind + " (" + kPointNames[static_cast<int>(point)] + ")"][code];
  if (step.repeatable) {
    const bool works = step.again ? step.again(run) : step.run(run);
    EXPECT_TRUE(works) << where << ": the same call failed again with allocation working (" << step.code(run) << ")";
  }
  End(run);
  // True even when a check above failed, so the caller still goes on to the next n.
  return true;
}

int AllocFailureTest::FailEveryPoint(const std::vector<FaultStep>& steps, bool with_device, FaultSummary* summary,
                                     std::vector<Point> kinds) {
  if (!CleanRun(steps, with_device)) return 0;
  int points = 0;
  // The points of a step are counted afresh in each run (the heap's history changes how often it
  // grows), so each step's nth point is failed for n = 1, 2, ... until the step no longer has one.
  for (size_t i = 0; i < steps.size(); ++i) {
    for (Point point : kinds) {
      // A step with three points gives true for n = 1, 2 and 3 and false for 4, adding 3 to
      // points; an earlier step that fails ends this loop as well.
      for (int n = 1; FailOne(steps, i, point, n, with_device, summary); ++n) {
        ++points;
        // Enough to see what went wrong; the rest would repeat it.
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > 40) {
          return points;
        }
      }
    }
  }
  return points;
}

// Kinds and codes come out in the maps' sorted order; three calls that ended in code -5 print as
// "-5 x3" after their kind.
std::string Describe(const FaultSummary& summary) {
  std::ostringstream out;
  for (const auto& [kind, codes] : summary) {
    out << "  " << kind << ":";
    for (const auto& [code, count] : codes) out << " " << code << " x" << count;
    out << "\n";
  }
  return out.str();
}

}  // namespace e2e
