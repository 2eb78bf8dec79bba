// The session's memory of its answers: fingerprints per answer kind, the entries of the last
// moments, and the ids 'adid' gave.
#include "answer_memory.h"

#include "dock_codes.h"

namespace dilproto {
namespace {

// The answers without an identity of their own that the memory follows, one slot each: what the
// device says of its stores and soups, which a backup takes as the map of what to fetch, and the
// cursor ids and counts of 'ldta'.
constexpr uint32_t kFollowed[] = {cmd::kStoreNames, cmd::kDefaultStore,     cmd::kSoupNames, cmd::kSoupInfo,
                                  cmd::kIndexDescription, cmd::kSoupIDs, cmd::kLongData};

int Slot(uint32_t command) {
  for (int i = 0; i < static_cast<int>(sizeof kFollowed / sizeof kFollowed[0]); ++i) {
    if (kFollowed[i] == command) return i;
  }
  return -1;
}

// An entry: an answer of a cursor or 'rete' whose data is one NSOF frame (nil is none).
bool IsEntry(const Packet& p) {
  return (p.command == cmd::kEntry || p.command == cmd::kRefResult) && p.data.size() >= 2 && p.data[0] == 2 &&
         p.data[1] == 6;
}

}  // namespace

uint64_t Fingerprint(const Bytes& data) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : data) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

Verdict AnswerMemory::Judge(const Packet& p, int64_t now_ms) const {
  static_assert(sizeof kFollowed / sizeof kFollowed[0] == kKinds, "one slot per followed answer");
  if (IsEntry(p)) {
    auto it = recent_entries_.find(Fingerprint(p.data));
    return it != recent_entries_.end() && now_ms - it->second < kRepeatWindowMs ? Verdict::kSuspect : Verdict::kOwn;
  }
  int slot = Slot(p.command);
  if (slot < 0 || !last_[slot].taken || now_ms - last_[slot].when_ms >= kRepeatWindowMs) return Verdict::kOwn;
  return last_[slot].fingerprint == Fingerprint(p.data) ? Verdict::kSuspect : Verdict::kOwn;
}

void AnswerMemory::Took(const Packet& p, int64_t now_ms) {
  if (IsEntry(p)) {
    while (!entry_order_.empty() && now_ms - entry_order_.front().first >= kRepeatWindowMs) {
      auto it = recent_entries_.find(entry_order_.front().second);
      if (it != recent_entries_.end() && it->second == entry_order_.front().first) recent_entries_.erase(it);
      entry_order_.pop_front();
    }
    uint64_t f = Fingerprint(p.data);
    recent_entries_[f] = now_ms;
    entry_order_.emplace_back(now_ms, f);
    return;
  }
  int slot = Slot(p.command);
  if (slot < 0) return;
  last_[slot] = Last{true, Fingerprint(p.data), now_ms};
}

Verdict AnswerMemory::JudgeAddedId(int32_t id, int64_t now_ms) const {
  if (soup_ids_.count(id) != 0) return Verdict::kStray;
  auto given = given_ms_.find(id);
  if (given == given_ms_.end() || now_ms - given->second >= kRepeatWindowMs) return Verdict::kOwn;
  return added_ && id == last_added_ ? Verdict::kSuspect : Verdict::kMaybe;
}

void AnswerMemory::Added(int32_t id, int64_t now_ms) {
  soup_ids_.insert(id);
  given_ms_[id] = now_ms;
  added_ = true;
  last_added_ = id;
}

}  // namespace dilproto
