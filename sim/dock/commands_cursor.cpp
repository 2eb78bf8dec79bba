// Commands on queries and cursors.
#include "dock/dock_codes.h"
#include "dock/session.h"

namespace sim {

using namespace dock;

namespace {

constexpr size_t kMaxCursors = 256;  // a desktop cannot make the device keep more open at once

}  // namespace

// kQuery makes a cursor and returns its id; the other commands start with such an id and work on
// the cursor it names.
DockSession::Step DockSession::Queries(const Packet& p) {
  if (p.command == kQuery) {
    Value q;
    if (!DecodeOne(p, 0, &q)) return Step::kContinue;
    if (!q.IsFrame()) {
      Result(kBadQuery);
      return Step::kContinue;
    }
    Soup* soup = soup_;
    const Value& name = q.Get("soupName");
    // A soupName in the query applies to this query alone and leaves soup_ as it was. A missing or
    // empty one means the current soup.
    if (name.IsString() && !name.units().empty()) {
      soup = store_ ? store_->FindSoup(name.Utf8()) : nullptr;
      if (!soup) {
        Result(kSoupNotFound);
        return Step::kContinue;
      }
    } else if (!NeedSoup()) {
      return Step::kContinue;
    }
    QuerySpec query_spec;
    if (DeviceResult r = ParseQuerySpec(q.Get("querySpec"), *soup, &query_spec); r != kOk) {
      Result(r);
      return Step::kContinue;
    }
    // The limit is tested before an id is taken, so a refused query uses none up. With 256 cursors
    // open, further queries fail until one is freed.
    if (cursors_.size() >= kMaxCursors) {
      Result(kOutOfMemory);
      return Step::kContinue;
    }
    // Ids come from a counter, not from free slots, so the next query does not reuse the id of a
    // cursor just freed.
    int32_t id = next_cursor_++;
    cursors_[id] = std::make_unique<Cursor>(*store_, *soup, std::move(query_spec));
    Long(kLongData, static_cast<uint32_t>(id));
    return Step::kContinue;
  }

  // A move carries the id and a distance. Goto asks for one long here because its key is an
  // object, decoded from offset 4.
  if (!NeedLongs(p, p.command == kCursorMove ? 2 : 1)) return Step::kContinue;
  auto it = cursors_.find(static_cast<int32_t>(GetLong(p.data.data())));
  if (it == cursors_.end()) {
    Result(kBadCursor);
    return Step::kContinue;
  }
  Cursor& c = *it->second;
  DeviceResult r = kOk;
  const Value* entry = nullptr;
  switch (p.command) {
    case kCursorEntry: entry = c.Entry(&r); break;
    case kCursorNext: entry = c.Next(&r); break;
    case kCursorPrev: entry = c.Prev(&r); break;
    // The distance is signed: FF FF FF FF on the wire becomes -1.
    case kCursorMove: entry = c.Move(static_cast<int32_t>(GetLong(p.data.data() + 4)), &r); break;
    case kCursorGoto: {
      Value key;
      if (!DecodeOne(p, 4, &key)) return Step::kContinue;
      entry = c.Goto(key, &r);
      break;
    }
    case kCursorReset: Result(c.Reset()); return Step::kContinue;
    case kCursorResetToEnd: Result(c.ResetToEnd()); return Step::kContinue;
    case kCursorCount:
    case kCursorWhich: {
      int32_t n = 0;
      r = p.command == kCursorCount ? c.Count(&n) : c.Which(&n);
      if (r != kOk) Result(r);
      else Long(kLongData, static_cast<uint32_t>(n));
      return Step::kContinue;
    }
    case kCursorFree:
      // This destroys the cursor that `c` refers to, so the case must return without touching `c`
      // again.
      cursors_.erase(it);
      Result(kOk);
      return Step::kContinue;
  }
  // A null entry with kOk is not an error: the cursor stands on no entry, and the desktop gets
  // nil.
  if (r != kOk) Result(r);
  else if (entry) Object(kEntry, *entry);  // the stored entry itself, not a copy
  else Object(kEntry, Value::Nil());
  return Step::kContinue;
}

}  // namespace sim
