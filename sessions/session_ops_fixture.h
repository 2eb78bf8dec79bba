// Test fixture for the session operations: a session connected over a custom pipe with a
// reporting error handler, objects made through the session's factories, and a check that nothing
// is left behind (no host value, no registry record, no library memory) after each test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

static_assert(sizeof(void*) == 4);

namespace session_ops_testing {

using varnel_testing::kHandle;

struct Report {
  void* session;
  bool safe;
  int32_t error;  // the session's Error as the handler saw it
};

class SessionOpsTest : public varnel_testing::VarnelTest {
 protected:
  void SetUp() override {
    VarnelTest::SetUp();
    memory_ = fake_dil::AllocatedMemory();
    host().defineClass("Reporter", "NewtonDILErrorHandler")
        .on("Error", [this](host::Borrowed, host::Borrowed session, std::string, bool safe) {
          reports_.push_back({session.raw(), safe, host().get<int32_t>(session, "Error")});
        });
  }

  void TearDown() override {
    if (host().findClass("NewtonDILObject") != nullptr) {
      EXPECT_EQ(host().callGlobal<int32_t>("NewtonDILObjCount() as Integer"), 0) << "registry records left";
    }
    EXPECT_EQ(fake_dil::AllocatedMemory(), memory_) << "library memory left";
    VarnelTest::TearDown();
  }

  // A session over a custom pipe with protocol session kHandle and a Reporter as its handler;
  // the log is cleared afterwards.
  host::Ref Connected() {
    host::Ref pipe = host().make("NewtonDILPipe");
    EXPECT_TRUE(host().call<bool>(pipe, "OpenCustom() as Boolean"));
    host::Ref session = Disconnected();
    fake_dil::On("PD_CreateSession").Writes(kHandle);
    EXPECT_TRUE(host().call<bool>(session, "Connect(pipe as NewtonDILPipe) as Boolean", pipe));
    fake_dil::ClearLog();
    return session;
  }
  // A session that never connected (handle 0), with a Reporter.
  host::Ref Disconnected() {
    host::Ref session = host().make("NewtonDILSession");
    host::Ref handler = host().make("Reporter");
    host().set(session, "ErrorHandler", handler);
    fake_dil::ClearLog();
    return session;
  }

  // Objects made through the session's factories.
  host::Ref Symbol(const host::Ref& session, const char* name) {
    return host().call<host::Ref>(session, "NewSymbol(s as String) as NewtonDILObject", name);
  }
  host::Ref Frame(const host::Ref& session) {
    return host().call<host::Ref>(session, "NewFrame() as NewtonDILObject");
  }
  host::Ref Valueless(const host::Ref& session) {
    return host().call<host::Ref>(session, "NewObject() as NewtonDILObject");
  }

  int32_t Error(const host::Ref& session) { return host().get<int32_t>(session, "Error"); }
  // Leaves `code` in the session's Error (through a failing SetStatusText), so that a later
  // success shows that it was recorded; clears the log and the reports.
  void LeaveError(const host::Ref& session, int32_t code) {
    fake_dil::On("PD_SetStatusText").Returns(code);
    host().call(session, "SetStatusText(txt as String)", "x");
    fake_dil::ClearLog();
    reports_.clear();
  }
  int32_t ID(const host::Borrowed& object) { return host().get<int32_t>(object, "ID"); }
  void* SessionOf(const host::Borrowed& object) {
    return host().get<host::Ref>(object, "Session").raw();
  }
  static uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

  std::vector<Report> reports_;
  int32_t memory_ = 0;
};

}  // namespace session_ops_testing
