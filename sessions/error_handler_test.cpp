// Error reports of a session through the host: the error line, the NewtonDILErrorHandler event,
// the translation of the device error code, and what the report holds and releases.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/varnel/declarations.h"
#include "tests/support/varnel/varnel_host.h"
#include "fake_dil/gtest.h"

// Makes a session's library call fail with a chosen code and follows the report outward: the
// stored Error, the debug line, then the handler's event. Fail scripts the code and triggers it;
// the Reporter class copies what its event received into the fixture, and the Silent class has no
// event at all. A debug mark has to be taken before the step whose lines are checked.
static_assert(sizeof(void*) == 4);

namespace varnel_testing {
namespace {

using fake_dil::CalledOnceWith;

class ErrorHandlerTest : public VarnelTest {
 protected:
  // The base SetUp comes first because the classes are defined on its host. on_report_ runs last
  // in the event, after the values are stored, so a test can act on the session from inside the
  // report.
  void SetUp() override {
    VarnelTest::SetUp();
    host().defineClass("Reporter", "NewtonDILErrorHandler")
        .on("Error", [this](host::Borrowed, host::Borrowed session, std::string info, bool safe) {
          ++reports_;
          last_session_ = session.raw();
          last_info_ = info;
          last_safe_ = safe;
          // Read while the event is running, which shows that the code is stored before the
          // handler hears of it.
          seen_error_ = host().get<int32_t>(session, "Error");
          if (on_report_) on_report_(session);
        });
    host().defineClass("Silent", "NewtonDILErrorHandler");
  }

  // Makes the session's next recorded code `code`, through a failing SetStatusText.
  void Fail(const host::Ref& session, int32_t code) {
    // The library's return value becomes the session's code, so -98409 here gives Error -98409,
    // and 0 counts as success.
    fake_dil::On("PD_SetStatusText").Returns(code);
    host().call(session, kSetStatusText, "x");
  }
  std::vector<std::string> Lines(host::DebugMark mark) { return host().debugTextsSince(mark); }

