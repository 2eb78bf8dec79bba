// newton-dock's command line: the commands, the connection options (before or after the
// command), and the exit status. main() and the tests run it the same way.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dock {

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool err_is_terminal = false;
  std::string plugin;  // the Varnel file; "" for the one beside the program
};

// Runs one command line (args without the program name) and gives the exit status.
int RunDock(const std::vector<std::string>& args, Console& console);

}  // namespace dock
