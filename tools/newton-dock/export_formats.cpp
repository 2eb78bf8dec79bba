// The export formats, entry by entry, after the slot map: vCard 3.0 and CSV for Names, iCalendar
// for the Calendar, JSON and text for Notes.
#include <cstdio>

#include "export.h"
#include "slot_map.h"

namespace dock {

namespace {

using slots::EscapeText;
using slots::KeptSlot;
using slots::Phone;
using slots::PlainText;

// ---- Shared ----

// The slots of an entry's frame, or nullptr when the entry is no frame.
const Json* FrameOf(const Json& entry) {
  // The pointer returned aims into the entry itself and nothing is copied, so it holds only while
  // the entry does.
  if (!entry.is_object()) return nullptr;
  // The explicit wrapper is looked at first, so a wrapped frame may have slots whose names begin
  // with '$' and still count as a frame. A `$frame` that holds anything but an object gives
  // nullptr.
  if (entry.contains("$frame")) return entry["$frame"].is_object() ? &entry["$frame"] : nullptr;
  // Without the wrapper, one key beginning with '$' is enough to rule the object out. An empty
  // object passes the loop and counts as a frame with no slots.
  for (const auto& [key, value] : entry.items())
    if (!key.empty() && key[0] == '$') return nullptr;  // a tagged value: a string, a binary, ...
  return &entry;
}

// The key may not be indexed through a const reference unless it exists, so `contains` has to come
// before the comparison.
bool IsSymbol(const Json& v, const char* name) {
  return v.is_object() && v.contains("$symbol") && v["$symbol"].is_string() && v["$symbol"] == name;
}

// A floating-point number is refused even when it is whole. On failure `*n` is left alone, and the
// calendar code relies on that to keep the defaults it set beforehand.
bool Integer(const Json& v, int64_t* n) {
  if (!v.is_number_integer()) return false;
  *n = v.get<int64_t>();
  return true;
}

// Non-empty text whose vCard/iCalendar escape reads back the same.
bool ExactText(const Json& v, std::string* text, std::string* escaped) {
  bool exact = false;
  // When the escape is not exact, `text` has still been filled in. Callers use that to write a
  // readable property and also keep the raw slot, so the result only tells whether the slot may be
  // dropped.
  if (!PlainText(v, text) || text->empty()) return false;
  *escaped = EscapeText(*text, &exact);
  return exact;
}

// The entry named for a message: its file in the backup, its store and a word of its own.
std::string EntryName(const ExportEntry& e, const char* label_slot) {
  std::string name = e.file.empty() ? std::string("an entry") : e.file;
  std::string label;
  const Json* frame = FrameOf(e.entry);
  // With no label slot, or none in the frame, the message has just the file and the store, as in
  // `an entry (store Internal)`; with one it becomes `an entry (store Internal, "Lunch")`.
  if (frame && label_slot && frame->contains(label_slot)) PlainText((*frame)[label_slot], &label);
  if (label.size() > 40) label = label.substr(0, 40) + "...";
  return name + " (store " + e.store + (label.empty() ? "" : ", \"" + label + "\"") + ")";
}

// One content line, folded after 75 octets (never inside a UTF-8 character), ending in CRLF.
void Line(std::string* out, const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    // The lead byte alone gives the length of the character. Plain ASCII and stray continuation
    // bytes count as one octet, so the loop moves on whatever the input holds.
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    // The whole character moves to the next line when it would pass 75: two octets at width 74
    // make 76, so the fold comes before them.
    if (width + n > 75) {
      *out += "\r\n ";
      // The space that opens a continuation counts towards its width. Eighty ASCII characters thus
      // give a line of 75 and then one of a space and 5; a full continuation line carries 74
      // octets of text.
      width = 1;
    }
    // `append` stops at the end of the string, so a character cut short there is copied as far as
    // it goes.
    out->append(text, i, n);
    width += n;
    i += n;
  }
  *out += "\r\n";
}

// This carries what the standard properties cannot give back, one property per slot. It goes
// through Line because a kept value can be far longer than 75 octets.
void KeepSlot(std::string* out, const std::string& slot, const Json& value) {
  Line(out, std::string(slots::kSlotProperty) + ":" + EscapeText(KeptSlot(slot, value)));
}

// The time of day is dropped without notice, so a caller that must not lose it tests `minutes %
// 1440` itself. vCard and CSV take the dashed form, iCalendar's DATE values the form without.
std::string Date(int64_t minutes, bool dashes) {
  slots::CivilTime t = slots::CivilOf(minutes);
  char buf[32];
  std::snprintf(buf, sizeof buf, dashes ? "%04d-%02u-%02u" : "%04d%02u%02u", t.year, t.month, t.day);
  return buf;
}

// Phones of a `phones` value, and whether the Newton's own shape of them (classes the table
// knows, numbers that read back) gives back the value itself.
std::vector<Phone> PhonesOf(const Json& v, bool* exact) {
  // The usable phones are returned even when `exact` ends up false. The caller then writes them
  // for other programs and keeps the original slot as well.
  std::vector<Phone> phones;
  *exact = v.is_array();
  if (!v.is_array()) return phones;
  for (const Json& item : v) {
    Phone p;
    if (!slots::PhoneOf(item, &p) || p.number.empty()) {
      *exact = false;
      // One unusable item does not stop the others from being exported, but the value as a whole
      // can no longer be called exact.
      continue;
    }
    bool text_exact = false;
    // Only the flag matters here; the escaped text is thrown away, and the vCard writer escapes
    // the number again when it writes the line.
    EscapeText(p.number, &text_exact);
    *exact = *exact && text_exact && slots::PhoneKindOf(p.newton_class).newton_class == p.newton_class;
    phones.push_back(p);
  }
  *exact = *exact && !phones.empty() && slots::PhonesJson(phones) == v;  // no TEL reads back as no slot
  return phones;
}

// Addresses of an `email` value; `exact` when one address reads back as the string, several as the array.
std::vector<std::string> EmailsOf(const Json& v, bool* exact) {
  std::vector<std::string> out;
  std::string one;
  if (PlainText(v, &one)) {
    if (!one.empty()) out.push_back(one);
  } else if (v.is_array()) {
    // Items that are empty or not text are skipped, and the size comparison below then fails. An
    // array of two addresses and an empty string yields both addresses but is not exact.
    for (const Json& item : v)
      if (PlainText(item, &one) && !one.empty()) out.push_back(one);
  }
  *exact = (v.is_string() && out.size() == 1) || (v.is_array() && out.size() >= 2 && out.size() == v.size());
  return out;
}

// Text of each paragraph of a note's `data` (or of Names' `notes` in that shape), a line feed between.
std::string ParagraphsText(const Json& data, bool* only_text) {
  // An empty array gives empty text with `only_text` still true. A paragraph with a second slot
  // beside `text` still adds its text but clears the flag, because that slot is not shown.
  std::string text, part;
  *only_text = data.is_array();
  if (!data.is_array()) return text;
  for (const Json& item : data) {
    const Json* para = FrameOf(item);
    if (!para || !para->contains("text") || !PlainText((*para)["text"], &part)) {
      *only_text = false;
      continue;
    }
    *only_text = *only_text && para->size() == 1;
    if (!text.empty()) text += "\n";
    text += part;
  }
  return text;
}

// Characters are replaced one for one, so the length stays the same and a CR LF pair becomes two
// line feeds.
std::string CrToLf(std::string s) {
  for (char& c : s)
    if (c == '\r') c = '\n';
  return s;
}

// ---- vCard ----

class Vcard : public ExportFormat {
 public:
  const char* soup() const override { return "Names"; }

