// The import readers on their own: real-world vCard and iCalendar forms land in the Newton's
// slots; CSV and notes in export's layouts; faults named with file and line; garbage is refused
// without a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "content_lines.h"
#include "import_formats.h"

namespace dock {
namespace {

// A plain substring test, so a check pins only the part it quotes and the rest of the message may
// vary. An empty part matches any text, so a table whose "" means "none" has to test for that
// itself.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Goes in through ReadImportFile, so the choice of reader by name and first line is exercised
// along with the reader. "Now" is pinned to minute 1000, which is the timestamp a note without a
// written time must then show.
ImportRead Read(const std::string& name, const std::string& text) {
  ImportRead r;
  ReadImportFile(name, text, 1000, &r);
  return r;
}

// Puts a newline after every line, the last included, so an empty list gives "" and an exact
// comparison with one message has to end in "\n".
std::string All(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The local time zone, set for one test and put back after it.
class LocalZone {
 public:
  // Sets TZ for the whole process, so the object has to be a named local that outlives the reads
  // and conversions of its test.
  explicit LocalZone(const char* tz) {
    const char* before = std::getenv("TZ");
    had_ = before != nullptr;
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // environment is changed.
    if (had_) saved_ = before;
    Set(tz);
  }
  // Unset and empty are kept apart by had_: on POSIX an empty TZ means UTC, while no TZ means the
  // system's own zone, so restoring "" for a variable that was absent could shift later tests.
  ~LocalZone() { had_ ? Set(saved_.c_str()) : Unset(); }

 private:
  static void Set(const char* tz) {
#if defined(_WIN32)
    _putenv_s("TZ", tz);
    // The C library keeps the zone it last worked out; without this call a conversion could still
    // use the old one.
    _tzset();
#else
    // The final 1 lets the call replace a TZ that is already set; with 0 the old value would stay.
    setenv("TZ", tz, 1);
    tzset();
#endif
  }
  static void Unset() {
#if defined(_WIN32)
    // On Windows an empty value removes the variable, so this is the counterpart of unsetenv.
    _putenv_s("TZ", "");
    _tzset();
#else
    unsetenv("TZ");
    tzset();
#endif
  }
  bool had_ = false;
  std::string saved_;
};

// One card file and the single entry it must give. The expected text is parsed before it is
// compared, so its spacing and line breaks do not matter.
struct CardCase {
  const char* name;
  std::string text;
  std::string expected;  // the Names entry, as JSON
  // Matched as the start of what follows "cards.vcf: left out ", so one example is enough when
  // several properties are dropped. "" is stricter: then nothing at all may be reported.
  const char* left_out;  // a part of what is left out, or ""
};

TEST(ImportVcard, RealWorldCardsLandInTheirSlots) {
  // Values worth tracing: "1=0D=0A=" is an encoded CR LF and then a soft break, which ends as one
  // \r before "Hinterhaus". A fold removes one space or tab, so "Mathematisch" and a line with two
  // spaces before "Centrum" keep one space between them. Byte 0x80 must come out as the euro sign,
  // which it is in Windows-1252 but not in Latin-1. Of two BDAY lines the full date is kept and
  // "--1209" is named.
  const CardCase cases[] = {
      {"vCard 3.0 as an address book writes it: type= repeated, groups, trailing empty ORG unit",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Example//Contacts 1.0//EN\r\nN:Lovelace;Ada;;Countess;\r\n"
       "FN:Countess Ada Lovelace\r\nORG:Analytical Engines;\r\nTITLE:Engineer\r\n"
       "EMAIL;type=INTERNET;type=WORK;type=pref:ada@example.com\r\n"
       "TEL;type=CELL;type=VOICE;type=pref:+44 20 7946 0000\r\nTEL;type=WORK;type=VOICE:020 7946 0001\r\n"
       "item1.ADR;type=HOME;type=pref:;;12 St James's Square;London;;SW1Y 4JH;United Kingdom\r\n"
       "item1.X-ABADR:gb\r\nEND:VCARD\r\n",
       R"({"class": {"$symbol": "person"}, "cardType": 0,
           "name": {"class": {"$symbol": "person"}, "honorific": "Countess", "first": "Ada", "last": "Lovelace"},
           "sortOn": "Lovelace Ada", "company": "Analytical Engines", "title": "Engineer",
           "address": "12 St James's Square", "city": "London", "postal_code": "SW1Y 4JH", "country": "United Kingdom",
           "phones": [{"$string": "+44 20 7946 0000", "$class": "mobilePhone"}, {"$string": "020 7946 0001", "$class": "workPhone"}],
           "email": "ada@example.com"})",
       "X-ABADR at line 12"},
      {"vCard 2.1: bare types, quoted-printable with a soft line break, Latin-1",
       "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen\n"
       "TEL;WORK;VOICE:+49 30 1234\nTEL;HOME;FAX:+49 30 5678\nTEL;CELL:+49 170 1\nTEL;PAGER:+49 1 2\n"
       "ADR;WORK;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:;;Hauptstra=C3=9Fe 1=0D=0A=\nHinterhaus;Berlin;;10115;Deutschland\n"
       "EMAIL;PREF;INTERNET:j@example.de\nEND:VCARD\n",
       R"({"class": {"$symbol": "person"}, "cardType": 0,
           "name": {"class": {"$symbol": "person"}, "first": "Jürgen", "last": "Müller"}, "sortOn": "Müller Jürgen",
           "address": "Hauptstraße 1\rHinterhaus", "city": "Berlin", "postal_code": "10115", "country": "Deutschland",
           "phones": [{"$string": "+49 30 1234", "$class": "workPhone"}, {"$string": "+49 30 5678", "$class": "homeFaxPhone"},
                      {"$string": "+49 170 1", "$class": "mobilePhone"}, {"$string": "+49 1 2", "$class": "beeperPhone"}],
           "email": "j@example.de"})",
       ""},
      {"vCard 4.0: quoted type lists, tel: URIs, a middle name, several e-mails",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Hopper;Grace;Brewster Murray;Rear Admiral;\r\nFN:Grace Hopper\r\n"
       "TEL;VALUE=uri;TYPE=\"voice,work\":tel:+1-202-555-0100\r\nTEL;TYPE=cell;PREF=1:tel:+1-202-555-0101\r\n"
       "TEL;TYPE=car:+1-202-555-0102\r\nTEL:+1-202-555-0103\r\n"
       "EMAIL;TYPE=work:grace@example.mil\r\nEMAIL:g@example.org\r\n"
       "ADR;TYPE=work;LABEL=\"1 Navy Yard^nWashington\":;;1 Navy Yard;Washington;DC;20374;USA\r\n"
       "NOTE:Wrote the first compiler\\, and found a moth.\r\nNOTE:Twice.\r\nBDAY:1906-12-09\r\nBDAY:--1209\r\nEND:VCARD\r\n",
       R"({"class": {"$symbol": "person"}, "cardType": 0,
           "name": {"class": {"$symbol": "person"}, "honorific": "Rear Admiral", "first": "Grace Brewster Murray", "last": "Hopper"},
           "sortOn": "Hopper Grace Brewster Murray", "address": "1 Navy Yard", "city": "Washington", "region": "DC",
           "postal_code": "20374", "country": "USA",
           "phones": [{"$string": "+1-202-555-0100", "$class": "workPhone"}, {"$string": "+1-202-555-0101", "$class": "mobilePhone"},
                      {"$string": "+1-202-555-0102", "$class": "carPhone"}, "+1-202-555-0103"],
           "email": ["grace@example.mil", "g@example.org"], "notes": "Wrote the first compiler, and found a moth.\rTwice.",
           "bday": )" + std::to_string(NewtonMinutesOf(1906, 12, 9, 0, 0)) + R"(})",
       "BDAY (a date without its year, or not a date) at line 15"},
      {"folded lines (space and tab), escapes, lower-case names, LF only",
       "begin:vcard\nversion:3.0\nn:Dijkstra;Edsger;;;\norg:Mathematisch\n  Centrum\\, Amsterdam\ntitle:Pro\n\tfessor\n"
       "tel;type=home:020 1\nadr:;;Plantage 1\\; achter;Amsterdam;;;\nend:vcard\n",
       R"({"class": {"$symbol": "person"}, "cardType": 0,
           "name": {"class": {"$symbol": "person"}, "first": "Edsger", "last": "Dijkstra"}, "sortOn": "Dijkstra Edsger",
           "company": "Mathematisch Centrum, Amsterdam", "title": "Professor", "address": "Plantage 1; achter", "city": "Amsterdam",
           "phones": [{"$string": "020 1", "$class": "homePhone"}]})",
       ""},
      {"a company's card: no name, only FN and ORG",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Bell Labs\r\nORG:Bell Labs\r\nTEL;TYPE=WORK,FAX:908 1\r\nEND:VCARD\r\n",
       R"({"class": {"$symbol": "person"}, "cardType": 0, "name": {"class": {"$symbol": "person"}}, "sortOn": "Bell Labs",
           "company": "Bell Labs", "phones": [{"$string": "908 1", "$class": "faxPhone"}]})",
       ""},
      {"Windows-1252 bytes without a charset",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Dubois;Ren\xE9\r\nTITLE:Caf\xE9 \x80 owner\r\nEND:VCARD\r\n",
       R"({"class": {"$symbol": "person"}, "cardType": 0, "name": {"class": {"$symbol": "person"}, "first": "René", "last": "Dubois"},
           "sortOn": "Dubois René", "title": "Café € owner"})",
       ""},
  };
  for (const CardCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRead r = Read("cards.vcf", c.text);
    EXPECT_TRUE(r.refused.empty()) << All(r.refused);
    // ASSERT and not EXPECT, since the lines below index entries[0] and must not run on an empty
    // list.
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].soup, "Names");
    // The entry carries the line of its BEGIN:VCARD, not of the property read last.
    EXPECT_EQ(r.entries[0].line, 1);
    // The whole entry is compared, so a slot too many fails the case just as a missing or wrong
    // one does. The dump shows what was really built.
    EXPECT_EQ(r.entries[0].entry, Json::parse(c.expected)) << r.entries[0].entry.dump(1);
    std::string left = All(r.LeftOut());
    // The first character tells the two kinds of case apart: it is the terminating zero when
    // left_out is "".
    if (*c.left_out) EXPECT_TRUE(Has(left, std::string("cards.vcf: left out ") + c.left_out)) << left;
    else EXPECT_EQ(left, "");
  }
}

