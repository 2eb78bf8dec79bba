// Export of a backup that holds awkward entries (non-ASCII, carriage returns and line feeds,
// commas and semicolons, long notes, missing slots, phones as strings of their class, plain and as
// frames, a meeting without a start) read back: by export_check.py with Python's own vCard,
// iCalendar and CSV parsers against the JSON dump of the device's soups (Linux: the parsers are
// Debian packages that scripts/setup installs), and by the formats' own rules on every target.
#include <cstdio>
#include <fstream>

#include "dock_fixture.h"
#include "export.h"
#include "sim/device.h"
#include "slot_map.h"

namespace dock {
namespace {

using sim::Value;

// Feeds entries that are hard to carry through the export formats and checks what comes out. The
// fixture adds them to a small simulated device and backs it up before each test, so the tests
// export from that backup without a device. One test looks for exact lines in the files, one hands
// them to independent parsers beside a dump taken from the device, and one imports them into an
// empty device and compares the second backup with the first. The expected counts rest on the
// device's own 12 entries per soup plus those added here.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Value Text(const std::string& s, const char* klass = nullptr) {
  Value v = Value::String(s);
  if (klass) v.set_klass(klass);
  return v;
}

// Midnight of the day, in minutes since 1904-01-01. The 1815 birthday lies before that date, so
// its value is negative, about -46.3 million, which a signed 32-bit integer holds with ease.
int32_t Day(int year, unsigned month, unsigned day) {
  return static_cast<int32_t>(slots::MinutesOf({year, month, day, 0, 0}));
}

// Five cards, which make 17 with the device's 12. The first fills nearly every slot and mixes
// phones as classed strings, a frame and a plain string. The others leave slots out or change
// their kind: the email is a single string instead of an array, the phones are an empty array, the
// name is a string instead of a frame. The third card's birthday is 17 minutes past midnight, so
// it is not a whole number of days.
std::vector<Value> AwkwardNames() {
  std::string long_note;
  // Sixty paragraphs give a note of 2870 characters, with a comma, a semicolon and a backslash in
  // each, the three characters that vCard text has to escape.
  for (int i = 0; i < 60; ++i) long_note += "Paragraph " + std::to_string(i) + ": commas, semicolons; back\\slashes.\r";
  return {
      Value::Frame()
          .With("class", Value::Symbol("person"))
          .With("name", Value::Frame()
                            .With("class", Value::Symbol("person"))
                            .With("first", Text("Zoë"))
                            .With("last", Text("Ångström-Øre"))
                            .With("honorific", Text("Dr.")))
          .With("company", Text("Smith, Jones; Partners"))
          .With("title", Text("Line one\rLine two"))
          .With("notes", Text(long_note))
          .With("bday", Value::Int(Day(1815, 12, 10)))
          .With("phones", Value::Array({Text("408-555-0100", "workPhone"), Text("+41 44 668 18 00", "mobilePhone"),
                                        Value::Frame().With("class", Value::Symbol("homePhone")).With("number", Text("555-0101")),
                                        Text("555-0000"), Text("555-9999", "otherPhone")}))
          .With("email", Value::Array({Text("zoe@example.com"), Text("z.o@example.org")}))
          .With("address", Text("1 Main St\rSuite 5"))
          .With("city", Text("Zürich"))
          .With("region", Text("ZH"))
          .With("postal_code", Text("8001"))
          .With("country", Text("Switzerland"))
          .With("cardType", Value::Int(0))
          .With("sortOn", Text("Ångström Zoë")),
      Value::Frame().With("name", Value::Frame().With("last", Text("Solo"))),
      Value::Frame()
          .With("name", Value::Frame().With("first", Text("Lf")))
          .With("company", Text("A\nB"))
          .With("title", Text("tab\there"))
          .With("bday", Value::Int(Day(1970, 1, 1) + 17))
          .With("email", Text("one@example.com"))
          .With("phones", Value::Array({Value::Frame().With("class", Value::Symbol("workPhone")).With("number", Text("1")),
                                        Value::Frame().With("class", Value::Symbol("faxPhone")).With("number", Text("2"))})),
      Value::Frame().With("company", Text("Only Company")).With("phones", Value::Array()),
      Value::Frame().With("name", Text("Plain Name")).With("notes", Text("")),
  };
}

std::vector<Value> AwkwardMeetings() {
  // The start is 1999-06-08 09:30: 50194650 is 34857 days of 1440 minutes and 570 minutes more.
  // Taking the 570 off gives midnight, 50194080, where the all-day event has to begin.
  const int32_t start = 50194650, midnight = start - start % 1440;
  Value alarmed = Value::Frame()
                      .With("viewStationery", Value::Symbol("meeting"))
                      .With("mtgStartDate", Value::Int(start))
                      .With("mtgDuration", Value::Int(90))
                      .With("mtgText", Text("Lunch, with; friends\rand family at the café"))
                      .With("mtgAlarm", Value::Int(start - 15));
  // Five meetings, of which the fourth has no start. Export must leave that one out, so each
  // export of this calendar ends with status 1 and carries 16 of 17 entries.
  return {alarmed,
          Value::Frame()
              .With("viewStationery", Value::Symbol("event"))
              .With("mtgStartDate", Value::Int(midnight))
              .With("mtgDuration", Value::Int(2 * 1440))
              .With("mtgText", Text("Conference (all day)")),
          Value::Frame()
              .With("viewStationery", Value::Symbol("meeting"))
              .With("mtgStartDate", Value::Int(start + 600))
              .With("mtgText", Text("No duration, no alarm"))
              .With("mtgAlarm", Value::Nil()),
          Value::Frame().With("viewStationery", Value::Symbol("meeting")).With("mtgText", Text("no date")),
          Value::Frame()
              .With("viewStationery", Value::Symbol("meeting"))
              .With("mtgStartDate", Value::Int(start + 1440))
              .With("mtgDuration", Value::Int(0))
              .With("mtgText", Text("LF\nhere"))
              .With("mtgLocation", Text("Room 1"))};
}

// Each test gets a fresh device and backup of its own. dir_ names that backup, and last_err_ holds
// the standard error of the latest ExportTo, so it has to be examined before the next call.
class ExportCheckTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    // The entries go into the first store's soups and must be there before the backup below, since
    // the exports read only what it captured.
    device().WithDevice([&](sim::Device& d) {
      sim::Store& internal = *d.stores()[0];
      for (const Value& v : AwkwardNames()) ASSERT_EQ(d.AddEntry(internal, *internal.FindSoup("Names"), v, nullptr), 0);
      for (const Value& v : AwkwardMeetings()) ASSERT_EQ(d.AddEntry(internal, *internal.FindSoup("Calendar"), v, nullptr), 0);
      Value note = Value::Frame()
                       .With("viewStationery", Value::Symbol("paper"))
                       .With("title", Text("Ünïcode\rtitle"))
                       .With("timestamp", Value::Int(50194650))
                       .With("data", Value::Array({Value::Frame().With("text", Text("First\rline")),
                                                   Value::Frame().With("text", Text("Second, para; here"))}));
      ASSERT_EQ(d.AddEntry(internal, *internal.FindSoup("Notes"), note, nullptr), 0);
    });
    dir_ = Path("b");
    Result r = Dock({"backup", dir_});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Binary mode keeps carriage returns and line feeds as they were written, which the tests look
  // for byte by byte. A file that cannot be opened reads as an empty string, so the expectations
  // on its text then fail.
  std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Exports into a file of the test's folder; the file's path.
  std::string ExportTo(const char* format, const char* name, int status = 0) {
    Result r = Offline({"export", dir_, Path(name), "--format", format});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return the path.
    EXPECT_EQ(r.status, status) << r.err;
    last_err_ = r.err;
    return Path(name);
  }
  std::string dir_, last_err_;
};

