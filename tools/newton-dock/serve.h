// newton-dock serve: the desktop the Newton's owner installs packages from, with Install Package
// on the Newton's Connection screen.
#pragma once

#include <string>

#include "context.h"

namespace dock {

struct ServeOptions {
  std::string packages;  // the folder the Newton may browse
};

// Docks with the package folder set and idles until the Newton disconnects or Ctrl-C (which
// tells the Newton), reporting each install the owner starts. 0; 1 when an install failed (each
// named); 130 on Ctrl-C.
int RunServe(Context& c, const ServeOptions& o);

}  // namespace dock