  // Each slot can leave two traces: a standard property other programs understand, and a kept line
  // when that property would not read back as the same value. The pieces gather in separate
  // strings because the frame's slots come in their own order while the card is put together in a
  // fixed one.
  std::string Entry(const ExportEntry& e, Omissions* left_out) override {
    const Json* frame = FrameOf(e.entry);
    if (!frame) {
      left_out->entries.push_back(EntryName(e, nullptr) + ": it is not a frame");
      return "";
    }
    std::string n[5], adr[7], fn, props, kept;
    for (const auto& [slot, v] : frame->items()) {
      std::string text, escaped;
      bool exact = false;
      if (slot == "name") {
        // Name decides part by part what has to be kept, so the general test at the end of the
        // loop is passed over.
        Name(v, n, &fn, &kept);
        continue;
      }
      if (const slots::TextSlot* t = Find(slots::kNamesText, slot)) {
        // Notes made of paragraphs are always kept as well as written, because the joined text no
        // longer shows how the paragraphs were divided or what else they held.
        if (slot == "notes" && v.is_array()) {
          bool only_text = false;
          std::string notes = ParagraphsText(v, &only_text);
          if (!notes.empty()) Line(&props, std::string(t->vcard) + ":" + EscapeText(notes));
          KeepSlot(&kept, slot, v);
          continue;
        }
        exact = ExactText(v, &text, &escaped);
        if (!text.empty()) Line(&props, std::string(t->vcard) + ":" + EscapeText(text));
        if (slot == "company") company_ = text;
      } else if (size_t part = AddressPart(slot); part != 0) {
        exact = ExactText(v, &text, &escaped);
        if (!text.empty()) adr[part] = EscapeText(text);
      } else if (slot == "phones") {
        for (const Phone& p : PhonesOf(v, &exact))
          Line(&props, std::string("TEL;TYPE=") + slots::PhoneKindOf(p.newton_class).vcard_types + ":" + EscapeText(p.number));
      } else if (slot == "email") {
        for (const std::string& m : EmailsOf(v, &exact)) Line(&props, "EMAIL;TYPE=INTERNET:" + EscapeText(m));
      } else if (slot == "bday") {
        // A birthday of whole days is exact. A count such as 1470, one day and 30 minutes, still
        // gives a BDAY, but the 30 minutes are lost in it and the slot is kept too.
        int64_t minutes = 0;
        if (Integer(v, &minutes)) {
          Line(&props, "BDAY:" + Date(minutes, true));
          exact = minutes % 1440 == 0;
        }
      }
      // A slot that no branch above knows arrives here with `exact` still false, so unknown slots
      // are carried along by default.
      if (!exact) KeepSlot(&kept, slot, v);
    }
    // A card without a personal name is shown under its company. This has to wait until the loop
    // is over, since `company` may be visited before or after `name`.
    if (fn.empty()) fn = company_;
    // One object writes all the cards of an export, so a company left here would become the name
    // of a later card that has neither.
    company_.clear();
    std::string out;
    Line(&out, "BEGIN:VCARD");
    Line(&out, "VERSION:3.0");
    // The parts were escaped one at a time when they were stored, so the semicolons added here are
    // the only bare ones. ADR below is built the same way.
    Line(&out, "N:" + n[0] + ";" + n[1] + ";" + n[2] + ";" + n[3] + ";" + n[4]);
    Line(&out, "FN:" + EscapeText(fn));
    out += props;
    bool any_address = false;
    for (const std::string& part : adr) any_address = any_address || !part.empty();
    if (any_address) {
      std::string line = "ADR:";
      // All seven fields are written once any is filled, since a reader tells them apart by
      // position. With only index 2 set to `Main St` the line is `ADR:;;Main St;;;;`.
      for (size_t i = 0; i < 7; ++i) line += (i ? ";" : "") + adr[i];
      Line(&out, line);
    }
    Line(&out, std::string(slots::kStoreProperty) + ":" + EscapeText(e.store));
    out += kept;
    Line(&out, "END:VCARD");
    return out;
  }

