// newton-dock as a process (POSIX): the password typed into a pseudo-terminal without echo, and
// Ctrl-C (SIGINT) during a backup, which stops between requests, says disc and exits 130.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "backup_files.h"
#include "dock_fixture.h"
#include "host/host.h"
#include "sim/faults.h"

namespace dock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string DockProgram() { return (fs::path(host::PluginFile("x")).parent_path() / "newton-dock").string(); }

[[noreturn]] void Exec(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = DockProgram();
  argv.push_back(program.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Reads what `fd` gives until `until` holds or the time is up; false at the end of the stream.
bool ReadInto(int fd, std::string* text, const std::function<bool()>& until, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!until()) {
    if (std::chrono::steady_clock::now() >= end) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text->append(buf, static_cast<size_t>(n));
  }
  return true;
}

int Wait(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProcessTest : public DockTest {};

TEST_F(ProcessTest, PasswordPromptReadsWithoutEcho) {
  const std::string canary = "canary-Typed-91";
  sim::SimulatorOptions o = SmallDevice();
  o.password = canary;
  NewDevice(o);
  uint16_t port = FreePort();
  DeviceCallsIn(port);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) Exec({"--password-prompt", "--port", std::to_string(port), "--wait", "30", "info"});
  std::string seen;
  ReadInto(master, &seen, [&] { return seen.find("Newton password: ") != std::string::npos; }, 20s);
  ASSERT_NE(seen.find("Newton password: "), std::string::npos) << seen;
  std::string typed = canary + "\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ReadInto(master, &seen, [] { return false; }, 20s);
  close(master);
  EXPECT_EQ(Wait(pid), 0) << seen;
  EXPECT_NE(seen.find("Owner: Ada Lovelace"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(canary), std::string::npos) << seen;  // not echoed, not printed
  EXPECT_EQ(DeviceEnd(), sim::SessionEnd::kDisconnected);
}

TEST_F(ProcessTest, CtrlCStopsABackupBetweenRequests) {
  sim::SimulatorOptions o = SmallDevice();
  o.content.entries = 60;
  std::string message;
  ASSERT_TRUE(sim::ParseFault("trickle:64:3", &o.faults, &message)) << message;  // slow enough to interrupt
  NewDevice(o);
  std::string dir = Path("b");
  uint16_t port = FreePort();
  DeviceCallsIn(port);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    Exec({"backup", dir, "--port", std::to_string(port), "--wait", "30"});
  }
  close(err[1]);
  // Once the first soup is saved, the manifest exists: press Ctrl-C.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(JoinPath(dir, kManifestFile)) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  kill(pid, SIGINT);
  std::string said;
  ReadInto(err[0], &said, [] { return false; }, 30s);
  close(err[0]);
  EXPECT_EQ(Wait(pid), 130) << said;
  EXPECT_NE(said.find("interrupted"), std::string::npos) << said;
  EXPECT_EQ(ReadManifest(dir)["complete"], false);
  EXPECT_EQ(DeviceEnd(), sim::SessionEnd::kDisconnected);  // the device heard disc
}

}  // namespace
}  // namespace dock
