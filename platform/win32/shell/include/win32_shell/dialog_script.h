// Scripts the stand-in folder dialog and shows what passed between it, its callback and the allocator.
#pragma once

#include <string>
#include <vector>

#include "win32_shell/shell.h"

namespace win32_shell {

// One thing the user does while the dialog is open, in script order.
struct UserAction {
  enum class Kind { kSelectFolder, kSelectVirtual, kOk, kCancel };
  Kind kind;
  std::string name;  // kSelectFolder: the folder's path; kSelectVirtual: the item's display name

  static UserAction SelectFolder(std::string path) { return {Kind::kSelectFolder, std::move(path)}; }
  static UserAction SelectVirtual(std::string name) { return {Kind::kSelectVirtual, std::move(name)}; }
  static UserAction Ok() { return {Kind::kOk, {}}; }
  static UserAction Cancel() { return {Kind::kCancel, {}}; }
};

// One call of SHBrowseForFolderA.
//
// `transcript` holds one line per event, in order:
//   "user select folder:<path>", "user select virtual:<name>", "user ok", "user cancel",
//   "user ok refused"        (OK on an item without a file-system path while only such folders may be chosen),
//   "closed"                 (the script ran out: the user closed the dialog),
//   "callback <message> <item> -> <result>"   (the dialog calling the browse callback, written before
//                            what the callback sends; <item> is
//                            "folder:<path>" or "virtual:<name>" for BFFM_SELCHANGED, "-" otherwise),
//   "send <message> <wparam> <text>"          (SendMessageA to the dialog; <text> is the text lParam
//                            points to for BFFM_SETSTATUSTEXTA and for BFFM_SETSELECTIONA with wparam 1,
//                            else the number),
//   "send to other window <message> <wparam> <lparam>" (SendMessageA to a window that is not this dialog).
// The dialog opens with its root, the virtual item "Desktop", selected; after BFFM_INITIALIZED it sends
// BFFM_SELCHANGED for the root unless the callback moved the selection meanwhile. BFFM_SETSELECTIONA
// with a path moves the selection only to an existing directory, and sends BFFM_SELCHANGED (nested in
// SendMessageA) when the selection changes.
struct DialogRun {
  BROWSEINFOA info;  // as the caller passed it
  std::vector<std::string> transcript;
  std::string status_text;  // the status line when the dialog closed
  std::string selection;    // "folder:<path>" or "virtual:<name>" when the dialog closed
  bool chosen = false;      // the dialog returned an item-id list
};

// The allocator's and the item-id lists' books since the last Reset.
struct AllocatorCounts {
  int handed_out = 0;      // successful SHGetMalloc calls, each one reference
  int add_refs = 0;
  int releases = 0;
  int lists_returned = 0;  // item-id lists that SHBrowseForFolderA returned to its caller
  int lists_freed = 0;     // returned lists given back with Free, once each
  int bad_frees = 0;       // Free of a list freed before, owned by the dialog, or never handed out
  int bad_lists = 0;       // SHGetPathFromIDListA or BFFM_SETSELECTIONA given such a list
};

// Forgets every run, count, script and fault, and frees every list still alive.
WIN32_SHELL_API void Reset();

// The user actions of the next dialog; each SHBrowseForFolderA takes the script set before it.
// Without a script the dialog is closed at once.
WIN32_SHELL_API void SetScript(std::vector<UserAction> actions);

// What the next SHGetMalloc calls give: a result and whether *allocator is set. The default is
// (S_OK, true); a negative result never sets it.
WIN32_SHELL_API void SetGetMallocOutcome(HRESULT result, bool gives_allocator);

WIN32_SHELL_API std::vector<DialogRun> Runs();
WIN32_SHELL_API AllocatorCounts Counts();
WIN32_SHELL_API int SendsOutsideDialog();  // SendMessageA calls made while no dialog was open

}  // namespace win32_shell
