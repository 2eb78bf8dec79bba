// CSV in export's layout to Names; text (export's, or any) and export's JSON to Notes.
#include <algorithm>
#include <cstdio>

#include "content_lines.h"
#include "import_formats.h"
#include "slot_map.h"

namespace dock {

namespace {

// Cuts CSV, plain text or JSON into rows or notes, then turns each piece into a Card or Note, from
// that into a Json entry, and hands it to ImportRead with a label. A piece that cannot be carried
// is refused and the loop goes on; a fault of the whole, such as a missing header or unreadable
// JSON, refuses the file before anything is added. Details dropped from a piece go to LeaveOut.
// The line told with each comes from scanning the text (CsvRows, JsonShape, the split in
// ReadNotesText), since the parsed values do not hold one.
constexpr int kMaxJsonDepth = 64;  // nlohmann copies and frees values recursively

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// The whole file is judged at once: one sequence that is not UTF-8 makes all of it Latin-1. What
// follows can then count on UTF-8, as the title cut in ReadNotesText does.
std::string TextOf(const std::string& s) { return IsUtf8(s) ? s : Latin1ToUtf8(s, true); }

// RFC 4180 rows, each with the line it starts on.
struct Row {
  int line;
  std::vector<std::string> cells;
};
// A quote opens quoted text anywhere in a cell; within it commas and line ends are plain text, so
// one row can span lines, and a doubled quote stands for one. Rows of a single empty cell, such as
// blank lines, are dropped.
std::vector<Row> CsvRows(const std::string& text) {
  std::vector<Row> rows;
  // A row holds at least one cell whenever it is read; back() and cells[0] depend on it.
  Row row{1, {std::string()}};
  bool quoted = false;
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') ++line;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') row.cells.back() += '"', ++i;
      else if (c == '"') quoted = false;
      else row.cells.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.cells.emplace_back();
    } else if (c == '\r' || c == '\n') {
      // Of CR LF, the CR is passed over so that the LF ends the row and counts the line once; a
      // lone CR has to count its line itself.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (c == '\r') ++line;
      if (row.cells.size() > 1 || !row.cells[0].empty()) rows.push_back(std::move(row));
      row = Row{line, {std::string()}};
    } else {
      row.cells.back() += c;
    }
  }
  if (row.cells.size() > 1 || !row.cells[0].empty()) rows.push_back(std::move(row));
  return rows;
}

std::vector<std::string> SplitList(const std::string& cell) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t semi = cell.find(';', at);
    std::string part = Trim(cell.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (!part.empty()) out.push_back(part);
    if (semi == std::string::npos) return out;
    at = semi + 1;
  }
}

// "YYYY-MM-DD HH:MM" as Newton minutes; -1 when it is not that.
int64_t ParseNoteTime(const std::string& t) {
  // sscanf must fill exactly five fields: a sixth means text after the minutes. One-digit parts
  // are read too, so 2024-5-1 9:05 passes. Years before 1904 would count below zero, where -1
  // already means failure.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  char tail = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5) return -1;
  if (y < 1904 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return -1;
  return NewtonMinutesOf(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi);
}

// The deepest nesting of arrays and objects, and the line each top-level item starts on.
int JsonShape(const std::string& text, std::vector<int>* item_lines) {
  int depth = 0, deepest = 0, line = 1;
  bool in_string = false, expect_item = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') ++line;
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // expect_item is set by the opening [ and by each comma at depth 1; the ] is excluded so that
    // an empty list gives no item.
    if (depth == 1 && expect_item && c != ']') {
      item_lines->push_back(line);
      expect_item = false;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (depth == 1) expect_item = c == '[';
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expect_item = true;
    }
  }
  return deepest;
}

}  // namespace

