// Queries: index order, begin and end keys, words and text; cursors over their results.
#include "device/query.h"

#include <algorithm>

#include "dock/dock_codes.h"

namespace sim {

namespace {

using namespace dock;

constexpr int kMaxTextDepth = 16;

bool PathFrom(const Value& v, std::vector<std::string>* out) {
  out->clear();
  if (v.IsSymbol()) {
    out->push_back(v.text());
    return true;
  }
  if (v.IsArray() && !v.items().empty()) {
    for (const Value& part : v.items()) {
      if (!part.IsSymbol()) return false;
      out->push_back(part.text());
    }
    return true;
  }
  return false;
}

bool SamePath(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameSymbol(a[i], b[i])) return false;
  return true;
}

bool KeyFits(const Value& key, const std::string& type) {
  if (SameSymbol(type, "string")) return key.IsString();
  if (SameSymbol(type, "int") || SameSymbol(type, "real")) return key.IsNumber();
  if (SameSymbol(type, "symbol")) return key.IsSymbol();
  if (SameSymbol(type, "char")) return key.kind() == Value::Kind::kChar;
  return true;
}

std::u16string Folded(const std::u16string& s) {
  std::u16string out(s);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

bool IsWordUnit(char16_t c) {
  c = FoldUnit(c);
  return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c >= 0x80 || c == u'\'';
}

bool HasWord(const std::u16string& folded, const std::u16string& word, bool entire) {
  for (size_t at = folded.find(word); at != std::u16string::npos; at = folded.find(word, at + 1)) {
    bool starts = at == 0 || !IsWordUnit(folded[at - 1]);
    bool ends = at + word.size() == folded.size() || !IsWordUnit(folded[at + word.size()]);
    if (starts && (!entire || ends)) return true;
  }
  return false;
}

void CollectStrings(const Value& v, int depth, std::vector<std::u16string>* out) {
  if (depth > kMaxTextDepth) return;
  switch (v.kind()) {
    case Value::Kind::kString: out->push_back(Folded(v.units())); break;
    case Value::Kind::kArray:
      for (const Value& i : v.items()) CollectStrings(i, depth + 1, out);
      break;
    case Value::Kind::kFrame:
      for (const auto& s : v.slots()) CollectStrings(s.second, depth + 1, out);
      break;
    default: break;
  }
}

}  // namespace

DeviceResult ParseQuerySpec(const Value& query_spec, const Soup& soup, QuerySpec* out) {
  *out = QuerySpec{};
  if (query_spec.IsNil()) return kOk;
  if (!query_spec.IsFrame()) return kBadQuery;
  std::string index_type;
  if (const Value* path = query_spec.Find("indexPath"); path && !path->IsNil()) {
    if (!PathFrom(*path, &out->index_path)) return kBadQuery;
    if (out->index_path.size() == 1 && SameSymbol(out->index_path[0], "_uniqueID")) {
      index_type = "int";
    } else {
      for (const Value& ix : soup.indexes.items()) {
        std::vector<std::string> p;
        if (PathFrom(ix.Get("path"), &p) && SamePath(p, out->index_path)) {
          index_type = ix.Get("type").IsSymbol() ? ix.Get("type").text() : "";
          break;
        }
      }
      if (index_type.empty()) return kNoSuchIndex;
    }
  }
  auto key = [&](const char* incl, const char* excl, std::optional<Value>* k, bool* exclusive) -> DeviceResult {
    const Value* a = query_spec.Find(incl);
    const Value* b = query_spec.Find(excl);
    const Value* use = b && !b->IsNil() ? b : (a && !a->IsNil() ? a : nullptr);
    if (!use) return kOk;
    if (out->index_path.empty() ? !use->IsInt() : !KeyFits(*use, index_type)) return kKeyWrongType;
    *k = *use;
    *exclusive = use == b;
    return kOk;
  };
  if (DeviceResult r = key("beginKey", "beginExclKey", &out->begin_key, &out->begin_exclusive)) return r;
  if (DeviceResult r = key("endKey", "endExclKey", &out->end_key, &out->end_exclusive)) return r;
  if (const Value* words = query_spec.Find("words"); words && !words->IsNil()) {
    if (words->IsString()) {
      out->words.push_back(Folded(words->units()));
    } else if (words->IsArray()) {
      for (const Value& w : words->items()) {
        if (!w.IsString()) return kBadQuery;
        out->words.push_back(Folded(w.units()));
      }
    } else {
      return kBadQuery;
    }
  }
  if (const Value* text = query_spec.Find("text"); text && !text->IsNil()) {
    if (!text->IsString()) return kBadQuery;
    out->text = Folded(text->units());
  }
  out->entire_words = query_spec.Get("entireWords").Truthy();
  return kOk;
}

bool MatchesText(const Value& entry, const QuerySpec& query_spec) {
  if (query_spec.words.empty() && !query_spec.text) return true;
  std::vector<std::u16string> strings;
  CollectStrings(entry, 0, &strings);
  for (const std::u16string& w : query_spec.words) {
    bool found = std::any_of(strings.begin(), strings.end(),
                             [&](const std::u16string& s) { return HasWord(s, w, query_spec.entire_words); });
    if (!found) return false;
  }
  if (query_spec.text) {
    bool found = std::any_of(strings.begin(), strings.end(),
                             [&](const std::u16string& s) { return s.find(*query_spec.text) != std::u16string::npos; });
    if (!found) return false;
  }
  return true;
}

Cursor::Cursor(Store& store, Soup& soup, QuerySpec query_spec)
    : store_(store), soup_(&soup), serial_(soup.serial), spec_(std::move(query_spec)) {}

bool Cursor::KeyOf(const Value& entry, Value* key) const {
  if (spec_.index_path.empty()) {
    *key = entry.Get("_uniqueID");
    return true;
  }
  const Value* v = &entry;
  for (const std::string& part : spec_.index_path) {
    if (!v->IsFrame()) return false;
    v = v->Find(part);
    if (!v) return false;
  }
  if (v->IsNil()) return false;
  *key = *v;
  return true;
}

bool Cursor::Matches(const Value& entry) const { return MatchesText(entry, spec_); }

bool Cursor::Refresh() {
  bool alive = std::any_of(store_.soups.begin(), store_.soups.end(),
                           [&](const auto& s) { return s.get() == soup_ && s->serial == serial_; });
  if (!alive) {
    soup_ = nullptr;
    rows_.clear();
    return false;
  }
  if (built_ && version_ == soup_->version) return true;
  std::optional<Row> here;
  if (built_ && pos_ >= 0 && pos_ < static_cast<int64_t>(rows_.size())) here = rows_[static_cast<size_t>(pos_)];
  bool was_past_end = built_ && pos_ >= static_cast<int64_t>(rows_.size());
  rows_.clear();
  for (const auto& [id, entry] : soup_->entries) {
    Row row{Value(), id};
    if (!KeyOf(entry, &row.key)) continue;
    if (spec_.begin_key) {
      int c = CompareKeys(row.key, *spec_.begin_key);
      if (c < 0 || (c == 0 && spec_.begin_exclusive)) continue;
    }
    if (spec_.end_key) {
      int c = CompareKeys(row.key, *spec_.end_key);
      if (c > 0 || (c == 0 && spec_.end_exclusive)) continue;
    }
    if (!Matches(entry)) continue;
    rows_.push_back(std::move(row));
  }
  auto less = [](const Row& a, const Row& b) {
    int c = CompareKeys(a.key, b.key);
    return c != 0 ? c < 0 : a.id < b.id;
  };
  std::stable_sort(rows_.begin(), rows_.end(), less);
  if (here) {
    pos_ = std::lower_bound(rows_.begin(), rows_.end(), *here, less) - rows_.begin();
  } else if (was_past_end) {
    pos_ = static_cast<int64_t>(rows_.size());
  } else if (!built_) {
    pos_ = 0;
  }
  built_ = true;
  version_ = soup_->version;
  return true;
}

const Value* Cursor::Here() {
  if (pos_ < 0 || pos_ >= static_cast<int64_t>(rows_.size())) return nullptr;
  auto it = soup_->entries.find(rows_[static_cast<size_t>(pos_)].id);
  return it == soup_->entries.end() ? nullptr : &it->second;
}

const Value* Cursor::Entry(DeviceResult* result) {
  *result = Refresh() ? kOk : kInvalidSoup;
  return *result == kOk ? Here() : nullptr;
}

const Value* Cursor::Next(DeviceResult* result) { return Move(1, result); }
const Value* Cursor::Prev(DeviceResult* result) { return Move(-1, result); }

const Value* Cursor::Move(int32_t offset, DeviceResult* result) {
  if (!Refresh()) {
    *result = kInvalidSoup;
    return nullptr;
  }
  *result = kOk;
  int64_t n = static_cast<int64_t>(rows_.size());
  pos_ = std::clamp<int64_t>(pos_ + offset, -1, n);
  return Here();
}

const Value* Cursor::Goto(const Value& key, DeviceResult* result) {
  if (!Refresh()) {
    *result = kInvalidSoup;
    return nullptr;
  }
  *result = kOk;
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return CompareKeys(r.key, key) >= 0; });
  pos_ = it - rows_.begin();
  return Here();
}

DeviceResult Cursor::Reset() {
  if (!Refresh()) return kInvalidSoup;
  pos_ = 0;
  return kOk;
}

DeviceResult Cursor::ResetToEnd() {
  if (!Refresh()) return kInvalidSoup;
  pos_ = static_cast<int64_t>(rows_.size()) - 1;
  return kOk;
}

DeviceResult Cursor::Count(int32_t* count) {
  if (!Refresh()) return kInvalidSoup;
  *count = static_cast<int32_t>(rows_.size());
  return kOk;
}

DeviceResult Cursor::Which(int32_t* which) {
  if (!Refresh()) return kInvalidSoup;
  *which = pos_ < 0 ? 1 : (pos_ >= static_cast<int64_t>(rows_.size()) ? 2 : 0);
  return kOk;
}

}  // namespace sim
