// The Newton's entries as its applications build them, the choice of reader for each file, and
// the dates shared by the readers.
#include "import_formats.h"

#include <algorithm>
#include <ctime>

#include "content_lines.h"
#include "export.h"

namespace dock {

namespace {

Json Sym(const char* name) { return Json{{"$symbol", name}}; }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string Extension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(name.substr(dot + 1));
}

// UTF-16 with a byte-order mark as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, bool big_endian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    return big_endian ? (b(i) << 8 | b(i + 1)) : (b(i + 1) << 8 | b(i));
  };
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18)), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool StartsWithLine(const std::string& text, const std::string& upper_word) {
  size_t at = text.find_first_not_of(" \t\r\n");
  return at != std::string::npos && Upper(text.substr(at, upper_word.size())) == upper_word;
}

int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t kDays1904 = -24107;  // 1904-01-01 in days from 1970-01-01

}  // namespace

void ImportRead::LeaveOut(const std::string& file, const std::string& what, int line) {
  left_out_[{file, what}].push_back(line);
}

void ImportRead::Refuse(const std::string& file, int line, const std::string& sentence) {
  refused.push_back(file + (line > 0 ? ":" + std::to_string(line) : "") + ": " + sentence);
}

void ImportRead::Add(ImportEntry e) {
  if (entries.size() >= kMaxImportEntries) {
    Refuse(e.file, e.line, "not imported: one import takes at most " + std::to_string(kMaxImportEntries) + " entries");
    return;
  }
  entries.push_back(std::move(e));
}

std::vector<std::string> ImportRead::LeftOut() const {
  std::vector<std::string> out;
  for (const auto& [key, lines] : left_out_) {
    std::string s = key.first + ": left out " + key.second + (lines.size() == 1 ? " at line " : " at lines ");
    size_t shown = std::min<size_t>(lines.size(), 5);
    for (size_t i = 0; i < shown; ++i) s += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
    if (lines.size() > shown) s += " and " + std::to_string(lines.size() - shown) + " more";
    out.push_back(s);
  }
  return out;
}

void ReadImportFile(const std::string& name, const std::string& bytes, int64_t now_minutes, ImportRead* out) {
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = Utf16ToUtf8(bytes, false);
  } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    text = Utf16ToUtf8(bytes, true);
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  std::string ext = Extension(name);
  if (StartsWithLine(text, "BEGIN:VCARD")) return ReadVcards(name, text, out);
  if (StartsWithLine(text, "BEGIN:VCALENDAR")) return ReadIcal(name, text, out);
  if (ext == "vcf" || ext == "vcard") return ReadVcards(name, text, out);
  if (ext == "ics" || ext == "ical" || ext == "ifb") return ReadIcal(name, text, out);
  if (ext == "csv") return ReadNamesCsv(name, text, out);
  if (ext == "json") return ReadNotesJson(name, text, now_minutes, out);
  if (ext == "txt" || ext == "text") return ReadNotesText(name, text, now_minutes, out);
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && (text[first] == '[' || text[first] == '{')) return ReadNotesJson(name, text, now_minutes, out);
  std::string head = Upper(text.substr(0, text.find_first_of("\r\n")));
  if (head.find("FIRST NAME,") != std::string::npos || head.find(",LAST NAME") != std::string::npos)
    return ReadNamesCsv(name, text, out);
  ReadNotesText(name, text, now_minutes, out);
}

bool Card::Empty() const {
  return first.empty() && last.empty() && company.empty() && phones.empty() && emails.empty() && title.empty() &&
         address.empty() && city.empty() && notes.empty();
}

std::string Card::Label() const {
  std::string full = first + (first.empty() || last.empty() ? "" : " ") + last;
  return full.empty() ? company : full;
}

Json NameEntry(const Card& card) {
  Json name = card.exported ? Json::object() : Json{{"class", Sym("person")}};
  if (!card.honorific.empty()) name["honorific"] = card.honorific;
  if (!card.first.empty()) name["first"] = card.first;
  if (!card.last.empty()) name["last"] = card.last;
  Json e = Json::object();
  if (!card.exported) {
    e = Json{{"class", Sym("person")}, {"cardType", 0}, {"name", name}};
    std::string sort = card.last + (card.last.empty() || card.first.empty() ? "" : " ") + card.first;
    e["sortOn"] = sort.empty() ? card.company : sort;
  } else if (!name.empty()) {
    e["name"] = name;
  }
  auto put = [&](const char* slot, const std::string& v) {
    if (!v.empty()) e[slot] = v;
  };
  put("company", card.company);
  put("title", card.title);
  put("address", card.address);
  put("city", card.city);
  put("region", card.region);
  put("postal_code", card.postal_code);
  put("country", card.country);
  if (!card.phones.empty()) {
    Json phones = Json::array();
    for (const auto& [klass, number] : card.phones)
      phones.push_back(klass.empty() ? Json(number) : Json{{"$string", number}, {"$class", klass}});
    e["phones"] = std::move(phones);
  }
  if (card.emails.size() == 1) e["email"] = card.emails[0];
  if (card.emails.size() > 1) e["email"] = card.emails;
  put("notes", card.notes);
  if (card.has_bday) e["bday"] = card.bday;
  return e;
}

