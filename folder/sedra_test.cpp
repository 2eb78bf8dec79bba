// SelectFolder driven through the plugin host runtime, over the scripted stand-in dialog.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host.h"
#include "win32_shell/dialog_script.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using win32_shell::UserAction;

// The same text stands in the plugin's method record. One test compares it with the registered
// declaration and Select passes it to callGlobal, so both must change together.
constexpr const char* kSelectFolder = "SelectFolder as FolderItem";

// Gives each test its own temporary folder, a reset scripted shell and, after Load, a host with
// the plugin in it. Load has to come before Select, which dereferences host_. The constructor
// saves the current directory because tests change it for the whole process.
class SedraTest : public ::testing::Test {
 protected:
  SedraTest() : saved_cwd_(fs::current_path()) {
    static int serial = 0;
    // The process id separates test processes running at the same time, and the serial separates
    // tests within one process, as in sedra_test_4242_1 and sedra_test_4242_2.
    temp_ = fs::temp_directory_path() / ("sedra_test_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(temp_);
    // Resolves symbolic links, which requires the folder to exist already. Tests compare paths
    // built from temp_ with the current directory the dialog opens on, and the system reports that
    // one without links.
    temp_ = fs::canonical(temp_);
    win32_shell::Reset();
  }
  ~SedraTest() override {
    // The host goes first, then the process leaves any directory below temp_ before the tree is
    // removed. The error_code overload keeps a failed removal from throwing out of the destructor.
    host_.reset();
    fs::current_path(saved_cwd_);
    std::error_code ignored;
    fs::remove_all(temp_, ignored);
    win32_shell::Reset();
  }

  // A second Load in one test destroys the earlier host before building the new one, so each set
  // of options starts with a fresh host.
  host::Plugin& Load(host::Options options = {}) {
    host_.emplace(std::move(options));
    return host_->load(host::PluginFile("libsedra"));
  }

  // A new folder under the test's own temporary folder; its path as the shell gives it.
  std::string Folder(const std::string& name) {
    fs::create_directories(temp_ / name);
    return (temp_ / name).string();
  }

  // A folder whose absolute path has exactly `length` bytes.
  std::string FolderOfLength(size_t length) {
    // The length must exceed the temporary path by more than 2, or the unsigned subtractions below
    // would wrap or leave no room for a last name.
    std::string path = temp_.string();
    EXPECT_LT(path.size() + 2, length);
    // Splits the path into names of at most 200 bytes, as file systems commonly limit one name to
    // 255. The 3 held back leaves at least a slash and one letter for the last part. From 40 bytes
    // to 700, the remainder goes 660, 459, 258, 57, and the last part is a slash and 56 letters.
    while (length - path.size() > 201) {
      size_t chunk = std::min<size_t>(200, length - path.size() - 3);
      path += "/" + std::string(chunk, 'd');
    }
    path += "/" + std::string(length - path.size() - 1, 'e');
    fs::create_directories(path);
    EXPECT_EQ(path.size(), length);
    return path;
  }

  host::Ref Select(std::vector<UserAction> script) {
    // The script must be in place before the call, because SelectFolder returns only after the
    // dialog has ended.
    win32_shell::SetScript(std::move(script));
    return host_->callGlobal<host::Ref>(kSelectFolder);
  }

  static win32_shell::DialogRun OnlyRun() {
    // Expects one dialog since the last Reset. On none it returns a blank run, since front() on an
    // empty vector is undefined and EXPECT_EQ does not stop the test.
    std::vector<win32_shell::DialogRun> runs = win32_shell::Runs();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? win32_shell::DialogRun{} : runs.front();
  }

  // The allocator was released once per hold and every list handed back was freed once.
  static void ExpectAllocatorBalanced(int lists_returned) {
    // Fits one SelectFolder call since the last Reset, as each call asks for the allocator once.
    // Further references taken with AddRef raise the number of releases expected.
    win32_shell::AllocatorCounts counts = win32_shell::Counts();
    EXPECT_EQ(counts.handed_out, 1);
    EXPECT_EQ(counts.releases, counts.handed_out + counts.add_refs);
    EXPECT_EQ(counts.lists_returned, lists_returned);
    EXPECT_EQ(counts.lists_freed, lists_returned);
    EXPECT_EQ(counts.bad_frees, 0);
    EXPECT_EQ(counts.bad_lists, 0);
    EXPECT_EQ(win32_shell::SendsOutsideDialog(), 0);
  }

  fs::path temp_;
  // Empty until Load, so a test can prepare folders and options first.
  std::optional<host::Host> host_;

 private:
  fs::path saved_cwd_;
};

TEST_F(SedraTest, RegistersOneGlobalMethodAtVersion5) {
  host::Plugin& plugin = Load();
  EXPECT_EQ(plugin.version(), 5);
  EXPECT_TRUE(plugin.classes().empty());
  ASSERT_EQ(plugin.globals().size(), 1u);
  EXPECT_EQ(plugin.globals()[0].declaration, kSelectFolder);
  EXPECT_TRUE(win32_shell::Runs().empty());  // nothing of the shell runs at load
}

TEST_F(SedraTest, ChosenFolderGivesFolderItemForItsPath) {
  std::string start = Folder("start");
  std::string chosen = Folder("chosen");
  fs::current_path(start);
  Load();
  {
    host::Ref folder = Select({UserAction::SelectFolder(chosen), UserAction::Ok()});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind(), host::Kind::kFolderItem);
    EXPECT_EQ(folder->path(), chosen);
    // The host routine hands over one lock and SelectFolder passes the object on without adding or
    // dropping any.
    EXPECT_EQ(folder->lockCount(), 1);
  }
  // The block above has ended, so the Ref has let go of its object before live values are counted.
  EXPECT_EQ(host_->live(), host::LiveCounts{});

