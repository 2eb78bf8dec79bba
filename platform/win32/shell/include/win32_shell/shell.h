// The shell and window calls of the folder chooser, for builds without Windows: types, constants, calls.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#error "Windows builds use the system's shell; this header is for the stand-in only"
#endif

static_assert(sizeof(void*) == 4, "the shell's records are laid out for 32-bit code");

#if defined(WIN32_SHELL_BUILD)
#define WIN32_SHELL_API __attribute__((visibility("default")))
#else
#define WIN32_SHELL_API
#endif

// Calling conventions are those of the host compiler here; the names match the Windows ones.
#define WINAPI
#define CALLBACK

using BOOL = int32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using HRESULT = int32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LPSTR = char*;
using LPCSTR = const char*;

struct HWND__;
using HWND = HWND__*;

// An item-id list: a run of items (a 2-byte size that counts itself, then the item's bytes),
// ended by a size of 0. Only the shell reads what an item holds.
struct SHITEMID {
  uint16_t cb;
  uint8_t abID[1];
};
struct ITEMIDLIST {
  SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr bool FAILED(HRESULT result) { return result < 0; }
constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAX_PATH = 260;

constexpr UINT WM_USER = 0x0400;

// Browse flags.
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;  // only file-system folders can be accepted
constexpr UINT BIF_STATUSTEXT = 0x0004;        // the dialog has a status line

// Messages the dialog sends to its callback.
constexpr UINT BFFM_INITIALIZED = 1;  // lParam unused
constexpr UINT BFFM_SELCHANGED = 2;   // lParam: the newly selected item-id list, owned by the dialog

// Messages the callback sends to the dialog.
constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100;  // 1124; lParam: the text
constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;   // 1126; wParam 1: lParam is a path, 0: an item-id list
static_assert(BFFM_SETSTATUSTEXTA == 1124 && BFFM_SETSELECTIONA == 1126);

using BFFCALLBACK = int(CALLBACK*)(HWND window, UINT message, LPARAM param, LPARAM data);

struct BROWSEINFOA {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPSTR pszDisplayName;
  LPCSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
static_assert(sizeof(BROWSEINFOA) == 32);
static_assert(__builtin_offsetof(BROWSEINFOA, hwndOwner) == 0);
static_assert(__builtin_offsetof(BROWSEINFOA, pidlRoot) == 4);
static_assert(__builtin_offsetof(BROWSEINFOA, pszDisplayName) == 8);
static_assert(__builtin_offsetof(BROWSEINFOA, lpszTitle) == 12);
static_assert(__builtin_offsetof(BROWSEINFOA, ulFlags) == 16);
static_assert(__builtin_offsetof(BROWSEINFOA, lpfn) == 20);
static_assert(__builtin_offsetof(BROWSEINFOA, lParam) == 24);
static_assert(__builtin_offsetof(BROWSEINFOA, iImage) == 28);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using REFIID = const GUID&;
using SIZE_T = uint32_t;

// The shell's task allocator, with the slots of its interface in their usual order.
struct IMalloc {
  virtual HRESULT WINAPI QueryInterface(REFIID id, void** object) = 0;
  virtual ULONG WINAPI AddRef() = 0;
  virtual ULONG WINAPI Release() = 0;
  virtual void* WINAPI Alloc(SIZE_T size) = 0;
  virtual void* WINAPI Realloc(void* block, SIZE_T size) = 0;
  virtual void WINAPI Free(void* block) = 0;
  virtual SIZE_T WINAPI GetSize(void* block) = 0;
  virtual int WINAPI DidAlloc(void* block) = 0;
  virtual void WINAPI HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};
using LPMALLOC = IMalloc*;

extern "C" {

// Hands out the allocator with one reference for the caller; a negative result leaves *allocator null.
WIN32_SHELL_API HRESULT WINAPI SHGetMalloc(IMalloc** allocator);

// Runs the modal dialog; returns the chosen item's list (the caller frees it with the allocator)
// or null when the user cancelled or closed the dialog.
WIN32_SHELL_API PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderA(BROWSEINFOA* info);

// Writes the item's file-system path (NUL-terminated) into path, which holds MAX_PATH bytes.
// Returns FALSE, with path empty, for an item without such a path or one that does not fit.
WIN32_SHELL_API BOOL WINAPI SHGetPathFromIDListA(PCIDLIST_ABSOLUTE list, LPSTR path);

WIN32_SHELL_API LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Writes the current directory into buffer and returns its length without the NUL. When it does not
// fit size bytes, returns the size it needs (NUL included) and writes nothing; 0 when it cannot be read.
WIN32_SHELL_API DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer);

}  // extern "C"