 private:
  template <size_t N>
  static const slots::TextSlot* Find(const slots::TextSlot (&table)[N], const std::string& slot) {
    for (const slots::TextSlot& t : table)
      if (slot == t.slot) return &t;
    return nullptr;
  }
  static size_t AddressPart(const std::string& slot) {
    for (size_t i = 0; i < std::size(slots::kAddressParts); ++i)
      if (slots::kAddressParts[i][0] && slot == slots::kAddressParts[i]) return i;
    // Zero doubles as "not an address slot", so a slot name placed at index 0 of the table would
    // never be found and the first ADR field stays empty.
    return 0;
  }

  // N from the name frame's parts; what N cannot give back stays in the kept `name`.
  static void Name(const Json& v, std::string (&n)[5], std::string* fn, std::string* kept) {
    std::string text, escaped;
    // A name that is plain text does not say which part is which, so it only fills FN; N stays
    // empty and the value is kept whole.
    if (PlainText(v, &text)) {
      *fn = text;
      KeepSlot(kept, "name", v);
      return;
    }
    const Json* frame = FrameOf(v);
    // A wrapped frame is kept whole, because picking out its parts would lose the wrapper.
    if (!frame || v.contains("$frame")) {
      KeepSlot(kept, "name", v);
      return;
    }
    Json rest = Json::object();
    std::string first, last;
    for (const auto& [part, value] : frame->items()) {
      size_t at = 0;
      while (at < 5 && (!slots::kNameParts[at][0] || part != slots::kNameParts[at])) ++at;
      // A part the table lacks leaves `at` at 5 and is never exact, so it goes to `rest`. Only
      // such leftovers are kept: a name whose parts all fit N leaves no kept line.
      bool exact = at < 5 && ExactText(value, &text, &escaped);
      if (at < 5 && !text.empty()) n[at] = EscapeText(text);
      if (part == "first") PlainText(value, &first);
      if (part == "last") PlainText(value, &last);
      if (!exact) rest[part] = value;
      // Cleared so that a value that is not text cannot take over the text of the part before it.
      text.clear();
    }
    *fn = first + (first.empty() || last.empty() ? "" : " ") + last;
    if (!rest.empty()) KeepSlot(kept, "name", rest);
  }

