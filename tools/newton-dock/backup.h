// `backup DIR [--resume]` and `restore DIR [--store S] [--soup NAME]... [--dry-run]`.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace dock {

struct BackupOptions {
  std::string dir;
  bool resume = false;
};
int RunBackup(Context& c, const BackupOptions& o);

struct RestoreOptions {
  std::string dir;
  std::string store;               // restore every soup into this store ("" keeps each one's own)
  std::vector<std::string> soups;  // only these ("" all)
  bool dry_run = false;
};
int RunRestore(Context& c, const RestoreOptions& o);

// The text that says whether two entries hold the same content: their JSON without the slots
// the device sets itself (_uniqueID, _modTime), with slots in name order.
std::string EntryContentKey(const Json& entry);

}  // namespace dock
