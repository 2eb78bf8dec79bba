// Entries of the current soup, queries and cursors.
#include <algorithm>

#include "answer_shape.h"
#include "calls.h"
#include "dock_codes.h"
#include "fd_impl.h"
#include "objects.h"

namespace dilproto {
namespace {

// Reads the answer's first long as a signed value. Data too short for it is malformed, while bytes
// after it are not looked at.
int32_t LongAnswer(const Packet& p, int32_t* value) {
  DataReader in(p.data);
  return in.I32(value) ? 0 : kDILErrMalformed;
}

Bytes Long(uint32_t v) {
  Bytes d;
  PutU32(&d, v);
  return d;
}

// 'rete': the entry must carry the id asked for. The object of the answer judged its own is kept,
// so that it is read once.
class EntryOfId final : public AnswerCheck {
 public:
  explicit EntryOfId(uint32_t id) : id_(id) {}

  // A frame whose id cannot be read, or differs from the one asked for, is a stray, so the
  // exchange does not end with it. Data that does not decode as a frame is accepted instead, with
  // its error kept in rc_ for Take to return.
  Verdict Judge(const Packet& p) override {
    DILRef r = kDILRefNil;
    int32_t rc = AnswerObject(p, Shape::kFrame, &r);
    Owned obj(r);
    uint32_t got = 0;
    if (rc == 0 && (EntryIdOf(obj.get(), &got) != 0 || got != id_)) return Verdict::kStray;
    judged_ = true;
    rc_ = rc;  // an answer that is no entry at all ends the call as it is
    kept_ = std::move(obj);
    return Verdict::kOwn;
  }

  // The entry of the answer `p` that the exchange ended with.
  int32_t Take(const Packet& p, DILRef* result) {
    // Without a judged answer nothing was kept, so the packet is decoded here.
    if (!judged_) return AnswerObject(p, Shape::kFrame, result);
    if (rc_ != 0) return rc_;
    *result = kept_.release();
    return 0;
  }

 private:
  uint32_t id_;
  bool judged_ = false;
  int32_t rc_ = 0;
  Owned kept_;
};

// 'adid': an id given before in the current soup, or a moment ago in another, may be a repeat
// (see AnswerMemory::JudgeAddedId).
class NewId final : public AnswerCheck {
 public:
  explicit NewId(const AnswerMemory& memory) : memory_(memory) {}
  Verdict Judge(const Packet& p) override {
    int32_t id = 0;
    // An answer too short to hold an id is accepted as the call's own, so that AddEntry reads it
    // again and returns the malformed error.
    return LongAnswer(p, &id) != 0 ? Verdict::kOwn : memory_.JudgeAddedId(id, NowMs());
  }

 private:
  // Held by reference, so the memory must outlive the check.
  const AnswerMemory& memory_;
};

// 'ldta' of a query: the id of a cursor still open is a repeat.
class NewCursor final : public AnswerCheck {
 public:
  explicit NewCursor(const std::vector<uint32_t>& open) : open_(open) {}
  Verdict Judge(const Packet& p) override {
    int32_t id = 0;
    // As in NewId, a malformed answer is let through for the caller's own LongAnswer to report.
    if (LongAnswer(p, &id) != 0) return Verdict::kOwn;
    return std::find(open_.begin(), open_.end(), static_cast<uint32_t>(id)) != open_.end() ? Verdict::kStray
                                                                                            : Verdict::kOwn;
  }

 private:
  const std::vector<uint32_t>& open_;
};

// Whether an answer's data is one NSOF frame (an entry; nil is none).
bool IsEntryStream(const Bytes& data) { return data.size() >= 2 && data[0] == 2 && data[1] == 6; }

// A cursor's step in `direction` (see CursorTrail); placing movements (0) may give any entry.
class CursorStep final : public AnswerCheck {
 public:
  CursorStep(const CursorTrail& trail, int direction) : trail_(trail), direction_(direction) {}
  Verdict Judge(const Packet& p) override {
    if (direction_ == 0 || !IsEntryStream(p.data)) return Verdict::kOwn;
    uint64_t f = Fingerprint(p.data);
    // The entry stood on is refused in either direction, so a late copy of it is not taken for the
    // first step after a turn.
    if (trail_.on_entry && f == trail_.last) return Verdict::kStray;
    // The run counts only while the direction holds. After A, B, C going forward, a step back that
    // gives B is right although B is in the run; a further step forward that gives B is a repeat.
    return direction_ == trail_.direction && trail_.run.count(f) != 0 ? Verdict::kStray : Verdict::kOwn;
  }

