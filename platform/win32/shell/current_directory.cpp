// GetCurrentDirectoryA over the process's working directory.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "win32_shell/shell.h"

extern "C" DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char* directory = getcwd(nullptr, 0);  // fails, for one, when the directory has been removed
  if (directory == nullptr) return 0;
  size_t length = std::strlen(directory);
  DWORD result;
  if (buffer == nullptr || length + 1 > size) {
    result = static_cast<DWORD>(length + 1);
  } else {
    std::memcpy(buffer, directory, length + 1);
    result = static_cast<DWORD>(length);
  }
  std::free(directory);
  return result;
}
