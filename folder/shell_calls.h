// The shell and window calls of the folder chooser: the system's on Windows, the stand-ins elsewhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>
#else
#include "win32_shell/shell.h"
#endif

static_assert(sizeof(void*) == 4, "the shell's records are laid out for 32-bit code");
static_assert(sizeof(BROWSEINFOA) == 32, "the dialog reads a 32-byte browse description");
static_assert(__builtin_offsetof(BROWSEINFOA, ulFlags) == 16);
static_assert(__builtin_offsetof(BROWSEINFOA, lpfn) == 20);
static_assert(__builtin_offsetof(BROWSEINFOA, lParam) == 24);
static_assert(__builtin_offsetof(BROWSEINFOA, iImage) == 28);
static_assert(BIF_RETURNONLYFSDIRS == 1 && BIF_STATUSTEXT == 4);
static_assert(BFFM_INITIALIZED == 1 && BFFM_SELCHANGED == 2);
static_assert(BFFM_SETSTATUSTEXTA == 1124 && BFFM_SETSELECTIONA == 1126);
static_assert(MAX_PATH == 260);
