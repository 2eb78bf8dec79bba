// `export BACKUP OUT --format vcard|ical|csv|json|text`: a backup's Names as vCard 3.0 or CSV,
// its Calendar as iCalendar, its Notes as text or JSON. Needs no device. slot_map.h says where
// each slot goes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context.h"

namespace dock {

struct ExportOptions {
  std::string backup;
  std::string out;  // a file, or "-" for standard output
  std::string format;
};
// Writes OUT only as a whole (a finished file renamed over it), never inside the backup, never
// through a link. Exit 1 when an entry or a slot was left out (each named on standard error),
// 130 when interrupted (the unfinished file removed).
int RunExport(Context& c, const ExportOptions& o);

// An entry as a JSON value (varnel.h), with its store's name and its file in the backup.
struct ExportEntry {
  std::string store;
  Json entry;
  std::string file;
};

// What an export could not carry: entries left out, each named with the reason, and slots a
// format does not show, with the number of entries that had them.
struct Omissions {
  std::vector<std::string> entries;
  std::map<std::string, size_t> slots;
};

// One format, written entry by entry: Begin(), Entry() for each, End().
class ExportFormat {
 public:
  virtual ~ExportFormat() = default;
  virtual const char* soup() const = 0;
  virtual std::string Begin() { return ""; }
  // The entry's text; "" and an omission recorded when the entry cannot be carried.
  virtual std::string Entry(const ExportEntry& e, Omissions* left_out) = 0;
  virtual std::string End() { return ""; }
};
// "vcard", "csv", "ical", "json" or "text"; nullptr for another name.
std::unique_ptr<ExportFormat> MakeExportFormat(const std::string& name);

// The whole text of `entries` in `format` (small exports, tests).
std::string ExportText(const std::string& format, const std::vector<ExportEntry>& entries, Omissions* left_out);

// Minutes since 1904-01-01 (the Newton's dates) as "YYYYMMDDTHHMMSS" or "YYYY-MM-DD HH:MM".
std::string NewtonMinutesCompact(int64_t minutes);
std::string NewtonMinutesText(int64_t minutes);

}  // namespace dock
