// The device's starting contents: an internal store and a card with Names, Dates and Notes.
#include <algorithm>
#include <array>
#include <cstdio>

#include "sim/device.h"

namespace sim {

namespace {

// Fills a new simulated device with made-up but plausible data. The tables supply words, Random
// chooses among them, and the entry builders assemble the frames that the Device constructor
// stores in soups. The constructor sets the clock first, because backup times, meetings and note
// timestamps are all reckoned back or forward from it. One generator is shared by all the
// builders, so adding or removing a single draw changes everything generated after it.
const char* const kFirst[] = {"Ada", "Alan", "Grace", "Edsger", "Barbara", "Donald", "Frances", "John",
                              "Margaret", "Dennis", "Radia", "Ken", "Hedy", "Niklaus", "Sophie", "Tim",
                              "Katherine", "Claude", "Mary", "Linus", "Adele", "Butler", "Jean", "Seymour",
                              "Shafi", "Leslie", "Evelyn", "Charles", "Joan", "Peter", "Anita", "René",
                              "Zoë", "Björn", "Ingrid", "Marco", "Chloé", "Tomás", "Yuki", "Priya"};
const char* const kLast[] = {"Lovelace", "Turing", "Hopper", "Dijkstra", "Liskov", "Knuth", "Allen", "Backus",
                             "Hamilton", "Ritchie", "Perlman", "Thompson", "Lamarr", "Wirth", "Wilson",
                             "Berners-Lee", "Johnson", "Shannon", "Kenyon", "Torvalds", "Goldberg", "Lampson",
                             "Sammet", "Cray", "Goldwasser", "Lamport", "Boyd", "Babbage", "Clarke", "Naur",
                             "Borg", "Müller", "Nakamura", "García", "Okafor", "Lindqvist", "Dubois", "Rossi",
                             "Novak", "Sharma"};
const char* const kCompany[] = {"Analytical Engines", "Bletchley Works", "Cobol Systems", "Mathematisch Centrum",
                                "Pen Computing Ltd", "Apple Orchard Co", "Bell Labs", "Xerox Park Cafe",
                                "Lindy & Sons", "Q Industries", "Kestrel Design", "Cupertino Supply"};
const char* const kTitle[] = {"Engineer", "Director", "Analyst", "Designer", "Manager", "Consultant",
                              "Professor", "Writer"};
const char* const kCity[] = {"Cupertino", "London", "Paris", "Zürich", "Boston", "Tokyo", "Toronto",
                             "Sydney", "Berlin", "Austin", "Portland", "Dublin", "Oslo", "Madrid"};
const char* const kStreet[] = {"Infinite Loop", "Main Street", "Market Street", "Elm Avenue", "Harbour Road",
                               "Station Lane", "Newton Way", "Mill Road"};
const char* const kMeeting[] = {"Lunch with", "Call", "Review with", "Coffee with", "Dinner with",
                                "Interview", "Planning with", "Demo for"};
const char* const kTopics[] = {"budget", "the MessagePad demo", "handwriting recognition", "travel plans",
                               "the quarterly report", "sync problems", "a new package", "the eMate pilot",
                               "conference talk", "soup design", "battery life", "printing"};
// NoteEntry uses the part before the first '.' or ':' as the title, so a new text should open with
// a short phrase ended by one of them.
const char* const kNoteText[] = {
    "Remember to back up the internal store before installing the update.",
    "Groceries: milk, bread, coffee, apples, cheese.",
    "Ideas for the talk: ink, recognition, soups and the Dock.",
    "Call the shop about the cracked screen protector.",
    "Books to read: The Mythical Man-Month, Hackers, Dealers of Lightning.",
    "Meeting notes: ship the package on Friday; check the Names export.",
    "Passwords are not kept here. Ask the administrator.",
    "Birthday presents: a stylus, a leather case and a modem card.",
    "Draft letter: Thank you for the lovely dinner last week.",
    "Train times to Cambridge: 8:15, 9:45, 11:20.",
};

// A 32-bit xorshift generator whose whole state is s_. Scrambling the seed with an odd factor and
// an added constant is one-to-one modulo 2^32, so different seeds start from different states, and
// seed 0 starts from the added constant.
class Random {
 public:
  explicit Random(uint32_t seed) : s_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
  }
  // The array length is deduced, so a table can grow without a count to update, though a new
  // length changes which items are picked for the same seed.
  template <typename T, size_t N>
  const T& Pick(const T (&a)[N]) { return a[Next() % N]; }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t s_;
};

// A phone number: text of a phone class, on the wire a binary of that class holding UTF-16.
Value PhoneText(const char* klass, const std::string& number) {
  // The value starts as an ordinary string, and only its class is then changed to the phone class.
  Value v = Value::String(number);
  v.set_klass(klass);
  return v;
}

// Describes an index over one slot of the entries. The path must be a slot that the soup's entry
// builder sets: sortOn, mtgStartDate or timestamp.
Value IndexSpec(const char* path, const char* type) {
  return Value::Frame()
      .With("structure", Value::Symbol("slot"))
      .With("path", Value::Symbol(path))
      .With("type", Value::Symbol(type));
}

Value NameEntry(Random& r) {
  std::string first = r.Pick(kFirst), last = r.Pick(kLast);
  char phone[32], street[64], postal[16];
  // The middle group is 100 to 999, so it has three digits without padding; the last group starts
  // at 0 and needs %04u, which turns 42 into 0042.
  std::snprintf(phone, sizeof phone, "408-%03u-%04u", 100 + r.Below(900), r.Below(10000));
  std::snprintf(street, sizeof street, "%u %s", 1 + r.Below(999), r.Pick(kStreet));
  // Draws 10000 to 99998, always five digits.
  std::snprintf(postal, sizeof postal, "%05u", 10000 + r.Below(89999));
  std::string email;
  // Only the letters A to Z are lowered; other bytes, such as those of an accented letter, pass
  // through. Zoë.Berners-Lee becomes zoë.berners-lee.
  for (char c : first + "." + last)
    email += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  email += "@example.com";
  std::vector<Value> phones{PhoneText("workPhone", phone)};
  // About half the names get a second number. The buffer can be reused because PhoneText has
  // already taken its text as a std::string.
  if (r.Below(2) == 0) {
    std::snprintf(phone, sizeof phone, "415-%03u-%04u", 100 + r.Below(900), r.Below(10000));
    phones.push_back(PhoneText("homePhone", phone));
  }
  Value name = Value::Frame()
                   .With("class", Value::Symbol("person"))
                   .With("first", Value::String(first))
                   .With("last", Value::String(last));
  // The last name comes first in sortOn, the slot the Names index is built on, so entries are
  // ordered by last name.
  return Value::Frame()
      .With("class", Value::Symbol("person"))
      .With("cardType", Value::Int(0))
      .With("name", std::move(name))
      .With("sortOn", Value::String(last + " " + first))
      .With("company", Value::String(r.Pick(kCompany)))
      .With("title", Value::String(r.Pick(kTitle)))
      .With("address", Value::String(street))
      .With("city", Value::String(r.Pick(kCity)))
      .With("postal_code", Value::String(postal))
      .With("phones", Value::Array(std::move(phones)))
      .With("email", Value::String(email));
}

Value DateEntry(Random& r, int32_t base_minutes) {
  std::string text = std::string(r.Pick(kMeeting)) + " " + r.Pick(kFirst) + " " + r.Pick(kLast) + " about " +
                     r.Pick(kTopics);
  // The offset is drawn from 120 days of minutes and rounded down to a quarter of an hour: 100 /
  // 15 * 15 gives 90. With a base 30 days back, meetings run from a month ago to nearly 90 days
  // ahead.
  int32_t start = base_minutes + static_cast<int32_t>(r.Below(60 * 24 * 120)) / 15 * 15;
  Value entry = Value::Frame()
                    .With("viewStationery", Value::Symbol("meeting"))
                    .With("mtgStartDate", Value::Int(start))
                    .With("mtgDuration", Value::Int(static_cast<int32_t>(15 * (1 + r.Below(8)))))
                    .With("mtgText", Value::String(text));
  // About one meeting in three has an alarm, 15 minutes before its start. The others still carry
  // the slot, holding nil.
  entry.Set("mtgAlarm", r.Below(3) == 0 ? Value::Int(start - 15) : Value::Nil());
  return entry;
}

// Builds a note with a single paragraph. Its timestamp lies less than 365 days before base_minutes
// and never after it. A text with neither '.' nor ':' would become its own title in full, since
// substr then runs to the end.
Value NoteEntry(Random& r, int32_t base_minutes) {
  std::string text = r.Pick(kNoteText);
  Value para = Value::Frame()
                   .With("viewStationery", Value::Symbol("para"))
                   .With("text", Value::String(text))
                   .With("viewBounds", Value::Frame()
                                           .With("left", Value::Int(6))
                                           .With("top", Value::Int(4))
                                           .With("right", Value::Int(234))
                                           .With("bottom", Value::Int(60)));
  return Value::Frame()
      .With("viewStationery", Value::Symbol("paper"))
      .With("class", Value::Symbol("paperroll"))
      .With("title", Value::String(text.substr(0, text.find_first_of(".:"))))
      .With("timestamp", Value::Int(base_minutes - static_cast<int32_t>(r.Below(60 * 24 * 365))))
      .With("height", Value::Int(static_cast<int32_t>(80 + r.Below(200))))
      .With("data", Value::Array({std::move(para)}));
}

}  // namespace

