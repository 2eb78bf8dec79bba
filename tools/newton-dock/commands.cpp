// info, stores, soups, dump, install, call and status: one session each.
#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup_files.h"
#include "content_lines.h"
#include "device_info.h"
#include "dil2_ext.h"
#include "errors.h"
#include "interrupt.h"
#include "literal.h"
#include "package.h"

namespace dock {

namespace {

// These are slot names of the device information frame, so the spelling matters. The text table
// prints them in this order, in a column of 18 characters that the longest name, with 17, just
// fits.
const char* const kInfoWords[] = {
    "NewtonID",         "Manufacturer",      "MachineType",       "ROMVersion",  "ROMStage",
    "RAMSize",          "ScreenHeight",      "ScreenWidth",       "PatchVersion", "NOSVersion",
    "InternalStoreSig", "ScreenResolutionV", "ScreenResolutionH", "ScreenDepth", "SystemFlags",
    "SerialNumber0",    "SerialNumber1",     "TargetProtocol"};

constexpr int32_t kPackageChunk = 1024;

// A connection opened for one command, whose status lines go to standard error.
class Session {
 public:
  // The status callback holds the Context by reference, so the Context must outlive the session.
  // If Open throws, the Session never exists, but link is already built and its destructor still
  // runs.
  explicit Session(Context& c) : link(c.varnel, c.connection, [&c](const std::string& s) { c.Say(s); }) { link.Open(); }
  Connection link;
};

std::string Hex32(int32_t v) {
  char buf[16];
  // The cast to unsigned makes negative words print as their 32 bits: -1 becomes 0xFFFFFFFF. The
  // ten characters and the closing null fit the buffer.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(v));
  return buf;
}

// Counts by a query that passes a soup name and no store, so the wanted store must already be the
// session's current one.
int32_t CountEntries(Context& c, Connection& link, const std::string& soup) {
  host::Ref name = c.varnel.String(link.session(), soup);
  // An empty frame sets no condition, so the query covers every entry of the soup.
  host::Ref query = c.host().call<host::Ref>(link.session(), "NewFrame() as NewtonDILObject");
  host::Ref cursor = c.host().call<host::Ref>(link.session(), decl::kQuerySoup, name, query);
  link.Check(bool(cursor), "querying the soup " + soup);
  int32_t count = c.host().call<int32_t>(cursor, decl::kEntryCount);
  // Zero is a valid count, so the number alone cannot show a failure and the session's state is
  // checked before it is returned.
  link.Check("counting the entries of " + soup);
  c.host().call(cursor, decl::kCursorClose);
  return count;
}

}  // namespace

int RunInfo(Context& c) {
  Session s(c);
  host::Ref name = c.host().call<host::Ref>(s.link.session(), decl::kGetNewtonName);
  s.link.Check(bool(name), "reading the owner's name");
  host::Ref info = c.host().call<host::Ref>(s.link.session(), decl::kGetNewtonInfo);
  s.link.Check(bool(info), "reading the device information");
  // Everything to be printed is gathered here first, so the connection is closed before any output
  // and both output forms use the same values.
  Json out = {{"name", c.varnel.Text(name)}, {"info", Json::object()}};
  for (const char* word : kInfoWords) out["info"][word] = c.host().get<int32_t>(info, word);
  // Built from the words just read, so it has to follow the loop.
  out["readable"] = ReadableInfo(out["info"]);
  s.link.Close();
  if (c.json) {
    c.out << out.dump(2) << "\n";
    return kOk;
  }
  c.out << "Owner: " << out["name"].get<std::string>() << "\n";
  c.out << ReadableInfoText(out["readable"]) << "\nThe information words:\n";
  for (const char* word : kInfoWords) {
    int32_t v = out["info"][word].get<int32_t>();
    char line[96];
    // Each word is shown as a signed number and as hex, since some are plain quantities and others
    // are easier to read as bits.
    std::snprintf(line, sizeof line, "%-18s %11d  %s\n", word, v, Hex32(v).c_str());
    c.out << line;
  }
  return kOk;
}

int RunStores(Context& c) {
  Session s(c);
  std::vector<StoreRef> stores = ReadStores(c, s.link);
  // One element is added for each store and none is skipped, so out[i] and stores[i] describe the
  // same store in the text output below.
  Json out = Json::array();
  for (const StoreRef& store : stores) {
    Json j = c.varnel.ToJson(store.frame);
    j["default"] = store.is_default;
    out.push_back(std::move(j));
  }
  s.link.Close();
  if (c.json) {
    c.out << out.dump(2) << "\n";
    return kOk;
  }
  for (size_t i = 0; i < stores.size(); ++i) {
    const Json& j = out[i];
    // Looks a size up under two spellings and takes the first that holds an integer. When neither
    // does it gives -1, and the part about bytes used is left out unless both sizes were found.
    // With usedSize 1000 and TotalSize 4000 the line says "1000 of 4000 bytes used".
    auto number = [&](const char* a, const char* b) -> int64_t {
      for (const char* k : {a, b})
        if (j.contains(k) && j[k].is_number_integer()) return j[k].get<int64_t>();
      return -1;
    };
    c.out << stores[i].name << " (" << stores[i].kind << "), signature " << Hex32(stores[i].signature);
    int64_t used = number("usedSize", "UsedSize"), total = number("totalSize", "TotalSize");
    if (used >= 0 && total >= 0) c.out << ", " << used << " of " << total << " bytes used";
    if (stores[i].is_default) c.out << ", default";
    c.out << "\n";
  }
  return kOk;
}

int RunSoups(Context& c, const std::string& which) {
  Session s(c);
  std::vector<StoreRef> stores = ReadStores(c, s.link);
  Json out = Json::array();
  for (const StoreRef& store : stores) {
    // Compares addresses, not names, so only the one store that FindStore picks is listed. This
    // relies on FindStore giving a reference into this same vector.
    if (!which.empty() && &FindStore(stores, which) != &store) continue;
    for (const std::string& soup : ReadSoupNames(c, s.link, store)) {
      // Each count takes several calls to the device, so an interrupt is looked for before every
      // soup.
      StopIfInterrupted();
      out.push_back(Json{{"store", store.name}, {"soup", soup}, {"entries", CountEntries(c, s.link, soup)}});
    }
  }
  s.link.Close();
  if (c.json) {
    c.out << out.dump(2) << "\n";
    return kOk;
  }
  for (const Json& row : out) {
    char line[256];
    // The widths pad short names but do not cut long ones, which push the rest of the row to the
    // right.
    std::snprintf(line, sizeof line, "%-16s %-28s %6d entries\n", row["store"].get<std::string>().c_str(),
                  row["soup"].get<std::string>().c_str(), row["entries"].get<int>());
    c.out << line;
  }
  return kOk;
}

namespace {

// One entry as dump writes it in each format; `all` gathers the JSON ones.
void DumpEntry(Context& c, const DumpOptions& o, const host::Borrowed& entry, Json* all) {
  // JSON entries are only collected, because the output is one array that the caller prints at the
  // end. The other formats are written at once: nsof as raw bytes with nothing between entries,
  // and anything else as text.
  if (o.format == "json") {
    all->push_back(c.varnel.ToJson(entry));
  } else if (o.format == "nsof") {
    Bytes b = c.varnel.Flatten(entry);
    c.out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  } else {
    c.out << c.varnel.Print(entry) << "\n";
  }
}

// dump --backup: the soup as the backup holds it, checked as restore and export check it.
int DumpBackup(Context& c, const DumpOptions& o) {
  if (!o.query.empty()) throw Failure(kUsage, "--query asks the Newton; with --backup every entry of the soup is shown");
  Progress checking(c.err, c.progress);
  LoadedBackup backup = LoadVerifiedBackup(o.backup, &checking);
  const StoreRecord* store = nullptr;
  std::string names;
  // The names of the stores are collected along the way for the error message, which lists them
  // when no store matches.
  for (const StoreRecord& s : backup.record.stores) {
    names += (names.empty() ? "" : ", ") + s.name;
    char* end = nullptr;
    // Base 0 accepts decimal and 0x forms, so 0x10 matches signature 16. For a name such as
    // Internal the conversion stops at the first letter, *end is not the null, and only the name
    // comparison counts.
    long number = std::strtol(o.store.c_str(), &end, 0);
    bool named = o.store.empty() ? s.is_default
                                 : Upper(s.name) == Upper(o.store) || (*end == '\0' && static_cast<int32_t>(number) == s.signature);
    // The first match is kept when several stores fit.
    if (named && !store) store = &s;
  }
  if (!store) {
    throw Failure(kDataError, "the backup in " + o.backup + " holds no store " + (o.store.empty() ? "marked default" : o.store) +
                                  " (its stores: " + names + ")");
  }
  const SoupRecord* soup = nullptr;
  // Soup names must match exactly, including case, while store names above are compared without
  // regard to case.
  for (const SoupRecord& s : store->soups)
    if (s.name == o.soup) soup = &s;
  if (!soup) throw Failure(kDataError, "the backup in " + o.backup + " holds no soup " + o.soup + " on " + store->name);
  // Entries are rebuilt as objects through a session, and the offline one provides that with no
  // device connected.
  host::Ref session = c.varnel.OfflineSession();
  Json all = Json::array();
  for (const EntryRecord& e : soup->entries) {
    StopIfInterrupted();
    host::Ref entry = c.varnel.Unflatten(session, backup.ReadEntry(*soup, e));
    DumpEntry(c, o, entry, &all);
  }
  if (o.format == "json") c.out << all.dump(2) << "\n";
  // Flushed before the status line, so that the entries come first when both streams go to the
  // same terminal.
  c.out << std::flush;
  c.Say(std::to_string(soup->entries.size()) + " entries of " + o.soup + " on " + store->name + " in the backup " + o.backup + ".");
  return kOk;
}

}  // namespace

int RunDump(Context& c, const DumpOptions& o) {
  if (!o.backup.empty()) return DumpBackup(c, o);
  // Left empty when no query is given, which selects every entry. The query is parsed before the
  // session opens, so a malformed frame is refused without waiting for the Newton.
  Json query_frame = Json::object();
  if (!o.query.empty()) {
    if (o.query[0] == '{') {
      query_frame = ParseLiteral(o.query);
      if (!query_frame.is_object()) throw Failure(kUsage, "--query: a query frame is needed, such as {words: [\"Ada\"]}");
    } else {
      // Plain words become a frame with a text slot: --query Ada is sent as {text: "Ada"}.
      query_frame = Json{{"text", o.query}};
    }
  }
  Session s(c);
  host::Host& h = c.host();
  Varnel& v = c.varnel;
  std::vector<StoreRef> stores = ReadStores(c, s.link);
  const StoreRef* store = nullptr;
  for (const StoreRef& candidate : stores)
    if (o.store.empty() ? candidate.is_default : &FindStore(stores, o.store) == &candidate) store = &candidate;
  if (!store) throw Failure(kDataError, "the Newton names no default store");
  // Must come before the query, which names the soup but not the store.
  s.link.Check(h.call<bool>(s.link.session(), decl::kSetCurrentStore, store->frame), "choosing the store " + store->name);
  host::Ref query = v.FromJson(s.link.session(), query_frame);
  host::Ref cursor = h.call<host::Ref>(s.link.session(), decl::kQuerySoup, v.String(s.link.session(), o.soup), query);
  s.link.Check(bool(cursor), "querying the soup " + o.soup + " on " + store->name);
  Json all = Json::array();
  host::Ref entry = h.call<host::Ref>(cursor, decl::kCurrentEntry);
  int count = 0;
  // The walk ends at an empty reference or at an object of type 0. The reference is tested first,
  // so Type is not asked about an empty one.
  while (entry && v.Type(entry) != 0) {
    DumpEntry(c, o, entry, &all);
    ++count;
    StopIfInterrupted();
    entry = h.call<host::Ref>(cursor, decl::kNextEntry);
  }
  // A failed call can also end the loop, so this check tells a finished walk from a broken one
  // before the count is reported.
  s.link.Check("walking the soup " + o.soup);
  h.call(cursor, decl::kCursorClose);
  cursor.reset();
  s.link.Close();
  if (o.format == "json") c.out << all.dump(2) << "\n";
  c.out << std::flush;
  c.Say(std::to_string(count) + " entries of " + o.soup + " on " + store->name + ".");
  return kOk;
}

int RunInstall(Context& c, const std::vector<std::string>& packages) {
  struct Package {
    std::string file, name;
    Bytes bytes;
  };
  // All files are read and checked before the session opens, so one bad file among several means
  // that nothing is sent, as the messages say.
  std::vector<Package> checked;
  for (const std::string& file : packages) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(PathOf(file), ec);
    // On error file_size returns the largest possible value, which would pass for an oversized
    // package; the test of ec keeps that out and leaves the failure to the read below. Checking
    // the size first also keeps a huge file out of memory.
    if (!ec && size > DILX_MAX_PACKAGE_BYTES) {
      throw Failure(kDataError, file + " is not a Newton package: it holds " + std::to_string(size) +
                                    " bytes, more than the " + std::to_string(DILX_MAX_PACKAGE_BYTES) +
                                    " a package may; nothing was sent");
    }
    Package p{file, "", ReadFileBytes(file)};
    std::string why;
    p.name = PackageName(p.bytes, &why);
    // An empty name is how PackageName reports a bad package, with the reason in why.
    if (p.name.empty()) throw Failure(kDataError, file + " is not a Newton package: " + why + "; nothing was sent");
    checked.push_back(std::move(p));
  }
  Session s(c);
  Json out = Json::array();
  for (Package& p : checked) {
    // Interrupts are looked for between packages, and the packages already installed stay on the
    // device.
    StopIfInterrupted();
    Progress progress(c.err, c.progress);
    progress.Start("installing " + p.name, static_cast<int64_t>(p.bytes.size()), "bytes");
    bool ok = c.varnel.LoadPackage(s.link.session(), p.bytes, kPackageChunk,
                                   [&progress](int32_t n) { progress.Advance(n, n); });
    // Ends the progress display before the check, so that a failure message does not land in the
    // middle of it.
    progress.Finish();
    s.link.Check(ok, "installing " + p.file);
    out.push_back(Json{{"file", p.file}, {"name", p.name}, {"bytes", p.bytes.size()}});
    // Text is printed as each package completes, so a later failure still leaves a record of the
    // earlier ones. The JSON array is printed only after the session has closed and is missing if
    // a package fails.
    if (!c.json) c.out << "Installed " << p.name << " from " << p.file << " (" << p.bytes.size() << " bytes).\n";
  }
  s.link.Close();
  if (c.json) c.out << out.dump(2) << "\n";
  return kOk;
}

