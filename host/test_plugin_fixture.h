// Fixture of the host runtime's tests: a host with the test plugin loaded, checked for leaks and faults.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "host/host.h"

class TestPluginHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.emplace(HostOptions());
    plugin_ = &host_->load(host::PluginFile("test_plugin"));
  }
  void TearDown() override {
    if (!host_) return;
    EXPECT_EQ(host_->live(), host::LiveCounts{}) << host_->describeLive();
    EXPECT_TRUE(host_->faults().empty()) << ::testing::PrintToString(host_->faults());
    host_.reset();
  }
  virtual host::Options HostOptions() { return {}; }

  host::Host& host() { return *host_; }
  host::Plugin& plugin() { return *plugin_; }

  std::optional<host::Host> host_;
  host::Plugin* plugin_ = nullptr;
};
