// The stand-in shell's own books: misuse of lists and allocator is seen, and the dialog answers as described.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "win32_shell/dialog_script.h"
#include "win32_shell/shell.h"

namespace {

using ::testing::ElementsAre;
using win32_shell::UserAction;

// Drives the dialog through its public calls and compares the recorded counts and transcripts with
// exact expectations. The callbacks are plain functions, so KeepLists hands the lists it sees to
// the test through this global. Shell state is global too, which is why the fixture resets both
// around a test. The working-directory test uses neither and needs no fixture.
std::vector<PCIDLIST_ABSOLUTE> seen_lists;

int CALLBACK KeepLists(HWND window, UINT message, LPARAM param, LPARAM) {
  if (message == BFFM_SELCHANGED) seen_lists.push_back(reinterpret_cast<PCIDLIST_ABSOLUTE>(param));
  return 0;
}

// Sends only during initialisation, so the messages nest inside the first callback. The 7 is there
// to be recognised in the transcript.
int CALLBACK SendToDialog(HWND window, UINT message, LPARAM, LPARAM) {
  if (message != BFFM_INITIALIZED) return 0;
  SendMessageA(window, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>("/no/such/folder"));
  SendMessageA(window, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>("/"));
  SendMessageA(window, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>("status"));
  // No dialog has the address 1, so this must be noted as sent to another window.
  SendMessageA(reinterpret_cast<HWND>(1), BFFM_SETSTATUSTEXTA, 0, 0);
  return 7;
}

class ShellStandInTest : public ::testing::Test {
 protected:
  ShellStandInTest() {
    win32_shell::Reset();
    seen_lists.clear();
  }
  ~ShellStandInTest() override { win32_shell::Reset(); }
};

TEST_F(ShellStandInTest, BooksSeeEveryMisuseOfListsAndAllocator) {
  IMalloc* allocator = nullptr;
  ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
  BROWSEINFOA info = {};
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = KeepLists;
  win32_shell::SetScript({UserAction::SelectFolder("/tmp"), UserAction::Ok()});
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
  ASSERT_NE(chosen, nullptr);
  ASSERT_EQ(seen_lists.size(), 2u);  // the root, then the folder

  char path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListA(chosen, path));
  EXPECT_STREQ(path, "/tmp");
  EXPECT_FALSE(SHGetPathFromIDListA(seen_lists[1], path));  // died with the dialog
  // First of three bad frees; the second Free of chosen and the address of a local are the others.
  allocator->Free(const_cast<ITEMIDLIST*>(seen_lists[1]));   // not the caller's to free
  allocator->Free(chosen);
  allocator->Free(chosen);
  EXPECT_FALSE(SHGetPathFromIDListA(chosen, path));
  EXPECT_STREQ(path, "");
  int invented = 0;
  allocator->Free(&invented);
  allocator->Release();
  // One reference was handed out, so this second Release is one too many; the books count it all
  // the same.
  allocator->Release();

  win32_shell::AllocatorCounts counts = win32_shell::Counts();
  EXPECT_EQ(counts.handed_out, 1);
  EXPECT_EQ(counts.releases, 2);
  EXPECT_EQ(counts.lists_returned, 1);
  EXPECT_EQ(counts.lists_freed, 1);
  EXPECT_EQ(counts.bad_frees, 3);
  // The dialog's dead list and the freed chosen list, each passed to SHGetPathFromIDListA once.
  EXPECT_EQ(counts.bad_lists, 2);
}

TEST_F(ShellStandInTest, DialogFollowsOnlyWhatItCanDo) {
  BROWSEINFOA info = {};
  info.lpfn = SendToDialog;  // no status line
  win32_shell::SetScript({UserAction::SelectVirtual("Network"), UserAction::Ok()});
  EXPECT_NE(SHBrowseForFolderA(&info), nullptr);  // any item may be chosen without BIF_RETURNONLYFSDIRS
  std::vector<win32_shell::DialogRun> runs = win32_shell::Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The missing folder draws no callback, while "/" does. As that moved the selection, no callback
  // for the root "Desktop" follows. The first line already ends in 7 because the result is
  // appended to it once the nested calls are done.
  EXPECT_THAT(runs[0].transcript, ElementsAre("callback 1 - -> 7",  //
                                              "send 1126 1 /no/such/folder",  //
                                              "send 1126 1 /",  //
                                              "callback 2 folder:/ -> 0",  //
                                              "send 1124 0 status",  //
                                              "send to other window 1124 0 0",  //
                                              "user select virtual:Network",  //
                                              "callback 2 virtual:Network -> 0",  //
                                              "user ok"));
  // "status" was sent, but without BIF_STATUSTEXT it is not kept.
  EXPECT_EQ(runs[0].status_text, "");
  EXPECT_EQ(runs[0].selection, "virtual:Network");
}

TEST(GetCurrentDirectoryA, GivesLengthOrTheSizeItNeeds) {
  std::string cwd = std::filesystem::current_path().string();
  DWORD length = static_cast<DWORD>(cwd.size());
  struct Case {
    DWORD size;
    DWORD expected;
    // For a directory of 4 characters, size 5 returns 4 and writes, while sizes 4 and 0 return 5
    // and write nothing.
    bool written;
  } cases[] = {{length + 1, length, true}, {length, length + 1, false}, {0, length + 1, false}};
  for (const Case& c : cases) {
    // One byte more than the size passed, so that even size 0 has a first byte to check.
    std::vector<char> buffer(c.size + 1, 'x');
    EXPECT_EQ(GetCurrentDirectoryA(c.size, buffer.data()), c.expected) << c.size;
    EXPECT_EQ(std::string(buffer.data(), c.written ? length : 0), c.written ? cwd : "");
    if (!c.written) {
      // The filler is still there, so a refused call did not write even a NUL.
      EXPECT_EQ(buffer[0], 'x');
    }
  }
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);
}

}  // namespace