TEST(ImportVcard, Utf16FileWithByteOrderMark) {
  std::string utf8 = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nakamura;Yūki;;;\r\nEND:VCARD\r\n";
  // FF FE is the little-endian byte-order mark, so the low byte of each unit has to be written
  // first below.
  std::string utf16 = "\xFF\xFE";
  // Every character here is below U+0800, so one UTF-16 unit each.
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Joins the five low bits of the lead byte with the six of the next one. For "ū", C5 AB gives
    // 5 << 6 | 0x2B = 0x16B.
    uint32_t u = c < 0x80 ? c : ((c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu));
    i += c < 0x80 ? 1 : 2;
    // Appended as single characters, because the high byte of ASCII is zero and would end a C
    // string. "ū" goes out as 6B 01.
    utf16 += static_cast<char>(u & 0xFF), utf16 += static_cast<char>(u >> 8);
  }
  ImportRead r = Read("outlook.vcf", utf16);
  ASSERT_EQ(r.entries.size(), 1u) << All(r.refused);
  EXPECT_EQ(r.entries[0].entry["name"]["first"], "Yūki");
}

TEST(ImportVcard, FaultyCardsAreNamedByLineAndTheRestGoesOn) {
  // Mixes whole and broken cards so that the reader has to find its footing again after each
  // fault. The numbers at the right are the file lines that the messages below must name.
  std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Good;One;;;\r\nEND:VCARD\r\n"          // 1-4
      "BEGIN:VCARD\r\nVERSION:3.0\r\nthis is no content line\r\nEND:VCARD\r\n"  // 5-8
      "END:VCARD\r\n"                                                        // 9
      "BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n"                           // 10-12: nothing in it
      "BEGIN:VCARD\r\nN;CHARSET=KOI8-R:x;y\r\nN:Good;Two;;;\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\nEND:VCARD\r\n"  // 13-17
      "BEGIN:VCARD\r\nN:Open;Card;;;\r\n";                                    // 18-: no END
  ImportRead r = Read("mixed.vcf", text);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].entry["name"]["first"], "One");
  EXPECT_EQ(r.entries[1].entry["name"]["first"], "Two");
  EXPECT_EQ(r.entries[1].line, 13);
  std::string refused = All(r.refused);
  EXPECT_TRUE(Has(refused, "mixed.vcf:7: a card cannot be carried: not a content line")) << refused;
  EXPECT_TRUE(Has(refused, "mixed.vcf:9: END:VCARD closes nothing")) << refused;
  // With no single line at fault, the message points to the card's BEGIN.
  EXPECT_TRUE(Has(refused, "mixed.vcf:10: a card cannot be carried: it holds no name")) << refused;
  EXPECT_TRUE(Has(refused, "mixed.vcf:18: a card cannot be carried: BEGIN:VCARD has no END")) << refused;
  EXPECT_EQ(r.refused.size(), 4u) << refused;
  std::string left = All(r.LeftOut());
  EXPECT_TRUE(Has(left, "mixed.vcf: left out N (its character set KOI8-R cannot be read) at line 14")) << left;
  EXPECT_TRUE(Has(left, "mixed.vcf: left out PHOTO (its encoding B holds no text) at line 16")) << left;
}