TEST_F(ExportCheckTest, AwkwardValuesKeepTheirLineBreaksNotesBirthdayAndEveryPhone) {
  std::string card = Read(ExportTo("vcard", "names.vcf"));
  EXPECT_TRUE(Has(card, "\r\nTITLE:Line one\\nLine two\r\n")) << card;  // the carriage return was dropped
  EXPECT_TRUE(Has(card, "\r\nNOTE:Paragraph 0: commas\\, semicolons\\; back\\\\slashes.\\nParagraph 1")) << card;
  EXPECT_TRUE(Has(card, "\r\nBDAY:1815-12-10\r\n")) << card;
  EXPECT_TRUE(Has(card, "\r\nTEL;TYPE=HOME,VOICE:555-0101\r\n")) << card;  // a phone as a frame
  EXPECT_TRUE(Has(card, "\r\nTEL;TYPE=WORK,FAX:2\r\n")) << card;
  EXPECT_TRUE(Has(card, "\r\nADR:;;1 Main St\\nSuite 5;Zürich;ZH;8001;Switzerland\r\n")) << card;
  EXPECT_TRUE(Has(card, "\r\nX-NEWTON-SLOT:{\"company\":\"A\\\\u000aB\"}\r\n")) << card;  // a line feed: kept whole

  std::string csv = Read(ExportTo("csv", "names.csv"));
  // CSV needs no escape here: the carriage return stands as it is inside the quoted field.
  EXPECT_TRUE(Has(csv, ",\"Line one\rLine two\",")) << csv;

  // The meeting without a start is named, the others are written, and the status says so.
  std::string ical = Read(ExportTo("ical", "calendar.ics", 1));
  // 12 meetings of the device and 5 added make 17, less the one without a start.
  EXPECT_TRUE(Has(last_err_, "Exported 16 entries of Calendar to ")) << last_err_;
  EXPECT_TRUE(Has(last_err_, ".nsof (store Internal, \"no date\"): it has no start date (mtgStartDate)")) << last_err_;
  EXPECT_TRUE(Has(last_err_, "left out 1 of 17 entries of Calendar (named above)")) << last_err_;
  EXPECT_TRUE(Has(ical, "\r\nSUMMARY:Lunch\\, with\\; friends\\nand family at the café\r\n")) << ical;
  // The event begins at midnight and lasts 2880 minutes, so it becomes a date without a time and a
  // duration of two days.
  EXPECT_TRUE(Has(ical, "\r\nDTSTART;VALUE=DATE:19990608\r\nDURATION:P2D\r\n")) << ical;
  EXPECT_FALSE(Has(ical, "no date"));

  // Notes: the JSON holds each entry as it is; the text shows the line breaks as lines.
  Json notes = Json::parse(Read(ExportTo("json", "notes.json")));
  // Index 12 is the thirteenth note: the device's own 12 come first, and the fixture's was added
  // after them.
  const Json& last = notes[12];
  EXPECT_EQ(last["entry"]["title"], "Ünïcode\rtitle");
  // The two paragraphs are joined by a line feed and the carriage return within the first becomes
  // one too, while the title in the entry above keeps its own.
  EXPECT_EQ(last["text"], "First\nline\nSecond, para; here");
  std::string text = Read(ExportTo("text", "notes.txt"));
  EXPECT_TRUE(Has(text, "== Ünïcode\ntitle (1999-06-08 09:30) ==\nFirst\nline\nSecond, para; here\n\n")) << text;
}

