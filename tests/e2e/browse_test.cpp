// Install Package started on the simulated Newton: host code that only calls the session's Idle()
// serves the Newton's browser over a package folder, and its own calls still work in between.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dil2_ext.h"
#include "e2e_fixture.h"
#include "sim/browse.h"
#include "sim/device.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class BrowseE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    std::random_device rd;
    folder_ = fs::temp_directory_path() / ("varnel-browse-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(folder_ / "games");
    std::vector<uint8_t> game = sim::MakePackage("e2e:game", std::vector<uint8_t>(20000, 5));
    std::ofstream(folder_ / "games" / "Game.pkg", std::ios::binary)
        .write(reinterpret_cast<const char*>(game.data()), static_cast<std::streamsize>(game.size()));
    DILX_SetPackageFolder(folder_.string().c_str());
    E2eTest::SetUp();
  }
  void TearDown() override {
    E2eTest::TearDown();
    DILX_SetPackageFolder(nullptr);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    std::string message;
    EXPECT_TRUE(sim::ParseBrowse("drive,into:games,pick:Game.pkg,wait:300", &o.browse, &message)) << message;
    o.browse.owner_pause = std::chrono::milliseconds(20);
    return o;
  }
  std::vector<std::string> Installed() {
    std::vector<std::string> names;
    WithDevice([&](sim::Device& d) {
      for (const auto& store : d.stores()) {
        for (const sim::Package& p : store->packages) names.push_back(p.name);
      }
    });
    return names;
  }

  fs::path folder_;
};

TEST_F(BrowseE2eTest, IdleServesTheNewtonsInstallAndTheHostsCallsStillWork) {
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Installed().empty() && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(Call<int32_t>(session, kIdle), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Installed(), std::vector<std::string>{"e2e:game"});
  // The owner waits a moment before leaving: the host's own call takes control and gives it back.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Call<int32_t>(session, kIdle), 0);
  host::Ref stores = Call(session, kGetStores);
  EXPECT_TRUE(stores) << SessionError(session);
  int32_t rc = 0;
  while (rc == 0 && std::chrono::steady_clock::now() < until) {
    rc = Call<int32_t>(session, kIdle);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_NE(rc, 0);  // the owner tapped Disconnect
  ExpectDeviceEnd(sim::SessionEnd::kOwnerDisconnected);
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace e2e
