// Export parsed back: vCard and iCalendar fields, CSV columns and the Notes' JSON and text
// against what the simulated Newton holds; and the formats' own rules on awkward values.
#include <map>
#include <sstream>

#include "dock_fixture.h"
#include "export.h"
#include "sim/device.h"

namespace dock {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Content lines of a vCard or iCalendar text, unfolded; every line must end in CRLF.
std::vector<std::string> Unfold(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CRLF";
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    EXPECT_LE(line.size(), 75u) << line;
    if (!line.empty() && line[0] == ' ' && !lines.empty()) lines.back() += line.substr(1);
    else lines.push_back(line);
    at = end + 2;
  }
  return lines;
}

// Property name (parameters dropped) -> values, per component.
using Component = std::multimap<std::string, std::string>;
std::vector<Component> Components(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<Component> out;
  bool in = false;
  for (const std::string& line : lines) {
    if (line == "BEGIN:" + kind) {
      in = true;
      out.emplace_back();
      continue;
    }
    if (line == "END:" + kind) in = false;
    if (!in) continue;
    size_t colon = line.find(':');
    std::string name = line.substr(0, std::min(colon, line.find(';')));
    out.back().emplace(name, line.substr(colon + 1));
  }
  return out;
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') rows.back().back() += '"', ++i;
      else if (c == '"') quoted = false;
      else rows.back().back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

class ExportTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    dir_ = Path("b");
    Result r = Dock({"backup", dir_});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Export(const char* format) {
    Result r = Offline({"export", dir_, "-", "--format", format});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::vector<sim::Value> Entries(size_t store, const char* soup) {
    std::vector<sim::Value> out;
    device().WithDevice([&](sim::Device& d) {
      for (const auto& [id, e] : d.stores()[store]->FindSoup(soup)->entries) out.push_back(e);
    });
    return out;
  }
  static std::string Phone(const sim::Value& phone) { return phone.Utf8(); }
  std::string dir_;
};

TEST_F(ExportTest, VcardHoldsEveryNameWithItsFields) {
  std::vector<Component> cards = Components(Unfold(Export("vcard")), "VCARD");
  std::vector<sim::Value> names = Entries(0, "Names");
  ASSERT_EQ(cards.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const sim::Value& e = names[i];
    const Component& card = cards[i];
    std::string first = e.Get("name").Get("first").Utf8(), last = e.Get("name").Get("last").Utf8();
    EXPECT_EQ(card.find("VERSION")->second, "3.0");
    EXPECT_EQ(card.find("N")->second, last + ";" + first + ";;;");
    EXPECT_EQ(card.find("FN")->second, first + " " + last);
    EXPECT_EQ(card.find("ORG")->second, e.Get("company").Utf8());
    EXPECT_EQ(card.find("EMAIL")->second, e.Get("email").Utf8());
    EXPECT_EQ(card.count("TEL"), e.Get("phones").items().size());
    EXPECT_EQ(card.find("TEL")->second, Phone(e.Get("phones").items()[0]));
    EXPECT_TRUE(Has(card.find("ADR")->second, ";" + e.Get("city").Utf8() + ";")) << card.find("ADR")->second;
  }
}

TEST_F(ExportTest, IcalHoldsOneEventPerMeeting) {
  std::string text = Export("ical");
  std::vector<std::string> lines = Unfold(text);
  ASSERT_EQ(lines.front(), "BEGIN:VCALENDAR");
  ASSERT_EQ(lines.back(), "END:VCALENDAR");
  std::vector<Component> events = Components(lines, "VEVENT");
  std::vector<sim::Value> dates = Entries(0, "Calendar");
  ASSERT_EQ(events.size(), dates.size());
  std::set<std::string> uids;
  for (size_t i = 0; i < dates.size(); ++i) {
    EXPECT_EQ(events[i].find("DTSTART")->second, NewtonMinutesCompact(dates[i].Get("mtgStartDate").number()));
    EXPECT_EQ(events[i].find("DURATION")->second, "PT" + std::to_string(dates[i].Get("mtgDuration").number()) + "M");
    EXPECT_EQ(events[i].find("SUMMARY")->second, dates[i].Get("mtgText").Utf8());
    EXPECT_EQ(events[i].count("TRIGGER"), dates[i].Get("mtgAlarm").IsNil() ? 0u : 1u);
    EXPECT_EQ(events[i].count("DTSTAMP"), 1u);
    uids.insert(events[i].find("UID")->second);
  }
  EXPECT_EQ(uids.size(), dates.size());
}

TEST_F(ExportTest, CsvColumnsAndNotesAsJsonAndText) {
  std::vector<std::vector<std::string>> rows = ParseCsv(Export("csv"));
  std::vector<sim::Value> names = Entries(0, "Names");
  ASSERT_EQ(rows.size(), names.size() + 1);
  const std::vector<std::string>& head = rows[0];
  auto column = [&](const std::string& name) { return std::find(head.begin(), head.end(), name) - head.begin(); };
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(rows[i + 1].size(), head.size());
    EXPECT_EQ(rows[i + 1][column("First Name")], names[i].Get("name").Get("first").Utf8());
    EXPECT_EQ(rows[i + 1][column("Work Phone")], Phone(names[i].Get("phones").items()[0]));
    EXPECT_EQ(rows[i + 1][column("E-mail")], names[i].Get("email").Utf8());
    EXPECT_EQ(rows[i + 1][column("Postal Code")], names[i].Get("postal_code").Utf8());
  }

  Json notes = Json::parse(Export("json"));
  ASSERT_EQ(notes.size(), 15u);  // both stores
  std::vector<sim::Value> internal = Entries(0, "Notes");
  EXPECT_EQ(notes[0]["title"], internal[0].Get("title").Utf8());
  EXPECT_EQ(notes[0]["text"], internal[0].Get("data").items()[0].Get("text").Utf8());
  EXPECT_EQ(notes[14]["store"], "Storage Card");

  // The text shows only title, time and text, and names the slots it leaves out.
  Result text = Offline({"export", dir_, "-", "--format", "text"});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(Has(text.out, "== " + internal[0].Get("title").Utf8() + " (")) << text.out;
  EXPECT_TRUE(Has(text.err, "does not show the slots ") && Has(text.err, "viewStationery (15 entries)")) << text.err;

  Result file = Offline({"export", dir_, Path("names.vcf"), "--format", "vcard"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(Has(file.err, "Exported 12 entries of Names to")) << file.err;
  EXPECT_TRUE(file.out.empty());
}

TEST(ExportFormats, AwkwardValuesFollowEachFormatsRules) {
  Json person = Json::parse(R"({"name": {"first": "Ann; \"Jo\"", "last": "O'Brien, Jr."}, "company": "A\nB",
      "title": "Ünïcödé títle that is long enough to need folding in a vCard line of seventy-five octets",
      "phones": ["555-1234"], "email": ["a@b.c", "d@e.f"]})");
  Omissions left_out;
  std::string card = ExportText("vcard", {{"Internal", person, "Internal/Names/1.nsof"}}, &left_out);
  std::vector<std::string> lines = Unfold(card);
  std::vector<Component> cards = Components(lines, "VCARD");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].find("N")->second, "O'Brien\\, Jr.;Ann\\; \"Jo\";;;");
  EXPECT_EQ(cards[0].find("ORG")->second, "A\\nB");
  EXPECT_EQ(cards[0].find("TITLE")->second, person["title"].get<std::string>());
  EXPECT_EQ(cards[0].count("EMAIL"), 2u);
  EXPECT_EQ(cards[0].find("TEL")->second, "555-1234");

  std::vector<std::vector<std::string>> rows = ParseCsv(ExportText("csv", {{"Internal", person, ""}}, &left_out));
  ASSERT_EQ(rows.size(), 2u);
  auto cell = [&](const char* head) { return rows[1][std::find(rows[0].begin(), rows[0].end(), head) - rows[0].begin()]; };
  EXPECT_EQ(cell("First Name"), "Ann; \"Jo\"");
  EXPECT_EQ(cell("Last Name"), "O'Brien, Jr.");
  EXPECT_EQ(cell("Company"), "A\nB");
  EXPECT_EQ(cell("Other Phone"), "555-1234");  // a phone of no known kind
  EXPECT_EQ(cell("E-mail"), "a@b.c; d@e.f");

  EXPECT_EQ(NewtonMinutesCompact(0), "19040101T000000");
  EXPECT_EQ(NewtonMinutesText(50194650), "1999-06-08 09:30");
  EXPECT_TRUE(left_out.entries.empty());
  std::string ical = ExportText("ical", {{"Internal", Json::parse(R"({"mtgText": "no date"})"), "Internal/Calendar/7.nsof"}}, &left_out);
  EXPECT_TRUE(Components(Unfold(ical), "VEVENT").empty());
  ASSERT_EQ(left_out.entries.size(), 1u);
  EXPECT_EQ(left_out.entries[0], "Internal/Calendar/7.nsof (store Internal, \"no date\"): it has no start date (mtgStartDate)");
}

}  // namespace
}  // namespace dock
