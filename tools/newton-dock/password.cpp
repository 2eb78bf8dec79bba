// Reading a password without echo (termios on POSIX, the console mode on Windows).
#include "password.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "connection.h"
#include "errors.h"

namespace dock {

#if defined(_WIN32)
std::string PromptPassword(const std::string& prompt) {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    throw Failure(kUsage, "--password-prompt needs a console to read the password from");
  }
  // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
  SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
  DWORD written = 0;
  if (out != INVALID_HANDLE_VALUE) WriteConsoleA(out, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    if (c != '\r') line += c;
  }
  SetConsoleMode(in, mode);
  if (out != INVALID_HANDLE_VALUE) WriteConsoleA(out, "\r\n", 2, &written, nullptr), CloseHandle(out);
  CloseHandle(in);
  return line;
}

void SetLibraryPassword(const std::string& password) { _putenv_s(kPasswordVariable, password.c_str()); }
#else
std::string PromptPassword(const std::string& prompt) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios saved{};
  if (fd < 0 || tcgetattr(fd, &saved) != 0) {
    if (fd >= 0) close(fd);
    throw Failure(kUsage, "--password-prompt needs a terminal to read the password from");
  }
  // Echo goes off (and what was typed before the prompt is dropped) before the prompt shows, so
  // what the owner types after it is neither echoed nor lost.
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  tcsetattr(fd, TCSAFLUSH, &quiet);
  ssize_t shown = write(fd, prompt.data(), prompt.size());  // a prompt that cannot be shown stops nothing
  (void)shown;
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') {
    if (c != '\r') line += c;
  }
  tcsetattr(fd, TCSANOW, &saved);
  shown = write(fd, "\n", 1);
  (void)shown;
  close(fd);
  return line;
}

void SetLibraryPassword(const std::string& password) {
  if (password.empty()) {
    unsetenv(kPasswordVariable);
  } else {
    setenv(kPasswordVariable, password.c_str(), 1);
  }
}
#endif

bool PasswordInEnvironment() {
  const char* v = std::getenv(kPasswordVariable);
  return v != nullptr && *v != '\0';
}

}  // namespace dock
