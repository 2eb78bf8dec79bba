// import end to end against the simulated Newton: a device's exports imported into an empty
// device export again to the same values (read back by independent parsers); duplicates are
// skipped; the dry run changes nothing; faulty files are named and the rest is imported; Ctrl-C.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dock_fixture.h"
#include "interrupt.h"
#include "sim/device.h"

namespace dock {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ImportTest : public DockTest {
 protected:
  void TearDown() override {
    on_device_line = nullptr;
    ClearInterrupt();
    DockTest::TearDown();
  }

  static sim::SimulatorOptions Empty() {
    sim::SimulatorOptions o = SmallDevice();
    o.content.empty = true;
    return o;
  }

  void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }

  // Backs up the device into `dir` and exports each format there.
  void BackupAndExport(const std::string& dir) {
    Result b = Dock({"backup", dir});
    ASSERT_EQ(b.status, 0) << b.err;
    for (const char* format : {"vcard", "ical", "csv", "json", "text"}) {
      Result e = Offline({"export", dir, File(dir, format), "--format", format});
      ASSERT_EQ(e.status, 0) << e.err;
    }
  }
  // Each export named as its program would name it, so import knows it by that too; the CSV and
  // the text as .out, so import knows them by their contents alone.
  static std::string File(const std::string& dir, const std::string& format) {
    if (format == "vcard") return dir + ".vcf";
    if (format == "ical") return dir + ".ics";
    if (format == "json") return dir + ".json";
    return dir + "-" + format + ".out";
  }

  size_t DeviceCount(size_t store, const char* soup) {
    size_t n = 0;
    device().WithDevice([&](sim::Device& d) {
      if (sim::Soup* s = d.stores().at(store)->FindSoup(soup)) n = s->entries.size();
    });
    return n;
  }
};

