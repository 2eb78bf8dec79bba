// The stand-in shell's state, shared by the allocator, the dialog and the script calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "win32_shell/dialog_script.h"
#include "win32_shell/shell.h"

namespace win32_shell {

// A namespace item: a folder with a file-system path, or a virtual item with only a name.
struct Item {
  bool has_path = false;
  std::string name;  // the path, or the display name

  std::string Describe() const { return (has_path ? "folder:" : "virtual:") + name; }
  bool operator==(const Item&) const = default;
};

enum class ListOwner { kDialog, kCaller };

// A list's bytes stay allocated until Reset, so that a freed list's address is never reused
// and a second Free of it is always seen.
struct ListRecord {
  Item item;
  ListOwner owner;
  bool freed = false;
  std::vector<uint8_t> bytes;
};

// One open dialog; they nest only if a callback opens another.
struct OpenDialog {
  DialogRun run;
  Item selection;
  int selection_changes = 0;
  int depth = 0;  // callbacks running, to stop a callback that re-selects forever
};

struct ShellState {
  std::vector<UserAction> script;
  bool has_script = false;
  HRESULT malloc_result = S_OK;
  bool malloc_gives_allocator = true;

  AllocatorCounts counts;
  std::map<const void*, ListRecord> lists;  // every list handed out, freed or not
  std::vector<DialogRun> runs;
  std::vector<OpenDialog*> open;  // innermost last
  int sends_outside = 0;
};

ShellState& State();

// Makes a new item-id list for item; the dialog frees its own lists when it closes.
PIDLIST_ABSOLUTE NewList(const Item& item, ListOwner owner);
// The record of a live list, or null (counted as a bad list) for a freed or unknown one.
ListRecord* FindLiveList(const void* list);

}  // namespace win32_shell
