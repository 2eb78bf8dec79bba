// Export's output side: never inside the backup it reads, never through a link, an existing file
// replaced only whole, and Ctrl-C or SIGTERM ending it with its unfinished file removed (exit 130).
#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli.h"
#include "dock_fixture.h"
#include "host/host.h"
#include "interrupt.h"

namespace dock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Read(const fs::path& path) {
  // Binary mode keeps CRLF as it was written on every platform, which the check of the card's
  // first line depends on.
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Every file under `dir` with its contents.
std::map<std::string, std::string> Files(const fs::path& dir) {
  // Keyed by relative path, so comparing two of these maps shows a file that was added, removed or
  // changed.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = Read(e.path());
  return out;
}

// Looks at the folder's own entries and not below them, so callers pass the folder that holds the
// output.
bool AnyUnfinished(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (Has(e.path().filename().string(), ".partial-")) return true;
  return false;
}

class ExportOutputTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    dir_ = Path("b");
    Result r = Dock({"backup", dir_});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    // An interrupt requested by one test must not still be pending when the next one starts an
    // export.
    ClearInterrupt();
    DockTest::TearDown();
  }
  std::string dir_;
};

TEST_F(ExportOutputTest, RefusesAnOutputInsideTheBackupOrThroughALink) {
  const fs::path folder = fs::path(Path(""));
  Write(folder / "target.txt", "someone else's file");
  fs::create_directory(folder / "a folder");
  std::error_code no_links;  // a Windows account may not be allowed to make links
  fs::create_symlink(folder / "target.txt", folder / "link.vcf", no_links);
  // The same error code serves all three links, and each is tried only if those before it worked.
  // At the end it is set if any failed, and the cases that need links are skipped together.
  if (!no_links) fs::create_symlink(folder / "nowhere", folder / "dangling.vcf", no_links);
  if (!no_links) fs::create_directory_symlink(dir_, folder / "into-backup", no_links);
  struct Case {
    std::string out;
    std::string said;
    bool needs_links;
  } cases[] = {
      {dir_ + "/manifest.json", "lies inside the backup", false},  // it replaced the backup's manifest
      {dir_ + "/Internal/names.vcf", "lies inside the backup", false},
      {Path("link.vcf"), "is a link", true},  // the link's target was overwritten
      {Path("dangling.vcf"), "is a link", true},
      {Path("into-backup") + "/names.vcf", "lies inside the backup", true},
      {Path("a folder"), "is not a file", false},
      {Path("no such folder") + "/names.vcf", "does not exist", false},
  };
  // Taken once before all the cases and compared after them, so a change made by any refused
  // export is found.
  const auto before = Files(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    if (c.needs_links && no_links) continue;
    Result r = Offline({"export", dir_, c.out, "--format", "vcard"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, c.said)) << r.err;
  }
  EXPECT_EQ(Files(dir_), before);
  EXPECT_EQ(Read(folder / "target.txt"), "someone else's file");
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
  EXPECT_FALSE(AnyUnfinished(folder));
}

TEST_F(ExportOutputTest, ReplacesAnExistingFileWholeByRenamingTheFinishedOne) {
  const fs::path out = Path("names.vcf"), other = Path("other-name.vcf");
  Write(out, "an older export");
  // Permissions for the owner alone, so the later check can tell whether the new file took over
  // the old one's or got the usual ones.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  std::error_code no_hard_link;
  // The second name keeps the old contents reachable after the first name has gone to the new
  // file.
  fs::create_hard_link(out, other, no_hard_link);
  Result r = Offline({"export", dir_, out.string(), "--format", "vcard"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(out).rfind("BEGIN:VCARD\r\n", 0), 0u);
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  // A new file took the name: the old one, under its other name, is as it was (a write through the
  // old file would have changed both).
  if (!no_hard_link) {
    EXPECT_EQ(Read(other), "an older export");
  }
  EXPECT_FALSE(AnyUnfinished(out.parent_path()));
}

// An error stream that presses Ctrl-C when the export's progress first shows.
class CtrlCOnProgress : public std::stringbuf {
 protected:
  // Both this and `xsputn` watch for the text, since output may reach the buffer either as a block
  // or be noticed only at a flush.
  int sync() override {
    if (Has(str(), "Exporting ")) RequestInterrupt();
    return 0;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // The text is stored before the search, so the words are found even when they arrive in
    // several pieces.
    std::streamsize put = std::stringbuf::xsputn(s, n);
    if (Has(str(), "Exporting ")) RequestInterrupt();
    return put;
  }
};

TEST_F(ExportOutputTest, CtrlCRemovesTheUnfinishedFileAndKeepsTheOldOne) {
  const fs::path out = Path("names.vcf");
  Write(out, "an older export");
  CtrlCOnProgress buffer;
  std::ostringstream data;
  std::ostream err(&buffer);
  Console console{data, err, true, ""};  // a terminal: progress is shown
  int status = RunDock({"export", dir_, out.string(), "--format", "vcard"}, console);
  EXPECT_EQ(status, 130) << buffer.str();
  EXPECT_TRUE(Has(buffer.str(), "interrupted; " + out.string() + " was not written")) << buffer.str();
  EXPECT_EQ(Read(out), "an older export");
  EXPECT_FALSE(AnyUnfinished(out.parent_path()));
}

#if !defined(_WIN32)
TEST_F(ExportOutputTest, SigtermStopsAnExportBetweenEntries) {
  // Enough cards to fill a small pipe that the test does not read: the export waits in a write.
  sim::SimulatorOptions o = SmallDevice();
  o.content.entries = 60;
  NewDevice(o);
  const std::string big = Path("big");
  Result b = Dock({"backup", big});
  ASSERT_EQ(b.status, 0) << b.err;
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  // A small pipe fills after a few cards; a default one could take the whole export, which would
  // then end before the signal.
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::string program = (fs::path(host::PluginFile("x")).parent_path() / "newton-dock").string();
    execl(program.c_str(), program.c_str(), "export", big.c_str(), "-", "--format", "vcard", static_cast<char*>(nullptr));
    // Reached only if the program could not be started. `_exit` leaves without running the test
    // process's exit handlers or flushing its copied buffers a second time.
    _exit(127);
  }
  // The parent must give up its write ends, or the reads below would never see the end of the
  // data, even after the child is gone.
  close(out[1]);
  close(err[1]);
  int pending = 0;
  // FIONREAD counts the waiting bytes without taking any, so the pipe stays full and the export
  // stays blocked. The wait ends after 20 seconds at most.
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
    if (ioctl(out[0], FIONREAD, &pending) == 0 && pending >= 4096) break;
  ASSERT_GE(pending, 4096) << "the export never filled the pipe";
  kill(pid, SIGTERM);
  std::string cards, said;
  char buf[4096];
  // Emptying the pipe also lets the blocked export go on to notice the signal and finish, so this
  // has to come before `waitpid`.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) cards.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A process killed outright by SIGTERM would not count as exited; this shows that the program
  // handled the signal and chose its own status.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 130) << said;
  EXPECT_TRUE(Has(said, "interrupted; the export on standard output is incomplete")) << said;
  size_t written = 0;
  for (size_t at = 0; (at = cards.find("BEGIN:VCARD", at)) != std::string::npos; ++at) ++written;
  // Fewer cards than entries proves that the export stopped partway and did not just report an
  // interruption at the end.
  EXPECT_LT(written, 60u) << "it ran to the end";
}
#endif

}  // namespace
}  // namespace dock
