// Commands on stores, soups and entries.
#include "dock/dock_codes.h"
#include "dock/nsof_bridge.h"
#include "dock/session.h"

namespace sim {

using namespace dock;

namespace {

// A UTF-16BE string ending in 0x0000 (the terminator may be missing at the very end).
bool ReadStr16(const std::vector<uint8_t>& data, size_t offset, size_t limit, std::string* out) {
  // An offset equal to the size is accepted and gives an empty string; only one beyond the data
  // fails.
  if (offset > data.size()) return false;
  // A limit taken from the packet may lie past its end; cutting it here keeps the loop inside the
  // data.
  limit = std::min(limit, data.size());
  std::u16string units;
  // Both bytes of a unit must lie below the limit, so an odd last byte is dropped: with a limit of
  // 5, units are read at 0 and 2.
  for (size_t at = offset; at + 1 < limit; at += 2) {
    char16_t c = static_cast<char16_t>((data[at] << 8) | data[at + 1]);
    if (c == 0) break;
    units.push_back(c);
  }
  *out = Utf8FromUtf16(units);
  return true;
}

}  // namespace

// The two set commands choose the store_ that the soup and entry commands work on; the two get
// commands change nothing.
DockSession::Step DockSession::Stores(const Packet& p) {
  switch (p.command) {
    case kGetStores: {
      Value list = Value::Array();
      for (const auto& s : device_.stores()) list.items().push_back(StoreFrame(*s, true));
      Object(kStoreNames, list);
      break;
    }
    case kGetDefaultStore: {
      Store* s = device_.DefaultStore();
      if (!s) Result(kStoreNotFound);
      else Object(kDefaultStore, StoreFrame(*s, false));
      break;
    }
    case kSetStore: {
      Value f;
      if (!DecodeOne(p, 0, &f)) break;
      if (!f.IsFrame()) {
        Result(kExpectedFrame);
        break;
      }
      const Value& sig = f.Get("signature");
      if (!sig.IsInt()) {
        Result(kBadStoreSignature);
        break;
      }
      // The signature finds the store; the name is a second check and may be left out of the
      // frame.
      Store* s = device_.FindStore(sig.number());
      if (!s) {
        Result(kStoreNotFound);
        break;
      }
      const Value& name = f.Get("name");
      if (name.IsString() && CompareKeys(name, Value::String(s->name)) != 0) {
        Result(kBadStoreSignature);  // a store of that signature exists under another name
        break;
      }
      // soup_ points into the store selected before, so both change together. Otherwise later
      // commands would pair a soup with a store it does not belong to. Selecting the same store
      // again clears the soup too.
      store_ = s;
      soup_ = nullptr;
      Result(kOk);
      break;
    }
    case kSetDefaultStore:
      store_ = device_.DefaultStore();
      soup_ = nullptr;
      // Without a default store, store_ is now null, and the soup commands answer kStoreNotFound
      // until a store is set.
      Result(store_ ? kOk : kStoreNotFound);
      break;
  }
  return Step::kContinue;
}

// The test at the top covers every case below, which is why they use store_ without looking at it
// again.
DockSession::Step DockSession::Soups(const Packet& p) {
  if (!store_) {
    Result(kStoreNotFound);
    return Step::kContinue;
  }
  switch (p.command) {
    case kGetSoupNames: {
      // The arrays run in parallel: the signature at an index belongs to the name at the same
      // index.
      Value names = Value::Array(), signatures = Value::Array();
      for (const auto& s : store_->soups) {
        names.items().push_back(Value::String(s->name));
        signatures.items().push_back(Value::Int(s->signature));
      }
      std::vector<uint8_t> data;
      // Both arrays go into one buffer, names first, and travel as two objects in one packet.
      if (!EncodeNsof(names, &data) || !EncodeNsof(signatures, &data)) {
        Result(kOutOfMemory);
        break;
      }
      Raw(kSoupNames, data);
      break;
    }
    case kSetSoup:
    case kSetSoupGetInfo: {
      std::string name;
      // The name is a bare UTF-16 string, not an encoded object, so a packet without a stated
      // length is refused.
      if (p.indeterminate || !ReadStr16(p.data, 0, p.data.size(), &name)) {
        Result(kBadCommandLength);
        break;
      }
      Soup* s = store_->FindSoup(name);
      if (!s) {
        Result(kSoupNotFound);
        break;
      }
      // The selection changes only after the soup is found; a wrong name leaves the former soup
      // current.
      soup_ = s;
      if (p.command == kSetSoup) Result(kOk);
      else Object(kSoupInfo, s->info);
      break;
    }
    case kGetSoupInfo:
      if (NeedSoup()) Object(kSoupInfo, soup_->info);
      break;
    // The same word goes both ways: sent by the desktop it replaces the soup's info, sent by the
    // device it carries that info.
    case kSoupInfo: {
      Value info;
      if (!NeedSoup() || !DecodeOne(p, 0, &info)) break;
      if (!info.IsFrame()) {
        Result(kExpectedFrame);
        break;
      }
      // The info is assigned directly below, without going through device_, so write protection
      // has to be tested here.
      if (store_->read_only) {
        Result(kStoreWriteProtected);
        break;
      }
      soup_->info = info;
      Result(kOk);
      break;
    }
    case kGetIndexes:
      if (NeedSoup()) Object(kIndexes, soup_->indexes);
      break;
    case kCreateSoup: {
      // uint32 byte length of the name (with its terminator), the name padded to 4, the indexes.
      if (!NeedLongs(p, 1)) break;
      uint32_t length = GetLong(p.data.data());
      // The sum is done in 64 bits because a length near the top of uint32 would wrap when rounded
      // up. A name of four characters has length 10, is padded to 12, and puts the indexes at
      // offset 16.
      uint64_t padded = (uint64_t(length) + 3) / 4 * 4;
      // The smallest length, 2, is a terminator with no characters before it.
      if (length < 2 || 4 + padded > p.data.size()) {
        Result(kBadCommandLength);
        break;
      }
      std::string name;
      // The limit uses the unpadded length, so padding bytes are not read as part of the name.
      ReadStr16(p.data, 4, 4 + length, &name);
      Value indexes;
      if (!DecodeOne(p, static_cast<size_t>(4 + padded), &indexes)) break;
      Soup* made = nullptr;
      DeviceResult r = device_.CreateSoup(*store_, name, indexes, &made);
      // The new soup becomes the current one; after a failure the former selection stays.
      if (r == kOk) soup_ = made;
      Result(r);
      break;
    }
    case kDeleteSoup:
      if (!NeedSoup()) break;
      if (DeviceResult r = device_.DeleteSoup(*store_, *soup_); r != kOk) {
        Result(r);
        break;
      }
      // The soup no longer exists, so the pointer must go. When deletion fails, the code leaves
      // earlier and the soup stays selected.
      soup_ = nullptr;
      Result(kOk);
      break;
    case kEmptySoup:
      if (NeedSoup()) Result(device_.EmptySoup(*store_, *soup_));
      break;
  }
  return Step::kContinue;
}

// NeedSoup stands before the switch, so every case may use soup_ directly.
DockSession::Step DockSession::Entries(const Packet& p) {
  if (!NeedSoup()) return Step::kContinue;
  switch (p.command) {
    case kGetSoupIds: {
      std::vector<uint8_t> data;
      // The count comes first, then one long for each id: three entries make 16 bytes.
      PutLong(&data, static_cast<uint32_t>(soup_->entries.size()));
      for (const auto& e : soup_->entries) PutLong(&data, static_cast<uint32_t>(e.first));
      Raw(kSoupIds, data);
      break;
    }
    case kReturnEntry: {
      if (!NeedLongs(p, 1)) break;
      auto it = soup_->entries.find(static_cast<int32_t>(GetLong(p.data.data())));
      if (it == soup_->entries.end()) Result(kEntryNotFound);
      else Object(kEntry, it->second);
      break;
    }
    case kAddEntry: {
      Value entry;
      if (!DecodeOne(p, 0, &entry)) break;
      int32_t id = 0;
      DeviceResult r = device_.AddEntry(*store_, *soup_, std::move(entry), &id);
      // Success is answered with the new id in `adid`, not with a `dres` of 0.
      if (r != kOk) Result(r);
      else Long(kAddedId, static_cast<uint32_t>(id));
      break;
    }
    case kChangedEntry: {
      Value entry;
      if (!DecodeOne(p, 0, &entry)) break;
      // The packet has no separate id; the entry object alone goes to the device.
      Result(device_.ChangeEntry(*store_, *soup_, std::move(entry)));
      break;
    }
    case kDeleteEntries: {
      if (!NeedLongs(p, 1)) break;
      uint32_t count = GetLong(p.data.data());
      // The first long is known to be present, so the subtraction cannot wrap. The product is 64
      // bits wide because a count of 0x40000001 times 4 would come out as 4 in 32 bits and pass.
      if (uint64_t(count) * 4 > p.data.size() - 4) {
        Result(kBadCommandLength);
        break;
      }
      std::vector<int32_t> ids;
      for (uint32_t i = 0; i < count; ++i) ids.push_back(static_cast<int32_t>(GetLong(p.data.data() + 4 + 4 * i)));
      // The ids go to the device as one list, and one result answers for all of them.
      Result(device_.DeleteEntries(*store_, *soup_, ids));
      break;
    }
  }
  return Step::kContinue;
}

}  // namespace sim
