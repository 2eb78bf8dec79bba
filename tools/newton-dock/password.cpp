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
#include "dil2_ext.h"
#include "errors.h"

namespace dock {

#if defined(_WIN32)
void PromptPassword(const std::string& prompt, Secret* out) {
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    throw Failure(kUsage, "--password-prompt needs a console to read the password from");
  }
  // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
  SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
  DWORD written = 0;
  if (console != INVALID_HANDLE_VALUE) WriteConsoleA(console, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
  out->Wipe();
  bool fits = true;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    if (c != '\r') fits = out->Add(c) && fits;
  }
  c = 0;
  SetConsoleMode(in, mode);
  if (console != INVALID_HANDLE_VALUE) WriteConsoleA(console, "\r\n", 2, &written, nullptr), CloseHandle(console);
  CloseHandle(in);
  if (!fits) throw Failure(kUsage, "the password typed is longer than " + std::to_string(Secret::kMaxBytes) + " bytes");
}
#else
void PromptPassword(const std::string& prompt, Secret* out) {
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
  out->Wipe();
  bool fits = true;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') {
    if (c != '\r') fits = out->Add(c) && fits;
  }
  c = 0;
  tcsetattr(fd, TCSANOW, &saved);
  shown = write(fd, "\n", 1);
  (void)shown;
  close(fd);
  if (!fits) throw Failure(kUsage, "the password typed is longer than " + std::to_string(Secret::kMaxBytes) + " bytes");
}
#endif

bool Secret::Add(char c) {
  if (size_ >= kMaxBytes) return false;
  text_[size_++] = c;
  return true;
}

void Secret::Wipe() {
  volatile char* p = text_;  // a store the compiler may not drop
  for (size_t i = 0; i < sizeof text_; ++i) p[i] = 0;
  size_ = 0;
}

void LendLibraryPassword(const char* password) { DILX_SetDefaultPassword(password); }

bool PasswordInEnvironment() {
  const char* v = std::getenv(kPasswordVariable);
  return v != nullptr && *v != '\0';
}

}  // namespace dock