  int reports_ = 0;
  void* last_session_ = nullptr;
  // Differs from the empty string the event delivers, so a check for "" also shows that the event
  // ran.
  std::string last_info_ = "unset";
  bool last_safe_ = false;
  int32_t seen_error_ = 0;
  std::function<void(host::Borrowed)> on_report_;
};

TEST_F(ErrorHandlerTest, HandlerHearsTheSessionItselfWithAnEmptyInfo) {
  host::Ref session = host().make("NewtonDILSession");
  host::Ref handler = host().make("Reporter");
  host().set(session, "ErrorHandler", handler);
  int strings = host().live().strings;
  host::DebugMark mark = host().debugMark();
  Fail(session, -98409);
  EXPECT_EQ(Lines(mark), std::vector<std::string>{"\n### Error -98409 ###\n"});
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(last_session_, session.raw());
  EXPECT_EQ(last_info_, "");
  EXPECT_TRUE(last_safe_);
  EXPECT_EQ(seen_error_, -98409);
  EXPECT_EQ(host().live().strings, strings);  // the info string was released

  Fail(session, 0);  // success: nothing written, nothing raised
  EXPECT_EQ(reports_, 1);
  EXPECT_EQ(host().get<int32_t>(session, "Error"), 0);
}

TEST_F(ErrorHandlerTest, LineIsWrittenWithoutAHandlerOrWithoutItsEvent) {
  host::Ref session = host().make("NewtonDILSession");
  host::DebugMark mark = host().debugMark();
  Fail(session, -98403);
  EXPECT_EQ(Lines(mark), std::vector<std::string>{"\n### Error -98403 ###\n"});

  // The missing event is announced when the handler is constructed, so the mark is set before make
  // and again before the failure.
  mark = host().debugMark();
  host::Ref silent = host().make("Silent");
  EXPECT_EQ(Lines(mark), std::vector<std::string>{"Error! could not get event instance for errHdlClassEvents[0]\n"});
  // Offset 0 is error_event; null makes the report skip the event and still write its line.
  EXPECT_EQ(silent->field<uint32_t>(0), 0u);
  host().set(session, "ErrorHandler", silent);
  mark = host().debugMark();
  Fail(session, -98404);
  EXPECT_EQ(Lines(mark), std::vector<std::string>{"\n### Error -98404 ###\n"});
  EXPECT_EQ(reports_, 0);
}

TEST_F(ErrorHandlerTest, HandlerWithTheEventWritesNothingWhenMade) {
  host::DebugMark mark = host().debugMark();
  host::Ref handler = host().make("Reporter");
  EXPECT_TRUE(Lines(mark).empty());
  EXPECT_NE(handler->field<uint32_t>(0), 0u);
}

TEST_F(ErrorHandlerTest, AfterShutdownOnlyTheLineIsWritten) {
  host::Ref session = host().make("NewtonDILSession");
  host::Ref handler = host().make("Reporter");
  host().set(session, "ErrorHandler", handler);
  // The handler stays assigned, so it is the shutdown that silences the event.
  host().callGlobal("NewtonDILShutdown()");
  host::DebugMark mark = host().debugMark();
  Fail(session, -98409);
  EXPECT_EQ(Lines(mark), std::vector<std::string>{"\n### Error -98409 ###\n"});
  EXPECT_EQ(reports_, 0);
}

TEST_F(ErrorHandlerTest, DeviceErrorIsTranslatedBeforeTheLine) {
  host::Ref session = host().make("NewtonDILSession");
  host::Ref handler = host().make("Reporter");
  host().set(session, "ErrorHandler", handler);
  fake_dil::ClearLog();
  fake_dil::On("PD_GetNewtonError").Returns(-48211);
  host::DebugMark mark = host().debugMark();
  Fail(session, -98606);
  // The session was never connected, so the handle passed is 0.
  EXPECT_TRUE(CalledOnceWith("PD_GetNewtonError", {0}));
  // The device's code replaces -98606 everywhere: in Error, in the line and in what the handler
  // reads.
  EXPECT_EQ(host().get<int32_t>(session, "Error"), -48211);
  EXPECT_EQ(Lines(mark), std::vector<std::string>{"\n### Error -48211 ###\n"});
  EXPECT_EQ(seen_error_, -48211);
}

TEST_F(ErrorHandlerTest, DeviceErrorWithoutADeviceCodeStaysAFailure) {  // it was recorded as success
  host::Ref session = host().make("NewtonDILSession");
  // Taking over this 0 would turn the failure into a success, so the original -98606 has to stand.
  fake_dil::On("PD_GetNewtonError").Returns(0);
  host::DebugMark mark = host().debugMark();
  Fail(session, -98606);
  EXPECT_EQ(host().get<int32_t>(session, "Error"), -98606);
  EXPECT_EQ(Lines(mark), std::vector<std::string>{"\n### Error -98606 ###\n"});
}

TEST_F(ErrorHandlerTest, HandlerThatRemovesItselfDuringItsEventLivesUntilItReturns) {
  host::Ref session = host().make("NewtonDILSession");
  {
    host::Ref handler = host().make("Reporter");
    host().set(session, "ErrorHandler", handler);
  }  // the session holds its only lock
  bool alive_after_removal = false;
  on_report_ = [&](host::Borrowed s) {
    // Drops the session's lock on the handler in the middle of its own event. The report has to
    // hold another until the event returns, or the instance would be destroyed while its code
    // runs.
    host().set(s, "ErrorHandler", host::nil);
    alive_after_removal = host().liveInstances("Reporter") == 1;
  };
  Fail(session, -98409);
  EXPECT_EQ(reports_, 1);
  EXPECT_TRUE(alive_after_removal);
  EXPECT_EQ(host().liveInstances("Reporter"), 0);
}

TEST_F(ErrorHandlerTest, ManyReportsLeaveNoStrings) {
  host::Ref session = host().make("NewtonDILSession");
  host::Ref handler = host().make("Reporter");
  host().set(session, "ErrorHandler", handler);
  int strings = host().live().strings;
  // One scripted failure per pass of the loop. A string left behind by each report would show as
  // 100 extra.
  fake_dil::On("PD_SetStatusText").Returns(-98409).Times(100);
  for (int i = 0; i < 100; ++i) host().call(session, kSetStatusText, "x");
  EXPECT_EQ(reports_, 100);
  EXPECT_EQ(host().live().strings, strings);
}

}  // namespace
}  // namespace varnel_testing
