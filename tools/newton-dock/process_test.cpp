// newton-dock as a process (POSIX): the password typed into a pseudo-terminal without echo, and
// Ctrl-C (SIGINT) during a backup, which stops between requests, says disc and exits 130.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// Whether any readable memory of process `pid` holds `text`, as bytes or as UTF-16 (either order).
bool MemoryHolds(pid_t pid, const std::string& text) {
  std::string le, be;
  for (char c : text) le += c, le += '\0', be += '\0', be += c;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) return false;
  bool found = false;
  for (std::string line; !found && std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    std::string bytes(to - from, '\0');
    ssize_t n = pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(from));
    if (n <= 0) continue;
    bytes.resize(static_cast<size_t>(n));
    found = bytes.find(text) != std::string::npos || bytes.find(le) != std::string::npos || bytes.find(be) != std::string::npos;
  }
  close(mem);
  return found;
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

// A wrong password typed at the prompt: the tool says so, asks again and waits for the Newton to
// connect again; three wrong ones end it.
TEST_F(ProcessTest, WrongTypedPasswordIsAskedForAgain) {
  sim::SimulatorOptions o = SmallDevice();
  o.password = "Newton";
  for (int wrong : {1, 3}) {
    SCOPED_TRACE(wrong);
    NewDevice(o);
    uint16_t port = FreePort();
    DeviceCallsIn(port);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) Exec({"--password-prompt", "--port", std::to_string(port), "--wait", "30", "info"});
    std::string seen;
    for (int attempt = 1; attempt <= std::min(wrong + 1, 3); ++attempt) {
      std::string prompt = attempt == 1 ? "Newton password: " : "Newton password (again): ";
      ReadInto(master, &seen, [&] { return seen.find(prompt) != std::string::npos; }, 20s);
      ASSERT_NE(seen.find(prompt), std::string::npos) << seen;
      seen.erase(0, seen.find(prompt) + prompt.size());
      if (attempt > 1) {
        EXPECT_EQ(DeviceEnd(), sim::SessionEnd::kHandshakeFailed);
        DeviceCallsIn(port);  // the owner connects from the Newton again
      }
      std::string typed = attempt <= wrong ? "Wrong1\n" : "Newton\n";
      ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    ReadInto(master, &seen, [] { return false; }, 20s);
    close(master);
    int status = Wait(pid);
    if (wrong == 1) {
      EXPECT_EQ(status, 0) << seen;
      EXPECT_NE(seen.find("Owner: Ada Lovelace"), std::string::npos) << seen;
      EXPECT_EQ(DeviceEnd(), sim::SessionEnd::kDisconnected);
    } else {
      EXPECT_EQ(status, 3) << seen;
      EXPECT_NE(seen.find("the Newton did not accept the password 3 times"), std::string::npos) << seen;
      EXPECT_EQ(DeviceEnd(), sim::SessionEnd::kHandshakeFailed);
    }
  }
}

// Once the session has started, nothing of the typed password is left in the tool's memory (the
// environment's copy stayed there for the whole session); the device's owner name, read after
// it, is there, so the scan sees the heap.
TEST_F(ProcessTest, TypedPasswordLeavesNothingInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's gigabytes of shadow memory are too much to read; the plain build runs this";
#endif
  std::string canary = "canary-";  // made at run time, so this program's own text holds none of it
  for (int i = 0; i < 3; ++i) canary += std::to_string(1000 + i * 317) + "Qx";
  sim::SimulatorOptions o = SmallDevice();
  o.password = canary;
  o.content.entries = 40;
  std::string message;
  ASSERT_TRUE(sim::ParseFault("trickle:64:2", &o.faults, &message)) << message;  // a session long enough to look
  NewDevice(o);
  uint16_t port = FreePort();
  std::atomic<pid_t> child{0};
  std::atomic<int> looked{0};
  std::atomic<bool> password_seen{false}, name_seen{false};
  on_device_line = [&](const std::string& line) {
    if (looked == 0 && line.find("desktop: gsto") != std::string::npos && child != 0) {
      kill(child, SIGSTOP);
      password_seen = MemoryHolds(child, canary);
      name_seen = MemoryHolds(child, "Ada Lovelace");
      kill(child, SIGCONT);
      looked = 1;
    }
  };
  DeviceCallsIn(port);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) Exec({"--password-prompt", "--port", std::to_string(port), "--wait", "30", "--json", "soups"});
  child = pid;
  std::string seen;
  ReadInto(master, &seen, [&] { return seen.find("Newton password: ") != std::string::npos; }, 20s);
  std::string typed = canary + "\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ReadInto(master, &seen, [] { return false; }, 30s);
  close(master);
  EXPECT_EQ(Wait(pid), 0) << seen;
  EXPECT_EQ(DeviceEnd(), sim::SessionEnd::kDisconnected);
  on_device_line = nullptr;
  ASSERT_EQ(looked, 1) << "the session ended before the device was asked for its stores";
  EXPECT_TRUE(name_seen);
  EXPECT_FALSE(password_seen);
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
