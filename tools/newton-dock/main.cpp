// newton-dock: backup, restore, export and install for Newton devices, on Varnel.
#include <iostream>

#include "cli.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // dump --format nsof writes bytes
#endif
  dock::Console console{std::cout, std::cerr, isatty(fileno(stderr)) != 0, ""};
  int status = dock::RunDock(args, console);
  std::cout.flush();
  return status;
}
