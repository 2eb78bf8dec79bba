// The simulated Newton's contents: its stores, their soups and entries, packages and its clock.
#ifndef SIM_DEVICE_H
#define SIM_DEVICE_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/value.h"

namespace sim {

// The device's own error codes (0 is success), as it answers them in `dres`.
using DeviceResult = int32_t;

struct Soup {
  std::string name;
  int32_t signature = 0;
  uint64_t serial = 0;              // never reused on the device, unlike the soup's address
  Value info = Value::Frame();
  Value indexes = Value::Array();   // index specs: {structure: 'slot, path: <symbol>, type: <symbol>}
  std::map<int32_t, Value> entries;  // by _uniqueID
  int32_t next_id = 0;
  uint64_t version = 0;             // changes whenever an entry is added, changed or removed
  uint64_t bytes = 0;               // what the entries take in the store, kept up to date
};

struct Package {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct Store {
  std::string name;
  std::string kind;
  int32_t signature = 0;
  bool read_only = false;
  uint32_t total_size = 0;
  Value info = Value::Frame();
  std::vector<std::unique_ptr<Soup>> soups;
  std::vector<Package> packages;

  Soup* FindSoup(const std::string& name);  // names compare without case
  uint32_t UsedSize() const;
};

// The device holds its contents in memory, about 9 KB for each Names, Dates and Notes entry
// together (32-bit build): more than this many of each would not fit a 32-bit process.
constexpr uint32_t kMaxContentEntries = 100000;

struct ContentOptions {
  uint32_t entries = 300;    // Names, Dates and Notes entries on the internal store, each
  uint32_t card_entries = 40;  // Notes on the card store (0: no card)
  uint32_t seed = 1;
  // Both counts are taken as at most kMaxContentEntries.
  bool empty = false;  // both stores and their soups, with no entries (restore targets)
};

class Device {
 public:
  Device();
  explicit Device(const ContentOptions& content);

  std::vector<std::unique_ptr<Store>>& stores() { return stores_; }
  Store* FindStore(int32_t signature);
  Store* DefaultStore() { return stores_.empty() ? nullptr : stores_.front().get(); }
  Store* AddStore(std::string name, std::string kind, int32_t signature, uint32_t total_size);

  // Soups of a store.
  DeviceResult CreateSoup(Store& store, const std::string& name, const Value& indexes, Soup** made);
  DeviceResult DeleteSoup(Store& store, Soup& soup);

  // Entries of a soup. An entry is a frame; the soup gives it its _uniqueID and _modTime.
  DeviceResult AddEntry(Store& store, Soup& soup, Value entry, int32_t* id);
  DeviceResult ChangeEntry(Store& store, Soup& soup, Value entry);
  // All ids must name entries, else nothing is deleted.
  DeviceResult DeleteEntries(Store& store, Soup& soup, const std::vector<int32_t>& ids);
  DeviceResult EmptySoup(Store& store, Soup& soup);

  // Packages: checked as Newton packages and kept under their names on the store; a package
  // of the same name is replaced.
  DeviceResult InstallPackage(Store& store, const std::vector<uint8_t>& bytes, std::string* name);
  DeviceResult RemovePackage(Store& store, const std::string& name);

  // The device's clock, in minutes and seconds since 1904-01-01 00:00.
  int64_t NowSeconds() const;
  int32_t NowMinutes() const { return static_cast<int32_t>(NowSeconds() / 60); }
  void SetClock(int64_t seconds_since_1904);

  // The owner's user configuration (GetUserConfig), and what Notify was asked to show.
  Value& user_config() { return user_config_; }
  std::vector<std::string>& notifications() { return notifications_; }

 private:
  std::vector<std::unique_ptr<Store>> stores_;
  int64_t clock_base_ = 0;        // device seconds at clock_start_
  int64_t clock_start_ms_ = 0;    // host steady time when set
  Value user_config_ = Value::Frame();
  std::vector<std::string> notifications_;
  uint64_t soups_made_ = 0;
};

// Names of a package's parts as the device reads the package directory; std::nullopt for
// bytes that are not a package. Exposed for tests.
std::optional<std::string> PackageName(const std::vector<uint8_t>& bytes);
// A small, well-formed package of one part carrying `payload`.
std::vector<uint8_t> MakePackage(const std::string& name, const std::vector<uint8_t>& payload);

// Seconds since 1904-01-01 of a calendar date and time (UTC).
int64_t NewtonSeconds(int year, int month, int day, int hour, int minute);

}  // namespace sim

#endif