  win32_shell::DialogRun run = OnlyRun();
  // Message 1 is BFFM_INITIALIZED, answered with 1126, BFFM_SETSELECTIONA. That selection brings
  // message 2, BFFM_SELCHANGED, answered with 1124, BFFM_SETSTATUSTEXTA. A callback's line stands
  // ahead of the messages sent from within it.
  EXPECT_THAT(run.transcript, ElementsAre("callback 1 - -> 0",  //
                                          "send 1126 1 " + start,  //
                                          "callback 2 folder:" + start + " -> 0",  //
                                          "send 1124 0 " + start,  //
                                          "user select folder:" + chosen,  //
                                          "callback 2 folder:" + chosen + " -> 0",  //
                                          "send 1124 0 " + chosen,  //
                                          "user ok"));
  EXPECT_EQ(run.status_text, chosen);
  ExpectAllocatorBalanced(1);
}

// SelectFolder clears the record and then sets only the flags and the callback. Flags 5 is
// BIF_RETURNONLYFSDIRS (1) plus BIF_STATUSTEXT (4).
TEST_F(SedraTest, BrowseDescriptionIsZeroedWithFlags5AndTheCallback) {
  Load();
  host::Ref folder = Select({UserAction::Cancel()});
  win32_shell::DialogRun run = OnlyRun();
  EXPECT_EQ(run.info.hwndOwner, nullptr);
  EXPECT_EQ(run.info.pidlRoot, nullptr);
  EXPECT_EQ(run.info.pszDisplayName, nullptr);
  EXPECT_EQ(run.info.lpszTitle, nullptr);
  EXPECT_EQ(run.info.ulFlags, 5u);
  EXPECT_NE(run.info.lpfn, nullptr);
  EXPECT_EQ(run.info.lParam, 0);
  EXPECT_EQ(run.info.iImage, 0);
}

// Each way out of the dialog, with what SelectFolder gives and how many lists the dialog returned.
struct OutcomeCase {
  const char* name;
  std::vector<UserAction> script;
  bool withhold_folder_item;
  bool gives_folder;
  // Can be 1 though no folder is given: the dialog returned a list, but the path conversion or the
  // host lookup failed afterwards, and the list must still be freed.
  int lists_returned;
};