#if !defined(_WIN32)
// The values an independent parser reads from an export (export_values.py), or "" when it fails.
std::string ParsedValues(const std::string& format, const std::string& file) {
  std::string out = file + ".values";
  std::string command = "'" NEWTON_DOCK_PYTHON "' '" NEWTON_DOCK_SOURCE_DIR "/export_values.py' " + format + " '" + file + "' > '" + out + "'";
  if (std::system(command.c_str()) != 0) return "";
  std::ifstream f(out);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
#endif

TEST_F(ImportTest, ExportsImportedIntoAnEmptyDeviceExportToTheSameValues) {
  const std::string first = Path("first"), second = Path("second");
  BackupAndExport(first);

  NewDevice(Empty());
  Result r = Dock({"import", File(first, "vcard"), File(first, "ical"), File(first, "json")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Imported into Names on Internal: 12 added, 0 already there")) << r.out;
  EXPECT_TRUE(Has(r.out, "Imported into Calendar on Internal: 12 added, 0 already there")) << r.out;
  EXPECT_TRUE(Has(r.out, "Imported into Notes on Internal: 15 added, 0 already there")) << r.out;
  EXPECT_TRUE(Has(r.out, "39 entries added, 0 skipped as already on the Newton.")) << r.out;
  BackupAndExport(second);

  // The CSV carries the same cards: all of them are on the device now. (The text of the notes
  // carries only title, time and text, so its notes are not the whole ones the JSON gave.)
  Result again = Dock({"import", File(first, "csv")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "0 entries added, 12 skipped as already on the Newton.")) << again.out;
  EXPECT_EQ(DeviceCount(0, "Names"), 12u);

  for (const char* format : {"vcard", "ical", "csv", "json", "text"}) {
    SCOPED_TRACE(format);
    std::ifstream a(File(first, format), std::ios::binary);
    std::string before((std::istreambuf_iterator<char>(a)), {});
    ASSERT_FALSE(before.empty());
#if !defined(_WIN32)
    std::string parsed = ParsedValues(format, File(first, format));
    ASSERT_FALSE(parsed.empty()) << "the parser read nothing (scripts/setup installs python3-vobject and python3-icalendar)";
    EXPECT_EQ(parsed, ParsedValues(format, File(second, format)));
#endif
  }
}

TEST_F(ImportTest, DryRunShowsWhatWouldBeAddedAndChangesNothing) {
  const std::string cards = Path("cards.vcf");
  Write(cards, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Liskov;Barbara;;;\r\nTEL;TYPE=WORK:617 1\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Knuth;Donald;;;\r\nEND:VCARD\r\n");
  NewDevice(Empty());
  Result dry = Dock({"import", cards, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(Has(dry.out, "Would add to Names: Barbara Liskov (" + cards + ":1)")) << dry.out;
  EXPECT_TRUE(Has(dry.out, "Would add to Names: Donald Knuth (" + cards + ":6)")) << dry.out;
  EXPECT_TRUE(Has(dry.out, "Nothing was changed: 2 entries would be added, 0 skipped")) << dry.out;
  EXPECT_EQ(DeviceCount(0, "Names"), 0u);

  Result real = Dock({"--json", "import", cards, "--store", "Storage Card"});
  ASSERT_EQ(real.status, 0) << real.err;
  Json j = Json::parse(real.out);
  EXPECT_EQ(j["store"], "Storage Card");
  EXPECT_EQ(j["soups"][0], Json::parse(R"({"soup": "Names", "created": true, "added": 2, "skipped": 0})"));
  EXPECT_EQ(DeviceCount(1, "Names"), 2u);
  EXPECT_EQ(DeviceCount(0, "Names"), 0u);
  // What was added is the Newton's own shape, the phone's class kept.
  device().WithDevice([&](sim::Device& d) {
    const sim::Value& e = d.stores().at(1)->FindSoup("Names")->entries.begin()->second;
    EXPECT_EQ(e.Get("name").Get("last").Utf8(), "Liskov");
    EXPECT_EQ(e.Get("phones").items().at(0).Utf8(), "617 1");
    EXPECT_EQ(e.Get("phones").items().at(0).klass(), "workPhone");
  });
}

TEST_F(ImportTest, FaultsAreNamedAndTheRestIsImported) {
  const std::string cards = Path("cards.vcf"), link = Path("link.vcf"), events = Path("events.ics");
  Write(cards, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Good;Card;;;\r\nPHOTO;ENCODING=b:AAAA\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bad;Card;;;\r\n");
  Write(events, "not a calendar at all\n");
  std::error_code no_links;  // a Windows account may not be allowed to make links
  fs::create_symlink(cards, link, no_links);
  NewDevice(Empty());
  Result r = Dock({"import", cards, link, events, Path("missing.txt")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.out, "1 entries added")) << r.out;
  EXPECT_TRUE(Has(r.err, cards + ":6: a card cannot be carried: BEGIN:VCARD has no END")) << r.err;
  if (!no_links) {
    EXPECT_TRUE(Has(r.err, link + ": is a link, and import reads no file through a link")) << r.err;
  }
  EXPECT_TRUE(Has(r.err, events + ":1: not a content line")) << r.err;
  EXPECT_TRUE(Has(r.err, "missing.txt: cannot be read: no such file")) << r.err;
  EXPECT_TRUE(Has(r.err, "warning: " + cards + ": left out PHOTO")) << r.err;
  EXPECT_EQ(DeviceCount(0, "Names"), 1u);

  // With nothing that can be carried, the device is not waited for.
  Result none = Offline({"import", events});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none.err, "nothing was sent")) << none.err;
}

TEST_F(ImportTest, CtrlCStopsBetweenEntriesAndSaysHowManyWereAdded) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "== Note " + std::to_string(i) + " ==\nText " + std::to_string(i) + "\n\n";
  const std::string notes = Path("notes.txt");
  Write(notes, text);
  NewDevice(Empty());
  int added = 0;
  on_device_line = [&](const std::string& line) {
    if (Has(line, "desktop: adde") && ++added == 5) RequestInterrupt();
  };
  Result r = Dock({"import", notes});
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_TRUE(Has(r.err, "entries were added to Internal before it stopped")) << r.err;
  size_t on_device = DeviceCount(0, "Notes");
  EXPECT_GE(on_device, 5u);
  EXPECT_LT(on_device, 30u);
  EXPECT_TRUE(Has(r.err, "interrupted: " + std::to_string(on_device) + " entries")) << r.err;
  EXPECT_EQ(r.device_end, sim::SessionEnd::kDisconnected);

  // Run again, it adds only what is missing.
  on_device_line = nullptr;
  ClearInterrupt();
  Result rest = Dock({"import", notes});
  ASSERT_EQ(rest.status, 0) << rest.err;
  EXPECT_TRUE(Has(rest.out, std::to_string(30 - on_device) + " entries added, " + std::to_string(on_device) + " skipped")) << rest.out;
  EXPECT_EQ(DeviceCount(0, "Notes"), 30u);
}

}  // namespace
}  // namespace dock
