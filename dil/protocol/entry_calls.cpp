// Entries of the current soup, queries and cursors.
#include "calls.h"
#include "dock_codes.h"
#include "fd_impl.h"
#include "objects.h"

namespace dilproto {
namespace {

// An entry answer ('entr' or 'ref '): one object, nil when the data is empty.
int32_t EntryFrom(const Packet& p, DILRef* entry) {
  Owned obj;
  if (!p.data.empty()) {
    int32_t rc = UnflattenFrom(p.data.data(), p.data.size(), &obj);
    if (rc != 0) return rc;
  }
  *entry = obj.release();
  return 0;
}

int32_t LongAnswer(const Packet& p, int32_t* value) {
  DataReader in(p.data);
  return in.I32(value) ? 0 : kDILErrMalformed;
}

Bytes Long(uint32_t v) {
  Bytes d;
  PutU32(&d, v);
  return d;
}

int32_t CollectIds(DeleteBy by, DILRef what, std::vector<uint32_t>* ids) {
  uint32_t id = 0;
  int32_t value = 0;
  std::vector<DILRef> items;
  int32_t rc = 0;
  switch (by) {
    case DeleteBy::kEntry:
      rc = EntryIdOf(what, &id);
      if (rc == 0) ids->push_back(id);
      return rc;
    case DeleteBy::kId:
      rc = IntegerOf(what, &value);
      if (rc == 0) ids->push_back(static_cast<uint32_t>(value));
      return rc;
    case DeleteBy::kIdList:
    case DeleteBy::kEntryList:
      rc = ElementsOf(what, &items);
      for (size_t i = 0; rc == 0 && i < items.size(); ++i) {
        if (by == DeleteBy::kEntryList) {
          rc = EntryIdOf(items[i], &id);
        } else {
          rc = IntegerOf(items[i], &value);
          id = static_cast<uint32_t>(value);
        }
        if (rc == 0) ids->push_back(id);
      }
      return rc;
  }
  return kDILErrParam;
}

}  // namespace

int32_t GetEntryIDs(Session& s, DILRef* result) {
  Packet p;
  int32_t rc = s.Exchange(EncodePacket(cmd::kGetSoupIDs, nullptr, 0), {cmd::kSoupIDs}, &p);
  if (rc != 0) return rc;
  DataReader in(p.data);
  uint32_t count = 0;
  if (!in.U32(&count) || count > in.left() / 4) return kDILErrMalformed;
  Owned ids(fdimpl::MakeArray(0, nullptr));
  rc = fdimpl::GetError();
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    int32_t id = 0;
    in.I32(&id);
    Owned v;
    rc = MakeInteger(id, &v);
    if (rc == kDILErrIntRange) rc = kDILErrMalformed;
    if (rc == 0) rc = Append(ids.get(), std::move(v));
  }
  if (rc != 0) return rc;
  *result = ids.release();
  return 0;
}

int32_t GetEntry(Session& s, int32_t id, DILRef* result) {
  Packet p;
  int32_t rc = s.Exchange(EncodePacket(cmd::kReturnEntry, Long(static_cast<uint32_t>(id))),
                          {cmd::kEntry}, &p);
  return rc != 0 ? rc : EntryFrom(p, result);
}

int32_t AddEntry(Session& s, DILRef item, int32_t* id) {
  Bytes data;
  int32_t rc = FlattenTo(item, &data);
  Packet p;
  if (rc == 0) rc = s.Exchange(EncodePacket(cmd::kAddEntry, data), {cmd::kAddedID}, &p);
  int32_t new_id = 0;
  if (rc == 0) rc = LongAnswer(p, &new_id);
  if (rc == 0) *id = new_id;
  return rc;
}

int32_t ChangeEntry(Session& s, DILRef item) {
  Bytes data;
  int32_t rc = FlattenTo(item, &data);
  Packet p;
  return rc != 0 ? rc : s.Exchange(EncodePacket(cmd::kChangedEntry, data), {cmd::kResult}, &p);
}

int32_t DeleteEntries(Session& s, DeleteBy by, DILRef what) {
  std::vector<uint32_t> ids;
  int32_t rc = CollectIds(by, what, &ids);
  if (rc != 0) return rc;
  Bytes data;
  PutU32(&data, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) PutU32(&data, id);
  Packet p;
  return s.Exchange(EncodePacket(cmd::kDeleteEntries, data), {cmd::kResult}, &p);
}

int32_t Query(Session& s, DILRef soup_name, DILRef query_spec, uint32_t* cursor) {
  Owned frame(fdimpl::MakeFrame());
  int32_t rc = fdimpl::GetError();
  Owned name, spec_copy;
  if (rc == 0) rc = CopyOf(soup_name, &name);
  if (rc == 0) rc = CopyOf(query_spec, &spec_copy);
  if (rc == 0) rc = PutSlot(frame.get(), "soupName", std::move(name));
  if (rc == 0) rc = PutSlot(frame.get(), "querySpec", std::move(spec_copy));
  Bytes data;
  if (rc == 0) rc = FlattenTo(frame.get(), &data);
  Packet p;
  if (rc == 0) rc = s.Exchange(EncodePacket(cmd::kQuery, data), {cmd::kLongData}, &p);
  int32_t id = 0;
  if (rc == 0) rc = LongAnswer(p, &id);
  if (rc == 0) *cursor = static_cast<uint32_t>(id);
  return rc;
}

int32_t CursorMove(Session& s, uint32_t cursor, Move how, int32_t offset, DILRef* entry) {
  static const uint32_t kCommands[] = {cmd::kCursorEntry, cmd::kCursorNext, cmd::kCursorPrev,
                                       cmd::kCursorMove, cmd::kCursorReset, cmd::kCursorResetToEnd};
  Bytes data = Long(cursor);
  if (how == Move::kMove) PutU32(&data, static_cast<uint32_t>(offset));
  Packet p;
  uint32_t command = kCommands[static_cast<int>(how)];
  if (how == Move::kReset || how == Move::kResetToEnd) {
    // Devices answer a reset with 'dres', or with the entry itself.
    int32_t rc = s.Exchange(EncodePacket(command, data), {cmd::kResult, cmd::kEntry, cmd::kRefResult}, &p);
    if (rc != 0) return rc;
    if (p.command != cmd::kResult) return EntryFrom(p, entry);
    command = cmd::kCursorEntry;
    data = Long(cursor);
  }
  int32_t rc = s.Exchange(EncodePacket(command, data), {cmd::kEntry, cmd::kRefResult}, &p);
  return rc != 0 ? rc : EntryFrom(p, entry);
}

int32_t CursorGotoKey(Session& s, uint32_t cursor, DILRef key, DILRef* entry) {
  Bytes data = Long(cursor);
  int32_t rc = FlattenTo(key, &data);
  Packet p;
  if (rc == 0) rc = s.Exchange(EncodePacket(cmd::kCursorGotoKey, data), {cmd::kEntry, cmd::kRefResult}, &p);
  return rc != 0 ? rc : EntryFrom(p, entry);
}

int32_t CursorCount(Session& s, uint32_t cursor, int32_t* count) {
  Packet p;
  int32_t rc = s.Exchange(EncodePacket(cmd::kCursorCountEntries, Long(cursor)), {cmd::kLongData}, &p);
  int32_t n = 0;
  if (rc == 0) rc = LongAnswer(p, &n);
  if (rc == 0) *count = n;
  return rc;
}

int32_t CursorFree(Session& s, uint32_t cursor) {
  Packet p;
  return s.Exchange(EncodePacket(cmd::kCursorFree, Long(cursor)), {cmd::kResult}, &p);
}

}  // namespace dilproto