int RunCall(Context& c, const std::string& function, const std::vector<std::string>& args) {
  Json parsed = Json::array();
  // Each argument becomes one element: 42 and [1, 2] give [42, [1, 2]], a call with two arguments.
  // Parsing before the session opens lets a bad literal fail without a connection.
  for (const std::string& a : args) parsed.push_back(ParseLiteral(a));
  Session s(c);
  host::Ref list = c.varnel.FromJson(s.link.session(), parsed);
  host::Ref result = c.host().call<host::Ref>(s.link.session(), decl::kCallGlobalFunction, function, list);
  s.link.Check(bool(result), "calling " + function);
  Json value = c.varnel.ToJson(result);
  // The value is now held as Json, so the references to the session's objects are let go before
  // the session closes.
  result.reset();
  list.reset();
  s.link.Close();
  if (c.json) c.out << Json{{"function", function}, {"result", value}}.dump(2) << "\n";
  else c.out << PrintLiteral(value) << "\n";
  return kOk;
}

int RunStatus(Context& c, const std::string& text) {
  Session s(c);
  c.host().call(s.link.session(), decl::kSetStatusText, text);
  // The call above returns nothing, so this check is the only sign that the text was not shown.
  s.link.Check("showing the status text");
  s.link.Close();
  // Without --json a success prints nothing here, and the exit status alone reports it.
  if (c.json) c.out << Json{{"status", text}}.dump() << "\n";
  return kOk;
}

}  // namespace dock
