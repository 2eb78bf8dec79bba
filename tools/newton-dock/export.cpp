// Export of a backup's Names, Calendar and Notes to vCard, CSV, iCalendar, text and JSON.
#include "export.h"

#include <cstdio>
#include <fstream>

#include "backup_files.h"
#include "errors.h"
#include "progress.h"

namespace dock {

namespace {

// ---- Reading the Newton's values ----

std::string TextOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return "";
}

std::string Slot(const Json& frame, const char* name) {
  if (!frame.is_object() || !frame.contains(name)) return "";
  return TextOf(frame[name]);
}

int Hexit(char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; }

// A phone number: a string, text with its kind as class, or a binary of UTF-16 (big-endian,
// NUL-terminated) with its kind as class.
struct Phone {
  std::string kind;
  std::string number;
};

Phone PhoneOf(const Json& v) {
  if (v.is_string()) return {"phone", v.get<std::string>()};
  if (v.is_object() && v.contains("$string") && v["$string"].is_string()) {
    return {v.value("$class", std::string("phone")), v["$string"].get<std::string>()};
  }
  if (!v.is_object() || !v.contains("$binary")) return {};
  std::string hex = v["$binary"].get<std::string>();
  std::string number;
  for (size_t i = 0; i + 3 < hex.size(); i += 4) {
    uint32_t c = static_cast<uint32_t>(Hexit(hex[i]) << 12 | Hexit(hex[i + 1]) << 8 | Hexit(hex[i + 2]) << 4 | Hexit(hex[i + 3]));
    if (c == 0) break;
    if (c < 0x80) {
      number += static_cast<char>(c);
    } else if (c < 0x800) {
      number += static_cast<char>(0xC0 | (c >> 6)), number += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      number += static_cast<char>(0xE0 | (c >> 12)), number += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      number += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return {v.value("$class", std::string("phone")), number};
}

std::vector<Phone> PhonesOf(const Json& entry) {
  std::vector<Phone> out;
  if (!entry.is_object() || !entry.contains("phones")) return out;
  const Json& phones = entry["phones"].is_object() && entry["phones"].contains("$array") ? entry["phones"]["$array"] : entry["phones"];
  if (!phones.is_array()) return out;
  for (const Json& p : phones) {
    Phone phone = PhoneOf(p);
    if (!phone.number.empty()) out.push_back(phone);
  }
  return out;
}

std::vector<std::string> EmailsOf(const Json& entry) {
  std::vector<std::string> out;
  if (!entry.is_object() || !entry.contains("email")) return out;
  const Json& e = entry["email"];
  if (e.is_string()) out.push_back(e.get<std::string>());
  if (e.is_array())
    for (const Json& item : e)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

struct Name {
  std::string first, last, honorific;
};

Name NameOf(const Json& entry) {
  Name n;
  if (!entry.is_object() || !entry.contains("name")) return n;
  const Json& name = entry["name"];
  if (name.is_string()) {
    n.last = name.get<std::string>();
    return n;
  }
  n.first = Slot(name, "first");
  n.last = Slot(name, "last");
  n.honorific = Slot(name, "honorific");
  return n;
}

std::string VcardPhoneType(const std::string& kind) {
  if (kind == "workPhone") return "WORK,VOICE";
  if (kind == "homePhone") return "HOME,VOICE";
  if (kind == "faxPhone" || kind == "workFaxPhone") return "WORK,FAX";
  if (kind == "homeFaxPhone") return "HOME,FAX";
  if (kind == "mobilePhone") return "CELL";
  if (kind == "carPhone") return "CAR";
  if (kind == "beeperPhone") return "PAGER";
  return "VOICE";
}

// ---- Text forms ----

// vCard and iCalendar text values: backslash, comma, semicolon and line ends escaped.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == ',' || c == ';') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out;
}

// One content line, folded after 75 octets (never inside a UTF-8 character), ending in CRLF.
std::string Line(const std::string& text) {
  std::string out;
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    if (width + n > 75) {
      out += "\r\n ";
      width = 1;
    }
    out.append(text, i, n);
    width += n;
    i += n;
  }
  return out + "\r\n";
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = static_cast<int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(year + (*m <= 2));
}

constexpr int64_t kDays1904 = -24107;  // 1904-01-01 in days from 1970-01-01

void Split(int64_t minutes, int* y, unsigned* mo, unsigned* d, int* h, int* mi) {
  int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  int64_t rest = minutes - days * 1440;
  CivilFromDays(days + kDays1904, y, mo, d);
  *h = static_cast<int>(rest / 60);
  *mi = static_cast<int>(rest % 60);
}

int64_t Minutes(const Json& entry, const char* slot) {
  if (!entry.is_object() || !entry.contains(slot) || !entry[slot].is_number_integer()) return -1;
  return entry[slot].get<int64_t>();
}

std::string NoteText(const Json& note) {
  std::string text;
  if (note.is_object() && note.contains("data") && note["data"].is_array()) {
    for (const Json& part : note["data"]) {
      std::string t = Slot(part, "text");
      if (t.empty()) continue;
      if (!text.empty()) text += "\n";
      text += t;
    }
  }
  if (text.empty()) text = Slot(note, "text");
  return text;
}

// Every entry of the soups called `soup` in the backup, read through Varnel.
std::vector<ExportEntry> ReadSoup(Context& c, const LoadedBackup& backup, const std::string& soup) {
  host::Ref session = c.varnel.OfflineSession();
  std::vector<ExportEntry> out;
  for (const StoreRecord& store : backup.record.stores) {
    for (const SoupRecord& s : store.soups) {
      if (s.name != soup) continue;
      for (const EntryRecord& e : s.entries) {
        host::Ref entry = c.varnel.Unflatten(session, backup.ReadEntry(s, e));
        out.push_back({store.name, c.varnel.ToJson(entry)});
      }
    }
  }
  return out;
}

}  // namespace

std::string NewtonMinutesCompact(int64_t minutes) {
  int y, h, mi;
  unsigned mo, d;
  Split(minutes, &y, &mo, &d, &h, &mi);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d00", y, mo, d, h, mi);
  return buf;
}

std::string NewtonMinutesText(int64_t minutes) {
  int y, h, mi;
  unsigned mo, d;
  Split(minutes, &y, &mo, &d, &h, &mi);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", y, mo, d, h, mi);
  return buf;
}

std::string NamesToVcard(const std::vector<ExportEntry>& names) {
  std::string out;
  for (const ExportEntry& item : names) {
    const Json& e = item.entry;
    Name n = NameOf(e);
    std::string full = n.first + (n.first.empty() || n.last.empty() ? "" : " ") + n.last;
    if (full.empty()) full = Slot(e, "company");
    out += Line("BEGIN:VCARD");
    out += Line("VERSION:3.0");
    out += Line("N:" + Escape(n.last) + ";" + Escape(n.first) + ";;" + Escape(n.honorific) + ";");
    out += Line("FN:" + Escape(full));
    if (!Slot(e, "company").empty()) out += Line("ORG:" + Escape(Slot(e, "company")));
    if (!Slot(e, "title").empty()) out += Line("TITLE:" + Escape(Slot(e, "title")));
    for (const Phone& p : PhonesOf(e)) out += Line("TEL;TYPE=" + VcardPhoneType(p.kind) + ":" + Escape(p.number));
    for (const std::string& m : EmailsOf(e)) out += Line("EMAIL;TYPE=INTERNET:" + Escape(m));
    if (!Slot(e, "address").empty() || !Slot(e, "city").empty()) {
      out += Line("ADR;TYPE=WORK:;;" + Escape(Slot(e, "address")) + ";" + Escape(Slot(e, "city")) + ";" +
                  Escape(Slot(e, "region")) + ";" + Escape(Slot(e, "postal_code")) + ";" + Escape(Slot(e, "country")));
    }
    out += Line("END:VCARD");
  }
  return out;
}

std::string NamesToCsv(const std::vector<ExportEntry>& names) {
  static const char* const kPhoneColumns[][2] = {{"workPhone", "Work Phone"},   {"homePhone", "Home Phone"},
                                                 {"mobilePhone", "Mobile Phone"}, {"faxPhone", "Fax"},
                                                 {"", "Other Phone"}};
  std::string out = "First Name,Last Name,Company,Title";
  for (const auto& column : kPhoneColumns) out += std::string(",") + column[1];
  out += ",E-mail,Street,City,Region,Postal Code,Country\r\n";
  for (const ExportEntry& item : names) {
    const Json& e = item.entry;
    Name n = NameOf(e);
    std::vector<std::string> fields = {n.first, n.last, Slot(e, "company"), Slot(e, "title")};
    std::vector<Phone> phones = PhonesOf(e);
    for (const auto& column : kPhoneColumns) {
      std::string numbers;
      for (const Phone& p : phones) {
        bool known = false;
        for (const auto& other : kPhoneColumns) known = known || (other[0][0] && p.kind == other[0]);
        if (column[0][0] ? p.kind == column[0] : !known) numbers += (numbers.empty() ? "" : "; ") + p.number;
      }
      fields.push_back(numbers);
    }
    std::string mails;
    for (const std::string& m : EmailsOf(e)) mails += (mails.empty() ? "" : "; ") + m;
    fields.push_back(mails);
    for (const char* slot : {"address", "city", "region", "postal_code", "country"}) fields.push_back(Slot(e, slot));
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvField(fields[i]);
    out += "\r\n";
  }
  return out;
}

std::string CalendarToIcal(const std::vector<ExportEntry>& meetings) {
  std::string out = Line("BEGIN:VCALENDAR") + Line("VERSION:2.0") + Line("PRODID:-//newton-dock//Newton Calendar//EN");
  for (const ExportEntry& item : meetings) {
    const Json& e = item.entry;
    int64_t start = Minutes(e, "mtgStartDate");
    if (start < 0) continue;
    int64_t stamp = Minutes(e, "_modTime");
    if (stamp < 0) stamp = start;
    std::string id = e.contains("_uniqueID") ? e["_uniqueID"].dump() : std::to_string(start);
    out += Line("BEGIN:VEVENT");
    out += Line("UID:" + id + "-" + Escape(SafeFolderName(item.store)) + "@newton-dock");
    out += Line("DTSTAMP:" + NewtonMinutesCompact(stamp) + "Z");
    out += Line("DTSTART:" + NewtonMinutesCompact(start));
    int64_t duration = Minutes(e, "mtgDuration");
    if (duration > 0) out += Line("DURATION:PT" + std::to_string(duration) + "M");
    out += Line("SUMMARY:" + Escape(Slot(e, "mtgText")));
    int64_t alarm = Minutes(e, "mtgAlarm");
    if (alarm >= 0) {
      out += Line("BEGIN:VALARM") + Line("ACTION:DISPLAY") + Line("DESCRIPTION:" + Escape(Slot(e, "mtgText")));
      int64_t before = start - alarm;
      out += Line(before >= 0 ? "TRIGGER:-PT" + std::to_string(before) + "M" : "TRIGGER:PT" + std::to_string(-before) + "M");
      out += Line("END:VALARM");
    }
    out += Line("END:VEVENT");
  }
  return out + Line("END:VCALENDAR");
}

std::string NotesToText(const std::vector<ExportEntry>& notes) {
  std::string out;
  for (const ExportEntry& item : notes) {
    const Json& e = item.entry;
    std::string title = Slot(e, "title");
    int64_t when = Minutes(e, "timestamp");
    out += "== " + (title.empty() ? std::string("(untitled)") : title);
    if (when >= 0) out += " (" + NewtonMinutesText(when) + ")";
    out += " ==\n" + NoteText(e) + "\n\n";
  }
  return out;
}

std::string NotesToJson(const std::vector<ExportEntry>& notes) {
  Json out = Json::array();
  for (const ExportEntry& item : notes) {
    const Json& e = item.entry;
    Json note = {{"store", item.store}, {"title", Slot(e, "title")}, {"text", NoteText(e)}};
    int64_t when = Minutes(e, "timestamp");
    note["created"] = when >= 0 ? Json(NewtonMinutesText(when)) : Json(nullptr);
    if (e.contains("_uniqueID")) note["id"] = e["_uniqueID"];
    out.push_back(std::move(note));
  }
  return out.dump(2) + "\n";
}

int RunExport(Context& c, const ExportOptions& o) {
  Progress checking(c.err, c.progress);
  LoadedBackup backup = LoadVerifiedBackup(o.backup, &checking);
  std::string text;
  std::string soup;
  size_t count = 0;
  if (o.format == "vcard" || o.format == "csv") {
    soup = "Names";
    std::vector<ExportEntry> names = ReadSoup(c, backup, soup);
    count = names.size();
    text = o.format == "vcard" ? NamesToVcard(names) : NamesToCsv(names);
  } else if (o.format == "ical") {
    soup = "Calendar";
    std::vector<ExportEntry> dates = ReadSoup(c, backup, soup);
    count = 0;
    for (const ExportEntry& e : dates) count += Minutes(e.entry, "mtgStartDate") >= 0;
    text = CalendarToIcal(dates);
  } else {
    soup = "Notes";
    std::vector<ExportEntry> notes = ReadSoup(c, backup, soup);
    count = notes.size();
    text = o.format == "json" ? NotesToJson(notes) : NotesToText(notes);
  }
  if (o.out == "-") {
    c.out << text << std::flush;
  } else {
    std::ofstream file(PathOf(o.out), std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) throw Failure(kDataError, "cannot write " + o.out);
    c.Say("Exported " + std::to_string(count) + " entries of " + soup + " to " + o.out + ".");
  }
  return kOk;
}

}  // namespace dock