TEST_F(SedraTest, EveryWayOutReleasesTheAllocatorAndFreesTheList) {
  std::string chosen = Folder("chosen");
  std::string longest = FolderOfLength(259);  // with its NUL it fills MAX_PATH
  // Only a name for the script; no such folder is created. Its 300-byte last part alone exceeds
  // MAX_PATH.
  std::string too_long = temp_.string() + "/" + std::string(300, 'x');
  const OutcomeCase cases[] = {
      {"cancel", {UserAction::SelectFolder(chosen), UserAction::Cancel()}, false, false, 0},
      {"closed", {UserAction::SelectFolder(chosen)}, false, false, 0},
      {"virtual item cannot be chosen", {UserAction::SelectVirtual("Network"), UserAction::Ok()}, false, false, 0},
      {"chosen", {UserAction::SelectFolder(chosen), UserAction::Ok()}, false, true, 1},
      {"path of 259 bytes", {UserAction::SelectFolder(longest), UserAction::Ok()}, false, true, 1},
      {"path that does not fit", {UserAction::SelectFolder(too_long), UserAction::Ok()}, false, false, 1},
      {"host without FolderItemFromPath", {UserAction::SelectFolder(chosen), UserAction::Ok()}, true, false, 1},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the counters and recorded runs of the previous case, since the checks below expect
    // exactly one dialog.
    win32_shell::Reset();
    host::Options options;
    if (c.withhold_folder_item) options.withheld.insert("FolderItemFromPath");
    Load(options);
    {
      host::Ref folder = Select(c.script);
      EXPECT_EQ(bool(folder), c.gives_folder);
      if (folder) {
        // In the cases that give a folder, the first action is the one that selects it.
        EXPECT_EQ(folder->path(), c.script[0].name);
      }
    }
    EXPECT_EQ(host_->live(), host::LiveCounts{});
    ExpectAllocatorBalanced(c.lists_returned);
    EXPECT_EQ(OnlyRun().chosen, c.lists_returned == 1);
  }
}

TEST_F(SedraTest, NoShellAllocatorGivesNilAndNoDialog) {
  // Covers both halves of SelectFolder's guard: a failed result, and success with a null pointer.
  struct Case {
    const char* name;
    HRESULT result;
    bool gives_allocator;
  };
  const Case cases[] = {
      {"E_FAIL", E_FAIL, false},
      {"E_OUTOFMEMORY", E_OUTOFMEMORY, false},
      {"success without an allocator", S_OK, false},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win32_shell::Reset();
    win32_shell::SetGetMallocOutcome(c.result, c.gives_allocator);
    // The script would choose a real folder, so a nil result comes from the missing allocator and
    // not from the user's actions.
    EXPECT_FALSE(Select({UserAction::SelectFolder(Folder("any")), UserAction::Ok()}));
    EXPECT_TRUE(win32_shell::Runs().empty());
    EXPECT_EQ(win32_shell::Counts().releases, 0);
  }
}

// FAILED is true only for negative results, so 1 counts as success. A comparison with S_OK would
// wrongly refuse it.
TEST_F(SedraTest, PositiveSuccessCodeFromGetMallocStillOpensTheDialog) {
  constexpr HRESULT kSFalse = 1;
  std::string chosen = Folder("chosen");
  Load();
  win32_shell::SetGetMallocOutcome(kSFalse, true);
  host::Ref folder = Select({UserAction::SelectFolder(chosen), UserAction::Ok()});
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path(), chosen);
  ExpectAllocatorBalanced(1);
}

// The directory the dialog opens on, by what GetCurrentDirectoryA can give.
TEST_F(SedraTest, DialogOpensOnTheCurrentDirectoryWhenItFits) {
  struct Case {
    const char* name;
    size_t length;  // of the current directory's path; 0: the directory has been removed
    bool opens_there;
  };
  // The callback sends the path only for a result above 0 and below 260. A 259-byte path gives 259
  // and passes; a 260-byte one needs 261 with its NUL and is skipped; a removed directory gives 0.
  const Case cases[] = {
      {"259 bytes", 259, true},
      {"260 bytes", 260, false},
      {"much longer", 700, false},
      {"removed", 0, false},
  };
  Load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win32_shell::Reset();
    std::string cwd;
    if (c.length != 0) {
      cwd = FolderOfLength(c.length);
      fs::current_path(cwd);
    } else {
      // The folder is entered first and then removed from under the process, which POSIX systems
      // allow for an empty directory.
      fs::current_path(Folder("gone"));
      fs::remove(temp_ / "gone");
    }
    EXPECT_FALSE(Select({UserAction::Cancel()}));
    std::vector<std::string> expected;
    if (c.opens_there) {
      expected = {"callback 1 - -> 0", "send 1126 1 " + cwd, "callback 2 folder:" + cwd + " -> 0",
                  "send 1124 0 " + cwd, "user cancel"};
    } else {
      // With no selection sent the dialog stays on the desktop, which has no file-system path
      // here, so no status text is sent either.
      expected = {"callback 1 - -> 0", "callback 2 virtual:Desktop -> 0", "user cancel"};
    }
    win32_shell::DialogRun run = OnlyRun();
    EXPECT_THAT(run.transcript, ElementsAreArray(expected));
    EXPECT_EQ(run.selection, c.opens_there ? "folder:" + cwd : "virtual:Desktop");
    // Steps out of the case's directory, which in the last case no longer exists.
    fs::current_path(temp_);
    ExpectAllocatorBalanced(0);
  }
}