 private:
  const CursorTrail& trail_;
  int direction_;
};

// Notes the answer a cursor's movement in `direction` took. Past either end (nil) the run begins
// afresh.
void Follow(CursorTrail& t, int direction, const Packet& p) {
  // Example: next gives A, then B, so the run is {A, B}. A prev that gives A turns the trail: the
  // run is cleared, B is put back as the entry just left, and A joins it. A second prev that
  // answers B or A is then a stray.
  bool entry = IsEntryStream(p.data);
  uint64_t f = entry ? Fingerprint(p.data) : 0;
  if (!entry) {
    // With the run empty and on_entry false, turning back at the end may give the last entry
    // again: C, nil, then prev to C is no repeat.
    t.run.clear();
  } else if (direction == 0 || t.direction != direction) {
    // Read before t.on_entry and t.last are overwritten below. A placing movement keeps nothing of
    // the old run, as it may land anywhere.
    bool keep_last = direction != 0 && t.on_entry;
    t.run.clear();
    if (keep_last) t.run.insert(t.last);
  }
  if (entry) t.run.insert(f);
  t.direction = direction;
  t.on_entry = entry;
  t.last = f;
}

// The entry of a cursor's answer `p`, noted in its trail first (which may run out of memory).
int32_t TakeEntry(CursorTrail& trail, int direction, const Packet& p, DILRef* entry) {
  // The answer is decoded before the trail is touched, so one that does not decode leaves the
  // trail as it was. Until release() the object belongs to obj, which frees it if noting the
  // answer throws.
  DILRef r = kDILRefNil;
  int32_t rc = AnswerObject(p, Shape::kFrameOrNil, &r);
  Owned obj(r);
  if (rc != 0) return rc;
  Follow(trail, direction, p);
  *entry = obj.release();
  return 0;
}

// Only the sign of a move's offset counts: -3 gives -1. A move by 0, the current entry and both
// resets give 0, which turns the repeat check off.
int Direction(Move how, int32_t offset) {
  switch (how) {
    case Move::kNext: return 1;
    case Move::kPrev: return -1;
    case Move::kMove: return offset > 0 ? 1 : offset < 0 ? -1 : 0;
    default: return 0;
  }
}

// Stops at the first element that gives no id and returns its error. Ids gathered before it stay
// in `ids`, so the caller must not use the list after a failure.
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
  // Reached only by a value outside the enumerators.
  return kDILErrParam;
}

}  // namespace

int32_t GetEntryIDs(Session& s, DILRef* result) {
  Packet p;
  int32_t rc = s.Exchange(EncodePacket(cmd::kGetSoupIDs, nullptr, 0), {cmd::kSoupIDs}, &p);
  if (rc != 0) return rc;
  DataReader in(p.data);
  uint32_t count = 0;
  // Dividing what is left, rather than multiplying the count, keeps a huge count from wrapping:
  // 0x40000001 * 4 would come to 4 in 32 bits. With 11 bytes left, a count of 3 is refused, since
  // 11 / 4 is 2.
  if (!in.U32(&count) || count > in.left() / 4) return kDILErrMalformed;
  Owned ids(fdimpl::MakeArray(0, nullptr));
  rc = fdimpl::GetError();
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    int32_t id = 0;
    // Cannot run short, as the count was checked against the data above.
    in.I32(&id);
    Owned v;
    rc = MakeInteger(id, &v);
    // The number came from the device, so one that does not fit a DIL integer is a fault of the
    // answer, not of the caller's argument.
    if (rc == kDILErrIntRange) rc = kDILErrMalformed;
    if (rc == 0) rc = Append(ids.get(), std::move(v));
  }
  if (rc != 0) return rc;
  *result = ids.release();
  return 0;
}

int32_t GetEntry(Session& s, int32_t id, DILRef* result) {
  Packet p;
  EntryOfId check(static_cast<uint32_t>(id));
  int32_t rc = s.Exchange(EncodePacket(cmd::kReturnEntry, Long(static_cast<uint32_t>(id))),
                          {cmd::kEntry}, &p, &check);
  return rc != 0 ? rc : check.Take(p, result);
}

int32_t AddEntry(Session& s, DILRef item, int32_t* id) {
  Bytes data;
  int32_t rc = FlattenTo(item, &data);
  Packet p;
  NewId check(s.memory());
  if (rc == 0) rc = s.Exchange(EncodePacket(cmd::kAddEntry, data), {cmd::kAddedID}, &p, &check);
  int32_t new_id = 0;
  if (rc == 0) rc = LongAnswer(p, &new_id);
  if (rc == 0) {
    // Noted only once the id has been read, so that NewId can tell a repeat of this answer during
    // a later add.
    s.memory().Added(new_id, NowMs());
    *id = new_id;
  }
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
  // All ids are collected before anything is sent, so one bad element means that no entry is
  // deleted.
  int32_t rc = CollectIds(by, what, &ids);
  if (rc != 0) return rc;
  Bytes data;
  // The count goes first, then the ids: deleting 5 and 9 sends the longs 2, 5, 9. An empty list is
  // still sent, with a count of 0.
  PutU32(&data, static_cast<uint32_t>(ids.size()));
  for (uint32_t id : ids) PutU32(&data, id);
  Packet p;
  return s.Exchange(EncodePacket(cmd::kDeleteEntries, data), {cmd::kResult}, &p);
}

