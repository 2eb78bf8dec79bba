// `export BACKUP OUT --format vcard|ical|csv|json|text`: a backup's Names as vCard 3.0 or CSV,
// its Calendar as iCalendar, its Notes as text or JSON. Needs no device.
#pragma once

#include <string>
#include <vector>

#include "context.h"

namespace dock {

struct ExportOptions {
  std::string backup;
  std::string out;  // a file, or "-" for standard output
  std::string format;
};
int RunExport(Context& c, const ExportOptions& o);

// The formats, from entries as JSON values (varnel.h); each entry comes with its store's name.
struct ExportEntry {
  std::string store;
  Json entry;
};
std::string NamesToVcard(const std::vector<ExportEntry>& names);
std::string NamesToCsv(const std::vector<ExportEntry>& names);
std::string CalendarToIcal(const std::vector<ExportEntry>& meetings);
std::string NotesToText(const std::vector<ExportEntry>& notes);
std::string NotesToJson(const std::vector<ExportEntry>& notes);

// Minutes since 1904-01-01 (the Newton's dates) as "YYYYMMDDTHHMMSS" or "YYYY-MM-DD HH:MM".
std::string NewtonMinutesCompact(int64_t minutes);
std::string NewtonMinutesText(int64_t minutes);

}  // namespace dock
