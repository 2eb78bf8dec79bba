// What a session remembers of the answers it took, to tell an answer that a device sent twice
// from the answer to the next request.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "frames/alloc.h"
#include "packet.h"

namespace dilproto {

template <typename T>
using HashSet = std::unordered_set<T, std::hash<T>, std::equal_to<T>, frames::Allocator<T>>;
template <typename K, typename V>
using HashMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, frames::Allocator<std::pair<const K, V>>>;

// What a request's checks say of an answer of a command it accepts, from the likeliest to be the
// request's own to the least.
enum class Verdict {
  kOwn,      // the request's answer
  kMaybe,    // equal to an answer given a little before to another request that may rightly
             // give it again: checked with the probe, and the answer unless one judged kOwn
             // comes before the probe's answer
  kSuspect,  // equal to an answer taken a little before: a repeat unless no likelier answer
             // comes before the probe's answer; then it is this one
  kStray,    // an answer to an earlier request (a repeat): never this request's
};

// The worse of two verdicts.
inline Verdict Worse(Verdict a, Verdict b) { return a > b ? a : b; }

// A device that sends an answer twice sends the copy soon after (some 50 ms): an answer equal to
// one taken longer ago than this is taken for what it says.
constexpr int64_t kRepeatWindowMs = 1000;

// 64-bit FNV-1a of an answer's data: equal data, equal fingerprint (a collision only costs a probe).
uint64_t Fingerprint(const Bytes& data);

class AnswerMemory {
 public:
  // Answers without an identity of their own, about stores and soups ('stor', 'dfst', 'soup',
  // 'sinf', 'indx', 'sids') and cursors ('ldta'): one equal to the last answer of its command,
  // taken within kRepeatWindowMs, is kSuspect. Entries ('entr', 'ref '): one equal to an entry
  // taken within kRepeatWindowMs is kSuspect (another soup's entry of the same id, say). Any
  // other answer is kOwn here; 'dres' is left out, equal results being the rule. A true repeat
  // of an answer costs a probe.
  Verdict Judge(const Packet& p, int64_t now_ms) const;
  // Notes an answer taken as its request's own.
  void Took(const Packet& p, int64_t now_ms);

  // 'adid': an id given before in the current soup is kStray; one given in another soup of this
  // session within kRepeatWindowMs (ids are the soup's own, so the next soup may give it) is
  // kSuspect when it is the last id given, else kMaybe; any other is kOwn.
  Verdict JudgeAddedId(int32_t id, int64_t now_ms) const;
  void Added(int32_t id, int64_t now_ms);
  // Another soup may be current now (the store or the soup was chosen, or a soup made).
  void SoupChanged() { soup_ids_.clear(); }

 private:
  static constexpr int kKinds = 7;
  struct Last {
    bool taken = false;
    uint64_t fingerprint = 0;
    int64_t when_ms = 0;
  };
  Last last_[kKinds];
  // Entries taken within the window, by fingerprint, and in the order taken (to forget them).
  HashMap<uint64_t, int64_t> recent_entries_;
  std::deque<std::pair<int64_t, uint64_t>, frames::Allocator<std::pair<int64_t, uint64_t>>> entry_order_;
  HashSet<int32_t> soup_ids_;
  HashMap<int32_t, int64_t> given_ms_;  // every id given in the session, with when it was last given
  bool added_ = false;
  int32_t last_added_ = 0;
};

}  // namespace dilproto
