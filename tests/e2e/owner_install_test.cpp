// Install Package started on the Newton, end to end: our DIL2 serving a package folder inside the
// session's Idle while the simulated Newton plays the owner (its browse plan), over TCP and over
// MNP inside TCP, in the Windows and the Mac form of the browser.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dil2_ext.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One run of the owner's plan: the form of the browser, the link, the steps and what the device
// must hold at the end.
struct Case {
  const char* name;
  int32_t desktop_type;  // what our dinf declares: 0 Mac, 1 Windows
  bool mnp;
  const char* steps;
  // Each name needs a file called name + ".pkg" written in SetUp, because the test looks up the
  // expected bytes under that key.
  std::vector<std::string> installed;  // package names on the device afterwards
  std::vector<std::string> absent;
};

std::vector<uint8_t> Package(const std::string& name, size_t payload) {
  std::vector<uint8_t> bytes(payload);
  // The shifted term keeps 256-byte blocks from being alike: i * 29 comes back to 0 at byte 256,
  // but 256 >> 7 adds 2, so that byte is 2 where byte 0 is 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + (i >> 7));
  return sim::MakePackage(name, bytes);
}

class OwnerInstallTest : public E2eTest, public ::testing::WithParamInterface<Case> {
 protected:
  sim::SimulatorOptions DeviceOptions() override {
    sim::SimulatorOptions o = SmallDevice();
    std::string message;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(sim::ParseBrowse(GetParam().steps, &o.browse, &message)) << message;
    // Set after parsing, so that nothing ParseBrowse writes to the plan can replace it.
    o.browse.owner_pause = 50ms;
    if (GetParam().mnp) {
      o.mnp.enabled = true;
      o.mnp.retransmit_after = 300ms;
      o.mnp.retries = 20;
    }
    return o;
  }

