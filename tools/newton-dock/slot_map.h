// Where each slot of a Names, Calendar or Notes entry goes in vCard 3.0, iCalendar and CSV, and how
// it reads back: the one table that `export` writes by and that a reader of those files follows.
//
// Each known slot has its standard property (below). A slot that its property cannot give back
// exactly (a slot of no property, a value of another shape, text with a line feed, a phone of a
// class the table lacks, a nil) is kept whole besides, as JSON in the form of varnel.h:
//   vCard, iCalendar: one property per slot, X-NEWTON-SLOT:{"sortOn":"Lovelace Ada"}
//   CSV:              the column "Newton Slots", one JSON object of all of them
// Reading back: rebuild the entry from the standard properties, then apply each kept slot: a frame
// merges into the frame rebuilt from the properties (`name` keeps its 'person class that way),
// any other value replaces the slot.
//
// Text: the Newton's line break is a carriage return. vCard and iCalendar write each line break as
// their escape "\n" (with "\\", "\," and "\;"); reading back, "\n" is a carriage return again. CSV
// keeps the text as it is, quoted. Dates are minutes since 1904-01-01, local time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "varnel.h"

namespace dock::slots {

inline constexpr char kSlotProperty[] = "X-NEWTON-SLOT";    // a slot kept whole, as JSON
inline constexpr char kStoreProperty[] = "X-NEWTON-STORE";  // the store the entry came from
inline constexpr char kCsvSlotsColumn[] = "Newton Slots";
inline constexpr char kCsvStoreColumn[] = "Newton Store";

// ---- Names: vCard 3.0 and CSV ----

// String slots carried as one text property each, and their CSV columns.
struct TextSlot {
  const char* slot;
  const char* vcard;
  const char* csv;
};
inline constexpr TextSlot kNamesText[] = {
    {"company", "ORG", "Company"}, {"title", "TITLE", "Title"}, {"notes", "NOTE", "Notes"}};

// The `name` frame as N (family;given;additional;prefix;suffix); "" is a component of no slot.
inline constexpr const char* kNameParts[] = {"last", "first", "", "honorific", ""};
inline constexpr TextSlot kNameColumns[] = {{"first", "", "First Name"}, {"last", "", "Last Name"},
                                            {"honorific", "", "Honorific"}};

// Address slots as ADR (box;extended;street;locality;region;postal code;country) and CSV columns.
inline constexpr const char* kAddressParts[] = {"", "", "address", "city", "region", "postal_code", "country"};
inline constexpr TextSlot kAddressColumns[] = {{"address", "", "Street"},         {"city", "", "City"},
                                               {"region", "", "Region"},          {"postal_code", "", "Postal Code"},
                                               {"country", "", "Country"}};

// `phones`: an array of phone numbers, each a string whose class is its kind (the Newton's own
// shape), a plain string, or a frame {class: 'workPhone, number: "..."}. Each gives a TEL line
// whose TYPE the kind decides; reading back, a TEL of exactly these types is a string of that
// class (in TEL order), and CSV columns give them in column order, "; " between two numbers.
struct PhoneKind {
  const char* newton_class;  // "" for a plain string
  const char* vcard_types;
  const char* csv_column;
};
inline constexpr PhoneKind kPhoneKinds[] = {
    {"workPhone", "WORK,VOICE", "Work Phone"}, {"homePhone", "HOME,VOICE", "Home Phone"},
    {"mobilePhone", "CELL", "Mobile Phone"},   {"faxPhone", "WORK,FAX", "Fax"},
    {"homeFaxPhone", "HOME,FAX", "Home Fax"},  {"carPhone", "CAR", "Car Phone"},
    {"beeperPhone", "PAGER", "Pager"},         {"", "VOICE", "Other Phone"}};
// The kind of a class; the last row (VOICE, Other Phone) for a class the table lacks.
const PhoneKind& PhoneKindOf(const std::string& newton_class);

// `email`: a string gives one EMAIL;TYPE=INTERNET, an array of strings one each; reading back,
// one address is a string, several an array. CSV: the column "E-mail", "; " between two.
// `bday`: BDAY as YYYY-MM-DD (CSV "Birthday"); reading back, that day at 00:00.
inline constexpr char kEmailColumn[] = "E-mail";
inline constexpr char kBirthdayColumn[] = "Birthday";

// ---- Calendar: iCalendar VEVENT ----
// mtgStartDate   DTSTART (local time), or DTSTART;VALUE=DATE for an all-day event
//                (viewStationery 'event starting at 00:00); a meeting without it cannot be written
// mtgDuration    DURATION:PT<minutes>M (P<days>D for an all-day event of whole days)
// mtgText        SUMMARY
// mtgAlarm       VALARM with TRIGGER:-PT<minutes before the start>M
// viewStationery 'meeting and 'event are told by DTSTART's form; any other value is kept whole
// UID and DTSTAMP are made from _uniqueID, the store and _modTime (both slots kept whole too).

// ---- Notes: JSON and text ----
// json: one object per note: "store", "title", "text" (the paragraphs' text, a line feed for each
//       line break), "created" (timestamp, as YYYY-MM-DD HH:MM), "id" (_uniqueID) and "entry", the
//       whole entry as it is.
// text: "== title (created) ==", the text, a blank line; nothing else of the note.

// ---- Shared helpers ----

// A phone number with its class ("" for a plain string), from any of the three shapes; false when
// the value is no phone number.
struct Phone {
  std::string newton_class;
  std::string number;
};
bool PhoneOf(const Json& value, Phone* phone);
// The phones in the Newton's own shape: an array of strings of their classes.
Json PhonesJson(const std::vector<Phone>& phones);

// Text of a plain string value; false for anything else (a string of a class, a number, nil).
bool PlainText(const Json& value, std::string* text);

// Newton text as a vCard or iCalendar text value: escaped, a carriage return or a line feed
// written as "\n", other control characters (but tab) dropped. `exact` says whether reading it
// back gives the same text (no line feed, no dropped character).
std::string EscapeText(const std::string& text, bool* exact = nullptr);

// Minutes since 1904 as calendar parts, and back.
struct CivilTime {
  int year;
  unsigned month, day;
  int hour, minute;
};
CivilTime CivilOf(int64_t minutes);
int64_t MinutesOf(const CivilTime& t);

// One kept slot as the JSON text of a one-slot frame ({"sortOn":"Lovelace Ada"}), its strings
// escaped with \uXXXX alone ("A\u000aB"), so that no backslash stands before n, "," or ";".
std::string KeptSlot(const std::string& slot, const Json& value);

// Applies kept slots (the JSON text of an X-NEWTON-SLOT, unescaped, or of the column Newton Slots)
// to an entry rebuilt from the standard properties: a frame merges into the frame there, anything
// else replaces the slot. The device's own `_uniqueID` and `_modTime` are not taken. False, the
// entry unchanged, when the text is no JSON frame or nests deeper than kMaxKeptDepth.
inline constexpr int kMaxKeptDepth = 64;  // a hostile file cannot make the reader recurse deeper
bool ApplyKeptSlots(const std::string& json_text, Json* entry);

}  // namespace dock::slots
