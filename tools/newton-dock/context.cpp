// Stores and soups as the commands read them.
#include "context.h"

#include <cstdlib>

#include "errors.h"

namespace dock {

namespace {

// Finds the device's stores and soups over an open session. ReadStores gives the list from which
// FindStore picks, ReadSoupNames makes a store current and lists its soups, and SelectSoup then
// works on the session's current store. That choice lives in the session, so the order of calls
// matters. A failed call ends in a Failure from Connection::Check, save for a missing soup, which
// SelectSoup reports as false.
constexpr int32_t kSoupNotFound = -28015;

// Folds ASCII letters only; other bytes must be equal.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void Context::Say(const std::string& line) const {
  if (!quiet) err << line << "\n" << std::flush;
}

void Context::Warn(const std::string& line) const { err << "newton-dock: warning: " << line << "\n" << std::flush; }

std::vector<StoreRef> ReadStores(Context& c, Connection& link) {
  Varnel& v = c.varnel;
  host::Ref stores = c.host().call<host::Ref>(link.session(), decl::kGetStores);
  link.Check(bool(stores), "reading the list of stores");
  host::Ref fallback = c.host().call<host::Ref>(link.session(), decl::kGetDefaultStore);
  link.Check(bool(fallback), "reading the default store");
  int32_t fallback_signature = v.Integer(v.Slot(fallback, "signature"));
  std::vector<StoreRef> out;
  for (int32_t i = 0, n = v.Length(stores); i < n; ++i) {
    StoreRef s;
    s.frame = v.At(stores, i);
    s.name = v.Text(v.Slot(s.frame, "name"));
    s.kind = v.Text(v.Slot(s.frame, "kind"));
    s.signature = v.Integer(v.Slot(s.frame, "signature"));
    // The signature, not the name, ties the default store to its entry in the list.
    s.is_default = s.signature == fallback_signature;
    out.push_back(std::move(s));
  }
  return out;
}

const StoreRef& FindStore(const std::vector<StoreRef>& stores, const std::string& which) {
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. An empty argument needs its own
  // test, since strtol stops at the terminator there too.
  long number = std::strtol(which.c_str(), &end, 0);
  bool numeric = !which.empty() && *end == '\0';
  // The first match wins. The reference points into stores, which the caller must keep alive.
  for (const StoreRef& s : stores)
    if (SameName(s.name, which) || (numeric && s.signature == static_cast<int32_t>(number))) return s;
  std::string names;
  for (const StoreRef& s : stores) names += (names.empty() ? "" : ", ") + s.name;
  throw Failure(kDataError, "the Newton has no store " + which + " (its stores: " + names + ")");
}

std::vector<std::string> ReadSoupNames(Context& c, Connection& link, const StoreRef& store) {
  Varnel& v = c.varnel;
  link.Check(c.host().call<bool>(link.session(), decl::kSetCurrentStore, store.frame), "choosing the store " + store.name);
  host::Ref soups = c.host().call<host::Ref>(link.session(), decl::kGetSoups);
  link.Check(bool(soups), "reading the soups of " + store.name);
  std::vector<std::string> names;
  for (int32_t i = 0, n = v.Length(soups); i < n; ++i) {
    host::Ref item = v.At(soups, i);
    std::string name = v.Text(item);
    // An item may be the name itself or a frame with a name slot; one that gives neither is
    // skipped.
    if (name.empty()) name = v.Text(v.Slot(item, "name"));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

bool SelectSoup(Context& c, Connection& link, const std::string& soup) {
  host::Ref name = c.varnel.String(link.session(), soup);
  if (c.host().call<bool>(link.session(), decl::kSetCurrentSoup, name)) return true;
  // This must come before Check, which would turn the missing soup into a Failure.
  if (c.varnel.Error(link.session()) == kSoupNotFound) return false;
  link.Check("choosing the soup " + soup);
  return false;
}

}  // namespace dock