void ReadNamesCsv(const std::string& file, const std::string& raw, ImportRead* out) {
  std::string text = TextOf(raw);
  std::vector<Row> rows = CsvRows(text);
  if (rows.empty()) return out->Refuse(file, 0, "holds no header line of Names columns");
  enum Column { kFirst, kLast, kHonorific, kCompany, kTitle, kPhone, kEmail, kStreet, kCity, kRegion, kPostal, kCountry,
                kNotes, kBirthday, kSlots, kStore, kOther };
  struct Known {
    const char* header;
    Column column;
    const char* phone_class;
  };
  static const Known kColumns[] = {
      {"First Name", kFirst, nullptr},     {"Last Name", kLast, nullptr},          {"Company", kCompany, nullptr},
      {"Title", kTitle, nullptr},          {"Work Phone", kPhone, "workPhone"},    {"Home Phone", kPhone, "homePhone"},
      {"Mobile Phone", kPhone, "mobilePhone"}, {"Fax", kPhone, "faxPhone"},        {"Other Phone", kPhone, ""},
      {"E-mail", kEmail, nullptr},         {"Street", kStreet, nullptr},           {"City", kCity, nullptr},
      {"Region", kRegion, nullptr},        {"Postal Code", kPostal, nullptr},      {"Country", kCountry, nullptr},
      {"Honorific", kHonorific, nullptr},  {"Home Fax", kPhone, "homeFaxPhone"},   {"Car Phone", kPhone, "carPhone"},
      {"Pager", kPhone, "beeperPhone"},    {slots::kCsvSlotsColumn, kSlots, nullptr}, {slots::kCsvStoreColumn, kStore, nullptr},
      {"Notes", kNotes, nullptr},          {slots::kBirthdayColumn, kBirthday, nullptr}};
  std::vector<const Known*> header;
  int known = 0;
  for (const std::string& h : rows[0].cells) {
    const Known* k = nullptr;
    for (const Known& candidate : kColumns)
      if (Upper(Trim(h)) == Upper(candidate.header)) k = &candidate;
    known += k != nullptr;
    header.push_back(k);
  }
  if (known < 2) return out->Refuse(file, 1, "its first line is not a header of Names columns (First Name, Last Name, ...)");
  bool exported = false;  // export's own layout, which names the store or keeps slots
  for (const Known* k : header) exported = exported || (k && (k->column == kSlots || k->column == kStore));
  for (size_t r = 1; r < rows.size(); ++r) {
    const Row& row = rows[r];
    Card card;
    card.exported = exported;
    std::string kept;
    bool too_long = false;
    for (size_t i = 0; i < row.cells.size(); ++i) {
      std::string cell = NewtonLineBreaks(Trim(row.cells[i]));
      if (cell.empty()) continue;
      too_long = too_long || cell.size() > kMaxImportText;
      // A row may have more cells than the header; the extra ones have no name and are reported by
      // number, counted from 1.
      const Known* k = i < header.size() ? header[i] : nullptr;
      if (!k) {
        out->LeaveOut(file, "the column " + (i < rows[0].cells.size() ? "\"" + Trim(rows[0].cells[i]) + "\"" : std::to_string(i + 1)),
                      row.line);
        continue;
      }
      switch (k->column) {
        case kFirst: card.first = cell; break;
        case kLast: card.last = cell; break;
        case kHonorific: card.honorific = cell; break;
        // Taken from the raw cell: this is JSON text, and the line break change made for the
        // card's text fields is not meant for it.
        case kSlots: kept = row.cells[i]; break;
        case kStore: break;  // the store the card came from; import adds to the store it is given
        case kCompany: card.company = cell; break;
        case kTitle: card.title = cell; break;
        case kPhone:
          for (const std::string& n : SplitList(cell)) card.phones.emplace_back(k->phone_class, n);
          break;
        case kEmail:
          for (const std::string& m : SplitList(cell)) card.emails.push_back(m);
          break;
        case kStreet: card.address = cell; break;
        case kCity: card.city = cell; break;
        case kRegion: card.region = cell; break;
        case kPostal: card.postal_code = cell; break;
        case kCountry: card.country = cell; break;
        case kNotes: card.notes = cell; break;
        case kBirthday:
          card.has_bday = BirthdayMinutes(cell, &card.bday);
          if (!card.has_bday) out->LeaveOut(file, "the column \"" + std::string(slots::kBirthdayColumn) + "\" (not a date)", row.line);
          break;
        case kOther: break;
      }
    }
    // One field over the limit refuses the row rather than cutting the field short. A row left
    // with no card data and no kept slots adds nothing.
    if (too_long) {
      out->Refuse(file, row.line, "a row cannot be carried: a field is longer than " + std::to_string(kMaxImportText) + " bytes");
    } else if (!card.Empty() || !kept.empty()) {
      Json entry = NameEntry(card);
      if (!kept.empty() && !slots::ApplyKeptSlots(kept, &entry))
        out->LeaveOut(file, "the column \"" + std::string(slots::kCsvSlotsColumn) + "\" (not a JSON frame)", row.line);
      out->Add(ImportEntry{"Names", std::move(entry), file, row.line, card.Label()});
    }
  }
}

