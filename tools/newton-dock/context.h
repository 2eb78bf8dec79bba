// What every command works with: Varnel, the output streams, the shared options, and the
// device's stores and soups as the commands read them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "connection.h"
#include "progress.h"
#include "varnel.h"

namespace dock {

struct Context {
  Varnel& varnel;
  std::ostream& out;  // data
  std::ostream& err;  // messages, warnings, progress
  bool json = false;
  bool quiet = false;
  bool progress = false;  // standard error is a terminal and --quiet is off
  ConnectionOptions connection;

  host::Host& host() { return varnel.host(); }
  void Say(const std::string& line) const;   // a status line, unless --quiet
  void Warn(const std::string& line) const;  // always
};

struct StoreRef {
  host::Ref frame;
  std::string name;
  std::string kind;
  int32_t signature = 0;
  bool is_default = false;
};

// The device's stores, the default one marked.
std::vector<StoreRef> ReadStores(Context& c, Connection& link);
// The store named by name (any case) or signature; throws Failure (data) naming the choices.
const StoreRef& FindStore(const std::vector<StoreRef>& stores, const std::string& which);
// Selects `store` and gives the names of its soups.
std::vector<std::string> ReadSoupNames(Context& c, Connection& link, const StoreRef& store);
// Selects the soup; false when the store has no such soup (-28015), Failure on other errors.
bool SelectSoup(Context& c, Connection& link, const std::string& soup);

}  // namespace dock
