// The Dock exchange of each PD_ call, on a session that the C layer has checked. Results are
// written only on success; objects handed back are owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "answer_memory.h"
#include "dil2.h"
#include "session.h"

namespace dilproto {

// Stores, soups, status text.
int32_t GetAllStores(Session& s, DILRef* result);
int32_t GetDefaultStore(Session& s, DILRef* result);
int32_t SetCurrentStore(Session& s, DILRef store, int32_t store_info);
int32_t GetAllSoups(Session& s, DILRef* result);
int32_t SetCurrentSoup(Session& s, DILRef name);
int32_t GetSoupIndexes(Session& s, DILRef* result);
int32_t GetSoupInfo(Session& s, DILRef* result);
int32_t SetSoupInfo(Session& s, DILRef info);
int32_t CreateSoup(Session& s, DILRef name, DILRef indexes);
int32_t DeleteSoup(Session& s);
int32_t EmptySoup(Session& s);
int32_t SetStatusText(Session& s, const std::string& text);

// Entries of the current soup.
int32_t GetEntryIDs(Session& s, DILRef* result);
int32_t GetEntry(Session& s, int32_t id, DILRef* result);
int32_t AddEntry(Session& s, DILRef item, int32_t* id);
int32_t ChangeEntry(Session& s, DILRef item);
enum class DeleteBy { kEntry, kId, kIdList, kEntryList };
int32_t DeleteEntries(Session& s, DeleteBy by, DILRef what);

// Queries and cursors (`cursor` is the device's cursor id). A query's cursor id must be none of
// `open` (the session's cursors still open), or the answer is a repeat.
int32_t Query(Session& s, DILRef soup_name, DILRef query_spec, const std::vector<uint32_t>& open, uint32_t* cursor);

// What a cursor has handed back, to tell an entry the device sent again from the next one: a step
// (next, prev, a move by a non-zero count) never gives the entry it stands on, nor one it gave
// on its way in the same direction since it last turned, was placed or ran past an end (the
// entry's bytes compared).
struct CursorTrail {
  int direction = 0;      // +1 forward, -1 backward, 0 placed (current entry, move 0, reset, goto)
  bool on_entry = false;  // the last answer was an entry (not nil)
  uint64_t last = 0;      // its fingerprint
  HashSet<uint64_t> run;  // fingerprints of the entries given in `direction` since it last changed
};

enum class Move { kEntry, kNext, kPrev, kMove, kReset, kResetToEnd };
int32_t CursorMove(Session& s, uint32_t cursor, CursorTrail& trail, Move how, int32_t offset, DILRef* entry);
int32_t CursorGotoKey(Session& s, uint32_t cursor, CursorTrail& trail, DILRef key, DILRef* entry);
int32_t CursorCount(Session& s, uint32_t cursor, int32_t* count);
int32_t CursorFree(Session& s, uint32_t cursor);

// Calls, packages, extensions, device information.
int32_t CallFunction(Session& s, bool root_method, const std::string& name, DILRef args,
                     DILRef* result);
int32_t LoadPackage(Session& s, int32_t length, int32_t chunk_size, DILReadProc reader, void* user);
int32_t LoadExtension(Session& s, int32_t id, DILRef extension);
int32_t CallExtension(Session& s, int32_t id, DILRef args, DILRef* result);
int32_t RemoveExtension(Session& s, int32_t id);
int32_t GetNewtonName(Session& s, DILRef* result);
int32_t GetNewtonData(Session& s, DILRef* result);

}  // namespace dilproto
