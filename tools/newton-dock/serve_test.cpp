// newton-dock serve against the simulated Newton, whose owner browses the folder and installs.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dock_fixture.h"
#include "interrupt.h"
#include "sim/device.h"

namespace dock {
namespace {

// Runs the serve command against a simulated Newton whose owner follows a comma-separated script,
// then checks the exit status, the printed text and the packages in the device's first store.
// Owner builds the device from the script, so it comes before Dock, which runs the tool against
// it. Folder writes the packages to be offered, and Installed reads the store back afterwards.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ServeTest : public DockTest {
 protected:
  // A device whose owner follows `steps` once the desktop idles.
  void Owner(const std::string& steps) {
    sim::SimulatorOptions o = SmallDevice();
    std::string message;
    ASSERT_TRUE(sim::ParseBrowse(steps, &o.browse, &message)) << message;
    o.browse.owner_pause = std::chrono::milliseconds(20);
    NewDevice(o);
  }
  std::string Folder() {
    std::string dir = Path("packages");
    std::filesystem::create_directories(dir + "/games");
    // One package lies in a subfolder and one at the top, so a script that installs both has to go
    // down and come up again.
    Write(dir + "/games/Solitaire.pkg", sim::MakePackage("demo:solitaire", std::vector<uint8_t>(5000, 3)));
    Write(dir + "/Chess.pkg", sim::MakePackage("demo:chess", std::vector<uint8_t>(700, 4)));
    return dir;
  }
  static void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the tool looks at the folder.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<std::string> Installed() {
    std::vector<std::string> names;
    device().WithDevice([&](sim::Device& d) {
      for (const sim::Package& p : d.stores()[0]->packages) names.push_back(p.name);
    });
    return names;
  }
};

// An empty value removes the variable on both platforms, so the "" form runs with no desktop type
// set.
void SetDesktopType(const char* value) {
#ifdef _WIN32
  _putenv_s("DIL2_DESKTOP_TYPE", value);
#else
  if (*value == '\0') unsetenv("DIL2_DESKTOP_TYPE"); else setenv("DIL2_DESKTOP_TYPE", value, 1);
#endif
}

TEST_F(ServeTest, OwnerInstallsFromTheFolderInBothFormsAndLeaves) {
  for (const char* form : {"", "mac"}) {
    SetDesktopType(form);
    // The Windows form starts with the drive list; the Mac form has none.
    Owner(std::string(*form == '\0' ? "drive," : "") + "into:games,pick:Solitaire.pkg,up,pick:Chess.pkg");
    Result r = Dock({"serve", "--packages", Folder()});
    // Cleared straight after the run, so the type does not leak into later tests.
    SetDesktopType("");
    EXPECT_EQ(r.status, 0) << form << r.err;
    EXPECT_TRUE(Has(r.out, "Serving the packages in ")) << r.out;
    EXPECT_TRUE(Has(r.out, "tap Install Package")) << r.out;
    // One unbroken string, so it also checks the order of the installs and that nothing was
    // printed between them.
    EXPECT_TRUE(Has(r.out, "Installed Solitaire.pkg.\nInstalled Chess.pkg.\nThe Newton disconnected.\n")) << form << r.out;
    EXPECT_EQ(Installed(), (std::vector<std::string>{"demo:solitaire", "demo:chess"})) << form;
  }
}

TEST_F(ServeTest, CancelledTransferIsReportedAndNothingInstalled) {
  Owner("into:games,pick:Solitaire.pkg,cancel-after:1000");
  Result r = Dock({"serve", "--packages", Folder()});
  // A cancelled install is not added to the failed list, hence status 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "The owner stopped the install of Solitaire.pkg on the Newton.")) << r.out;
  EXPECT_TRUE(Installed().empty());
}

TEST_F(ServeTest, CtrlCTellsTheNewton) {
  Owner("wait:20000");
  bool pressed = false;
  // The flag lets only the first matching line raise the interrupt, which RunServe notices at the
  // top of its loop.
  on_device_line = [&pressed](const std::string& line) {
    if (!pressed && Has(line, "opdn")) {
      pressed = true;
      RequestInterrupt();
    }
  };
  Result r = Dock({"serve", "--packages", Folder()});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_TRUE(Has(r.out, "Stopped; the Newton was told.")) << r.out;
  EXPECT_EQ(r.device_end, sim::SessionEnd::kDisconnected);
}

TEST_F(ServeTest, FolderMustExist) {
  // The folder is checked before the connection is opened, so no device is needed here.
  Result r = Offline({"serve", "--packages", Path("nothing")});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "is not a folder")) << r.err;
}

}  // namespace
}  // namespace dock