  std::string company_;
};

// ---- CSV ----

std::string CsvField(const std::string& s) {
  // Fields free of commas, quotes and line ends stay bare. Otherwise the field is quoted and each
  // inner quote doubled: `a "b", c` becomes `"a ""b"", c"`.
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class Csv : public ExportFormat {
 public:
  const char* soup() const override { return "Names"; }

  Csv() {
    // The name's columns must come first: Name uses an index into kNameColumns directly as a
    // column number, and SlotColumn starts its search just behind them. The order of the groups
    // after them is not tied to any index.
    for (const slots::TextSlot& t : slots::kNameColumns) Column(t.csv, t.slot);
    for (const slots::TextSlot& t : slots::kNamesText) Column(t.csv, t.slot);
    for (const slots::PhoneKind& k : slots::kPhoneKinds) Column(k.csv_column, "phones");
    Column(slots::kEmailColumn, "email");
    for (const slots::TextSlot& t : slots::kAddressColumns) Column(t.csv, t.slot);
    Column(slots::kBirthdayColumn, "bday");
    // The empty slot name marks a column that no slot of the entry fills; SlotColumn passes it
    // over and Entry fills it by its heading.
    Column(slots::kCsvStoreColumn, "");
    Column(slots::kCsvSlotsColumn, "");
  }

  std::string Begin() override {
    std::string out;
    for (size_t i = 0; i < heads_.size(); ++i) out += (i ? "," : "") + CsvField(heads_[i]);
    return out + "\r\n";
  }

  std::string Entry(const ExportEntry& e, Omissions* left_out) override {
    const Json* frame = FrameOf(e.entry);
    if (!frame) {
      left_out->entries.push_back(EntryName(e, nullptr) + ": it is not a frame");
      return "";
    }
    // One cell per heading is there from the start, so each row has as many fields as the header
    // even when slots are missing.
    std::vector<std::string> fields(heads_.size());
    Json kept = Json::object();
    for (const auto& [slot, v] : frame->items()) {
      bool exact = false;
      std::string text;
      if (slot == "name") {
        Name(v, &fields, &kept);
        continue;
      }
      if (slot == "phones") {
        exact = Phones(v, &fields);
      } else if (slot == "email") {
        std::vector<std::string> mails = EmailsOf(v, &exact);
        std::string& cell = fields[Index(slots::kEmailColumn)];
        for (const std::string& m : mails) {
          // Addresses share a cell with "; " between them, so one that contains "; " itself could
          // not be split back correctly, and the slot has to be kept.
          exact = exact && m.find("; ") == std::string::npos;
          cell += (cell.empty() ? "" : "; ") + m;
        }
      } else if (slot == "bday") {
        int64_t minutes = 0;
        if (Integer(v, &minutes)) {
          fields[Index(slots::kBirthdayColumn)] = Date(minutes, true);
          exact = minutes % 1440 == 0;
        }
      } else if (size_t at = SlotColumn(slot); at < heads_.size() && PlainText(v, &text)) {
        fields[at] = text;
        // An empty string is kept because its cell would look the same as that of an entry without
        // the slot.
        exact = !text.empty();
      }
      if (!exact) kept[slot] = v;
    }
    fields[Index(slots::kCsvStoreColumn)] = e.store;
    if (!kept.empty()) {
      // A kept slot whose name begins with '$' would make the bare object look like a tagged
      // value, which FrameOf refuses; the wrapper prevents that.
      bool tagged = false;
      for (const auto& [slot, v] : kept.items()) tagged = tagged || (!slot.empty() && slot[0] == '$');
      if (tagged) kept = Json{{"$frame", std::move(kept)}};  // as varnel.h tags it
      // The dump has no line breaks between its parts, and bytes that are not valid UTF-8 are
      // replaced, where the default handler would throw and end the export.
      fields[Index(slots::kCsvSlotsColumn)] = kept.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvField(fields[i]);
    return out + "\r\n";
  }

 private:
  void Column(const char* head, const char* slot) {
    heads_.push_back(head);
    column_slots_.push_back(slot);
  }
  // An unknown heading gives the column count, which is past the end. Callers use the result as an
  // index without testing it, so each heading they pass must have been added in the constructor.
  size_t Index(const char* head) const {
    for (size_t i = 0; i < heads_.size(); ++i)
      if (heads_[i] == head) return i;
    return heads_.size();
  }
  // The column of a text slot (not the name's parts, not phones, e-mail or birthday).
  size_t SlotColumn(const std::string& slot) const {
    // These slots have columns of their own but need special handling, so they must not be matched
    // as plain text here.
    if (slot == "phones" || slot == "email" || slot == "bday") return heads_.size();
    for (size_t i = std::size(slots::kNameColumns); i < heads_.size(); ++i)
      if (column_slots_[i][0] && slot == column_slots_[i]) return i;
    return heads_.size();
  }

  void Name(const Json& v, std::vector<std::string>* fields, Json* kept) const {
    const Json* frame = FrameOf(v);
    // Plain text goes under Last Name so that a spreadsheet shows something, while the value
    // itself is kept whole beside it.
    if (!frame || v.contains("$frame")) {
      std::string text;
      if (PlainText(v, &text)) (*fields)[Index("Last Name")] = text;
      (*kept)["name"] = v;
      return;
    }
    Json rest = Json::object();
    for (const auto& [part, value] : frame->items()) {
      size_t at = heads_.size();
      for (size_t i = 0; i < std::size(slots::kNameColumns); ++i)
        if (part == slots::kNameColumns[i].slot) at = i;
      std::string text;
      if (at < heads_.size() && PlainText(value, &text) && !text.empty()) (*fields)[at] = text;
      else rest[part] = value;
    }
    if (!rest.empty()) (*kept)["name"] = rest;
  }

  // The phones in their kinds' columns; exact when reading the columns back in column order
  // gives the value itself.
  bool Phones(const Json& v, std::vector<std::string>* fields) const {
    // Sorting phones into columns can change their order. If the table lists kind A before B and
    // the value holds B then A, the columns read back as A, B; the final comparison fails and the
    // slot is kept.
    bool exact = false;
    std::vector<Phone> phones = PhonesOf(v, &exact);
    std::vector<Phone> in_column_order;
    for (const slots::PhoneKind& kind : slots::kPhoneKinds) {
      std::string& cell = (*fields)[Index(kind.csv_column)];
      for (const Phone& p : phones) {
        // Kinds are compared by address, so PhoneKindOf has to return a reference into
        // kPhoneKinds; a copy would match no column.
        if (&slots::PhoneKindOf(p.newton_class) != &kind) continue;
        exact = exact && p.number.find("; ") == std::string::npos;
        cell += (cell.empty() ? "" : "; ") + p.number;
        in_column_order.push_back(p);
      }
    }
    return exact && slots::PhonesJson(in_column_order) == v;
  }

  std::vector<std::string> heads_;
  // Runs parallel to `heads_`, and Column adds to both so that they stay the same length. The
  // pointers are borrowed from the tables and literals.
  std::vector<const char*> column_slots_;
};

// ---- iCalendar ----

class Ical : public ExportFormat {
 public:
  const char* soup() const override { return "Calendar"; }

  std::string Begin() override {
    std::string out;
    Line(&out, "BEGIN:VCALENDAR");
    Line(&out, "VERSION:2.0");
    Line(&out, "PRODID:-//newton-dock//Newton Calendar//EN");
    return out;
  }
  std::string End() override {
    std::string out;
    Line(&out, "END:VCALENDAR");
    return out;
  }

  std::string Entry(const ExportEntry& e, Omissions* left_out) override {
    const Json* frame = FrameOf(e.entry);
    int64_t start = 0;
    if (!frame) {
      left_out->entries.push_back(EntryName(e, nullptr) + ": it is not a frame");
      return "";
    }
    if (!frame->contains("mtgStartDate") || !Integer((*frame)["mtgStartDate"], &start)) {
      left_out->entries.push_back(EntryName(e, "mtgText") + ": it has no start date (mtgStartDate)");
      return "";
    }
    // A duration of -1 stands for "none that can be used". The stamp falls back to the start
    // because iCalendar requires a DTSTAMP in every event.
    int64_t duration = -1, stamp = start;
    if (frame->contains("mtgDuration")) Integer((*frame)["mtgDuration"], &duration);
    if (frame->contains("_modTime")) Integer((*frame)["_modTime"], &stamp);
    bool event = frame->contains("viewStationery") && IsSymbol((*frame)["viewStationery"], "event");
    // All day needs an event that starts at midnight and lasts whole days, or has no duration
    // slot. A start of 2880 with a duration of 1440 qualifies; a duration of 0, or one that is no
    // integer, does not.
    bool all_day = event && start % 1440 == 0 && (!frame->contains("mtgDuration") || (duration > 0 && duration % 1440 == 0));
    // Read ahead of the loop because the alarm's description needs the text too, and the alarm's
    // slot may come before `mtgText`.
    std::string text, escaped;
    bool text_exact = frame->contains("mtgText") && ExactText((*frame)["mtgText"], &text, &escaped);

    std::string out, kept, valarm;  // an alarm, a component, follows the event's properties
    Line(&out, "BEGIN:VEVENT");
    // The store is joined to the id so that equal ids in two stores do not give the same UID. An
    // entry without an id uses its file name.
    std::string id = frame->contains("_uniqueID") ? (*frame)["_uniqueID"].dump() : SafeId(e.file);
    Line(&out, "UID:" + EscapeText(id + "-" + SafeId(e.store) + "@newton-dock"));
    Line(&out, "DTSTAMP:" + NewtonMinutesCompact(stamp) + "Z");
    Line(&out, all_day ? "DTSTART;VALUE=DATE:" + Date(start, false) : "DTSTART:" + NewtonMinutesCompact(start));
    for (const auto& [slot, v] : frame->items()) {
      bool exact = false;
      if (slot == "mtgStartDate") {
        exact = true;
      } else if (slot == "mtgDuration") {
        // A negative or unreadable duration writes no property, and the slot is kept. Otherwise
        // 2880 gives `P2D` for an all-day event, and 90 gives `PT90M` for a timed one.
        exact = duration >= 0;
        if (exact) Line(&out, all_day ? "DURATION:P" + std::to_string(duration / 1440) + "D" : "DURATION:PT" + std::to_string(duration) + "M");
      } else if (slot == "mtgText") {
        exact = text_exact;
        if (!text.empty()) Line(&out, "SUMMARY:" + EscapeText(text));
      } else if (slot == "mtgAlarm") {
        int64_t alarm = 0;
        if (Integer(v, &alarm)) {
          exact = true;
          Line(&valarm, "BEGIN:VALARM");
          Line(&valarm, "ACTION:DISPLAY");
          Line(&valarm, "DESCRIPTION:" + (text.empty() ? std::string("Reminder") : EscapeText(text)));
          // The trigger is relative to the start: an alarm 15 minutes earlier gives `-PT15M`, one
          // 10 minutes later `PT10M`.
          int64_t before = start - alarm;
          Line(&valarm, before >= 0 ? "TRIGGER:-PT" + std::to_string(before) + "M" : "TRIGGER:PT" + std::to_string(-before) + "M");
          Line(&valarm, "END:VALARM");
        }
      } else if (slot == "viewStationery") {
        // A date-only start already marks an all-day event, and a meeting is the plain case. An
        // event with a time of day looks like a meeting in iCalendar, so its slot is kept.
        exact = all_day || IsSymbol(v, "meeting");
      }
      if (!exact) KeepSlot(&kept, slot, v);
    }
    Line(&out, std::string(slots::kStoreProperty) + ":" + EscapeText(e.store));
    out += kept;
    out += valarm;
    Line(&out, "END:VEVENT");
    return out;
  }

 private:
  static std::string SafeId(const std::string& s) {
    std::string out;
    for (char c : s) out += (c == ' ' || c == '/' || c == '\\') ? '_' : c;
    return out;
  }
};

// ---- Notes ----

struct NoteParts {
  std::string title, text;
  // Valid only when `has_when` is set; test that flag, not the -1.
  int64_t when = -1;
  bool has_when = false;
};

// A null `left_out` means that nothing is lost, as in the JSON export, which carries the whole
// entry. Otherwise each slot that is not fully shown is counted under its name, added up over all
// entries.
NoteParts NoteOf(const Json& frame, Omissions* left_out) {
  NoteParts n;
  for (const auto& [slot, v] : frame.items()) {
    bool shown = false;
    if (slot == "title") shown = PlainText(v, &n.title);
    else if (slot == "timestamp") shown = n.has_when = Integer(v, &n.when);
    else if (slot == "data") n.text = ParagraphsText(v, &shown);
    if (!shown && left_out) ++left_out->slots[slot];
  }
  if (n.text.empty() && frame.contains("text")) PlainText(frame["text"], &n.text);
  n.text = CrToLf(n.text);
  return n;
}

class NotesJson : public ExportFormat {
 public:
  const char* soup() const override { return "Notes"; }
  std::string Begin() override { return "["; }
  // With no entries the brackets close directly into `[]`; otherwise the closing one gets a line
  // of its own.
  std::string End() override { return first_ ? "]\n" : "\n]\n"; }

  std::string Entry(const ExportEntry& e, Omissions*) override {
    Json note = {{"store", e.store}};
    if (const Json* frame = FrameOf(e.entry)) {
      NoteParts n = NoteOf(*frame, nullptr);
      note["title"] = n.title;
      note["text"] = n.text;
      note["created"] = n.has_when ? Json(NewtonMinutesText(n.when)) : Json(nullptr);
      if (frame->contains("_uniqueID")) note["id"] = (*frame)["_uniqueID"];
    }
    // The complete entry goes along whatever it is, so one that is no frame still appears, with
    // just its store and itself.
    note["entry"] = e.entry;
    std::string text = note.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out = first_ ? "\n  " : ",\n  ";
    first_ = false;
    // Indents the note to its depth in the array. Line feeds inside JSON strings are written as
    // escapes, so only those of the layout are touched.
    for (char c : text) c == '\n' ? out += "\n  " : out += c;
    return out;
  }

 private:
  bool first_ = true;
};

class NotesText : public ExportFormat {
 public:
  const char* soup() const override { return "Notes"; }
  // Plain text has no place for kept slots, so what it cannot show is only reported through
  // `left_out`.
  std::string Entry(const ExportEntry& e, Omissions* left_out) override {
    const Json* frame = FrameOf(e.entry);
    if (!frame) {
      left_out->entries.push_back(EntryName(e, nullptr) + ": it is not a frame");
      return "";
    }
    NoteParts n = NoteOf(*frame, left_out);
    std::string out = "== " + (n.title.empty() ? std::string("(untitled)") : CrToLf(n.title));
    if (n.has_when) out += " (" + NewtonMinutesText(n.when) + ")";
    return out + " ==\n" + n.text + "\n\n";
  }
};

}  // namespace

std::unique_ptr<ExportFormat> MakeExportFormat(const std::string& name) {
  if (name == "vcard") return std::make_unique<Vcard>();
  if (name == "csv") return std::make_unique<Csv>();
  if (name == "ical") return std::make_unique<Ical>();
  if (name == "json") return std::make_unique<NotesJson>();
  if (name == "text") return std::make_unique<NotesText>();
  return nullptr;
}

// A new format object for each call gives it fresh state, such as the flag for the first JSON
// note. An unknown format gives an empty string, and `left_out` must not be null, since the
// formats write to it untested.
std::string ExportText(const std::string& format, const std::vector<ExportEntry>& entries, Omissions* left_out) {
  std::unique_ptr<ExportFormat> f = MakeExportFormat(format);
  if (!f) return "";
  std::string out = f->Begin();
  for (const ExportEntry& e : entries) out += f->Entry(e, left_out);
  return out + f->End();
}

// The seconds are fixed at 00 because the count has no finer unit than a minute; the shape is
// `20240102T030500`.
std::string NewtonMinutesCompact(int64_t minutes) {
  slots::CivilTime t = slots::CivilOf(minutes);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d00", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

// The readable form, for note headings and the JSON `created` field, shaped like `2024-01-02
// 03:05`.
std::string NewtonMinutesText(int64_t minutes) {
  slots::CivilTime t = slots::CivilOf(minutes);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

}  // namespace dock
