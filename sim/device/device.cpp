// The device's stores, soups, entries and packages, with the errors a Newton gives for each.
#include "sim/device.h"

#include <algorithm>
#include <chrono>

#include "dock/dock_codes.h"

namespace sim {

namespace {

using namespace dock;

// Keeps a simulated Newton's stores in memory and changes them through operations that return kOk
// or an error code. Each operation finishes its checks before it changes anything, so a refused
// call leaves the store as it was. Entry changes keep two soup fields in step: the byte count,
// which UsedSize adds up to judge whether a store is full, and the version, which rises with a
// change. A settable clock, run on from its base by the host's steady clock, gives the time.
constexpr size_t kMaxSoupName = 39;

int64_t HostMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Roughly what an object takes in a store.
uint32_t StoredSize(const Value& v) {
  // Worked example: a frame with one slot holding the string "x" takes 12 for the frame, 8 for the
  // slot and 8 + 2 * 2 for the string with its terminator, 32 in all.
  switch (v.kind()) {
    case Value::Kind::kString: return 8 + 2 * static_cast<uint32_t>(v.units().size() + 1);
    case Value::Kind::kSymbol: return 8 + static_cast<uint32_t>(v.text().size());
    case Value::Kind::kReal: return 16;
    case Value::Kind::kBinary: return 8 + static_cast<uint32_t>(v.bytes().size());
    case Value::Kind::kArray: {
      uint32_t n = 12;
      for (const Value& i : v.items()) n += 4 + StoredSize(i);
      return n;
    }
    case Value::Kind::kFrame: {
      uint32_t n = 12;
      for (const auto& s : v.slots()) n += 8 + StoredSize(s.second);
      return n;
    }
    // Integers and the other kinds not listed add nothing beyond the slot or element that holds
    // them.
    default: return 0;
  }
}

// An empty array passes, since a soup may have no indexes. Otherwise each item must be a frame
// whose path is a symbol or an array and whose type is a symbol.
bool ValidIndexes(const Value& indexes) {
  if (!indexes.IsArray()) return false;
  for (const Value& index_spec : indexes.items()) {
    if (!index_spec.IsFrame()) return false;
    const Value& path = index_spec.Get("path");
    const Value& type = index_spec.Get("type");
    if (!(path.IsSymbol() || path.IsArray()) || !type.IsSymbol()) return false;
  }
  return true;
}

// A 32-bit FNV-1a hash with the salt mixed into its starting value. The same name and salt give
// the same number, and the mask keeps it between 0 and 536870911.
int32_t Signature(const std::string& text, uint32_t salt) {
  uint32_t h = 2166136261u ^ salt;
  for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return static_cast<int32_t>(h & 0x1FFFFFFF);  // fits an integer reference
}

}  // namespace

// Names match by CompareKeys, so "RECIPES" finds "Recipes". The store still owns the soup, and the
// pointer is good until that soup is deleted.
Soup* Store::FindSoup(const std::string& soup_name) {
  std::u16string want = Utf16FromUtf8(soup_name);
  for (auto& s : soups)
    if (CompareKeys(Value::String(s->name), Value::String16(want)) == 0) return s.get();
  return nullptr;
}

// Each soup costs a flat 256 bytes on top of its entries. The sum is 64-bit and capped, so an
// oversized total reads as full instead of wrapping round to a small number.
uint32_t Store::UsedSize() const {
  uint64_t n = 0;
  for (const auto& s : soups) {
    n += 256 + s->bytes;
  }
  for (const auto& p : packages) n += p.bytes.size();
  return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

Device::Device() : Device(ContentOptions{}) {}

Store* Device::FindStore(int32_t signature) {
  for (auto& s : stores_)
    if (s->signature == signature) return s.get();
  return nullptr;
}

Store* Device::AddStore(std::string name, std::string kind, int32_t signature, uint32_t total_size) {
  auto s = std::make_unique<Store>();
  s->name = std::move(name);
  s->kind = std::move(kind);
  s->signature = signature;
  s->total_size = total_size;
  stores_.push_back(std::move(s));
  return stores_.back().get();
}

// The length limit counts UTF-16 units, not UTF-8 bytes. The signature follows from the name and
// the store, so a soup made again under its old name gets the same signature but a new serial.
DeviceResult Device::CreateSoup(Store& store, const std::string& name, const Value& indexes, Soup** made) {
  if (store.read_only) return kStoreWriteProtected;
  if (name.empty()) return kBadArguments;
  if (Utf16FromUtf8(name).size() > kMaxSoupName) return kSoupNameTooLong;
  if (store.FindSoup(name)) return kDuplicateSoupName;
  if (!ValidIndexes(indexes)) return kBadIndexDescription;
  auto soup = std::make_unique<Soup>();
  soup->name = name;
  soup->signature = Signature(name, static_cast<uint32_t>(store.signature));
  soup->serial = ++soups_made_;
  soup->indexes = indexes;
  soup->info = Value::Frame();
  store.soups.push_back(std::move(soup));
  if (made) *made = store.soups.back().get();
  return kOk;
}

// The soup is destroyed here, so references and pointers to it or to its entries must not be used
// after kOk.
DeviceResult Device::DeleteSoup(Store& store, Soup& soup) {
  if (store.read_only) return kStoreWriteProtected;
  auto it = std::find_if(store.soups.begin(), store.soups.end(), [&](const auto& s) { return s.get() == &soup; });
  if (it == store.soups.end()) return kSoupNotFound;
  store.soups.erase(it);
  return kOk;
}

DeviceResult Device::AddEntry(Store& store, Soup& soup, Value entry, int32_t* id) {
  if (!entry.IsFrame()) return kBadEntry;
  if (store.read_only) return kStoreWriteProtected;
  // Both slots are set before the size is taken, because each adds 8 bytes to it. Any _uniqueID
  // the caller sent is overwritten.
  entry.Set("_uniqueID", Value::Int(soup.next_id));
  entry.Set("_modTime", Value::Int(NowMinutes()));
  uint32_t size = StoredSize(entry);
  if (uint64_t(store.UsedSize()) + size > store.total_size) return kStoreFull;
  // The id is used up only once the entry is known to fit, so a refused entry leaves no gap.
  int32_t new_id = soup.next_id++;
  soup.bytes += size;
  soup.entries[new_id] = std::move(entry);
  ++soup.version;
  if (id) *id = new_id;
  return kOk;
}

DeviceResult Device::ChangeEntry(Store& store, Soup& soup, Value entry) {
  if (!entry.IsFrame()) return kBadEntry;
  const Value& id = entry.Get("_uniqueID");
  if (!id.IsInt()) return kBadEntry;
  if (store.read_only) return kStoreWriteProtected;
  // The id is read here, before Set changes the frame that it came from.
  auto it = soup.entries.find(id.number());
  if (it == soup.entries.end()) return kEntryNotFound;
  entry.Set("_modTime", Value::Int(NowMinutes()));
  uint32_t old_size = StoredSize(it->second), new_size = StoredSize(entry);
  // Only growth is checked, so an entry can shrink or keep its size even in a store that is
  // already over its limit. Testing new_size > old_size first also keeps the unsigned subtraction
  // from wrapping.
  if (new_size > old_size && uint64_t(store.UsedSize()) + (new_size - old_size) > store.total_size) return kStoreFull;
  soup.bytes = soup.bytes - old_size + new_size;
  it->second = std::move(entry);
  ++soup.version;
  return kOk;
}

DeviceResult Device::DeleteEntries(Store& store, Soup& soup, const std::vector<int32_t>& ids) {
  if (store.read_only) return kStoreWriteProtected;
  // Every id is looked up before the first erase, so one unknown id means that nothing is deleted.
  for (int32_t id : ids)
    if (soup.entries.find(id) == soup.entries.end()) return kEntryNotFound;
  for (int32_t id : ids) {
    auto it = soup.entries.find(id);
    if (it == soup.entries.end()) continue;  // named twice
    soup.bytes -= StoredSize(it->second);
    soup.entries.erase(it);
  }
  // One step for the whole call, however many entries went.
  ++soup.version;
  return kOk;
}

DeviceResult Device::EmptySoup(Store& store, Soup& soup) {
  if (store.read_only) return kStoreWriteProtected;
  // next_id is left alone, so ids of the removed entries are not given out again.
  soup.entries.clear();
  soup.bytes = 0;
  ++soup.version;
  return kOk;
}

DeviceResult Device::InstallPackage(Store& store, const std::vector<uint8_t>& bytes, std::string* name) {
  std::optional<std::string> found = PackageName(bytes);
  if (!found) return kBadPackage;
  if (store.read_only) return kStoreWriteProtected;
  auto same = std::find_if(store.packages.begin(), store.packages.end(),
                           [&](const Package& p) { return CompareKeys(Value::String(p.name), Value::String(*found)) == 0; });
  // The package being replaced gives its room back. With 900 of 1000 bytes used, a 350-byte
  // package replacing a 300-byte one needs 950 and fits, though 1250 would not.
  uint64_t replaced = same == store.packages.end() ? 0 : same->bytes.size();
  if (uint64_t(store.UsedSize()) - replaced + bytes.size() > store.total_size) return kStoreFull;
  Package installed{*found, {}};
  if (same != store.packages.end()) {
    installed.bytes = std::move(same->bytes);  // its room takes the new bytes
    store.packages.erase(same);
  }
  installed.bytes.assign(bytes.begin(), bytes.end());
  store.packages.push_back(std::move(installed));
  if (name) *name = *found;
  return kOk;
}

DeviceResult Device::RemovePackage(Store& store, const std::string& package_name) {
  auto it = std::find_if(store.packages.begin(), store.packages.end(), [&](const Package& p) {
    return CompareKeys(Value::String(p.name), Value::String(package_name)) == 0;
  });
  if (it == store.packages.end()) return kNoSuchPackage;
  store.packages.erase(it);
  return kOk;
}

// Elapsed time is cut to whole seconds. The steady clock behind HostMs keeps changes to the host's
// wall clock from moving the device's time.
int64_t Device::NowSeconds() const { return clock_base_ + (HostMs() - clock_start_ms_) / 1000; }

void Device::SetClock(int64_t seconds_since_1904) {
  clock_base_ = seconds_since_1904;
  clock_start_ms_ = HostMs();
}

int64_t NewtonSeconds(int year, int month, int day, int hour, int minute) {
  // Days from 1904-01-01 by the civil-calendar count.
  auto days_from_civil = [](int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
  };
  // Both counts start from the same day, so the constant offset cancels out. 1904-01-01 counts as
  // -24107, and taking it away makes that date day 0.
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                 days_from_civil(1904, 1, 1);
  return days * 86400 + hour * 3600 + minute * 60;
}

}  // namespace sim