Json MeetingEntry(const Meeting& m) {
  Json e = {{"viewStationery", Sym(m.all_day ? "event" : "meeting")}, {"mtgStartDate", m.start}};
  if (!m.exported || m.has_duration) e["mtgDuration"] = m.duration;
  if (!m.exported || m.has_text) e["mtgText"] = m.text;
  if (!m.exported || m.alarm >= 0) e["mtgAlarm"] = m.alarm >= 0 ? Json(m.alarm) : Json(nullptr);
  return e;
}

Json NoteEntry(const Note& n) {
  // The paragraph's height follows its text: about 38 characters to a 16-pixel line.
  int64_t lines = 0;
  size_t run = 0;
  for (size_t i = 0; i <= n.text.size(); ++i) {
    if (i == n.text.size() || n.text[i] == '\r') {
      lines += 1 + static_cast<int64_t>(run / 38);
      run = 0;
    } else if ((static_cast<unsigned char>(n.text[i]) & 0xC0) != 0x80) {
      ++run;
    }
  }
  int64_t bottom = 4 + 16 * std::min<int64_t>(lines, 2000);
  Json para = {{"viewStationery", Sym("para")},
               {"text", n.text},
               {"viewBounds", Json{{"left", 6}, {"top", 4}, {"right", 234}, {"bottom", bottom}}}};
  return Json{{"viewStationery", Sym("paper")}, {"class", Sym("paperroll")}, {"title", n.title},
              {"timestamp", n.timestamp}, {"height", bottom + 20}, {"data", Json::array({para})}};
}

int64_t NewtonMinutesOf(int year, unsigned month, unsigned day, int hour, int minute) {
  return (DaysFromCivil(year, month, day) - kDays1904) * 1440 + hour * 60 + minute;
}

bool LocalNewtonMinutes(int64_t utc_seconds, int64_t* minutes) {
  if (utc_seconds < static_cast<int64_t>(INT32_MIN) || utc_seconds > static_cast<int64_t>(INT32_MAX)) {
    if constexpr (sizeof(std::time_t) < 8) return false;
  }
  std::time_t t = static_cast<std::time_t>(utc_seconds);
  std::tm tm{};
#if defined(_WIN32)
  if (localtime_s(&tm, &t) != 0) return false;
#else
  if (!localtime_r(&t, &tm)) return false;
#endif
  *minutes = NewtonMinutesOf(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                             tm.tm_hour, tm.tm_min);
  return true;
}

int64_t NowNewtonMinutes() {
  int64_t minutes = 0;
  return LocalNewtonMinutes(static_cast<int64_t>(std::time(nullptr)), &minutes) ? minutes : 0;
}

std::string PhoneClassOfTypes(const std::vector<std::string>& types) {
  auto has = [&](const char* t) { return std::find(types.begin(), types.end(), t) != types.end(); };
  if (has("FAX")) return has("HOME") ? "homeFaxPhone" : "faxPhone";
  if (has("CELL") || has("MOBILE") || has("IPHONE")) return "mobilePhone";
  if (has("CAR")) return "carPhone";
  if (has("PAGER")) return "beeperPhone";
  if (has("WORK")) return "workPhone";
  if (has("HOME")) return "homePhone";
  return "";
}

bool BirthdayMinutes(const std::string& text, int64_t* minutes) {
  std::string digits;
  for (size_t i = 0; i < text.size() && text[i] != 'T'; ++i) {
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
    else if (text[i] != '-') return false;
  }
  if (digits.size() != 8 || text.compare(0, 2, "--") == 0) return false;
  int y = std::stoi(digits.substr(0, 4)), m = std::stoi(digits.substr(4, 2)), d = std::stoi(digits.substr(6, 2));
  // The Newton's integers hold about 510 years of minutes either side of 1904.
  if (y < 1500 || y > 2400 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  *minutes = NewtonMinutesOf(y, static_cast<unsigned>(m), static_cast<unsigned>(d), 0, 0);
  return true;
}

}  // namespace dock
