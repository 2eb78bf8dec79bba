// `import FILE... [--store S] [--dry-run]`: desktop files onto the Newton as entries of its own
// applications: vCard and CSV cards to Names, iCalendar events to Calendar, text and JSON to
// Notes. Entries the device already holds (the same content, as restore decides it) are skipped.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace dock {

struct ImportOptions {
  std::vector<std::string> files;
  std::string store;  // "" for the default store
  bool dry_run = false;
};

// Reads every file first (nothing is sent when none gives an entry), then adds what the device
// lacks. Exit 1 when a file, card, event or note could not be carried, or a part of one was left
// out; each is named with its file and line on standard error.
int RunImport(Context& c, const ImportOptions& o);

}  // namespace dock