void ReadNotesText(const std::string& file, const std::string& raw, int64_t now_minutes, ImportRead* out) {
  std::string text = TextOf(raw);
  // Export's layout: "== TITLE (YYYY-MM-DD HH:MM) ==" before each note, a blank line after it.
  struct Part {
    int line;
    Note note;
  };
  std::vector<Part> parts;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
    at = end + 1;
  }
  // At least six characters, so that the two marks do not overlap and substr(3, size - 6) below
  // stays valid; "== ==" is no header.
  auto header = [](const std::string& l) { return l.size() >= 6 && l.compare(0, 3, "== ") == 0 && l.compare(l.size() - 3, 3, " ==") == 0; };
  size_t first = 0;
  while (first < lines.size() && Trim(lines[first]).empty()) ++first;
  // The first line with text decides the layout for the whole file. Under export's, each later
  // header line starts a new note.
  if (first < lines.size() && header(lines[first])) {
    for (size_t i = first; i < lines.size(); ++i) {
      if (header(lines[i])) {
        Part p{static_cast<int>(i + 1), {}};
        std::string head = lines[i].substr(3, lines[i].size() - 6);
        // The last " (" is used, so a title may hold parentheses itself. In "Lunch (2024-05-01
        // 12:30)" it is at 5 of 24 characters, and 24 - 5 - 3 = 16 are the time. If they are no
        // time, they stay in the title.
        size_t open = head.rfind(" (");
        if (open != std::string::npos && head.back() == ')') {
          int64_t when = ParseNoteTime(head.substr(open + 2, head.size() - open - 3));
          if (when >= 0) p.note.timestamp = when, head = head.substr(0, open);
        }
        p.note.title = head == "(untitled)" ? "" : head;
        parts.push_back(std::move(p));
      } else {
        std::string& body = parts.back().note.text;
        // The part's line is the header's, counted from 1, which equals the index of the line
        // right after it. Only that one goes without a leading CR, so a blank first line is kept
        // as a line of its own.
        body += (body.empty() && parts.back().line == static_cast<int>(i) ? "" : "\r") + lines[i];
      }
    }
    // Each note's text is followed by one blank line (and the file by a line end).
    for (Part& p : parts) {
      std::string& body = p.note.text;
      while (!body.empty() && body.back() == '\r') body.pop_back();
    }
  } else {
    Part p{static_cast<int>(first + 1), {}};
    for (size_t i = first; i < lines.size(); ++i) p.note.text += (i == first ? "" : "\r") + lines[i];
    while (!p.note.text.empty() && p.note.text.back() == '\r') p.note.text.pop_back();
    std::string title = first < lines.size() ? Trim(lines[first]) : "";
    if (title.size() > 60) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where one
      // starts. If a two-byte character fills bytes 59 and 60, the title ends after 59 bytes.
      size_t cut = 60;
      while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
      title = title.substr(0, cut);
    }
    p.note.title = title;
    if (!p.note.text.empty()) parts.push_back(std::move(p));
  }
  if (parts.empty()) return out->Refuse(file, 0, "holds no text for a note");
  for (Part& p : parts) {
    if (p.note.text.size() > kMaxImportText) {
      out->Refuse(file, p.line, "a note cannot be carried: its text is longer than " + std::to_string(kMaxImportText) + " bytes");
      continue;
    }
    if (p.note.timestamp < 0) p.note.timestamp = now_minutes;
    std::string label = p.note.title.empty() ? "(untitled)" : p.note.title;
    out->Add(ImportEntry{"Notes", NoteEntry(p.note), file, p.line, label});
  }
}

