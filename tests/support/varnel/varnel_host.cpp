// Loads the test build of Varnel into a fresh host for each test and checks for leaks at its end.
#include "tests/support/varnel/varnel_host.h"

#include <gtest/gtest.h>

static_assert(sizeof(void*) == 4);

namespace varnel_testing {

std::string FakePluginFile() {
#if defined(_WIN32)
  return host::PluginFile("varnel_fake");
#else
  return host::PluginFile("libvarnel_fake");
#endif
}

std::string RealPluginFile() {
#if defined(_WIN32)
  return host::PluginFile("Varnel");
#else
  return host::PluginFile("libvarnel");
#endif
}

void VarnelTest::SetUp() {
  fake_dil::Test::SetUp();
  Reload(HostOptions());
}

void VarnelTest::TearDown() {
  Unload();
  fake_dil::Test::TearDown();
}

void VarnelTest::Unload() {
  if (!host_) return;
  EXPECT_EQ(host_->live(), host::LiveCounts{}) << host_->describeLive();
  if (plugin_) host_->unload(*plugin_);
  plugin_ = nullptr;
  host_.reset();
}

void VarnelTest::Reload(host::Options options) {
  Unload();
  host_ = std::make_unique<host::Host>(std::move(options));
  plugin_ = &host_->load(FakePluginFile());
}

}  // namespace varnel_testing
