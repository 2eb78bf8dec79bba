// The examples that `newton-dock --help` and each command's --help show, quoted for this
// platform's shell (single quotes on POSIX, double quotes on Windows), so each one can be typed
// as shown.
#pragma once

#include <string>
#include <vector>

namespace dock {

// "Examples:\n  newton-dock call Length '[1, 2, 3]'\n..." for a command ("" for newton-dock itself);
// "" when it has none.
std::string HelpExamples(const std::string& command);

// One argument as the shell needs it typed.
std::string ShellQuote(const std::string& arg);

}  // namespace dock