#if !defined(_WIN32)
// Runs export_check.py; its status, with what it printed in `said`.
int Check(const std::vector<std::string>& args, std::string* said) {
  // The macros are string literals that the compiler joins with their neighbours. Single quotes
  // keep a path with spaces in one piece for the shell, so an argument must not contain a single
  // quote itself.
  std::string command = "'" NEWTON_DOCK_PYTHON "' '" NEWTON_DOCK_SOURCE_DIR "/export_check.py'";
  for (const std::string& a : args) command += " '" + a + "'";
  // Sends the script's error output into the same pipe, so a Python traceback also ends up in the
  // test's message.
  command += " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) said->append(buf, n);
  int status = pclose(p);
  // A script killed by a signal gives -1, as does a pipe that could not be opened, so neither can
  // pass for the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ExportCheckTest, IndependentParsersReadBackEveryEntryOfTheDump) {
  // The dumps come from the device itself and not from the backup, so the comparison also covers
  // the way through backup and export.
  Result names = Dock({"dump", "Names", "--format", "json"});
  ASSERT_EQ(names.status, 0) << names.err;
  Result dates = Dock({"dump", "Calendar", "--format", "json"});
  ASSERT_EQ(dates.status, 0) << dates.err;
  for (auto [dump, text] : {std::pair{Path("names.json"), names.out}, std::pair{Path("calendar.json"), dates.out}}) {
    // The stream closes at the end of each round, so both dumps are complete on disk before the
    // script opens them.
    std::ofstream f(dump, std::ios::binary);
    f << text;
  }
  std::string said;
  EXPECT_EQ(Check({"names", Path("names.json"), ExportTo("vcard", "names.vcf"), ExportTo("csv", "names.csv")}, &said), 0)
      << said << "(scripts/setup installs python3-vobject and python3-icalendar)";
  EXPECT_TRUE(Has(said, "names: 17 entries in the dump, 0 differences")) << said;
  said.clear();
  // The dump lists all 17 meetings and the exported file 16, hence the export status of 1; the
  // script itself must still end with 0.
  EXPECT_EQ(Check({"calendar", Path("calendar.json"), ExportTo("ical", "calendar.ics", 1)}, &said), 0) << said;
  EXPECT_TRUE(Has(said, "calendar: 17 entries in the dump, 0 differences")) << said;
}
#endif

}  // namespace
}  // namespace dock