// For hopeless input the checks ask only for no entry and some message. For damaged cards they ask
// that the reader returns with at most one entry, since a changed byte may well do no harm.
TEST(ImportVcard, GarbageIsRefusedWithoutACrash) {
  std::string deep;
  // Twenty thousand cards opened and none closed: a reader that recursed for each BEGIN would go
  // very deep here.
  for (int i = 0; i < 20000; ++i) deep += "BEGIN:VCARD\n";
  // The x's alone are ten bytes over the content line limit, so the line is too long even before
  // "N:" is counted.
  std::string long_line = "BEGIN:VCARD\nN:" + std::string(kMaxContentLineBytes + 10, 'x') + "\nEND:VCARD\n";
  std::string folded_long = "BEGIN:VCARD\nN:x\n";
  // Each physical line is about a thousand bytes, yet unfolded they form one N of two million. A
  // limit that looked at physical lines alone would let it through.
  for (int i = 0; i < 2000; ++i) folded_long += " " + std::string(1000, 'y') + "\n";
  folded_long += "END:VCARD\n";
  for (const std::string& text : {deep, long_line, folded_long, std::string("BEGIN:VCARD\n:;;;\n\\\n;=\"\nEND:VCARD")}) {
    ImportRead r = Read("bad.vcf", text);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_FALSE(r.refused.empty());
  }
  // Every byte changed in turn of a card that holds each kind of line: no crash, no hang.
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:A=3D;B=\r\n=C3=A9\r\n"
                           "TEL;TYPE=\"a,b\":1\r\nADR:;;s;c;r;p;k\r\n x\r\nEND:VCARD\r\n";
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t i = 0; i < card.size(); ++i) {
    for (int k = 0; k < 8; ++k) {
      std::string t = card;
      // Keeps the low eight bits of the random number, so any byte can turn up, zero and the
      // original one included.
      t[i] = static_cast<char>(random());
      ImportRead r = Read("fuzz.vcf", t);
      EXPECT_LE(r.entries.size(), 1u);
    }
    // Also cuts the card off before every byte in turn; the first round, with i at 0, reads an
    // empty file.
    ImportRead r = Read("cut.vcf", card.substr(0, i));
    EXPECT_LE(r.entries.size(), 1u);
  }
}