int32_t Query(Session& s, DILRef soup_name, DILRef query_spec, const std::vector<uint32_t>& open, uint32_t* cursor) {
  Owned frame(fdimpl::MakeFrame());
  int32_t rc = fdimpl::GetError();
  Owned name, spec_copy;
  // The frame takes over what is put in its slots, so it gets copies and the caller's objects stay
  // the caller's.
  if (rc == 0) rc = CopyOf(soup_name, &name);
  if (rc == 0) rc = CopyOf(query_spec, &spec_copy);
  if (rc == 0) rc = PutSlot(frame.get(), "soupName", std::move(name));
  if (rc == 0) rc = PutSlot(frame.get(), "querySpec", std::move(spec_copy));
  Bytes data;
  if (rc == 0) rc = FlattenTo(frame.get(), &data);
  Packet p;
  NewCursor check(open);
  if (rc == 0) rc = s.Exchange(EncodePacket(cmd::kQuery, data), {cmd::kLongData}, &p, &check);
  int32_t id = 0;
  if (rc == 0) rc = LongAnswer(p, &id);
  if (rc == 0) *cursor = static_cast<uint32_t>(id);
  return rc;
}

int32_t CursorMove(Session& s, uint32_t cursor, CursorTrail& trail, Move how, int32_t offset, DILRef* entry) {
  // Indexed by Move, so the order here must match the enumerators.
  static const uint32_t kCommands[] = {cmd::kCursorEntry, cmd::kCursorNext, cmd::kCursorPrev,
                                       cmd::kCursorMove, cmd::kCursorReset, cmd::kCursorResetToEnd};
  Bytes data = Long(cursor);
  if (how == Move::kMove) PutU32(&data, static_cast<uint32_t>(offset));
  Packet p;
  uint32_t command = kCommands[static_cast<int>(how)];
  int direction = Direction(how, offset);
  int32_t rc = 0;
  bool answered = false;
  // A reset may take two exchanges. If the device answers with a bare 'dres', the entry is then
  // asked for with 'crsr'; if it sent the entry at once, the second exchange is skipped.
  if (how == Move::kReset || how == Move::kResetToEnd) {
    // Devices answer a reset with 'dres', or with the entry itself.
    rc = s.Exchange(EncodePacket(command, data), {cmd::kResult, cmd::kEntry, cmd::kRefResult}, &p);
    if (rc != 0) return rc;
    answered = p.command != cmd::kResult;
    command = cmd::kCursorEntry;
    data = Long(cursor);
  }
  if (!answered) {
    // After a reset the direction is 0, so the check accepts whichever entry the cursor now stands
    // on.
    CursorStep check(trail, direction);
    rc = s.Exchange(EncodePacket(command, data), {cmd::kEntry, cmd::kRefResult}, &p, &check);
  }
  return rc != 0 ? rc : TakeEntry(trail, direction, p, entry);
}

// The flattened key follows the cursor id in the same data. No repeat check is made, since the key
// may lead to the entry the cursor already stands on; direction 0 then starts the run afresh with
// the entry found.
int32_t CursorGotoKey(Session& s, uint32_t cursor, CursorTrail& trail, DILRef key, DILRef* entry) {
  Bytes data = Long(cursor);
  int32_t rc = FlattenTo(key, &data);
  Packet p;
  if (rc == 0) rc = s.Exchange(EncodePacket(cmd::kCursorGotoKey, data), {cmd::kEntry, cmd::kRefResult}, &p);
  return rc != 0 ? rc : TakeEntry(trail, 0, p, entry);
}

int32_t CursorCount(Session& s, uint32_t cursor, int32_t* count) {
  Packet p;
  int32_t rc = s.Exchange(EncodePacket(cmd::kCursorCountEntries, Long(cursor)), {cmd::kLongData}, &p);
  int32_t n = 0;
  if (rc == 0) rc = LongAnswer(p, &n);
  if (rc == 0) *count = n;
  return rc;
}

// Neither the cursor's trail nor the list of open ids is touched here. An id left in that list
// would make Query take a new cursor with the same id for a repeat.
int32_t CursorFree(Session& s, uint32_t cursor) {
  Packet p;
  return s.Exchange(EncodePacket(cmd::kCursorFree, Long(cursor)), {cmd::kResult}, &p);
}

}  // namespace dilproto