namespace dock {
namespace {

// The awkward entries go through export, import into an empty device and back: the device then
// holds the same entries (the one meeting without a start, which export leaves out, aside), and
// its exports read the same to the independent parsers.
TEST_F(ExportCheckTest, ImportedIntoAnEmptyDeviceTheyAreTheSameEntries) {
  // All three files come from the first backup, which later serves as the reference for the second
  // one.
  const std::string cards = ExportTo("vcard", "names.vcf"), events = ExportTo("ical", "calendar.ics", 1),
                    notes = ExportTo("json", "notes.json");
  sim::SimulatorOptions empty = SmallDevice();
  empty.content.empty = true;
  // Replaces the device the fixture filled. The Dock runs that follow talk to the empty one, so
  // whatever the second backup holds beyond the device's own start state came from the import.
  NewDevice(empty);
  Result r = Dock({"import", cards, events, notes});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "49 entries added, 0 skipped")) << r.out;  // 17 cards, 16 meetings, 13 notes and 3 of the card
  const std::string second = Path("second");
  Result b = Dock({"backup", second});
  ASSERT_EQ(b.status, 0) << b.err;

  // Vectors are equal only with the same length and the same order, so a missing, doubled or
  // altered entry shows up here.
  EXPECT_EQ(BackupContents(second, "Names"), BackupContents(dir_, "Names"));
  EXPECT_EQ(BackupContents(second, "Notes"), BackupContents(dir_, "Notes"));
  std::vector<std::string> meetings = BackupContents(dir_, "Calendar");
  // remove_if moves the entries to keep to the front and erase cuts off the rest. The meeting
  // without a start is the one whose key lacks this slot name, which takes the expected list from
  // 17 to 16.
  meetings.erase(std::remove_if(meetings.begin(), meetings.end(), [](const std::string& k) { return !Has(k, "mtgStartDate"); }),
                 meetings.end());
  EXPECT_EQ(BackupContents(second, "Calendar"), meetings);

#if !defined(_WIN32)
  for (const char* format : {"vcard", "ical", "csv", "json", "text"}) {
    SCOPED_TRACE(format);
    // Exports a backup in this format and returns what the script prints about the file. The
    // export's status is not compared, because for ical it differs by design: 1 for the first
    // backup, 0 for the second, which has no meeting without a start.
    auto values = [&](const std::string& dir, const std::string& name) {
      Result e = Offline({"export", dir, Path(name), "--format", format});
      std::string said;
      std::string command = "'" NEWTON_DOCK_PYTHON "' '" NEWTON_DOCK_SOURCE_DIR "/export_values.py' " + std::string(format) +
                            " '" + Path(name) + "'";
      FILE* p = popen(command.c_str(), "r");
      char buf[4096];
      // A pipe that did not open skips the loop and leaves the result empty, which the assertion
      // below turns into a failure.
      for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
      if (p) pclose(p);
      return said;
    };
    std::string before = values(dir_, std::string("first.") + format), after = values(second, std::string("second.") + format);
    // Without this, a script that printed nothing for either backup would make two empty strings
    // equal and the test would pass.
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before, after);
  }
#endif
}

}  // namespace
}  // namespace dock
