// Reading desktop files into Newton entries: vCard 2.1/3.0/4.0 and CSV to Names, iCalendar to
// Calendar, text and JSON to Notes. Each entry has the shape the Newton's own applications give
// it (and that export reads); what a file holds that no slot can keep is named, never dropped
// without a word. Files are hostile input: sizes and counts are bounded, garbage gives errors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "varnel.h"

namespace dock {

inline constexpr uint64_t kMaxImportFileBytes = 64u << 20;  // one file; a larger one is refused unread
inline constexpr size_t kMaxImportEntries = 100000;         // per run, so memory stays bounded
inline constexpr size_t kMaxImportText = 1 << 20;           // one text slot (a note, a name)

// One entry to add, and where it came from.
struct ImportEntry {
  std::string soup;  // "Names", "Calendar" or "Notes"
  Json entry;
  std::string file;
  int line = 0;
  std::string label;  // for the dry run: "Ada Lovelace", "Lunch (2024-05-01 12:00)"
};

// What reading the files gave: entries, and sentences for what could not be carried.
class ImportRead {
 public:
  std::vector<ImportEntry> entries;
  // "cards.vcf:12: a card cannot be carried: ..." (the entry is not imported).
  std::vector<std::string> refused;

  // A property (or column, or key) left out of an entry that is imported without it.
  void LeaveOut(const std::string& file, const std::string& what, int line);
  void Refuse(const std::string& file, int line, const std::string& sentence);
  void Add(ImportEntry e);  // refuses beyond kMaxImportEntries
  // "cards.vcf: left out PHOTO at lines 5, 19 and 3 more", one per file and property.
  std::vector<std::string> LeftOut() const;

 private:
  std::map<std::pair<std::string, std::string>, std::vector<int>> left_out_;
};

// Reads one file (its name for messages, its bytes) by its form: vCard or iCalendar by their
// first line, else by the name's extension (.csv, .json, .txt), else JSON when it starts with
// [ or {, CSV when its first line names Names columns, else text. UTF-16 files with a byte-order mark are read too.
void ReadImportFile(const std::string& name, const std::string& bytes, int64_t now_minutes, ImportRead* out);

// The readers, on UTF-8 text.
void ReadVcards(const std::string& file, const std::string& text, ImportRead* out);
void ReadIcal(const std::string& file, const std::string& text, ImportRead* out);
void ReadNamesCsv(const std::string& file, const std::string& text, ImportRead* out);
void ReadNotesText(const std::string& file, const std::string& text, int64_t now_minutes, ImportRead* out);
void ReadNotesJson(const std::string& file, const std::string& text, int64_t now_minutes, ImportRead* out);

// The Newton's entries, built as its own applications build them (or, for a file export wrote,
// of what the file gives).
struct Card {
  std::string first, last, honorific, company, title, address, city, region, postal_code, country;
  std::vector<std::pair<std::string, std::string>> phones;  // phone class ('workPhone ...; "" plain), number
  std::vector<std::string> emails;
  std::string notes;
  bool has_bday = false;
  int64_t bday = 0;  // Newton minutes of the day at 00:00 (before 1904: negative)
  // From a file export wrote (it names the store, or keeps slots): the entry is built of what the
  // file gives, and its kept slots give back the rest, so nothing is added that the entry lacked.
  bool exported = false;
  bool Empty() const;
  std::string Label() const;
};
Json NameEntry(const Card& card);

struct Meeting {
  std::string text;
  int64_t start = -1;     // Newton minutes
  int64_t duration = 0;   // minutes
  int64_t alarm = -1;     // Newton minutes, or -1 for none
  bool all_day = false;   // an event of whole days
  bool exported = false;  // as Card's: only the slots the file gives
  bool has_text = true, has_duration = true;
};
Json MeetingEntry(const Meeting& m);

struct Note {
  std::string title, text;
  int64_t timestamp = -1;
};
Json NoteEntry(const Note& n);

// Newton minutes (since 1904-01-01 00:00) of a civil date and time, and the computer's local
// time of a UTC instant (seconds since 1970) as Newton minutes; false beyond what it can convert.
int64_t NewtonMinutesOf(int year, unsigned month, unsigned day, int hour, int minute);
bool LocalNewtonMinutes(int64_t utc_seconds, int64_t* minutes);
int64_t NowNewtonMinutes();

// A birthday ("1985-04-12", "19850412", "1985-04-12T00:00:00Z") as Newton minutes of that day;
// false for anything else (a date without a year, "--0412", among them).
bool BirthdayMinutes(const std::string& text, int64_t* minutes);

// The phone class of a vCard TEL line's types (upper-cased), the inverse of export's; "" (a plain
// string) for a voice line of no kind.
std::string PhoneClassOfTypes(const std::vector<std::string>& types);

}  // namespace dock
