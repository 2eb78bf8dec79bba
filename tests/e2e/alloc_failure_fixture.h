// Fixture for failing allocations one at a time: the real Varnel on our DIL2, a program of plugin
// calls (steps), and a loop that fails each allocation point of each step in turn, DIL2's own
// (DILX_FailAllocation) and the host's (PluginNewInstance, newMemoryBlock, PtrToMemoryBlock and
// REALBuildString, each on its nth call).
//
// Each point runs the program afresh up to the step that holds it, fails the point in that step
// alone, checks what the step reported, runs the step again with allocation working, and ends the
// run; then nothing may be left (host values, registry records, library memory).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "declarations.h"
#include "e2e_fixture.h"
#include "host/host.h"
#include "sim/memory_link.h"

static_assert(sizeof(void*) == 4);

namespace e2e {

// What one run of the program holds: its link, device, pipe and the values its steps made.
struct FaultRun {
  std::unique_ptr<sim::MemoryLink> link;
  std::unique_ptr<DeviceRunner> device;
  std::map<std::string, host::Ref> values;  // by the name the steps give them
  int32_t id = -1;
};

// One plugin call of the program. `run` makes the call and gives true when the plugin reported
// success; `code` gives the code the call recorded (the session's or pipe's Error).
struct FaultStep {
  std::string name;
  std::string kind;  // the class of call, for the summary
  std::function<bool(FaultRun&)> run;
  std::function<int32_t(FaultRun&)> code;
  bool repeatable = true;  // the same call again must work once allocation works again
  // That check when it is not `run` again (a deletion may have been done before the failure).
  std::function<bool(FaultRun&)> again;
};

// How the failed calls of one kind of failure ended, per class of call: code -> count.
using FaultSummary = std::map<std::string, std::map<int32_t, int>>;

class AllocFailureTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  host::Host& host() { return *host_; }

  // Starts a run: a new device on a new memory link (with a device of its own, so that every run
  // sees the same contents), and nothing else.
  void Begin(FaultRun& run, bool with_device);
  // Ends a run: lets go of its values, closes the link, waits for the device, and checks that
  // nothing is left.
  void End(FaultRun& run);

  // A library allocation, or a call of one of the host routines that can be made to fail.
  enum class Point { kLibrary, kNewInstance, kMemoryBlock, kLentBlock, kString };

  // Fails every point of the given kinds in every step in turn; gives the number of points failed.
  // `summary` collects what the failed calls reported.
  int FailEveryPoint(const std::vector<FaultStep>& steps, bool with_device, FaultSummary* summary,
                     std::vector<Point> points = {Point::kLibrary, Point::kNewInstance, Point::kMemoryBlock});

  // A reader over `bytes` and a writer into written(), as NewtonDILBinaryIOHandler subclasses.
  host::Ref Reader(std::vector<uint8_t> bytes);
  host::Ref Writer();
  const std::vector<uint8_t>& written() const { return written_; }
  // A NewtonDILPipe subclass whose events carry the bytes over the current run's link.
  host::Ref LinkPipe();
  // A NewtonDILStringOutputHandler subclass that collects into printed().
  host::Ref Printer();
  const std::string& printed() const { return printed_; }

  int32_t AllocatedMemory() { return host_->callGlobal<int32_t>(kAllocatedMemory); }
  int32_t ObjCount() { return host_->callGlobal<int32_t>(kObjCount); }

 private:
  // Runs the steps before `index` normally, then step `index` with the nth allocation of `point`
  // failing; checks it and the same call again. False when the step did not come to its nth point
  // (it must then have worked).
  bool FailOne(const std::vector<FaultStep>& steps, size_t index, Point point, int n, bool with_device,
               FaultSummary* summary);
  // One run without failures, in which every step must work.
  bool CleanRun(const std::vector<FaultStep>& steps, bool with_device);

  std::unique_ptr<host::Host> host_;
  host::Plugin* plugin_ = nullptr;
  int32_t memory_at_start_ = 0;
  FaultRun* current_ = nullptr;
  std::vector<uint8_t> reader_bytes_;
  size_t reader_pos_ = 0;
  std::vector<uint8_t> written_;
  std::string printed_;
};

std::string Describe(const FaultSummary& summary);

}  // namespace e2e