  void SetUp() override {
    E2eTest::SetUp();
    folder_ = fs::temp_directory_path() /
              ("owner-install-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(this)));
    // Creates folder_ itself on the way to games.
    fs::create_directories(folder_ / "games");
    Write(folder_ / "games" / "Solitaire.pkg", Package("Solitaire", 3000));
    // Large enough that the case with cancel-after:2048 stops the transfer far from its end. It
    // lies at the top level, while Solitaire can be reached only through into:games.
    Write(folder_ / "Big.pkg", Package("Big", 40000));
    ASSERT_EQ(DILX_SetPackageFolder(folder_.string().c_str()), 0);
    ASSERT_EQ(DILX_SetDesktopType(GetParam().desktop_type), 0);
  }

  void TearDown() override {
    // The session's side is taken down first; the folder setting and then the files go after it,
    // so nothing is still being served from them.
    E2eTest::TearDown();
    DILX_SetPackageFolder(nullptr);
    DILX_SetDesktopType(-1);
    std::error_code ignored;
    // The error_code form does not throw, so a file that cannot be removed does not fail the test.
    fs::remove_all(folder_, ignored);
  }

  void Write(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Keyed by the bare file name: games/Solitaire.pkg is kept as "Solitaire.pkg". Two files of
    // the same name in different folders would overwrite each other here.
    written_[file.filename().string()] = bytes;
  }

  fs::path folder_;
  std::map<std::string, std::vector<uint8_t>> written_;
};

// The host asks for no package itself. The device's plan drives everything, and the desktop's
// answers are given inside the Idle calls.
TEST_P(OwnerInstallTest, OwnerInstallsFromTheFolder) {
  const Case& c = GetParam();
  host::Ref session = ConnectTcp();
  ASSERT_TRUE(session);
  // The host idles the session as its users do; the owner's plan ends with its disc.
  int32_t ended = 0;
  auto until = std::chrono::steady_clock::now() + 20s;
  // Idle returns 0 while the session goes on, and another value ends the loop. The 20 s limit
  // turns a plan that gets stuck into a failure instead of a hang.
  while (ended == 0 && std::chrono::steady_clock::now() < until) {
    ended = Call<int32_t>(session, kIdle);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(ended, 0) << "the Newton disconnected";
  // Every recorded step has to succeed, a cancel among them; a failure names its step.
  for (const sim::BrowseOutcome& o : sim().browse_outcomes()) EXPECT_TRUE(o.ok) << o.step << ": " << o.detail;
  session.reset();
  ExpectDeviceEnd(sim::SessionEnd::kOwnerDisconnected);
  for (const std::string& name : c.installed) {
    bool found = false;
    WithDevice([&](sim::Device& d) {
      // Name and bytes must match in the same package, so a package with the right name but
      // damaged content is not accepted.
      for (const sim::Package& p : d.DefaultStore()->packages)
        found = found || (p.name == name && p.bytes == written_[name + ".pkg"]);
    });
    EXPECT_TRUE(found) << name << " arrived byte for byte";
  }
  for (const std::string& name : c.absent) {
    bool found = false;
    WithDevice([&](sim::Device& d) {
      // Goes by the name alone, so a package left half installed after the cancel would be found
      // as well.
      for (const sim::Package& p : d.DefaultStore()->packages) found = found || p.name == name;
    });
    EXPECT_FALSE(found) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerInstallTest,
    ::testing::Values(
        Case{"TcpWindows", 1, false, "into:games,pick:Solitaire.pkg", {"Solitaire"}, {}},
        Case{"TcpMac", 0, false, "into:games,pick:Solitaire.pkg", {"Solitaire"}, {}},
        Case{"MnpWindows", 1, true, "into:games,pick:Solitaire.pkg", {"Solitaire"}, {}},
        Case{"MnpMacCancelThenAgain", 0, true, "pick:Big.pkg,cancel-after:2048,into:games,pick:Solitaire.pkg",
             {"Solitaire"}, {"Big"}},
        Case{"TcpWindowsTwoInstalls", 1, false, "pick:Big.pkg,into:games,pick:Solitaire.pkg", {"Big", "Solitaire"}, {}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Names the listing never offered, sent as a probing owner would: each is refused with the
// browser's codes, and nothing outside the folder (or not a package) reaches the device.
TEST_F(E2eTest, OwnerProbesNamesTheFolderNeverListed) {
  fs::path root = fs::temp_directory_path() / ("owner-probe-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  fs::create_directories(root / "folder" / "games");
  auto write = [](const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // A real package just outside the shared folder: if ../outside.pkg were followed it would be
  // found, so the refusal cannot come from a missing file.
  write(root / "outside.pkg", Package("Outside", 500));
  write(root / "folder" / "games" / "Solitaire.pkg", Package("Solitaire", 500));
  // A complete package too, so only its name can be the reason to refuse it.
  write(root / "folder" / ".hidden.pkg", Package("Hidden", 500));
  write(root / "folder" / "notes.txt", {'h', 'i'});
  // Every probe in the Windows form (the one our desktop declares by default), the escapes in
  // the Mac form too.
  std::vector<std::pair<std::string, bool>> probes = {
      {"pick!:../outside.pkg", true}, {"pick!:games/Solitaire.pkg", false}, {"pick!:.hidden.pkg", false},
      {"pick!:notes.txt", false},     {"pick!:CON", false},                 {"pick!:missing.pkg", false},
      {"into!:..", true},             {"into!:games/..", false},            {"into!:C:", false}};
#if !defined(_WIN32)
  std::error_code linked;
  fs::create_symlink(root / "outside.pkg", root / "folder" / "link.pkg", linked);
  // Creating a link may not be permitted, so the probe is added only when that worked. Its name
  // lies inside the folder and its target outside.
  if (!linked) probes.push_back({"pick!:link.pkg", true});
#endif
  ASSERT_EQ(DILX_SetPackageFolder((root / "folder").string().c_str()), 0);
  // With the link there are 10 probes in the Windows form and 3 in the Mac form, 13 sessions in
  // all; without it there are 9 and 2.
  for (int32_t type : {1, 0}) {
    ASSERT_EQ(DILX_SetDesktopType(type), 0);
    for (const auto& [probe, mac_too] : probes) {
      if (type == 0 && !mac_too) continue;
      SCOPED_TRACE(probe + (type == 0 ? " (Mac)" : " (Windows)"));
      sim::BrowsePlan plan;
      std::string message;
      ASSERT_TRUE(sim::ParseBrowse(probe, &plan, &message)) << message;
      plan.owner_pause = 20ms;
      // The plan has to be in place before ConnectTcp, as the device takes it up for the
      // connection that follows.
      sim().options().browse = plan;
      // Outcomes pile up over the sessions, so the starting count is kept: the second probe begins
      // at 2 and must end at 4.
      size_t before = sim().browse_outcomes().size();
      host::Ref session = ConnectTcp();
      ASSERT_TRUE(session);
      int32_t ended = 0;
      auto until = std::chrono::steady_clock::now() + 10s;
      while (ended == 0 && std::chrono::steady_clock::now() < until) {
        ended = Call<int32_t>(session, kIdle);
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_NE(ended, 0);
      std::vector<sim::BrowseOutcome> out = sim().browse_outcomes();
      // Fatal, because out[before] and back() below are the browse and the probe only if exactly
      // two outcomes were added.
      ASSERT_EQ(out.size(), before + 2);  // the browse, then the probe
      EXPECT_TRUE(out[before].ok) << out[before].detail;
      EXPECT_FALSE(out.back().ok);
      // Any of the three codes will do; which one belongs to which probe is not pinned down here.
      EXPECT_TRUE(out.back().code == -28105 || out.back().code == -28106 || out.back().code == -28107)
          << out.back().code << ": " << out.back().detail;
      session.reset();
      // A refused name must not break the session: the owner still ends it in the normal way.
      // Finish also frees the runner for the next probe.
      EXPECT_EQ(runner().Finish(), sim::SessionEnd::kOwnerDisconnected);
    }
  }
  // Looks at the store after all the sessions, so a package that got through under any name fails
  // here, even if its probe was reported as refused.
  WithDevice([&](sim::Device& d) { EXPECT_TRUE(d.DefaultStore()->packages.empty()); });
  DILX_SetPackageFolder(nullptr);
  DILX_SetDesktopType(-1);
  std::error_code ignored;
  // remove_all deletes the link itself and does not follow it; outside.pkg goes because it lies
  // under root.
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace e2e