// One calendar body and the entry it must give; the loop adds the VCALENDAR lines around it, so a
// body may put a VTIMEZONE before its event.
struct EventCase {
  const char* name;
  std::string body;  // VEVENT lines and what else the calendar needs
  std::string expected;
};

// Both rules begin in 2007, so a reader must carry the RRULEs forward to 2024. In that year
// daylight time runs from 10 March to 3 November, which puts 1 July at -0400 and 15 January at
// -0500.
const char kNewYork[] =
    "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nDTSTART:20070311T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nTZNAME:EDT\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nDTSTART:20071104T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nTZNAME:EST\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// Gives the number as text, ready to be spliced into the expected JSON.
std::string Minutes(int y, unsigned mo, unsigned d, int h, int mi) { return std::to_string(NewtonMinutesOf(y, mo, d, h, mi)); }

TEST(ImportIcal, RealWorldEventsLandInTheirSlots) {
  // With the computer on UTC, a "Z" time lands at the hour written and New York's 09:00 lands at
  // 13:00 in July or 14:00 in January, whatever machine runs the test.
  LocalZone zone("UTC0");
  const std::string start = Minutes(2024, 5, 1, 12, 0);
  // The end date of an all-day event is exclusive: 4 to 6 July is two days, 2 * 1440 = 2880
  // minutes. An alarm counts from the start unless RELATED=END: -PT15M on 12:00 gives 11:45, while
  // PT0M at the end of a meeting from 14:00 to 15:00 gives 15:00. No alarm is written as null, not
  // omitted.
  const EventCase cases[] = {
      {"floating time with DTEND", "BEGIN:VEVENT\r\nUID:1\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:20240501T120000\r\n"
                                   "DTEND:20240501T130000\r\nSUMMARY:Lunch\r\nEND:VEVENT\r\n",
       R"({"viewStationery": {"$symbol": "meeting"}, "mtgStartDate": )" + start + R"(, "mtgDuration": 60, "mtgText": "Lunch", "mtgAlarm": null})"},
      {"UTC time, DURATION and a relative alarm",
       "BEGIN:VEVENT\r\nDTSTART:20240501T120000Z\r\nDURATION:PT1H30M\r\nSUMMARY:Review\\, then\\nplan\r\n  next\r\n"
       "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n",
       R"({"viewStationery": {"$symbol": "meeting"}, "mtgStartDate": )" + start +
           R"(, "mtgDuration": 90, "mtgText": "Review, then\rplan next", "mtgAlarm": )" + Minutes(2024, 5, 1, 11, 45) + "}"},
      {"a zone the file defines, in summer (EDT) and an absolute alarm",
       std::string(kNewYork) + "BEGIN:VEVENT\r\nDTSTART;TZID=America/New_York:20240701T090000\r\n"
                               "DTEND;TZID=America/New_York:20240701T093000\r\nSUMMARY:Call\r\n"
                               "BEGIN:VALARM\r\nTRIGGER;VALUE=DATE-TIME:20240701T124500Z\r\nACTION:AUDIO\r\nEND:VALARM\r\nEND:VEVENT\r\n",
       R"({"viewStationery": {"$symbol": "meeting"}, "mtgStartDate": )" + Minutes(2024, 7, 1, 13, 0) +
           R"(, "mtgDuration": 30, "mtgText": "Call", "mtgAlarm": )" + Minutes(2024, 7, 1, 12, 45) + "}"},
      {"the same zone in winter (EST), alarm at the end",
       std::string(kNewYork) + "BEGIN:VEVENT\r\nDTSTART;TZID=America/New_York:20240115T090000\r\nDURATION:PT1H\r\n"
                               "SUMMARY:Standup\r\nBEGIN:VALARM\r\nTRIGGER;RELATED=END:PT0M\r\nEND:VALARM\r\nEND:VEVENT\r\n",
       R"({"viewStationery": {"$symbol": "meeting"}, "mtgStartDate": )" + Minutes(2024, 1, 15, 14, 0) +
           R"(, "mtgDuration": 60, "mtgText": "Standup", "mtgAlarm": )" + Minutes(2024, 1, 15, 15, 0) + "}"},
      {"an all-day event of two days",
       "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20240704\r\nDTEND;VALUE=DATE:20240706\r\nSUMMARY:Holiday\r\nEND:VEVENT\r\n",
       R"({"viewStationery": {"$symbol": "event"}, "mtgStartDate": )" + Minutes(2024, 7, 4, 0, 0) +
           R"(, "mtgDuration": 2880, "mtgText": "Holiday", "mtgAlarm": null})"},
      {"an all-day event without an end is one day",
       "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20241225\r\nSUMMARY:Christmas\r\nEND:VEVENT\r\n",
       R"({"viewStationery": {"$symbol": "event"}, "mtgStartDate": )" + Minutes(2024, 12, 25, 0, 0) +
           R"(, "mtgDuration": 1440, "mtgText": "Christmas", "mtgAlarm": null})"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRead r = Read("events.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//EN\r\n" + c.body + "END:VCALENDAR\r\n");
    EXPECT_TRUE(r.refused.empty()) << All(r.refused);
    // UID, DTSTAMP, PRODID and ACTION reach no slot, yet they must not be listed, or every
    // ordinary calendar would bring a string of notices.
    EXPECT_TRUE(r.LeftOut().empty()) << All(r.LeftOut());
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].soup, "Calendar");
    EXPECT_EQ(r.entries[0].entry, Json::parse(c.expected)) << r.entries[0].entry.dump(1);
  }
}

