// The text layer that vCard (2.1, 3.0, 4.0) and iCalendar share: folded content lines, their
// parameters, BEGIN/END components, and value decoding (quoted-printable, charsets, escapes).
// Every input is hostile: lines, components and nesting are bounded, and garbage gives errors
// with a line number, never a crash.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace dock {

inline constexpr size_t kMaxContentLineBytes = 1 << 20;  // one unfolded line; a longer one is refused
inline constexpr size_t kMaxComponentLines = 10000;      // properties of one card or event
inline constexpr int kMaxComponentDepth = 8;             // VCALENDAR > VEVENT > VALARM needs 3

// One unfolded line: NAME;PARAM=a,b:VALUE, names upper-cased, a group prefix ("item1.") dropped.
// Parameter values are unquoted and their ^ escapes undone; a vCard 2.1 bare parameter
// ("TEL;WORK;VOICE") counts as TYPE.
struct ContentLine {
  std::string name;
  std::multimap<std::string, std::string> params;  // name upper-cased -> one value each
  std::string value;                               // raw: still escaped and encoded
  int line = 0;                                    // where it starts in the file, from 1
  bool Has(const std::string& param, const std::string& value_upper) const;  // case-insensitive value
  std::string Param(const std::string& param) const;                         // the first, or ""
};

struct Component {
  std::string name;  // "VCARD", "VEVENT", ...
  int line = 0;      // of its BEGIN
  int end_line = 0;  // of its END
  std::vector<ContentLine> props;
  std::vector<Component> children;
  std::string fault;  // non-empty: why it cannot be read (the rest of the file still is)
  int fault_line = 0;  // where that was found
};

// A fault outside any component: its line and what is wrong there.
struct LineError {
  int line;
  std::string what;
};

// Reads a whole file of components. `errors` gets text outside any component that is not a
// content line, and an END that closes nothing; a component's own faults are in its `fault`.
std::vector<Component> ReadComponents(const std::string& text, std::vector<LineError>* errors);

// The component itself or the first one inside it that has a fault; null when none has.
const Component* FirstFault(const Component& c);

// A property's text after its ENCODING and CHARSET: UTF-8. False (and `why`) when the encoding
// or charset is one we cannot read. Text that is not valid UTF-8 and names no charset is read
// as Windows-1252, as the older programs that wrote such files meant it.
bool DecodeValue(const ContentLine& line, std::string* text, std::string* why);

// Splits at unescaped `sep` (';' between the fields of N or ADR, ',' between list items).
std::vector<std::string> SplitEscaped(const std::string& value, char sep);
// Undoes \n \N \, \; \\ ; line breaks become the Newton's carriage return.
std::string Unescape(const std::string& value);

// Whether `s` is valid UTF-8; and Windows-1252 / Latin-1 bytes as UTF-8.
bool IsUtf8(const std::string& s);
std::string Latin1ToUtf8(const std::string& s, bool windows1252);

// Line breaks of any kind (CRLF, LF, CR) as the Newton's own, a carriage return.
std::string NewtonLineBreaks(const std::string& s);

std::string Upper(std::string s);

}  // namespace dock
