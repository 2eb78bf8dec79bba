// SelectFolder: the shell's folder-browse dialog, opened on the current directory, as a host FolderItem.
#pragma once

#include "host_interface.h"
#include "shell_calls.h"

namespace sedra {

// Shows the modal dialog on the host's thread. Returns the host's FolderItem for the chosen
// file-system folder (one lock for the host), or nil when there is no shell allocator, the user
// cancels, the chosen item has no file-system path that fits MAX_PATH, or the host has no
// "FolderItemFromPath". The allocator is released, and the chosen item-id list freed, on every path.
HostObject SEDRA_CDECL SelectFolder();

// The dialog's callback: opens the dialog on the current directory and shows the selected
// folder's path in the status line. Always returns 0.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM param, LPARAM data);

}  // namespace sedra
