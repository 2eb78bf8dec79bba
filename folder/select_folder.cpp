// Runs the folder-browse dialog and turns the chosen item-id list into a host FolderItem.
#include "select_folder.h"

#include <cstring>

namespace sedra {

constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
static_assert(kBrowseFlags == 5);

HostObject SEDRA_CDECL SelectFolder() {
  IMalloc* allocator = nullptr;
  // A null allocator with a success result would be as unusable as a failure.
  if (FAILED(SHGetMalloc(&allocator)) || allocator == nullptr) return nullptr;

  BROWSEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.ulFlags = kBrowseFlags;
  info.lpfn = BrowseCallback;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderA(&info);
  if (list == nullptr) {
    allocator->Release();
    return nullptr;
  }

  char path[MAX_PATH] = {};
  BOOL converted = SHGetPathFromIDListA(list, path);
  allocator->Free(list);
  allocator->Release();
  if (!converted) return nullptr;
  path[MAX_PATH - 1] = '\0';
  return FolderItemFromPath(path);
}

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM param, LPARAM data) {
  char path[MAX_PATH];
  if (message == BFFM_INITIALIZED) {
    // The length without the NUL on success; the size needed when it does not fit; 0 on failure.
    DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
    if (length != 0 && length < MAX_PATH)
      SendMessageA(window, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>(path));
  } else if (message == BFFM_SELCHANGED) {
    if (SHGetPathFromIDListA(reinterpret_cast<PCIDLIST_ABSOLUTE>(param), path))
      SendMessageA(window, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
  }
  return 0;
}

}  // namespace sedra