TEST(ImportIcal, UtcTimesBecomeTheComputersLocalTime) {
  // In a TZ string a positive number lies west of Greenwich, so this is UTC-5. It names no summer
  // time, so May keeps the same offset and 12:00Z becomes 07:00.
  LocalZone zone("EST5");
  ImportRead r = Read("utc.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240501T120000Z\r\nEND:VEVENT\r\n"
                                 "BEGIN:VEVENT\r\nDTSTART:20240501T120000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  // Neither event has a SUMMARY; a start alone is enough for an entry.
  ASSERT_EQ(r.entries.size(), 2u) << All(r.refused);
  EXPECT_EQ(r.entries[0].entry["mtgStartDate"], NewtonMinutesOf(2024, 5, 1, 7, 0));
  EXPECT_EQ(r.entries[1].entry["mtgStartDate"], NewtonMinutesOf(2024, 5, 1, 12, 0));  // floating: as written
}

TEST(ImportIcal, EventsThatCannotBeCarriedAreNamedByLine) {
  LocalZone zone("UTC0");
  // Six items that must be refused and one that must be kept, which comes last to show that the
  // reader gets past all the others. The numbers at the right are the lines the messages must
  // name.
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"                                                               // 1-2
      "BEGIN:VEVENT\r\nDTSTART:20240501T120000\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:Weekly\r\nEND:VEVENT\r\n"  // 3-7
      "BEGIN:VEVENT\r\nDTSTART;TZID=Mars/Olympus:20240501T120000\r\nEND:VEVENT\r\n"                      // 8-10
      "BEGIN:VEVENT\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"                                              // 11-13
      "BEGIN:VTODO\r\nSUMMARY:Buy milk\r\nEND:VTODO\r\n"                                                // 14-16
      "BEGIN:VEVENT\r\nDTSTART:20240501T120000\r\nDTEND:20240501T110000\r\nEND:VEVENT\r\n"              // 17-20
      "BEGIN:VEVENT\r\nDTSTART:2024-13-01\r\nEND:VEVENT\r\n"                                            // 21-23
      "BEGIN:VEVENT\r\nDTSTART:20240502T080000\r\nLOCATION:Room 1\r\nX-MICROSOFT-CDO-BUSYSTATUS:BUSY\r\n"
      "SUMMARY:Kept\r\nEND:VEVENT\r\n"                                                                  // 24-29
      "END:VCALENDAR\r\n";
  ImportRead r = Read("bad.ics", text);
  ASSERT_EQ(r.entries.size(), 1u) << All(r.refused);
  EXPECT_EQ(r.entries[0].entry["mtgText"], "Kept");
  std::string refused = All(r.refused);
  // A repeating event is refused whole: importing just its first meeting would quietly lose the
  // rest.
  EXPECT_TRUE(Has(refused, "bad.ics:5: an event cannot be carried: it repeats (RRULE)")) << refused;
  EXPECT_TRUE(Has(refused, "bad.ics:9: an event cannot be carried: its time zone Mars/Olympus is not defined")) << refused;
  // There is no DTSTART line to point to, so the event's BEGIN line is named.
  EXPECT_TRUE(Has(refused, "bad.ics:11: an event cannot be carried: it has no start (DTSTART)")) << refused;
  EXPECT_TRUE(Has(refused, "bad.ics:14: a VTODO cannot be carried")) << refused;
  EXPECT_TRUE(Has(refused, "bad.ics:19: an event cannot be carried: it ends before it starts")) << refused;
  EXPECT_TRUE(Has(refused, "bad.ics:22: an event cannot be carried: its DTSTART 2024-13-01 is no date or time")) << refused;
  EXPECT_EQ(r.refused.size(), 6u) << refused;
  std::string left = All(r.LeftOut());
  // A property without a slot is only left out; the event itself is still imported as "Kept".
  EXPECT_TRUE(Has(left, "bad.ics: left out LOCATION of an event at line 26")) << left;
  EXPECT_TRUE(Has(left, "bad.ics: left out X-MICROSOFT-CDO-BUSYSTATUS of an event at line 27")) << left;
}

TEST(ImportCsvAndNotes, ExportLayoutsAndPlainText) {
  ImportRead csv = Read("names.csv",
                        "First Name,Last Name,Company,Title,Work Phone,Home Phone,Mobile Phone,Fax,Other Phone,E-mail,"
                        "Street,City,Region,Postal Code,Country,Birthday,Notes,Mood\r\n"
                        "Ann,\"O'Brien, Jr.\",\"A \"\"B\"\"\",,555-1; 555-2,,,556,557,a@b.c; d@e.f,\"1 Main\nBack\",Cork,,,IE,1970-01-02,"
                        "\"Line 1\nLine 2\",calm\r\n"
                        ",,,,,,,,,,,,,,,\r\n");
  ASSERT_EQ(csv.entries.size(), 1u) << All(csv.refused);
  // The birthday is 24107 days from 1904 to 1970 and one more, so 24108 * 1440 = 34715520. Empty
  // fields such as Title and Region leave no slot behind.
  EXPECT_EQ(csv.entries[0].entry, Json::parse(R"({"class": {"$symbol": "person"}, "cardType": 0,
      "name": {"class": {"$symbol": "person"}, "first": "Ann", "last": "O'Brien, Jr."}, "sortOn": "O'Brien, Jr. Ann",
      "company": "A \"B\"", "address": "1 Main\rBack", "city": "Cork", "country": "IE",
      "phones": [{"$string": "555-1", "$class": "workPhone"}, {"$string": "555-2", "$class": "workPhone"},
                 {"$string": "556", "$class": "faxPhone"}, "557"],
      "email": ["a@b.c", "d@e.f"], "notes": "Line 1\rLine 2", "bday": 34715520})"));
  EXPECT_EQ(All(csv.LeftOut()), "names.csv: left out the column \"Mood\" at line 2\n");
  // The extension makes it CSV, but neither heading is a Names column, so the file is refused
  // instead of giving empty cards.
  EXPECT_FALSE(Read("x.csv", "a,b\r\n1,2\r\n").refused.empty());

  ImportRead text = Read("notes.txt", "== Groceries (1999-06-08 09:30) ==\nmilk\n\nbread\n\n== (untitled) ==\nx\n\n");
  ASSERT_EQ(text.entries.size(), 2u);
  EXPECT_EQ(text.entries[0].entry["title"], "Groceries");
  EXPECT_EQ(text.entries[0].entry["timestamp"], NewtonMinutesOf(1999, 6, 8, 9, 30));
  // The blank line inside the note stays as a second \r, while the one before the next heading
  // belongs to the layout and is dropped.
  EXPECT_EQ(text.entries[0].entry["data"][0]["text"], "milk\r\rbread");
  EXPECT_EQ(text.entries[0].line, 1);
  // "(untitled)" is read as the absence of a title, and its parentheses are not taken for a time.
  EXPECT_EQ(text.entries[1].entry["title"], "");
  EXPECT_EQ(text.entries[1].entry["timestamp"], 1000);  // no time written: now
  EXPECT_EQ(text.entries[1].line, 6);

  // No extension and no telling first line, so the file is read as text. Without a "==" heading it
  // becomes one note, whose first line serves as the title and also stays in the body.
  ImportRead plain = Read("todo", "Call the shop\r\nabout the screen.\r\n");
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].entry["title"], "Call the shop");
  EXPECT_EQ(plain.entries[0].entry["data"][0]["text"], "Call the shop\rabout the screen.");
  EXPECT_EQ(plain.entries[0].entry["class"], Json::parse(R"({"$symbol": "paperroll"})"));

  ImportRead json = Read("notes.json", "[\n {\"store\": \"Internal\", \"title\": \"T\", \"text\": \"a\\nb\", \"created\": \"2001-02-03 04:05\", \"id\": 7},\n"
                                       " {\"title\": 3},\n {\"text\": \"c\", \"created\": null, \"mood\": \"calm\"},\n 5\n]");
  ASSERT_EQ(json.entries.size(), 2u);
  EXPECT_EQ(json.entries[0].entry["data"][0]["text"], "a\rb");
  EXPECT_EQ(json.entries[0].entry["timestamp"], NewtonMinutesOf(2001, 2, 3, 4, 5));
  EXPECT_EQ(json.entries[1].entry["timestamp"], 1000);
  std::string refused = All(json.refused);
  EXPECT_TRUE(Has(refused, "notes.json:3: a note cannot be carried: its title is not text")) << refused;
  EXPECT_TRUE(Has(refused, "notes.json:5: a note cannot be carried: it is not an object")) << refused;
  // An exact comparison: "store" and "id" have no slot in the note either, but must not be
  // reported.
  EXPECT_EQ(All(json.LeftOut()), "notes.json: left out the key \"mood\" of a note at line 4\n");

  // A parser that recursed at every bracket could use up the stack here, so the depth limit has to
  // take effect during the descent and not after it.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  ImportRead nested = Read("deep.json", deep);
  EXPECT_TRUE(nested.entries.empty());
  EXPECT_TRUE(Has(All(nested.refused), "deep.json: nests deeper than 64 levels")) << All(nested.refused);
  EXPECT_FALSE(Read("bad.json", "[{\"title\": \"x\"").refused.empty());
}

TEST(ImportFormats, NewtonDatesAndEntryShapes) {
  EXPECT_EQ(NewtonMinutesOf(1904, 1, 1, 0, 0), 0);
  // 34857 days since 1904 make 50194080 minutes, and 09:30 adds 570.
  EXPECT_EQ(NewtonMinutesOf(1999, 6, 8, 9, 30), 50194650);  // as export writes it
  // The 80 characters wrap as 38, 38 and 4, and the \r starts a fourth line with "short".
  Json note = NoteEntry(Note{"T", std::string(80, 'x') + "\rshort", 5});
  EXPECT_EQ(note["data"][0]["viewBounds"]["bottom"], 4 + 16 * 4);  // three lines of 38 and one more
  // The note is 20 taller than the bottom of its text: 68 + 20 = 88.
  EXPECT_EQ(note["height"], 4 + 16 * 4 + 20);
}

}  // namespace
}  // namespace dock
