// Soup queries and the cursors that walk their results.
#ifndef SIM_DEVICE_QUERY_H
#define SIM_DEVICE_QUERY_H

#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

struct QuerySpec {
  std::vector<std::string> index_path;  // empty: entries in _uniqueID order
  std::optional<Value> begin_key;
  bool begin_exclusive = false;
  std::optional<Value> end_key;
  bool end_exclusive = false;
  std::vector<std::u16string> words;   // each must begin a word of some string in the entry
  bool entire_words = false;           // ... and be the whole word
  std::optional<std::u16string> text;  // must appear in some string of the entry
};

// Reads a query frame ({indexPath, beginKey, endKey, beginExclKey, endExclKey, words, text,
// entireWords, type}) against the soup's indexes.
DeviceResult ParseQuerySpec(const Value& query_spec, const Soup& soup, QuerySpec* out);

// A position in a query's result: before the first entry, on one, or past the last. The result
// follows changes to the soup: it is worked out again when the soup has changed.
class Cursor {
 public:
  Cursor(Store& store, Soup& soup, QuerySpec query_spec);

  // Each movement gives the entry it lands on, or null off either end; kInvalidSoup (through
  // *result) when the soup has been deleted.
  const Value* Entry(DeviceResult* result);
  const Value* Next(DeviceResult* result);
  const Value* Prev(DeviceResult* result);
  const Value* Move(int32_t offset, DeviceResult* result);
  const Value* Goto(const Value& key, DeviceResult* result);
  DeviceResult Reset();
  DeviceResult ResetToEnd();
  DeviceResult Count(int32_t* count);
  DeviceResult Which(int32_t* which);  // 0 on an entry, 1 before the first, 2 past the last

 private:
  struct Row {
    Value key;
    int32_t id;
  };
  bool Refresh();  // false when the soup is gone
  const Value* Here();
  bool KeyOf(const Value& entry, Value* key) const;
  bool Matches(const Value& entry) const;

  Store& store_;
  Soup* soup_;
  uint64_t serial_;  // of the soup: a later soup at the same address is not this one
  QuerySpec spec_;
  std::vector<Row> rows_;
  uint64_t version_ = 0;
  bool built_ = false;
  int64_t pos_ = 0;  // -1 before the first, rows_.size() past the last
};

// Whether `entry` holds a string (at any depth) that satisfies the words and text of `query_spec`.
bool MatchesText(const Value& entry, const QuerySpec& query_spec);

}  // namespace sim

#endif
