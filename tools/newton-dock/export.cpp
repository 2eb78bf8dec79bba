// `export`: a checked backup's soup read entry by entry through Varnel and written in a format,
// into a new file renamed over OUT when finished; what could not be written is named.
#include "export.h"

#include <optional>

#include "backup_files.h"
#include "errors.h"
#include "interrupt.h"
#include "output_file.h"
#include "progress.h"

namespace dock {

namespace {

// Runs one export from start to end: the format is chosen, the output path checked, the backup
// loaded and verified, and the entries of the format's soup are then decoded and written one at a
// time. An entry that cannot be read is noted and passed over, so the rest still comes out, and
// the exit status reports it at the end. The output file is committed only after the last entry
// and a final look for an interrupt. The entry list holds pointers into the loaded backup, which
// must outlive it unchanged.
struct SoupEntry {
  const StoreRecord* store;
  const SoupRecord* soup;
  const EntryRecord* entry;
};

// Soups of the same name are joined across stores, in the backup's own order of stores, soups and
// entries. A name found nowhere gives an empty list, and the export then consists of Begin and End
// alone.
std::vector<SoupEntry> EntriesOf(const LoadedBackup& backup, const std::string& soup) {
  std::vector<SoupEntry> out;
  for (const StoreRecord& store : backup.record.stores)
    for (const SoupRecord& s : store.soups)
      if (s.name == soup)
        for (const EntryRecord& e : s.entries) out.push_back({&store, &s, &e});
  return out;
}

std::string Plural(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

int RunExport(Context& c, const ExportOptions& o) {
  std::unique_ptr<ExportFormat> format = MakeExportFormat(o.format);
  if (!format) throw Failure(kUsage, "unknown format " + o.format + "; choose vcard, csv, ical, json or text");
  const bool to_file = o.out != "-";
  // Checked ahead of the load, so an unusable path fails before the whole backup is read.
  if (to_file) CheckOutputPath(o.out, o.backup);
  // The lambda confines this progress display to the load; it is destroyed before the export's own
  // display starts on the same stream.
  LoadedBackup backup = [&] {
    Progress checking(c.err, c.progress);
    return LoadVerifiedBackup(o.backup, &checking);
  }();
  const std::string soup = format->soup();
  std::vector<SoupEntry> entries = EntriesOf(backup, soup);

  std::optional<OutputFile> file;
  if (to_file) file.emplace(o.out);
  auto emit = [&](const std::string& text) {
    if (text.empty()) return;
    if (file) file->Write(text);
    else c.out << text;
  };

  host::Ref session = c.varnel.OfflineSession();
  Omissions left_out;
  size_t exported = 0;
  Progress progress(c.err, c.progress && to_file);
  progress.Start("Exporting " + soup, static_cast<int64_t>(entries.size()), "entries");
  emit(format->Begin());
  const std::string stopped = "interrupted; " + (to_file ? o.out + " was not written (a file already there is left as it was)"
                                                            : std::string("the export on standard output is incomplete"));
  for (const SoupEntry& e : entries) {
    if (Interrupted()) throw Failure(kInterrupted, stopped);
    ExportEntry item{e.store->name, Json(), e.soup->EntryFile(e.entry->id)};
    // A Failure from reading, unflattening or converting costs this one entry. Other exceptions,
    // and a Failure thrown by the format below, end the export.
    try {
      host::Ref entry = c.varnel.Unflatten(session, backup.ReadEntry(*e.soup, *e.entry));
      item.entry = c.varnel.ToJson(entry);
    } catch (const Failure& f) {
      left_out.entries.push_back(item.file + " (store " + item.store + "): " + f.what());
      progress.Advance(1, 0);
      continue;
    }
    std::string text = format->Entry(item, &left_out);
    // Adds 1 for text and 0 for an empty string, by which a format says that it recorded the entry
    // as left out.
    exported += !text.empty();
    emit(text);
    progress.Advance(1, static_cast<int64_t>(text.size()));
  }
  emit(format->End());
  // Catches an interrupt that came during the last entry or End, while the file is still
  // uncommitted.
  if (Interrupted()) throw Failure(kInterrupted, stopped);
  progress.Finish();
  if (file) file->Commit();
  else c.out << std::flush;
  if (!c.out) throw Failure(kDataError, "cannot write to standard output");

  if (to_file) c.Say("Exported " + Plural(exported, "entry", "entries") + " of " + soup + " to " + o.out + ".");
  for (const std::string& what : left_out.entries) c.Warn("left out " + what);
  std::string problem;
  // Only left-out entries set the problem. It is thrown last, so the file is already in place and
  // the JSON summary printed when the command ends with status 1.
  if (!left_out.entries.empty())
    problem = "left out " + std::to_string(left_out.entries.size()) + " of " + Plural(entries.size(), "entry", "entries") +
              " of " + soup + " (named above)";
  if (!left_out.slots.empty()) {
    // The text is a reading copy by its nature: it says what it does not show, and that is no failure.
    std::string names;
    for (const auto& [slot, count] : left_out.slots) names += (names.empty() ? "" : ", ") + slot + " (" + Plural(count, "entry", "entries") + ")";
    c.Warn("the " + o.format + " format shows each note's title, time and text; it does not show the slots " + names +
           ", which --format json keeps");
  }
  if (c.json) {
    // On standard output beside a file; on standard error when the export itself went to standard output.
    Json summary = {{"export", o.backup}, {"format", o.format}, {"soup", soup}, {"out", o.out},
                    {"entries", entries.size()}, {"exported", exported}, {"left_out", left_out.entries},
                    {"not_shown", Json::object()}};
    for (const auto& [slot, count] : left_out.slots) summary["not_shown"][slot] = count;
    (to_file ? c.out : c.err) << summary.dump(2) << "\n" << std::flush;
  }
  if (!problem.empty()) throw Failure(kDataError, problem);
  return kOk;
}

}  // namespace dock
