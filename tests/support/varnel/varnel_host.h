// Test support: the test build of Varnel (on the DIL2 test double) loaded into a host runtime.
//
//   class PipeTest : public varnel_testing::VarnelTest {};
//   TEST_F(PipeTest, NewPipeIsClosed) {
//     host::Ref pipe = host().make("NewtonDILPipe");
//     EXPECT_FALSE(host().get<bool>(pipe, "IsOpen"));
//     EXPECT_TRUE(fake_dil::CalledOnceWith("CD_Startup", {}));
//   }
//
// Each test gets a fresh test double (empty log, no scripts, restarted frame model) and a fresh
// host with the plugin loaded; at its end the plugin is unloaded (its module-level objects run
// then) and no host value may be left alive.
#pragma once

#include <memory>
#include <string>

#include "fake_dil/gtest.h"
#include "host/host.h"

static_assert(sizeof(void*) == 4);

namespace varnel_testing {

// The plugin files beside the test program: the build on the test double, and the real one on DIL2.
std::string FakePluginFile();  // libvarnel_fake.so / varnel_fake.dll
std::string RealPluginFile();  // libvarnel.so / Varnel.dll

class VarnelTest : public fake_dil::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  host::Host& host() { return *host_; }
  host::Plugin& plugin() { return *plugin_; }

  // Unloads the plugin and drops the host (failing the test if host values are still alive), then
  // loads the plugin into a new host made with `options`. The test double's log is kept.
  void Reload(host::Options options = {});
  // Unloads the plugin and drops the host; the next Reload (or the end of the test) needs nothing.
  void Unload();

  // Override to load with other options from the start.
  virtual host::Options HostOptions() { return {}; }

 private:
  std::unique_ptr<host::Host> host_;
  host::Plugin* plugin_ = nullptr;
};

}  // namespace varnel_testing
