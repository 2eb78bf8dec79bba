// GoogleTest assertions over the DIL2 test double's log; a failure prints the whole log.
//   EXPECT_TRUE(fake_dil::CalledOnceWith("FD_DeepDispose", {frame}));
//   EXPECT_TRUE(fake_dil::InOrder({"CD_Accept", {"PD_CreateSession", {fake_dil::Any(), ...}}}));
#ifndef FAKE_DIL_GTEST_H
#define FAKE_DIL_GTEST_H

#include <gtest/gtest.h>

#include "fake_dil/fake_dil.h"

namespace fake_dil {

inline ::testing::AssertionResult ToAssertion(const std::string& failure) {
  if (failure.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure;
}

inline ::testing::AssertionResult CalledOnceWith(std::string_view name, const std::vector<Match>& args) {
  return ToAssertion(CheckCalledOnceWith(name, args));
}
inline ::testing::AssertionResult CalledWith(std::string_view name, const std::vector<Match>& args) {
  return ToAssertion(CheckCalledWith(name, args));
}
inline ::testing::AssertionResult NotCalled(std::string_view name) {
  return ToAssertion(CheckNotCalled(name));
}
inline ::testing::AssertionResult InOrder(const std::vector<Expected>& calls) {
  return ToAssertion(CheckInOrder(calls));
}

// A fixture that starts every test with an empty log, no scripts and a fresh frame model, and
// fails a test that left a script unused.
class Test : public ::testing::Test {
 protected:
  void SetUp() override { Reset(Model::kRestart); }
  void TearDown() override {
    std::vector<std::string> unused = UnusedScripts();
    std::string names;
    for (const std::string& name : unused) names += " " + name;
    EXPECT_TRUE(unused.empty()) << "scripts not used up:" << names;
    Reset(Model::kKeep);
  }
};

}  // namespace fake_dil

#endif  // FAKE_DIL_GTEST_H