void ReadNotesJson(const std::string& file, const std::string& text, int64_t now_minutes, ImportRead* out) {
  std::vector<int> item_lines;
  if (JsonShape(text, &item_lines) > kMaxJsonDepth)
    return out->Refuse(file, 0, "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels; nothing was read");
  Json all = Json::parse(text, nullptr, false);
  if (all.is_discarded()) return out->Refuse(file, 0, "is not JSON (a list of notes as export writes them)");
  if (all.is_object()) {
    all = Json::array({all});
    item_lines.insert(item_lines.begin(), 1);
  }
  if (!all.is_array()) return out->Refuse(file, 0, "is not a list of notes");
  for (size_t i = 0; i < all.size(); ++i) {
    const Json& item = all[i];
    int line = i < item_lines.size() ? item_lines[i] : 0;
    if (!item.is_object()) {
      out->Refuse(file, line, "a note cannot be carried: it is not an object with title and text");
      continue;
    }
    Note n;
    bool ok = true;
    const Json* whole = nullptr;  // export's "entry": the note as the Newton held it
    for (const auto& [key, value] : item.items()) {
      if (key == "store" || key == "id") continue;  // where export found it
      // An "entry" that is no object falls through to the unknown keys and is left out.
      if (key == "entry" && value.is_object()) {
        whole = &value;
        continue;
      }
      if (key == "title" && value.is_string()) {
        n.title = NewtonLineBreaks(value.get<std::string>());
      } else if (key == "text" && value.is_string()) {
        n.text = NewtonLineBreaks(value.get<std::string>());
      } else if (key == "created" && (value.is_null() || value.is_string())) {
        // null leaves the timestamp unset, for now_minutes further down; a string that is no time
        // refuses the note.
        if (value.is_string() && (n.timestamp = ParseNoteTime(value.get<std::string>())) < 0) {
          out->Refuse(file, line, "a note cannot be carried: its created time \"" + value.get<std::string>() +
                                      "\" is not YYYY-MM-DD HH:MM");
          ok = false;
        }
      } else if (key == "title" || key == "text" || key == "created") {
        out->Refuse(file, line, "a note cannot be carried: its " + key + " is not text");
        ok = false;
      } else {
        out->LeaveOut(file, "the key \"" + key + "\" of a note", line);
      }
      if (!ok) break;
    }
    if (!ok) continue;
    if (n.text.size() > kMaxImportText || n.title.size() > kMaxImportText) {
      out->Refuse(file, line, "a note cannot be carried: its text is longer than " + std::to_string(kMaxImportText) + " bytes");
      continue;
    }
    if (n.timestamp < 0) n.timestamp = now_minutes;
    // Export's "entry" is the note as the Newton held it: it is taken whole.
    Json entry = NoteEntry(n);
    // Starts empty so that no slots from NoteEntry mix with the held ones. If the frame cannot be
    // applied, the entry built from title, text and created stands.
    Json as_held = Json::object();
    if (whole && slots::ApplyKeptSlots(whole->dump(), &as_held)) entry = std::move(as_held);
    else if (whole) out->LeaveOut(file, "the key \"entry\" of a note (not a frame)", line);
    out->Add(ImportEntry{"Notes", std::move(entry), file, line, n.title.empty() ? "(untitled)" : n.title});
  }
}

}  // namespace dock
