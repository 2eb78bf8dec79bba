// The folder chooser on the system's own folder dialog, driven by a second thread as a user would.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host.h"

namespace {

constexpr const char* kSelectFolder = "SelectFolder as FolderItem";
constexpr auto kFindDialog = std::chrono::seconds(30);  // Wine may start its desktop process first
constexpr auto kOpen = std::chrono::seconds(5);      // for the status line to show the opening folder
constexpr auto kSettle = std::chrono::seconds(30);  // a loaded machine expands the tree slowly

HDESK the_desktop = nullptr;  // the tests' own desktop, so that no other program's windows interfere

std::string LongPath(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD length = GetLongPathNameA(path.c_str(), buffer, MAX_PATH);
  return length != 0 && length < MAX_PATH ? std::string(buffer, length) : path;
}

BOOL CALLBACK AddStaticText(HWND child, LPARAM texts) {
  char name[32] = {};
  GetClassNameA(child, name, sizeof name);
  if (lstrcmpiA(name, "Static") == 0) {
    char text[MAX_PATH + 1] = {};
    GetWindowTextA(child, text, sizeof text);
    reinterpret_cast<std::vector<std::string>*>(texts)->push_back(text);
  }
  return TRUE;
}

// The texts of the dialog's static controls; the status line is one of them.
std::vector<std::string> StaticTexts(HWND dialog) {
  std::vector<std::string> texts;
  EnumChildWindows(dialog, AddStaticText, reinterpret_cast<LPARAM>(&texts));
  return texts;
}

BOOL CALLBACK KeepDialog(HWND window, LPARAM found) {
  char name[32] = {};
  GetClassNameA(window, name, sizeof name);
  if (lstrcmpA(name, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// What the dialog shows, for failure messages: its static texts, the tree's size and selection, and
// the items of its top two levels with their child flags (an empty My Computer shows there).
std::string Shown(HWND dialog) {
  std::string shown = "texts";
  for (const std::string& text : StaticTexts(dialog)) shown += " \"" + text + "\"";
  HWND tree = FindWindowExA(dialog, nullptr, WC_TREEVIEWA, nullptr);
  if (tree == nullptr) return shown + ", no tree";
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutA(tree, TVM_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &count)) return shown + ", the tree does not answer";
  char text[MAX_PATH] = {};
  TVITEMA info = {};
  info.mask = TVIF_TEXT;
  info.hItem = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  info.pszText = text;
  info.cchTextMax = sizeof text;
  if (info.hItem != nullptr) SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&info));
  shown += ", " + std::to_string(count) + " tree items, selected \"" + text + "\"";
  HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  for (int depth = 0; item != nullptr && depth < 2; ++depth) {
    for (HTREEITEM at = item; at != nullptr;
         at = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(at)))) {
      char name[MAX_PATH] = {};
      TVITEMA each = {};
      each.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_STATE;
      each.hItem = at;
      each.pszText = name;
      each.cchTextMax = sizeof name;
      SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&each));
      shown += " [" + std::to_string(depth) + " \"" + name + "\" children " + std::to_string(each.cChildren) + " state " + std::to_string(each.state) + "]";
    }
    item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
  }
  return shown;
}

bool StatusShows(HWND dialog, const std::string& text) {
  for (const std::string& shown : StaticTexts(dialog))
    if (lstrcmpiA(shown.c_str(), text.c_str()) == 0) return true;
  return false;
}

