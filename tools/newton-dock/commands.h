// The device commands other than backup and restore: info, stores, soups, dump, install, call,
// status.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace dock {

int RunInfo(Context& c);
int RunStores(Context& c);
int RunSoups(Context& c, const std::string& store);

struct DumpOptions {
  std::string soup;
  std::string store;
  std::string query;
  std::string format = "text";  // text, json or nsof
  std::string backup;           // read the soup from this backup folder, not from a device
};
int RunDump(Context& c, const DumpOptions& o);

int RunInstall(Context& c, const std::vector<std::string>& packages);
int RunCall(Context& c, const std::string& function, const std::vector<std::string>& args);
int RunStatus(Context& c, const std::string& text);

}  // namespace dock