// The order matters: the clock before now is read, stores before their soups, soups before their
// entries.
Device::Device(const ContentOptions& content) {
  SetClock(NewtonSeconds(1999, 6, 15, 9, 30));
  int32_t now = NowMinutes();
  Random r(content.seed);

  Store* internal = AddStore("Internal", "Internal", 0x1CE3A41D, 4063232);
  // A week before the device's clock, in minutes: 60 * 24 * 7 = 10080.
  internal->info = Value::Frame().With("lastBackupTime", Value::Int(now - 60 * 24 * 7));
  Soup* names = nullptr;
  Soup* dates = nullptr;
  Soup* notes = nullptr;
  // CreateSoup hands back the new soup through its last argument; those pointers are used below to
  // set info and add entries.
  CreateSoup(*internal, "Names", Value::Array({IndexSpec("sortOn", "string")}), &names);
  CreateSoup(*internal, "Calendar", Value::Array({IndexSpec("mtgStartDate", "int")}), &dates);
  CreateSoup(*internal, "Notes", Value::Array({IndexSpec("timestamp", "int")}), &notes);
  names->info = Value::Frame().With("NCKLastBackupTime", Value::Int(now - 60 * 24 * 7));
  // The store is made big enough for the contents asked for.
  const uint32_t entries = content.empty ? 0 : std::min(content.entries, kMaxContentEntries);
  const uint32_t card_entries = content.empty ? 0 : std::min(content.card_entries, kMaxContentEntries);
  // Allows 1024 bytes for each of the three entries added per round: 1000 rounds give 4063232 +
  // 3072000 = 7135232. The sum is made in 64 bits and capped at 0x7FFFFFFF before it is narrowed.
  uint64_t room = 4063232 + uint64_t(entries) * 3 * 1024;
  internal->total_size = static_cast<uint32_t>(std::min<uint64_t>(room, 0x7FFFFFFF));
  // Each round adds one name, one meeting and one note, so entries counts rounds, not the total
  // stored.
  for (uint32_t i = 0; i < entries; ++i) {
    AddEntry(*internal, *names, NameEntry(r), nullptr);
    AddEntry(*internal, *dates, DateEntry(r, now - 60 * 24 * 30), nullptr);
    AddEntry(*internal, *notes, NoteEntry(r, now), nullptr);
  }

  // An empty device still gets a card, with a Notes soup that has no entries. Otherwise a card
  // appears only when card entries were asked for.
  if (card_entries > 0 || content.empty) {
    // Two megabytes plus 1024 bytes per note: 10 notes give 2097152 + 10240 = 2107392.
    Store* card = AddStore("Storage Card", "Flash", 0x0A6B19F3, 2 * 1024 * 1024 + card_entries * 1024);
    Soup* card_notes = nullptr;
    CreateSoup(*card, "Notes", Value::Array({IndexSpec("timestamp", "int")}), &card_notes);
    for (uint32_t i = 0; i < card_entries; ++i) AddEntry(*card, *card_notes, NoteEntry(r, now), nullptr);
  }

  // Fixed values, set for an empty device as well and independent of the seed.
  user_config_ = Value::Frame()
                     .With("name", Value::String("Ada Lovelace"))
                     .With("company", Value::String("Analytical Engines"))
                     .With("userFont", Value::Magic(100))
                     .With("hexade", Value::Int(0))
                     .With("country", Value::Symbol("unitedKingdom"));
}

}  // namespace sim
