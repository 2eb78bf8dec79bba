// The stand-in folder dialog: plays the user's script, calls the browse callback as the shell's dialog does.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "shell_state.h"

namespace win32_shell {
namespace {

// Runs a modal folder dialog with no window: a stack object in SHBrowseForFolderA whose address
// serves as its HWND. Play walks the scripted user actions, and selection changes go through
// Select to the caller's callback. That callback may call SendMessageA, which finds the dialog in
// the shared open stack and can re-enter Select through Receive. Events land in the dialog's
// transcript, which joins the shared runs only when the dialog closes. A script must therefore be
// set before the call, and its run read after it.
constexpr int kMaxCallbackDepth = 16;  // a callback that keeps moving the selection cannot recurse forever

HWND WindowOf(OpenDialog& dialog) { return reinterpret_cast<HWND>(&dialog); }

// Only compares addresses and never dereferences the handle, so an arbitrary window value is
// harmless and yields null.
OpenDialog* DialogOf(HWND window) {
  for (OpenDialog* dialog : State().open)
    if (WindowOf(*dialog) == window) return dialog;
  return nullptr;
}

void Note(OpenDialog& dialog, std::string line) { dialog.run.transcript.push_back(std::move(line)); }

void Callback(OpenDialog& dialog, UINT message, LPARAM param, const std::string& item) {
  BFFCALLBACK callback = dialog.run.info.lpfn;
  // At the depth limit both the call and its transcript line are dropped, though a selection
  // change made by Select still stands.
  if (callback == nullptr || dialog.depth >= kMaxCallbackDepth) return;
  // The line is written before the call, so that what the callback sends follows it.
  size_t line = dialog.run.transcript.size();
  Note(dialog, "callback " + std::to_string(message) + " " + item);
  ++dialog.depth;
  int result = callback(WindowOf(dialog), message, param, dialog.run.info.lParam);
  --dialog.depth;
  // Reached by index, not by a kept reference: events noted during the call may have grown the
  // vector and moved its strings.
  dialog.run.transcript[line] += " -> " + std::to_string(result);
}

// Moves the selection and tells the callback, as the dialog's tree does when its selection changes.
void Select(OpenDialog& dialog, const Item& item) {
  // Selecting the current item again is no change, so a callback that re-sends its own selection
  // ends here without recursing.
  if (item == dialog.selection) return;
  dialog.selection = item;
  ++dialog.selection_changes;
  PIDLIST_ABSOLUTE list = NewList(item, ListOwner::kDialog);
  Callback(dialog, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list), item.Describe());
}

// stat follows symbolic links, so a link to a directory passes; a relative path is taken from the
// working directory.
bool IsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// What the dialog does with a message sent to it; the result is always 0.
void Receive(OpenDialog& dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  const char* text = reinterpret_cast<const char*>(lparam);
  if (message == BFFM_SETSTATUSTEXTA) {
    Note(dialog, "send " + std::to_string(message) + " " + std::to_string(wparam) + " " + (text ? text : ""));
    // The transcript records the text either way, but the status line keeps it only if the caller
    // asked for one. Null text clears it.
    if ((dialog.run.info.ulFlags & BIF_STATUSTEXT) != 0) dialog.run.status_text = text ? text : "";
    return;
  }
  if (message == BFFM_SETSELECTIONA && wparam != 0) {
    Note(dialog, "send " + std::to_string(message) + " " + std::to_string(wparam) + " " + (text ? text : ""));
    if (text != nullptr && IsDirectory(text)) Select(dialog, Item{true, text});
    return;
  }
  Note(dialog, "send " + std::to_string(message) + " " + std::to_string(wparam) + " " + std::to_string(lparam));
  if (message == BFFM_SETSELECTIONA) {
    // Only wparam 0 gets this far, so lparam is an item-id list. A freed or unknown one is counted
    // as bad and leaves the selection alone.
    if (ListRecord* record = FindLiveList(reinterpret_cast<const void*>(lparam))) Select(dialog, record->item);
  }
}

// Plays the script; returns the chosen item's list for the caller, or null.
PIDLIST_ABSOLUTE Play(OpenDialog& dialog, const std::vector<UserAction>& script) {
  Callback(dialog, BFFM_INITIALIZED, 0, "-");
  // Tests whether a move happened, even if no callback was there to hear of it.
  if (dialog.selection_changes == 0) {
    // Nothing moved the selection while initialising: tell the callback about the root.
    PIDLIST_ABSOLUTE root = NewList(dialog.selection, ListOwner::kDialog);
    Callback(dialog, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(root), dialog.selection.Describe());
  }
  for (const UserAction& action : script) {
    switch (action.kind) {
      case UserAction::Kind::kSelectFolder:
        Note(dialog, "user select folder:" + action.name);
        // Unlike a path sent by the callback, a scripted folder is not looked up on disk.
        Select(dialog, Item{true, action.name});
        break;
      case UserAction::Kind::kSelectVirtual:
        Note(dialog, "user select virtual:" + action.name);
        Select(dialog, Item{false, action.name});
        break;
      case UserAction::Kind::kOk:
        // A refusal leaves only the switch, so the script goes on: Ok, SelectFolder, Ok refuses
        // the first Ok on "Desktop" and accepts the second.
        if ((dialog.run.info.ulFlags & BIF_RETURNONLYFSDIRS) != 0 && !dialog.selection.has_path) {
          Note(dialog, "user ok refused");
          break;
        }
        Note(dialog, "user ok");
        // Owned by the caller, so the sweep at closing time passes over this list.
        return NewList(dialog.selection, ListOwner::kCaller);
      case UserAction::Kind::kCancel:
        Note(dialog, "user cancel");
        return nullptr;
    }
  }
  Note(dialog, "closed");
  return nullptr;
}

}  // namespace

