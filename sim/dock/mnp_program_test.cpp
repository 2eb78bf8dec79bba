// newton-sim --serial: the program on a pseudo-terminal by its path, a test desktop on the master end.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <spawn.h>
#  include <stdlib.h>
#  include <sys/wait.h>
#  include <unistd.h>

#  include "dock/mnp_desktop.h"
#  include "dock/scripted_desktop.h"
#  include "sim/serial_transport.h"
#  include "sim/tcp_transport.h"

// Starts newton-sim as a separate process, plays the desktop against it over a pseudo-terminal or
// a loopback TCP port, and judges the run by its exit status. Spawn and ExitStatus belong in
// pairs: the second waits for the child and reaps it. The child inherits this process's
// environment through environ.
extern char** environ;

namespace sim::testing {
namespace {

using std::chrono::milliseconds;

// Runs newton-sim with `args`; its pid.
pid_t Spawn(std::vector<std::string> args) {
  args.insert(args.begin(), NEWTON_SIM_PROGRAM);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change between here and the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and it searches no PATH, so
  // argv[0] has to be a usable path.
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1, which can't be mistaken for an expected status of 0, 1 or
  // 2.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NewtonSimProgram, TwoSessionsOverASerialLine) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  // The slave end can't be opened until it is unlocked, so this comes before the program is
  // started with its path.
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  std::string error;
  std::unique_ptr<Transport> line = AdoptSerial(master, &error);
  ASSERT_TRUE(line) << error;
  pid_t sim = Spawn({"--serial", slave, "--baud", "115200", "--sessions", "2", "--entries", "5", "--wait", "20000"});
  ASSERT_GT(sim, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Each round needs a fresh desktop, because sequence numbers and the link flags start over
    // with the link; only the line is shared. A window of 1 with wait_for_acks makes it stop and
    // wait.
    MnpDesktop mnp(*line, MnpDesktop::Options{1, true, milliseconds(300), true, 256, {}});
    ScriptedDesktop dock(mnp);
    ASSERT_TRUE(mnp.Open(std::chrono::seconds(20)));
    ASSERT_TRUE(dock.Dock());
    Reply stores = dock.Ask("gsto");
    EXPECT_EQ(stores.command, Cmd("stor"));
    dock.Send("disc");
    // The device's LD ends its link; what follows belongs to the next one.
    for (int i = 0; i < 400 && !mnp.device_ld_; ++i) mnp.Pump(milliseconds(5));
    EXPECT_TRUE(mnp.device_ld_);
  }
  EXPECT_EQ(ExitStatus(sim), 0) << "both sessions ended with disc";
}

// newton-sim --browse over TCP: the owner installs a package from a desktop's folder, and the
// exit status says whether every step went through.
TEST(NewtonSimProgram, BrowseAndInstallOverTcp) {
  struct Case {
    const char* steps;
    int status;
  } cases[] = {{"pick:Solitaire.pkg", 0}, {"into:games,pick:Solitaire.pkg", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    // Listening starts before the program does, so its port can go on the command line.
    std::unique_ptr<TcpListener> listener = TcpListener::OpenLoopback();
    ASSERT_TRUE(listener);
    pid_t sim = Spawn({"--port", std::to_string(listener->port()), "--entries", "3", "--browse", c.steps,
                       "--owner-pause", "20"});
    ASSERT_GT(sim, 0);
    std::unique_ptr<Transport> line = listener->Accept(std::chrono::seconds(10));
    ASSERT_TRUE(line);
    ScriptedDesktop dock(*line);
    dock.desktop_type = 0;
    ASSERT_TRUE(dock.Dock());
    dock.Send("opdn");
    FolderDesktop folder(dock);
    folder.files["Solitaire.pkg"] = MakePackage("Solitaire", Bytes(3000, 0x5A));
    EXPECT_TRUE(folder.Serve(std::chrono::seconds(5)));
    // Serve is expected to succeed in both cases; only the exit status tells the failed step
    // apart.
    EXPECT_EQ(ExitStatus(sim), c.status);
  }
}

TEST(NewtonSimProgram, BadSerialOptions) {
  // A line that can't be opened gives 1, while option values that are not accepted give 2.
  EXPECT_EQ(ExitStatus(Spawn({"--serial", "/dev/no-such-line-here"})), 1);
  EXPECT_EQ(ExitStatus(Spawn({"--serial", "/dev/null", "--baud", "12345"})), 2);
  EXPECT_EQ(ExitStatus(Spawn({"--fault", "frame-drop:lt:0"})), 2);
  EXPECT_EQ(ExitStatus(Spawn({"--browse", "pick:a,cancel-after:x"})), 2);
}

}  // namespace
}  // namespace sim::testing
#endif