template <class Predicate>
bool WaitFor(std::chrono::milliseconds limit, Predicate done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

// A user at the dialog that SelectFolder opens on the host's thread: sees whether it opened on the
// expected folder, then chooses a folder and presses OK, presses OK at once, or cancels. OK at once
// is pressed only on a dialog that opened on the expected folder; otherwise the user cancels.
class User {
 public:
  enum class Does { kChoose, kAccept, kCancel };

  User(Does does, std::string opens_on, std::string choice = {})
      : does_(does), opens_on_(std::move(opens_on)), choice_(std::move(choice)), host_thread_(GetCurrentThreadId()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~User() { Join(); }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool opened_on_expected() const { return opened_on_expected_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void Run() {
    SetThreadDesktop(the_desktop);
    HWND dialog = nullptr;
    if (!WaitFor(kFindDialog, [&] { return (dialog = FindDialog()) != nullptr; })) {
      problems_.push_back("the folder dialog did not appear");
      return;
    }
    opened_on_expected_ = WaitFor(kOpen, [&] { return StatusShows(dialog, opens_on_); });
    if (does_ == Does::kAccept && !opened_on_expected_)
      problems_.push_back("the dialog did not open on " + opens_on_ + "; it shows " + Shown(dialog));

    if (does_ == Does::kChoose) {
      // The dialog's tree may still be filling, and Wine's dialog now and then passes over a
      // request: ask until the status line follows.
      bool moved = WaitFor(kSettle, [&] {
        SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(choice_.c_str()));
        return WaitFor(std::chrono::milliseconds(500), [&] { return StatusShows(dialog, choice_); });
      });
      if (!moved) problems_.push_back("the selection did not move to " + choice_ + "; it shows " + Shown(dialog));
    }
    bool ok = does_ != Does::kCancel && problems_.empty();
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(ok ? IDOK : IDCANCEL, BN_CLICKED), 0);
    if (!WaitFor(kSettle, [&] { return !IsWindow(dialog); })) {
      problems_.push_back("the dialog did not close");
      PostMessageA(dialog, WM_CLOSE, 0, 0);
    }
  }

  HWND FindDialog() {
    HWND found = nullptr;
    EnumThreadWindows(host_thread_, KeepDialog, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  Does does_;
  std::string opens_on_;
  std::string choice_;
  DWORD host_thread_;
  bool opened_on_expected_ = false;
  std::vector<std::string> problems_;
  std::thread thread_;
};

class SedraDialogTest : public ::testing::Test {
 protected:
  // Folders of the system's own, there since the prefix was made: Wine's dialog now and then misses
  // a folder made just before it opens. It opens on the system folder; the user chooses its parent.
  SedraDialogTest() {
    GetCurrentDirectoryA(MAX_PATH, saved_cwd_);
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    start_ = LongPath(folder);
    GetWindowsDirectoryA(folder, MAX_PATH);
    chosen_ = LongPath(folder);
    SetCurrentDirectoryA(start_.c_str());
    host_.load(host::PluginFile("Sedra"));
  }
  ~SedraDialogTest() override { SetCurrentDirectoryA(saved_cwd_); }

  host::Host host_;
  std::string start_, chosen_;
  char saved_cwd_[MAX_PATH] = {};
};

TEST_F(SedraDialogTest, ChosenFolderGivesItsFolderItem) {
  {
    User user(User::Does::kChoose, start_, chosen_);
    host::Ref folder = host_.callGlobal<host::Ref>(kSelectFolder);
    user.Join();
    ASSERT_THAT(user.problems(), ::testing::IsEmpty());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind(), host::Kind::kFolderItem);
    EXPECT_EQ(folder->path(), chosen_);
  }
  EXPECT_EQ(host_.live(), host::LiveCounts{});
}

// Wine's dialog now and then opens on its root in spite of the request to select the current
// directory, so the user tries a few times; a plugin that never asks for it fails every time.
TEST_F(SedraDialogTest, OpensOnTheCurrentDirectoryAndOkGivesIt) {
  constexpr int kAttempts = 5;
  bool opened = false;
  for (int attempt = 1; attempt <= kAttempts && !opened; ++attempt) {
    User user(User::Does::kAccept, start_);
    host::Ref folder = host_.callGlobal<host::Ref>(kSelectFolder);
    user.Join();
    opened = user.opened_on_expected();
    if (opened) {
      EXPECT_THAT(user.problems(), ::testing::IsEmpty());
      ASSERT_TRUE(folder);
      EXPECT_EQ(folder->path(), start_);
    } else {
      EXPECT_FALSE(folder) << "a cancelled dialog gave a folder";
    }
  }
  EXPECT_TRUE(opened) << "the dialog never opened on " << start_ << " in " << kAttempts << " attempts";
}

TEST_F(SedraDialogTest, CancelGivesNil) {
  User user(User::Does::kCancel, start_);
  host::Ref folder = host_.callGlobal<host::Ref>(kSelectFolder);
  user.Join();
  EXPECT_THAT(user.problems(), ::testing::IsEmpty());
  EXPECT_FALSE(folder);
  EXPECT_EQ(host_.live(), host::LiveCounts{});
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A desktop of the tests' own, on the display that the test's runner started for them.
  std::string name = "sedra_wine_" + std::to_string(GetCurrentProcessId());
  the_desktop = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (the_desktop == nullptr || !SetThreadDesktop(the_desktop)) {
    fprintf(stderr, "cannot make a desktop for the dialog (error %lu)\n", GetLastError());
    return 1;
  }
  int result = RUN_ALL_TESTS();
  CloseDesktop(the_desktop);
  return result;
}