void Reset() { State() = ShellState{}; }

void SetScript(std::vector<UserAction> actions) {
  State().script = std::move(actions);
  State().has_script = true;
}

void SetGetMallocOutcome(HRESULT result, bool gives_allocator) {
  State().malloc_result = result;
  State().malloc_gives_allocator = gives_allocator;
}

std::vector<DialogRun> Runs() { return State().runs; }
AllocatorCounts Counts() { return State().counts; }
int SendsOutsideDialog() { return State().sends_outside; }

}  // namespace win32_shell

using namespace win32_shell;

extern "C" PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderA(BROWSEINFOA* info) {
  if (info == nullptr) return nullptr;
  ShellState& state = State();
  // Taken out before playing, so a dialog opened from the callback does not replay these actions.
  std::vector<UserAction> script = std::move(state.script);
  state.script.clear();
  state.has_script = false;

  OpenDialog dialog;
  dialog.run.info = *info;
  dialog.selection = Item{false, "Desktop"};
  // The stack holds a pointer to a local, so it must be popped before this function returns.
  state.open.push_back(&dialog);
  PIDLIST_ABSOLUTE chosen = Play(dialog, script);
  state.open.pop_back();

  // The lists the dialog handed to its callback die with it.
  for (auto& [address, record] : state.lists)
    if (record.owner == ListOwner::kDialog) record.freed = true;

  dialog.run.selection = dialog.selection.Describe();
  dialog.run.chosen = chosen != nullptr;
  // Runs are stored in closing order: a dialog opened inside a callback comes before the one
  // around it.
  state.runs.push_back(std::move(dialog.run));
  return chosen;
}

extern "C" BOOL WINAPI SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path) {
  if (path == nullptr) return FALSE;
  // Emptied before the list is checked, so the later FALSE returns leave an empty string, not old
  // contents.
  path[0] = '\0';
  ListRecord* record = FindLiveList(list);
  if (record == nullptr || !record->item.has_path) return FALSE;
  const std::string& name = record->item.name;
  // The NUL counts: a path of 259 characters fits, one of 260 does not.
  if (name.size() + 1 > MAX_PATH) return FALSE;
  std::memcpy(path, name.c_str(), name.size() + 1);
  return TRUE;
}

extern "C" LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ShellState& state = State();
  if (state.open.empty()) {
    ++state.sends_outside;
    return 0;
  }
  OpenDialog* dialog = DialogOf(window);
  if (dialog == nullptr) {
    Note(*state.open.back(), "send to other window " + std::to_string(message) + " " + std::to_string(wparam) +
                                 " " + std::to_string(lparam));
    return 0;
  }
  Receive(*dialog, message, wparam, lparam);
  return 0;
}