TEST_F(SedraTest, VirtualItemKeepsThePreviousStatusText) {
  std::string start = Folder("start");
  std::string other = Folder("other");
  fs::current_path(start);
  Load();
  // Ok is refused while a virtual item is selected, so the script needs Cancel to end the dialog.
  host::Ref folder = Select({UserAction::SelectVirtual("Network"), UserAction::SelectFolder(other),
                             UserAction::SelectVirtual("Control Panel"), UserAction::Ok(), UserAction::Cancel()});
  EXPECT_FALSE(folder);
  win32_shell::DialogRun run = OnlyRun();
  // Skips the four opening lines, in which the dialog moves to the start folder and shows its
  // path.
  EXPECT_THAT(std::vector<std::string>(run.transcript.begin() + 4, run.transcript.end()),
              ElementsAre("user select virtual:Network",  //
                          "callback 2 virtual:Network -> 0",  //
                          "user select folder:" + other,  //
                          "callback 2 folder:" + other + " -> 0",  //
                          "send 1124 0 " + other,  //
                          "user select virtual:Control Panel",  //
                          "callback 2 virtual:Control Panel -> 0",  //
                          "user ok refused",  //
                          "user cancel"));
  EXPECT_EQ(run.status_text, other);
  ExpectAllocatorBalanced(0);
}

TEST_F(SedraTest, CallbackIgnoresOtherMessagesAndReturnsZero) {
  Load();
  EXPECT_FALSE(Select({UserAction::Cancel()}));
  // The plugin stays loaded after the dialog closes, so its callback can still be called directly.
  // A null window will do, because these messages must not send anything.
  BFFCALLBACK callback = OnlyRun().info.lpfn;
  ASSERT_NE(callback, nullptr);
  const UINT others[] = {0, 3, 4, 5, BFFM_SETSTATUSTEXTA, BFFM_SETSELECTIONA, 0xFFFFFFFFu};
  for (UINT message : others) {
    EXPECT_EQ(callback(nullptr, message, 0, 0), 0) << message;
  }
  EXPECT_EQ(win32_shell::SendsOutsideDialog(), 0);
}

TEST_F(SedraTest, FolderItemFromPathIsLookedUpUntilFoundThenKept) {
  std::string chosen = Folder("chosen");
  host::Options options;
  options.withheld.insert("FolderItemFromPath");
  // The lookups are counted from the host's log, so logging has to be on before the plugin loads.
  options.log_calls = true;
  Load(options);
  auto lookups = [&] {
    int n = 0;
    for (const host::LogEntry& entry : host_->log()) n += entry.lookup && entry.routine == "FolderItemFromPath";
    return n;
  };
  std::vector<UserAction> choose = {UserAction::SelectFolder(chosen), UserAction::Ok()};
  EXPECT_FALSE(Select(choose));
  EXPECT_FALSE(Select(choose));
  EXPECT_EQ(lookups(), 2);  // asked again while the host had none
  // Changes the same running host; a new Load would discard the log and hide whether the plugin
  // asks again.
  host_->unwithhold("FolderItemFromPath");
  for (int i = 0; i < 2; ++i) {
    host::Ref folder = Select(choose);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path(), chosen);
  }
  // Two failed lookups plus the successful one. The last selection reuses the kept address, so
  // there are two calls but no fourth lookup.
  EXPECT_EQ(lookups(), 3);  // found once, then kept
  EXPECT_EQ(host_->callCount("FolderItemFromPath"), 2);
}

TEST_F(SedraTest, EachCallOpensItsOwnDialog) {
  std::string first = Folder("first");
  std::string second = Folder("second");
  Load();
  host::Ref a = Select({UserAction::SelectFolder(first), UserAction::Ok()});
  host::Ref b = Select({UserAction::SelectFolder(second), UserAction::Ok()});
  // Both results are held at once, so the second dialog must leave the first FolderItem and its
  // path intact.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->path(), first);
  EXPECT_EQ(b->path(), second);
  EXPECT_EQ(win32_shell::Runs().size(), 2u);
  // Counted by hand, because ExpectAllocatorBalanced expects a single allocator request and two
  // calls make two.
  win32_shell::AllocatorCounts counts = win32_shell::Counts();
  EXPECT_EQ(counts.handed_out, 2);
  EXPECT_EQ(counts.releases, 2);
  EXPECT_EQ(counts.lists_freed, 2);
  EXPECT_EQ(counts.bad_frees, 0);
}

}  // namespace
